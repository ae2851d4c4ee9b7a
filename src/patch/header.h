// The fixed 1084-byte head of every PPF 2.0 patch this system writes.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t PATCH_HEADER_SIZE = 1084;

// Writes magic, encoding method, patch_description as held, a zero image size and a zero
// image check block at the current position of out. False when the write fails.
bool write_patch_header(FILE* out);
