#pragma once

// Cuts the byte stream the radio sends into packets, checks their CRCs and hands each good one to the two listeners
// (the board workers). After garbage or a damaged packet it finds its way back by dropping one byte and examining
// the rest again.

#include "ByteBuffer.h"
#include "LyraxLog.h"
#include "Packets.h"

// The packets a listener gets are views over the reader's buffer, valid only during the call: a listener copies
// what it keeps.
class ApplicationPacketListenerInterface
{
public:
    virtual ~ApplicationPacketListenerInterface();
    virtual void OnApplicationPacket(ApplicationPacket *packet) = 0;
    virtual void OnAckPacket(AckPacket *packet) = 0;
    virtual void OnNackPacket(NackPacket *packet) = 0;
};

class BootloaderPacketListenerInterface
{
public:
    virtual ~BootloaderPacketListenerInterface();
    virtual void OnDataPacket(DataPacket *packet) = 0;
    virtual void OnApplicationPacket(ApplicationPacket *packet) = 0;
    virtual void OnShortWritePacket(ShortWritePacket *packet) = 0;
    virtual void OnAckPacket(AckPacket *packet) = 0;
    virtual void OnNackPacket(NackPacket *packet) = 0;
};

class PacketReader
{
public:
    enum ByteResult { Accepted, Rejected };

    static constexpr uint64_t kInitialCapacity = 64;
    // ((0x02 - 3) mod 256) + 8: the longest application packet the length byte can describe.
    static constexpr uint64_t kLongestPacket = 263;

    PacketReader(MemoryManagerInterface *allocator, LyraxLogSwitch logger,
                 ApplicationPacketListenerInterface *applicationListener,
                 BootloaderPacketListenerInterface *bootloaderListener);
    PacketReader(const PacketReader &) = delete;
    PacketReader &operator=(const PacketReader &) = delete;

    // Examines a received chunk; a partial packet waits for the next one. Not reentrant: the caller serialises.
    void ReceivePacket(const uint8_t *bytes, uint64_t length);
    // Appends the byte to the packet being recognised and decides on it as it now stands.
    ByteResult ProcessByte(uint8_t byte);

private:
    ByteResult Complete();

    MemoryManagerInterface *m_allocator;
    LyraxLogSwitch m_logger;
    ApplicationPacketListenerInterface *m_applicationListener;
    BootloaderPacketListenerInterface *m_bootloaderListener;
    ByteBuffer m_packet;
    // Bytes to examine again after a rejection, from m_replayAt on; the spare buffer builds the next sequence.
    ByteBuffer m_replayA;
    ByteBuffer m_replayB;
    ByteBuffer *m_replay = &m_replayA;
    ByteBuffer *m_spare = &m_replayB;
};
