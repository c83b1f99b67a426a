#pragma once

#include "LyraxInterfaces.h"

#include <cstddef>
#include <cstdint>

// A contiguous, growable array of bytes whose storage comes from the host's memory manager. Growth is exact: an
// operation that needs more room than the capacity gets a block of exactly the size it needs, so callers that know
// the final size reserve it up front. Bytes between size and capacity are undefined until written.
//
// When the memory manager has nothing to give, a growing operation leaves the buffer as it was and returns false;
// no operation writes past the capacity.
class ByteBuffer
{
public:
    ByteBuffer(MemoryManagerInterface *allocator, const uint8_t *initial, uint64_t size, uint64_t capacityRequest);
    explicit ByteBuffer(MemoryManagerInterface *allocator) : ByteBuffer(allocator, nullptr, 0, 0) {}
    ByteBuffer(const ByteBuffer &other);
    ByteBuffer &operator=(const ByteBuffer &) = delete;
    ~ByteBuffer();

    uint8_t *data() { return m_data; }
    const uint8_t *data() const { return m_data; }
    uint64_t size() const { return m_size; }
    uint64_t capacity() const { return m_capacity; }
    MemoryManagerInterface *allocator() const { return m_allocator; }
    // The caller keeps i below the size.
    uint8_t *at(uint64_t i) { return m_data + i; }
    const uint8_t *at(uint64_t i) const { return m_data + i; }

    void clear() { m_size = 0; }
    bool resize(uint64_t n);
    bool reserve(uint64_t n);
    bool assign(const uint8_t *bytes, uint64_t n);
    bool assign(const ByteBuffer &other) { return assign(other.data(), other.size()); }
    bool push_back(uint8_t byte)
    {
        if (m_size == m_capacity && !reserve(m_size + 1))
            return false;
        m_data[m_size++] = byte;
        return true;
    }
    // assign and append take bytes from anywhere, this buffer's own storage included.
    bool append(const uint8_t *bytes, uint64_t n);
    bool differs(const ByteBuffer &other) const;

private:
    // Writes n bytes at offset (at most the size), growing the storage to exactly offset + n when needed; the bytes
    // before offset are kept.
    bool place(uint64_t offset, const uint8_t *bytes, uint64_t n);

    MemoryManagerInterface *m_allocator;
    uint8_t *m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
};
