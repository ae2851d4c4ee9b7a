// The P and Q parity of ECMA-130 over bytes 12..2247 of a raw sector, written into
// 2076..2351; regenerate_edc_ecc (raw_sector.h) calls it after the EDC. Each way of working
// it out can be asked for by name, so that the tests hold every one the processor has
// against the check equations and the others, and the benchmarks time each.
#pragma once

enum parity_way {
    PARITY_PORTABLE, // eight bytes at a time in 64-bit words; any processor
    PARITY_SSE2, // sixteen bytes at a time (x86-64 always has it)
    PARITY_AVX512_GFNI, // a row at a time, by GF(2^8) instructions, where it has them
    PARITY_SSSE3, // Q a row at a time by 16-byte shuffles of nibble tables, P as SSE2
    PARITY_AVX2, // P and Q a row at a time by 32-byte shuffles of nibble tables
};

// Whether this build and this processor can work parity out that way.
bool parity_way_available(parity_way way);

// That way, which must be available.
void write_pq_parity_by(parity_way way, unsigned char* sector);

// The widest way available.
void write_pq_parity(unsigned char* sector);
