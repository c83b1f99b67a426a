#pragma once

#include <cstdint>

// Sum of n bytes taken as unsigned numbers, modulo 2^32; 0 when n < 1 or bytes is null. The flash file system
// stores this sum for every LUT's data, so it must match what the unit's firmware computes byte for byte.
std::uint32_t byteSum(const std::uint8_t *bytes, std::int64_t n);
