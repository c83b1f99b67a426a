#include "LutByteSum.h"

std::uint32_t byteSum(const std::uint8_t *bytes, std::int64_t n)
{
    std::uint32_t sum = 0;
    if (!bytes)
        return 0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += bytes[i]; // unsigned: wraps modulo 2^32 as the unit's sum does
    return sum;
}
