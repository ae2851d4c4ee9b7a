// The two ways cd_edc (raw_sector.h) is worked out, named so that the tests can hold both
// against the definition.
#pragma once

#include <cstddef>
#include <cstdint>

// Sixteen bytes per step through lookup tables; any processor.
uint32_t cd_edc_by_tables(const unsigned char* data, size_t length);

// True when this processor has carry-less multiplication, which cd_edc then uses for runs
// of 64 bytes and more.
bool cd_edc_folds();
