// Whether the processor, and the system for the wider registers, let the program use an
// instruction set extension: for the EDC and parity code to pick their widest way at run
// time. x86 only.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#ifdef __GLIBC__
#include <features.h>
// The C library tells its features from version 2.33 on.
#if __GLIBC_PREREQ(2, 33)
#define PROCESSOR_FEATURES_FROM_LIBC 1
#endif
#endif
#ifdef PROCESSOR_FEATURES_FROM_LIBC
// The C library's header spells bool as C does, which clang does not take in C++.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

enum processor_feature {
    FEATURE_SSSE3,
    FEATURE_AVX2,
    FEATURE_AVX512F,
    FEATURE_AVX512BW,
    FEATURE_GFNI,
    FEATURE_PCLMUL,
    FEATURE_VPCLMULQDQ,
};

inline bool processor_has(processor_feature feature)
{
#ifdef PROCESSOR_FEATURES_FROM_LIBC
    // What the C library found as the program started. __builtin_cpu_supports would have
    // the processor asked again by a constructor of its own, run at every start of the
    // program: some 45 µs of cpuid on a virtual machine, where a small build takes 2.5 ms.
    switch (feature) {
    case FEATURE_SSSE3:
        return CPU_FEATURE_ACTIVE(SSSE3);
    case FEATURE_AVX2:
        return CPU_FEATURE_ACTIVE(AVX2);
    case FEATURE_AVX512F:
        return CPU_FEATURE_ACTIVE(AVX512F);
    case FEATURE_AVX512BW:
        return CPU_FEATURE_ACTIVE(AVX512BW);
    case FEATURE_GFNI:
        return CPU_FEATURE_ACTIVE(GFNI);
    case FEATURE_PCLMUL:
        return CPU_FEATURE_ACTIVE(PCLMULQDQ);
    case FEATURE_VPCLMULQDQ:
        return CPU_FEATURE_ACTIVE(VPCLMULQDQ);
    }
#else
    switch (feature) {
    case FEATURE_SSSE3:
        return __builtin_cpu_supports("ssse3");
    case FEATURE_AVX2:
        return __builtin_cpu_supports("avx2");
    case FEATURE_AVX512F:
        return __builtin_cpu_supports("avx512f");
    case FEATURE_AVX512BW:
        return __builtin_cpu_supports("avx512bw");
    case FEATURE_GFNI:
        return __builtin_cpu_supports("gfni");
    case FEATURE_PCLMUL:
        return __builtin_cpu_supports("pclmul");
    case FEATURE_VPCLMULQDQ:
        return __builtin_cpu_supports("vpclmulqdq");
    }
#endif
    return false;
}

#endif
