/*
 * Holds bytes in one block from the host's memory manager and moves them to an exact-size block
 * when room runs out. The constructors and resize grow through reserve, while assign and append go
 * through place, which writes the bytes but leaves the size for them to set once it has succeeded.
 */
#include "ByteBuffer.h"

#include <cstring>

ByteBuffer::ByteBuffer(MemoryManagerInterface *allocator, const uint8_t *initial, uint64_t size,
                       uint64_t capacityRequest)
    : m_allocator(allocator)
{
    // If no block can be had the size stays 0, so a caller tells a failed construction by
    // comparing size() with what it asked for.
    if (!reserve(size > capacityRequest ? size : capacityRequest))
        return;
    m_size = size;
    if (initial && size)
        std::memcpy(m_data, initial, size);
}

ByteBuffer::ByteBuffer(const ByteBuffer &other) : ByteBuffer(other.m_allocator, other.m_data, other.m_size, 0) {}

ByteBuffer::~ByteBuffer()
{
    if (m_data)
        m_allocator->Free(m_data);
}

bool ByteBuffer::reserve(uint64_t n)
{
    if (n <= m_capacity)
        return true;
    if (n > SIZE_MAX)
        return false;
    auto *block = static_cast<uint8_t *>(m_allocator->Allocate(static_cast<std::size_t>(n)));
    if (!block)
        return false;
    if (m_size)
        std::memcpy(block, m_data, m_size);
    if (m_data)
        m_allocator->Free(m_data);
    m_data = block;
    m_capacity = n;
    return true;
}

bool ByteBuffer::resize(uint64_t n)
{
    if (!reserve(n))
        return false;
    m_size = n;
    return true;
}

bool ByteBuffer::place(uint64_t offset, const uint8_t *bytes, uint64_t n)
{
    // The sum can't wrap: assign passes offset 0 and append checks first. With size 3 and capacity
    // 4, appending 2 bytes gives end 5, so a block of exactly 5 replaces the old one.
    const uint64_t end = offset + n;
    if (end <= m_capacity) {
        if (n)
            std::memmove(m_data + offset, bytes, n);
        return true;
    }
    if (end > SIZE_MAX)
        return false;
    auto *block = static_cast<uint8_t *>(m_allocator->Allocate(static_cast<std::size_t>(end)));
    if (!block)
        return false;
    // The bytes may be this buffer's own: they are copied while the old block is still there.
    if (offset)
        std::memcpy(block, m_data, offset);
    if (n)
        std::memcpy(block + offset, bytes, n);
    if (m_data)
        m_allocator->Free(m_data);
    m_data = block;
    m_capacity = end;
    return true;
}

bool ByteBuffer::assign(const uint8_t *bytes, uint64_t n)
{
    if (!place(0, bytes, n))
        return false;
    m_size = n;
    return true;
}

bool ByteBuffer::append(const uint8_t *bytes, uint64_t n)
{
    if (n > UINT64_MAX - m_size || !place(m_size, bytes, n))
        return false;
    m_size += n;
    return true;
}

bool ByteBuffer::differs(const ByteBuffer &other) const
{
    return m_size != other.m_size || (m_size && std::memcmp(m_data, other.m_data, m_size) != 0);
}
