#pragma once

// The packets of the radio host link. Application packets (02 A1, type, length, fragment count and index, header
// CRC, payload, packet CRC) carry commands and their answers, events, traces and data transfers; bootloader packets
// (type, id, fields, CRC) are the radio bootloader's; quick-burn packets are fixed 263-byte image blocks. Integers are
// little-endian except inside trace arguments.
//
// A packet is built (it owns a new buffer of its final size), viewed (it only reads somebody else's buffer, as the
// reader and the workers do with received bytes) or copied (it owns a deep copy). Every reader of a field is bounded
// by the bytes that are there and gives 0 (or nothing) past them, so a short packet never makes the stack read
// beyond its buffer; HasFixedFields says whether the fields of the packet's kind are all present.

#include "ByteBuffer.h"
#include "LyraxInterfaces.h"

#include <cstdint>

enum ApplicationPacketType : uint8_t {
    APPLICATION_PACKET_TRACE = 1,
    APPLICATION_PACKET_DATA_TRANSFER = 2,
    APPLICATION_PACKET_COMMAND = 3,
    APPLICATION_PACKET_EVENT = 4,
};

enum CommandType : uint8_t {
    COMMAND_TYPE_WRITE = 1,
    COMMAND_TYPE_READ = 2,
    COMMAND_TYPE_READ_RESPONSE = 3,
    COMMAND_TYPE_WRITE_DONE = 4,
};

enum BootloaderPacketType : uint8_t {
    BOOTLOADER_PACKET_WRITE = 0x01,
    BOOTLOADER_PACKET_SHORT_WRITE = 0x02,
    BOOTLOADER_PACKET_READ = 0x03,
    BOOTLOADER_PACKET_DATA = 0x04,
    BOOTLOADER_PACKET_ACK = 0x10,
    BOOTLOADER_PACKET_NACK = 0x11,
};

class PacketInterface
{
public:
    virtual ByteBuffer *Serialize() = 0;
    virtual ~PacketInterface();

    PacketInterface &operator=(const PacketInterface &) = delete;

    // The packet's bytes: its own buffer or the one it views. Null only when a built packet got no memory or was
    // refused (a field that does not fit its format); such a packet has size 0 and must not be sent.
    ByteBuffer *GetBytes() const { return m_bytes; }
    const uint8_t *GetData() const { return m_bytes ? m_bytes->data() : nullptr; }
    uint64_t GetSize() const { return m_bytes ? m_bytes->size() : 0; }
    bool IsBuilt() const { return m_bytes != nullptr; }

protected:
    // Viewed: reads bytes without owning them.
    PacketInterface(MemoryManagerInterface *allocator, ByteBuffer *view);
    // Built: an owned buffer of the given size (contents for the builder to write); null bytes when no memory.
    PacketInterface(MemoryManagerInterface *allocator, uint64_t size);
    // Copied: an owned deep copy of the other packet's bytes.
    PacketInterface(const PacketInterface &other);

    uint8_t ByteAt(uint64_t i) const { return i < GetSize() ? *m_bytes->at(i) : 0; }
    uint8_t *Place(uint64_t i) { return m_bytes->at(i); }
    // Sets the last byte to the CRC-8 of all bytes before it.
    void SetTrailingCrc();

    MemoryManagerInterface *m_allocator;
    ByteBuffer *m_owned = nullptr;
    ByteBuffer *m_bytes = nullptr;
};

// ---- application packets --------------------------------------------------------------------------------------

class ApplicationPacket : public PacketInterface
{
public:
    static constexpr uint64_t kHeaderSize = 7;
    static constexpr uint64_t kFrameSize = 8; // header and packet CRC
    // The fragment count travels in one byte: 255 fragments of 248 payload bytes.
    static constexpr uint64_t kMaxPayload = 63240;

    // Header with the CRC of its first six bytes; the payload is copied in when given, else left to the subclass.
    ApplicationPacket(MemoryManagerInterface *allocator, uint8_t type, uint8_t fragmentIndex, uint8_t fragmentCount,
                      const uint8_t *payload, uint64_t payloadLength);
    ApplicationPacket(MemoryManagerInterface *allocator, ByteBuffer *view) : PacketInterface(allocator, view) {}
    ApplicationPacket(const ApplicationPacket &other) = default;

