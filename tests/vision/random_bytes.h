// Bytes of a fixed pseudo-random sequence: the same `seed`, the same bytes.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

inline std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(byte(rng));
    return bytes;
}
