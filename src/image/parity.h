// The P and Q parity of ECMA-130 over bytes 12..2247 of a raw sector, written into
// 2076..2351; regenerate_edc_ecc (raw_sector.h) calls it after the EDC. Two ways, named so
// that the tests can hold both against the check equations.
#pragma once

// Sixteen bytes at a time with SSE2 where the processor has it (x86-64 always does),
// otherwise the same as write_pq_parity_portable.
void write_pq_parity(unsigned char* sector);

// Eight bytes at a time in 64-bit words; any processor.
void write_pq_parity_portable(unsigned char* sector);
