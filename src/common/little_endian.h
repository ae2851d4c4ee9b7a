// The 32-bit little-endian integers of the patch and project files, byte by byte so the
// files read the same on any host.
#pragma once

#include <cstdint>

inline void put_le32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint32_t get_le32(const unsigned char* at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}
