/*
 * Computes the packet checksum byte by byte from a table worked out at compile time, and passes
 * the stack's allocations on to the host's memory manager.
 */
#include "LyraxBytes.h"

#include <array>

namespace {

// Entry i is the CRC of the single byte i.
constexpr std::array<uint8_t, 256> makeCrc8Table()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kCrc8Table = makeCrc8Table();

} // namespace

uint8_t Crc8(const uint8_t *bytes, std::size_t length)
{
    uint8_t crc = 0;
    // The remainder so far is folded into the next byte before the lookup: 01 02 gives entry 01 =
    // 07, then entry 07 ^ 02 = 05, which is 1B.
    for (std::size_t i = 0; i < length; ++i)
        crc = kCrc8Table[crc ^ bytes[i]];
    return crc;
}

void *LyraxAllocate(std::size_t size, MemoryManagerInterface *manager) { return manager->Allocate(size); }

void LyraxFree(void *pointer, MemoryManagerInterface *manager) { manager->Free(pointer); }
