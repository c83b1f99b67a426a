#pragma once

#include "LyraxInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// The stack's only byte functions. They know nothing of byte order in memory: a little-endian field at bytes k and
// k + 1 is written by passing byte k + 1 as the place of hi and byte k as the place of lo.
inline uint16_t MakeU16(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }
inline void SplitU16(uint16_t value, uint8_t *hi, uint8_t *lo)
{
    *hi = static_cast<uint8_t>(value >> 8);
    *lo = static_cast<uint8_t>(value);
}
inline uint32_t MakeU32(uint8_t b3, uint8_t b2, uint8_t b1, uint8_t b0)
{
    return (uint32_t(b3) << 24) | (uint32_t(b2) << 16) | (uint32_t(b1) << 8) | uint32_t(b0);
}
inline void SplitU32(uint32_t value, uint8_t *b3, uint8_t *b2, uint8_t *b1, uint8_t *b0)
{
    *b3 = static_cast<uint8_t>(value >> 24);
    *b2 = static_cast<uint8_t>(value >> 16);
    *b1 = static_cast<uint8_t>(value >> 8);
    *b0 = static_cast<uint8_t>(value);
}

// CRC-8 with polynomial 0x07, initial value 0, most significant bit first, no reflection, no final XOR (the SMBus
// CRC). It guards every radio host packet.
uint8_t Crc8(const uint8_t *bytes, std::size_t length);

void *LyraxAllocate(std::size_t size, MemoryManagerInterface *manager);
void LyraxFree(void *pointer, MemoryManagerInterface *manager);

// Stack objects live in memory from the host's manager: built in place, destroyed explicitly, then freed. Null when
// the manager has no memory.
template <typename T, typename... Args>
T *LyraxNew(MemoryManagerInterface *manager, Args &&...args)
{
    void *place = LyraxAllocate(sizeof(T), manager);
    return place ? new (place) T(std::forward<Args>(args)...) : nullptr;
}

template <typename T>
void LyraxDelete(T *object, MemoryManagerInterface *manager)
{
    if (!object)
        return;
    object->~T();
    LyraxFree(object, manager);
}

// Holds a lock for the rest of the scope.
class LockGuard
{
public:
    explicit LockGuard(LockInterface *lock) : m_lock(lock) { m_lock->Acquire(); }
    ~LockGuard() { m_lock->Release(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

private:
    LockInterface *m_lock;
};
