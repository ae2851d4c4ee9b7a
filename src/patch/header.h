// The fixed 1084-byte head of every PPF 2.0 patch this system writes.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t PATCH_HEADER_SIZE = 1084;
inline constexpr char PATCH_MAGIC[] = "PPF20"; // five bytes, no terminator in the file
constexpr size_t PATCH_MAGIC_SIZE = sizeof PATCH_MAGIC - 1;
constexpr size_t PATCH_DESCRIPTION_AT = 6;

// Writes magic, encoding method, patch_description as held, a zero image size and a zero
// image check block at the current position of out. False when the write fails.
bool write_patch_header(FILE* out);