    // Sets the length byte to the size less 5 and the packet CRC; the header CRC stays as built.
    ByteBuffer *Serialize() override;
    ~ApplicationPacket() override;

    // 02 A1 and byte 6 the CRC-8 of bytes 0 to 5.
    bool IsHeaderValid() const;
    // The last byte is the CRC-8 of all bytes before it.
    bool IsPayloadValid() const;
    uint8_t GetType() const { return ByteAt(2); }
    uint8_t GetFragmentCount() const { return ByteAt(4); }
    uint8_t GetFragmentIndex() const { return ByteAt(5); }
    const uint8_t *GetPayload() const { return GetPayloadSize() ? GetData() + kHeaderSize : nullptr; }
    uint64_t GetPayloadSize() const { return GetSize() >= kFrameSize ? GetSize() - kFrameSize : 0; }
    // The fixed fields of the packet's type are all there: command 5 bytes, event 2, data transfer 3, trace 1 (7
    // unless it is a native text trace). Packets of other types have none.
    bool HasFixedFields() const;

    // Puts payload bytes at the end of the payload, before the packet CRC (whose value is then stale).
    bool AppendPayload(const uint8_t *bytes, uint64_t length);

protected:
    uint8_t PayloadByte(uint64_t i) const { return i < GetPayloadSize() ? ByteAt(kHeaderSize + i) : 0; }
};

class Command : public ApplicationPacket
{
public:
    static constexpr uint64_t kFixedFields = 5;
    static constexpr uint8_t kHostFirstByte = 0xFF;

    // Fragment 0 of 1 with a fresh token. Data that would make the payload exceed kMaxPayload is refused: the packet
    // is left without bytes.
    Command(MemoryManagerInterface *allocator, uint16_t commandId, uint8_t commandType, const uint8_t *data,
            uint64_t dataLength, uint8_t firstByte = kHostFirstByte);
    Command(MemoryManagerInterface *allocator, ByteBuffer *view) : ApplicationPacket(allocator, view) {}
    Command(const Command &other) = default;
    ~Command() override;

    uint16_t GetId() const { return MakeU16Payload(4, 3); }
    uint8_t GetCommandType() const { return PayloadByte(1); }
    uint8_t GetToken() const { return PayloadByte(2); }
    const uint8_t *GetCommandData() const { return GetDataSize() ? GetPayload() + kFixedFields : nullptr; }
    uint64_t GetDataSize() const { return GetPayloadSize() > kFixedFields ? GetPayloadSize() - kFixedFields : 0; }

    // The process-wide token counter: tokens run 0 to 254, then 0 twice, then 1 onward; 255 is never used.
    static uint8_t NextToken();

private:
    uint16_t MakeU16Payload(uint64_t hi, uint64_t lo) const
    {
        return static_cast<uint16_t>((PayloadByte(hi) << 8) | PayloadByte(lo));
    }
};

class Event : public ApplicationPacket
{
public:
    Event(MemoryManagerInterface *allocator, ByteBuffer *view) : ApplicationPacket(allocator, view) {}
    Event(const Event &other) = default;
    ~Event() override;
    uint16_t GetId() const { return static_cast<uint16_t>((PayloadByte(1) << 8) | PayloadByte(0)); }
};

class DataTransferPacket : public ApplicationPacket
{
public:
    static constexpr uint8_t kDirectionToHost = 2;
    DataTransferPacket(MemoryManagerInterface *allocator, ByteBuffer *view) : ApplicationPacket(allocator, view) {}
    DataTransferPacket(const DataTransferPacket &other) = default;
    ~DataTransferPacket() override;
    uint8_t GetDirection() const { return PayloadByte(0); }
    const uint8_t *GetTransferData() const { return GetDataSize() ? GetPayload() + 3 : nullptr; }
    uint64_t GetDataSize() const { return GetPayloadSize() > 3 ? GetPayloadSize() - 3 : 0; }
};

// An application trace packet, or MAC trace data viewed the same way (then only the MAC readers apply).
class Trace : public ApplicationPacket
{
public:
    static constexpr uint8_t kNativeTextModule = 0xFF;
    Trace(MemoryManagerInterface *allocator, ByteBuffer *view) : ApplicationPacket(allocator, view) {}
    Trace(const Trace &other) = default;
    ~Trace() override;

