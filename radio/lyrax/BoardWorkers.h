#pragma once

// The two workers that carry every exchange of the radio host stack with the radio module. AppBoardWorker talks to
// the module's application: commands (cut into fragments when long), their answers, and the traces and data
// transfers the module sends by itself. BootloaderBoardWorker talks to the module's bootloader: packets with ACK or
// NACK, block reads and writes, quick-burn packets. Both listen to the packet reader; sending and waiting run on the
// thread that calls the stack, receiving on the reader thread, and the two meet through the host's events.
//
// Results: 0 success, 1 refused, NACK or unfitting answer, 2 the device took fewer bytes than offered, 3 time-out.

#include "ByteBuffer.h"
#include "LyraxCallbacks.h"
#include "PacketReader.h"
#include "Packets.h"

#include <cstdint>

enum LyraxResult : int32_t {
    LYRAX_OK = 0,
    LYRAX_REFUSED = 1,
    LYRAX_SHORT_WRITE = 2,
    LYRAX_TIMED_OUT = 3,
};

// The stack's fixed pauses. It has no clock of its own: it waits out the time on the restart event, which is never
// set, so the pause is measured by the host's event service (on the host's clock).
void LyraxPause(EventInterface *events, int32_t ms);

class AppBoardWorker : public ApplicationPacketListenerInterface
{
public:
    static constexpr int32_t kByteCommandTimeoutMs = 8000;
    static constexpr int kMaxAnswers = 10;

    AppBoardWorker(const LyraxCallbacks *callbacks, PacketReader *reader);
    ~AppBoardWorker() override;
    AppBoardWorker(const AppBoardWorker &) = delete;
    AppBoardWorker &operator=(const AppBoardWorker &) = delete;

    void OnApplicationPacket(ApplicationPacket *packet) override;
    void OnAckPacket(AckPacket *packet) override;
    void OnNackPacket(NackPacket *packet) override;

    int32_t SendCommand(Command *command, int32_t timeoutMs);
    int32_t SendCommandNoData(uint16_t commandId, uint8_t commandType, int32_t timeoutMs);
    int32_t ReadByteCommand(uint16_t commandId, uint8_t *out);
    int32_t WriteByteCommand(uint16_t commandId, uint8_t byte);
    int32_t SetStorageCellbyId(uint16_t cellId, const uint8_t *data, uint32_t length);
    int32_t GetStorageCellbyId(uint16_t cellId);
    int32_t VerifyStorageCellbyId(uint16_t cellId);

    // The last answer SendCommand took; its data are the answer's data.
    Command *GetResponse() { return &m_response; }
    // Feeds received bytes to the reader, one caller at a time.
    int32_t ReceiveData(const uint8_t *bytes, uint32_t length);

private:
    int32_t Write(const uint8_t *bytes, uint64_t length, bool *shortWrite);
    int32_t SendCellCommand(uint16_t commandId, uint8_t commandType, uint16_t cellId, const uint8_t *data,
                            uint32_t length);

    const LyraxCallbacks *m_callbacks;
    MemoryManagerInterface *m_allocator;
    EventInterface *m_events;
    PacketReader *m_reader;
    PacketFragmenter m_fragmenter;
    PacketReassembler m_reassembler;
    ByteBuffer m_responseBuffer;
    Command m_response;
    LockInterface *m_mutex;
};

class BootloaderBoardWorker : public BootloaderPacketListenerInterface
{
public:
    static constexpr int32_t kAckTimeoutMs = 4000;
    static constexpr uint64_t kDataBlock = 57; // data bytes in one 64-byte data packet

    BootloaderBoardWorker(const LyraxCallbacks *callbacks, PacketReader *reader);
    ~BootloaderBoardWorker() override;
    BootloaderBoardWorker(const BootloaderBoardWorker &) = delete;
    BootloaderBoardWorker &operator=(const BootloaderBoardWorker &) = delete;

    void OnDataPacket(DataPacket *packet) override;
    void OnApplicationPacket(ApplicationPacket *packet) override;
    void OnShortWritePacket(ShortWritePacket *packet) override;
    void OnAckPacket(AckPacket *packet) override;
    void OnNackPacket(NackPacket *packet) override;

    int32_t SendPacket(BootloaderPacket *packet);
    int32_t SendPacketAndWaitAck(BootloaderPacket *packet);
    int32_t SendShortWritePacket(ShortWritePacket *packet);
    int32_t SendShortWriteWithResponse(ShortWritePacket *packet);
    int32_t ReceiveShortWriteResponse();
    int32_t ReadData(uint16_t commandId, uint32_t length, ByteBuffer *out, bool withResponse);
    int32_t WriteData(const uint8_t *data, uint64_t length);
    int32_t SendQuickBurnPacket(QuickBurnPacket *packet);
    int32_t SendQuickBurnData(uint16_t index, const uint8_t *data, uint64_t length);
    int32_t SendCommand(QuickBurnPacket *packet, int32_t timeoutMs);

    // The last answer to a quick-burn control packet.
    Command *GetResponse() { return &m_response; }

private:
    int32_t Write(const uint8_t *bytes, uint64_t length);
    int32_t WaitForAnswer(uint8_t id, int32_t timeoutMs, uint16_t capacity);

    const LyraxCallbacks *m_callbacks;
    MemoryManagerInterface *m_allocator;
    EventInterface *m_events;
    ByteBuffer m_responseBuffer;
    Command m_response;
};
