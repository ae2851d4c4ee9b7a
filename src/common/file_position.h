// 64-bit positions in a stdio stream on every platform: images and PPF 3.0 patches go
// past what long holds on Windows.
#pragma once

#include <cstdint>
#include <cstdio>

inline bool seek_file(FILE* stream, int64_t position)
{
#ifdef _WIN32
    return _fseeki64(stream, position, SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

// Where the stream stands, or -1 when that cannot be told.
inline int64_t tell_file(FILE* stream)
{
#ifdef _WIN32
    return _ftelli64(stream);
#else
    return ftello(stream);
#endif
}
