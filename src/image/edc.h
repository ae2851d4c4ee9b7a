// The ways cd_edc (raw_sector.h) can be worked out, each to be asked for by name, so that
// the tests hold every one the processor has against the definition and the benchmarks
// time each.
#pragma once

#include <cstddef>
#include <cstdint>

enum edc_way {
    EDC_TABLES, // sixteen bytes a step through lookup tables; any processor
    EDC_CARRYLESS, // carry-less multiplication of 128-bit vectors (PCLMULQDQ)
    EDC_CARRYLESS_512, // of 512-bit vectors (AVX-512 and VPCLMULQDQ)
};

// Whether this build and this processor can work the EDC out that way.
bool edc_way_available(edc_way way);

// That way, which must be available; short runs go through the tables whatever the way.
uint32_t cd_edc_by(edc_way way, const unsigned char* data, size_t length);