    uint8_t GetModule() const { return PayloadByte(0); }
    uint32_t GetTraceIndex() const
    {
        return (uint32_t(PayloadByte(5)) << 24) | (uint32_t(PayloadByte(4)) << 16) | (uint32_t(PayloadByte(3)) << 8) |
               PayloadByte(2);
    }
    // Big-endian, bytes 0 and 1 of the viewed MAC data.
    uint16_t GetMacTraceIndex() const { return static_cast<uint16_t>((ByteAt(0) << 8) | ByteAt(1)); }
    // The next argument into out (replacing its contents); false when there is none whole inside the payload.
    bool GetNextArgument(ByteBuffer *out);
    // The next MAC argument (tag, big-endian 16-bit length, bytes) into out; false when none lies whole inside.
    bool GetNextMacArgument(ByteBuffer *out);

private:
    uint64_t m_argumentCursor = 0;
    uint64_t m_macArgumentCursor = 0;
};

// ---- bootloader packets ---------------------------------------------------------------------------------------

class BootloaderPacket : public PacketInterface
{
public:
    BootloaderPacket(MemoryManagerInterface *allocator, ByteBuffer *view) : PacketInterface(allocator, view) {}
    BootloaderPacket(const BootloaderPacket &other) = default;
    ByteBuffer *Serialize() override;
    ~BootloaderPacket() override;

    uint8_t GetPacketType() const { return ByteAt(0); }
    // 0 when the packet is shorter than 3 bytes.
    uint16_t GetId() const { return GetSize() < 3 ? 0 : static_cast<uint16_t>((ByteAt(2) << 8) | ByteAt(1)); }
    // At least 3 bytes and the last the CRC-8 of the others.
    bool IsValid() const;

protected:
    // Type, id and the CRC place; fields for the subclass to write.
    BootloaderPacket(MemoryManagerInterface *allocator, uint8_t type, uint16_t id, uint64_t size);
    uint16_t LittleEndianAt(uint64_t at) const { return static_cast<uint16_t>((ByteAt(at + 1) << 8) | ByteAt(at)); }
};

class WritePacket : public BootloaderPacket
{
public:
    WritePacket(MemoryManagerInterface *allocator, uint16_t id, uint32_t length);
    WritePacket(MemoryManagerInterface *allocator, ByteBuffer *view) : BootloaderPacket(allocator, view) {}
    ~WritePacket() override;
};

class ReadPacket : public BootloaderPacket
{
public:
    ReadPacket(MemoryManagerInterface *allocator, uint16_t id, uint32_t length);
    ReadPacket(MemoryManagerInterface *allocator, ByteBuffer *view) : BootloaderPacket(allocator, view) {}
    ~ReadPacket() override;
};

class ShortWritePacket : public BootloaderPacket
{
public:
    static constexpr uint64_t kMaxData = 255;
    // More than 255 data bytes do not fit the length byte: the packet is left without bytes.
    ShortWritePacket(MemoryManagerInterface *allocator, uint16_t commandId, const uint8_t *data, uint64_t dataLength);
    ShortWritePacket(MemoryManagerInterface *allocator, ByteBuffer *view) : BootloaderPacket(allocator, view) {}
    ShortWritePacket(const ShortWritePacket &other) = default;
    ~ShortWritePacket() override;
    const uint8_t *GetPacketData() const { return GetDataSize() ? GetData() + 4 : nullptr; }
    uint64_t GetDataSize() const { return GetSize() > 5 ? GetSize() - 5 : 0; }
};

class DataPacket : public BootloaderPacket
{
public:
    static constexpr uint64_t kMaxData = 255;
    // More than 255 data bytes do not fit the length byte: the packet is left without bytes.
    DataPacket(MemoryManagerInterface *allocator, uint16_t id, uint16_t blockNumber, const uint8_t *data,
               uint64_t dataLength);
    DataPacket(MemoryManagerInterface *allocator, ByteBuffer *view) : BootloaderPacket(allocator, view) {}
    DataPacket(const DataPacket &other) = default;
    ~DataPacket() override;
    uint16_t GetBlockNumber() const { return LittleEndianAt(3); }
    const uint8_t *GetPacketData() const { return GetDataSize() ? GetData() + 6 : nullptr; }
    uint64_t GetDataSize() const { return GetSize() > 7 ? GetSize() - 7 : 0; }
};

