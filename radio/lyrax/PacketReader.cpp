/*
 * Cuts the received byte stream into packets, however the chunks divide it, and hands each whole
 * packet to its listeners. Bytes gather in one packet buffer, whose first byte selects the length
 * rule; a packet whose checksum fits is delivered and the buffer emptied. A rejected byte costs
 * only the first byte of the buffer, and the others are examined again, so a good packet behind a
 * damaged start is still found. An unfinished packet stays in the buffer between calls, so chunks
 * must arrive in stream order and one call at a time.
 */
#include "PacketReader.h"

#include "LyraxBytes.h"

#include <utility>

ApplicationPacketListenerInterface::~ApplicationPacketListenerInterface() = default;
BootloaderPacketListenerInterface::~BootloaderPacketListenerInterface() = default;

PacketReader::PacketReader(MemoryManagerInterface *allocator, LyraxLogSwitch logger,
                           ApplicationPacketListenerInterface *applicationListener,
                           BootloaderPacketListenerInterface *bootloaderListener)
    : m_allocator(allocator),
      m_logger(logger),
      m_applicationListener(applicationListener),
      m_bootloaderListener(bootloaderListener),
      m_packet(allocator, nullptr, 0, kInitialCapacity),
      m_replayA(allocator),
      m_replayB(allocator)
{
}

namespace {

bool crcClosesPacket(const ByteBuffer &packet)
{
    const uint64_t k = packet.size();
    // The minimum of three also keeps k - 1 from wrapping around on an empty buffer.
    return k >= 3 && *packet.at(k - 1) == Crc8(packet.data(), k - 1);
}

} // namespace

PacketReader::ByteResult PacketReader::ProcessByte(uint8_t byte)
{
    if (!m_packet.push_back(byte))
        return Rejected; // no memory for the packet: it is given up like a damaged one
    const uint64_t k = m_packet.size();
    const uint8_t *p = m_packet.data();

    switch (p[0]) {
    case 0x02:
        // The second byte is needed to tell an application packet from a short write.
        if (k == 1)
            return Accepted;
        if (p[1] == 0xA1) {
            if (k < ApplicationPacket::kHeaderSize)
                return Accepted;
            if (k == ApplicationPacket::kHeaderSize) {
                // The header is checked as soon as it is whole, so a damaged length byte cannot
                // make the reader wait for bytes that never come.
                if (p[6] != Crc8(p, 6)) {
                    LyraxLogHex(m_logger, "PacketReader::ErrorHeader", p, 6);
                    LyraxLog(m_logger, "PacketReader::ReceiveApplicationPacket incorrect header checksum\n");
                    return Rejected;
                }
                return Accepted;
            }
            // The difference is kept in one byte: a length byte of 10 adds 7 bytes to the frame,
            // while 2 wraps around to 255.
            const uint64_t total = uint64_t(static_cast<uint8_t>(p[3] - 3)) + ApplicationPacket::kFrameSize;
            if (k < total)
                return Accepted;
            if (!crcClosesPacket(m_packet)) {
                LyraxLog(m_logger, "PacketReader::ReceiveApplicationPacket incorrect payload CRC\n");
                return Rejected;
            }
            ApplicationPacket packet(m_allocator, &m_packet);
            // Listeners run on the caller's thread, and the buffer is emptied only after they
            // return.
            m_bootloaderListener->OnApplicationPacket(&packet);
            m_applicationListener->OnApplicationPacket(&packet);
            m_packet.clear();
            return Accepted;
        }
        // A short-write packet: its length byte is byte 3.
        if (k < 5 || k < uint64_t(p[3]) + 5)
            return Accepted;
        if (!crcClosesPacket(m_packet))
            return Rejected;
        {
            ShortWritePacket packet(m_allocator, &m_packet);
            m_bootloaderListener->OnShortWritePacket(&packet);
        }
        m_packet.clear();
        return Accepted;
    case 0x04:
        // The first test makes sure byte 5 is there before it is read. With a length byte of 10
        // the packet is whole at 17 bytes.
        if (k < 7 || k < uint64_t(p[5]) + 7)
            return Accepted;
        if (!crcClosesPacket(m_packet))
            return Rejected;
        {
            DataPacket packet(m_allocator, &m_packet);
            m_bootloaderListener->OnDataPacket(&packet);
        }
        m_packet.clear();
        return Accepted;
    case 0x10:
        // An ACK has a fixed size of 6 bytes and a NACK one of 8, so neither has a length byte to
        // read.
        if (k < 6)
            return Accepted;
        if (!crcClosesPacket(m_packet))
            return Rejected;
        {
            AckPacket packet(m_allocator, &m_packet);
            m_bootloaderListener->OnAckPacket(&packet);
            m_applicationListener->OnAckPacket(&packet);
        }
        m_packet.clear();
        return Accepted;
    case 0x11:
        if (k < 8)
            return Accepted;
        if (!crcClosesPacket(m_packet))
            return Rejected;
        {
            NackPacket packet(m_allocator, &m_packet);
            m_bootloaderListener->OnNackPacket(&packet);
            m_applicationListener->OnNackPacket(&packet);
        }
        m_packet.clear();
        return Accepted;
    // A byte that starts no known packet is rejected while it is alone in the buffer, so nothing
    // is replayed and it is simply skipped.
    default:
        return Rejected;
    }
}

void PacketReader::ReceivePacket(const uint8_t *bytes, uint64_t length)
{
    LyraxLog(m_logger, "PacketReader::ReceivePacket Data Size = %d", int(length));
    LyraxLogHex(m_logger, "PacketReader::ReceivePacket", bytes, length);

    m_replay->clear();
    uint64_t replayAt = 0;
    uint64_t chunkAt = 0;
    for (;;) {
        uint8_t byte;
        if (replayAt < m_replay->size())
            byte = *m_replay->at(replayAt++);
        else if (chunkAt < length)
            byte = bytes[chunkAt++];
        else
            break;
        // Accepted means either that the packet needs more bytes or that it was delivered.
        if (ProcessByte(byte) == Accepted)
            continue;
        // The packet buffer ends with the rejected byte. All but its first byte are examined again, before the
        // bytes still waiting to be replayed; then the rest of the chunk.
        m_spare->clear();
        // If a 6-byte ACK fails its checksum, the five bytes after its 10 are queued again. Each
        // rejection drops at least one byte for good, so the loop ends.
        bool kept = m_packet.size() <= 1 || m_spare->append(m_packet.data() + 1, m_packet.size() - 1);
        if (kept && replayAt < m_replay->size())
            kept = m_spare->append(m_replay->data() + replayAt, m_replay->size() - replayAt);
        m_packet.clear();
        if (!kept) {
            // Without memory to replay, the waiting bytes are lost; the stream finds its step again later.
            m_spare->clear();
        }
        // The new queue is built in the spare buffer because it takes bytes from the old one; the
        // swap then puts it in use without another copy.
        std::swap(m_replay, m_spare);
        replayAt = 0;
    }
    m_replay->clear();
}
