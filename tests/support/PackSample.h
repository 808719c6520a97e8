// Bytes to pack in tests of the store: runs that pack poorly and runs that pack well, so that a
// stream of them spans several pieces of input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string packSample(size_t size)
{
    std::string data(size, '\0');
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = (i / 4096) % 2 ? static_cast<char>(state >> 24) : static_cast<char>('a' + i % 7);
    }
    return data;
}