class AckPacket : public BootloaderPacket
{
public:
    AckPacket(MemoryManagerInterface *allocator, uint16_t id, uint16_t value);
    AckPacket(MemoryManagerInterface *allocator, ByteBuffer *view) : BootloaderPacket(allocator, view) {}
    ~AckPacket() override;
    uint16_t GetValue() const { return LittleEndianAt(3); }
};

class NackPacket : public BootloaderPacket
{
public:
    NackPacket(MemoryManagerInterface *allocator, ByteBuffer *view) : BootloaderPacket(allocator, view) {}
    ~NackPacket() override;
    uint16_t GetValue() const { return LittleEndianAt(3); }
    uint16_t GetErrorCode() const { return LittleEndianAt(5); }
};

// ---- quick-burn packets ---------------------------------------------------------------------------------------

class QuickBurnPacket : public PacketInterface
{
public:
    static constexpr uint64_t kSize = 263;
    static constexpr uint64_t kBlockSize = 256;
    static constexpr uint16_t kEraseIndex = 0xFFFF;
    static constexpr uint16_t kMissingPacketsIndex = 0xFFFE;
    static constexpr uint16_t kResetIndexA = 0xFFFC;
    static constexpr uint16_t kResetIndexB = 0xFFFB;

    // A1 A2, index, the data zero-filled to 256 bytes, CRC-8 of index and data, B1 B2. More than 256 data bytes are
    // refused: the packet is left without bytes.
    QuickBurnPacket(MemoryManagerInterface *allocator, uint16_t index, const uint8_t *data, uint64_t dataLength);
    ByteBuffer *Serialize() override { return m_bytes; }
    ~QuickBurnPacket() override;
    // 0 when the packet is shorter than 263 bytes.
    uint16_t GetIndex() const
    {
        return GetSize() < kSize ? 0 : static_cast<uint16_t>((ByteAt(3) << 8) | ByteAt(2));
    }
};

// ---- fragmentation and reassembly -----------------------------------------------------------------------------

// Cuts an application packet into fragments of at most the maximum packet size.
class PacketFragmenter
{
public:
    static constexpr uint64_t kMaxPacketSize = 256;

    PacketFragmenter(MemoryManagerInterface *allocator, uint64_t maxPacketSize = kMaxPacketSize);
    ~PacketFragmenter();
    PacketFragmenter(const PacketFragmenter &) = delete;
    PacketFragmenter &operator=(const PacketFragmenter &) = delete;

    // False (and nothing to hand out) for a packet without bytes or whose payload would need more than 255
    // fragments.
    bool SetPacket(ApplicationPacket *packet);
    // The packet itself when it is not cut, else the next fragment (valid until the next call or the fragmenter's
    // end); null once every fragment was handed out.
    ApplicationPacket *GetNextFragment();
    uint8_t GetFragmentCount() const { return m_fragmentCount; }

private:
    MemoryManagerInterface *m_allocator;
    uint64_t m_fragmentPayloadSize;
    uint8_t m_fragmentCount = 0;
    unsigned m_nextIndex = 0;
    ApplicationPacket *m_packet = nullptr;
    ApplicationPacket *m_fragment = nullptr;
};

// Puts received application packets back together. A fragment is taken only in its place: index 0 starts a
// collection (dropping any in progress), each later one must be the next index of the same count and type;
// anything else is dropped together with the collection in progress. A whole packet without the fixed fields of its
// type is dropped too.
class PacketReassembler
{
public:
    explicit PacketReassembler(MemoryManagerInterface *allocator);
    ~PacketReassembler();
    PacketReassembler(const PacketReassembler &) = delete;
    PacketReassembler &operator=(const PacketReassembler &) = delete;

    // True when a whole packet is available through GetPacket: the received packet itself when it was not cut
    // (valid as long as the received one), or the collected one (valid until the next call).
    bool AddFragment(ApplicationPacket *received);
    ApplicationPacket *GetPacket() const { return m_whole; }

private:
    void DropCollection();

    MemoryManagerInterface *m_allocator;
    ApplicationPacket *m_whole = nullptr;
    ApplicationPacket *m_collecting = nullptr;
    unsigned m_expectedIndex = 0;
    uint8_t m_collectingCount = 0;
};
