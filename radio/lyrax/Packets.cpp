/*
 * Lays out, checks and takes apart the packets exchanged with the radio, and splits and rejoins
 * those too long for one frame. Constructors write the fields and leave the trailing CRC zero,
 * except the quick-burn block, which is finished when built; Serialize must therefore run after
 * the last change and before sending. Outgoing application packets go through SetPacket and then
 * GetNextFragment until it gives null, while received ones go through AddFragment, which joins
 * payloads in index order. Ownership rests on two pointers: m_owned is the buffer to free, m_bytes
 * the one to read, and they differ only for a view. A failed allocation or refused data leaves
 * both null, so size 0 marks a packet that was not built.
 */
#include "Packets.h"

#include "LyraxBytes.h"

#include <atomic>
#include <cstring>

// ---- PacketInterface ------------------------------------------------------------------------------------------

PacketInterface::PacketInterface(MemoryManagerInterface *allocator, ByteBuffer *view)
    : m_allocator(allocator), m_bytes(view)
{
}

// Both pointers end up null on failure, so builders test m_bytes before they write a field. The
// size comparison is needed because the buffer object can exist without having obtained its
// storage.
PacketInterface::PacketInterface(MemoryManagerInterface *allocator, uint64_t size) : m_allocator(allocator)
{
    m_owned = LyraxNew<ByteBuffer>(allocator, allocator, nullptr, size, size);
    if (m_owned && m_owned->size() != size) { // the storage itself was refused
        LyraxDelete(m_owned, allocator);
        m_owned = nullptr;
    }
    m_bytes = m_owned;
}

// Copying a view gives an owning packet, because the bytes are taken through m_bytes and stored in
// m_owned. Unequal sizes mean the copy is incomplete; it is discarded rather than kept as a
// truncated packet.
PacketInterface::PacketInterface(const PacketInterface &other) : m_allocator(other.m_allocator)
{
    if (other.m_bytes) {
        m_owned = LyraxNew<ByteBuffer>(m_allocator, *other.m_bytes);
        if (m_owned && m_owned->size() != other.m_bytes->size()) {
            LyraxDelete(m_owned, m_allocator);
            m_owned = nullptr;
        }
    }
    m_bytes = m_owned;
}

// For a view m_owned is null, so the viewed buffer stays with its owner.
PacketInterface::~PacketInterface() { LyraxDelete(m_owned, m_allocator); }

void PacketInterface::SetTrailingCrc()
{
    // Without this check the size less one would wrap around for a packet without bytes.
    if (GetSize() == 0)
        return;
    const uint64_t last = GetSize() - 1;
    *Place(last) = Crc8(GetData(), last);
}

// ---- ApplicationPacket ----------------------------------------------------------------------------------------

ApplicationPacket::ApplicationPacket(MemoryManagerInterface *allocator, uint8_t type, uint8_t fragmentIndex,
                                     uint8_t fragmentCount, const uint8_t *payload, uint64_t payloadLength)
    : PacketInterface(allocator, payloadLength + kFrameSize)
{
    if (!m_bytes)
        return;
    uint8_t *p = Place(0);
    p[0] = 0x02;
    p[1] = 0xA1;
    p[2] = type;
    // This equals the packet size less 5: 248 payload bytes give 251. The cast keeps the low eight
    // bits, so a 300-byte payload gives 47; the fragmenter builds a new header with its own length
    // for each piece of a packet it cuts.
    p[3] = static_cast<uint8_t>(payloadLength + 3);
    p[4] = fragmentCount;
    p[5] = fragmentIndex;
    // Covers bytes 0 to 5, so it must follow all of those writes.
    p[6] = Crc8(p, 6);
    if (payload && payloadLength)
        std::memcpy(p + kHeaderSize, payload, payloadLength);
    // Only holds the place; Serialize computes the CRC once a subclass has filled in its payload.
    p[kHeaderSize + payloadLength] = 0;
}

ApplicationPacket::~ApplicationPacket() = default;

ByteBuffer *ApplicationPacket::Serialize()
{
    if (GetSize() >= kFrameSize) {
        *Place(3) = static_cast<uint8_t>(GetSize() - 5);
        // Runs after the length byte is stored, because the packet CRC covers that byte too.
        SetTrailingCrc();
    }
    return m_bytes;
}

// Needs only the seven header bytes, so it can be asked before the payload has arrived.
bool ApplicationPacket::IsHeaderValid() const
{
    return GetSize() >= kHeaderSize && ByteAt(0) == 0x02 && ByteAt(1) == 0xA1 && ByteAt(6) == Crc8(GetData(), 6);
}

bool ApplicationPacket::IsPayloadValid() const
{
    return GetSize() >= 1 && ByteAt(GetSize() - 1) == Crc8(GetData(), GetSize() - 1);
}

bool ApplicationPacket::HasFixedFields() const
{
    if (GetSize() < kFrameSize)
        return false;
    switch (GetType()) {
    case APPLICATION_PACKET_COMMAND:
        return GetPayloadSize() >= Command::kFixedFields;
    case APPLICATION_PACKET_EVENT:
        return GetPayloadSize() >= 2;
    case APPLICATION_PACKET_DATA_TRANSFER:
        return GetPayloadSize() >= 3;
    case APPLICATION_PACKET_TRACE:
        // Module, level, four index bytes and the argument count; a native text trace has only its module byte.
        return GetPayloadSize() >= 1 && (PayloadByte(0) == Trace::kNativeTextModule || GetPayloadSize() >= 7);
    // A type without fixed fields passes with an empty payload.
    default:
        return true;
    }
}

// Works on owned packets only, since growing a view would change somebody else's buffer. Appending
// 3 bytes to a 10-byte packet moves the CRC place from 9 to 12 and puts the new bytes at 9 to 11.
// The length byte and header CRC are left as they were.
bool ApplicationPacket::AppendPayload(const uint8_t *bytes, uint64_t length)
{
    if (!m_owned || GetSize() < kFrameSize)
        return false;
    const uint64_t crcAt = GetSize() - 1;
    // Saved by value because the new bytes overwrite its place; positions are looked up again
    // after the resize, so nothing depends on the storage staying where it was.
    const uint8_t crc = *Place(crcAt);
    if (!m_owned->resize(GetSize() + length))
        return false;
    if (length)
        std::memcpy(Place(crcAt), bytes, length);
    *Place(crcAt + length) = crc;
    return true;
}

// ---- Command and the other application packets ----------------------------------------------------------------

namespace {
// Shared by all commands of the process, hence atomic.
std::atomic<uint8_t> tokenCounter{0};

uint64_t commandPayload(uint64_t dataLength)
{
    return dataLength + Command::kFixedFields;
}
} // namespace

uint8_t Command::NextToken()
{
    uint8_t counter = tokenCounter.load();
    // A failed exchange reloads counter with the current value, so the empty body simply retries.
    // Each caller thus takes its own step of the counter, even when threads build commands at
    // once.
    while (!tokenCounter.compare_exchange_weak(counter, static_cast<uint8_t>(counter + 1))) {
    }
    // Step 255 is handed out as 0 and the next step wraps to 0 by itself, which is why 0 comes
    // twice: 254, 0, 0, 1.
    return counter == 255 ? 0 : counter;
}

Command::Command(MemoryManagerInterface *allocator, uint16_t commandId, uint8_t commandType, const uint8_t *data,
                 uint64_t dataLength, uint8_t firstByte)
    : ApplicationPacket(allocator, APPLICATION_PACKET_COMMAND, 0, 1, nullptr,
                        dataLength <= kMaxPayload - kFixedFields ? commandPayload(dataLength) : 0)
{
    if (dataLength > kMaxPayload - kFixedFields) {
        // Refused: no fragment count can carry it.
        LyraxDelete(m_owned, m_allocator);
        // Both pointers named the small frame just freed. Clearing m_owned keeps the base
        // destructor from freeing it again, and clearing m_bytes makes IsBuilt false.
        m_owned = m_bytes = nullptr;
        return;
    }
    if (!m_bytes)
        return;
    uint8_t *payload = Place(kHeaderSize);
    payload[0] = firstByte;
    payload[1] = commandType;
    payload[2] = NextToken();
    // The high byte goes to the higher place: id 0x1234 is stored as 34 at payload byte 3 and 12
    // at byte 4, where GetId reads it.
    SplitU16(commandId, &payload[4], &payload[3]);
    if (data && dataLength)
        std::memcpy(payload + kFixedFields, data, dataLength);
}

Command::~Command() = default;
Event::~Event() = default;
DataTransferPacket::~DataTransferPacket() = default;
Trace::~Trace() = default;

// Arguments are a length byte followed by that many bytes, starting at payload byte 7. In a
// 12-byte payload with length 2 at byte 7, the first call takes bytes 8 and 9 and moves the cursor
// to 3; the second reads its length at byte 10. The end is found from the payload size, not from
// the argument count byte.
bool Trace::GetNextArgument(ByteBuffer *out)
{
    const uint64_t payloadSize = GetPayloadSize();
    if (payloadSize == 0)
        return false;
    if (GetModule() == kNativeTextModule) {
        // The whole text is the one argument.
        if (m_argumentCursor != 0 || payloadSize < 2)
            return false;
        // Any nonzero cursor marks the text as taken. It is set before the assign, so a failed
        // assign uses up the text as well.
        m_argumentCursor = payloadSize;
        return out->assign(GetPayload() + 1, payloadSize - 1);
    }
    const uint64_t at = m_argumentCursor + 7;
    if (at >= payloadSize)
        return false;
    const uint64_t length = PayloadByte(at);
    // Since at is below payloadSize, the subtraction cannot wrap.
    if (length > payloadSize - at - 1)
        return false;
    if (!out->assign(GetPayload() + at + 1, length))
        return false;
    // Advanced only after success, so a call that fails leaves the cursor on the same argument.
    m_argumentCursor += length + 1;
    return true;
}

// Uses the whole buffer rather than the payload, because MAC data has no application header or
// trailing CRC. Arguments start at byte 3. In 10 bytes, a first argument of length 4 fills bytes 6
// to 9 and moves the cursor to 7; the next position, 10, is past the last possible start, 7, and
// ends the walk.
bool Trace::GetNextMacArgument(ByteBuffer *out)
{
    const uint64_t size = GetSize();
    const uint64_t at = m_macArgumentCursor + 3;
    // The size test comes first so that size - 3 cannot wrap.
    if (size < 3 || at > size - 3)
        return false;
    const uint64_t length = MakeU16(ByteAt(at + 1), ByteAt(at + 2));
    if (length > size - at - 3)
        return false;
    if (!out->assign(GetData() + at + 3, length))
        return false;
    m_macArgumentCursor += length + 3;
    return true;
}

// ---- bootloader packets ---------------------------------------------------------------------------------------

BootloaderPacket::BootloaderPacket(MemoryManagerInterface *allocator, uint8_t type, uint16_t id, uint64_t size)
    : PacketInterface(allocator, size)
{
    if (!m_bytes)
        return;
    uint8_t *p = Place(0);
    p[0] = type;
    SplitU16(id, &p[2], &p[1]);
    // The last byte is the CRC place, so size must be at least 4 to keep it clear of the id; the
    // subclasses pass 5 or more.
    p[size - 1] = 0;
}

BootloaderPacket::~BootloaderPacket() = default;

ByteBuffer *BootloaderPacket::Serialize()
{
    SetTrailingCrc();
    return m_bytes;
}

bool BootloaderPacket::IsValid() const
{
    // The minimum of 3 also keeps the size less one from wrapping.
    return GetSize() >= 3 && ByteAt(GetSize() - 1) == Crc8(GetData(), GetSize() - 1);
}

// Eight bytes: type, id in 1 and 2, length in 3 to 6 with its lowest byte first, CRC in 7.
WritePacket::WritePacket(MemoryManagerInterface *allocator, uint16_t id, uint32_t length)
    : BootloaderPacket(allocator, BOOTLOADER_PACKET_WRITE, id, 8)
{
    if (m_bytes)
        SplitU32(length, Place(6), Place(5), Place(4), Place(3));
}
WritePacket::~WritePacket() = default;

ReadPacket::ReadPacket(MemoryManagerInterface *allocator, uint16_t id, uint32_t length)
    : BootloaderPacket(allocator, BOOTLOADER_PACKET_READ, id, 8)
{
    if (m_bytes)
        SplitU32(length, Place(6), Place(5), Place(4), Place(3));
}
ReadPacket::~ReadPacket() = default;

ShortWritePacket::ShortWritePacket(MemoryManagerInterface *allocator, uint16_t commandId, const uint8_t *data,
                                   uint64_t dataLength)
    : BootloaderPacket(allocator, BOOTLOADER_PACKET_SHORT_WRITE, commandId, dataLength <= kMaxData ? dataLength + 5 : 5)
{
    // The base was given a minimal size for this case, so the oversized length never reaches the
    // allocation.
    if (dataLength > kMaxData) {
        LyraxDelete(m_owned, m_allocator);
        m_owned = m_bytes = nullptr;
        return;
    }
    if (!m_bytes)
        return;
    *Place(3) = static_cast<uint8_t>(dataLength);
    if (data && dataLength)
        std::memcpy(Place(4), data, dataLength);
}
ShortWritePacket::~ShortWritePacket() = default;

DataPacket::DataPacket(MemoryManagerInterface *allocator, uint16_t id, uint16_t blockNumber, const uint8_t *data,
                       uint64_t dataLength)
    : BootloaderPacket(allocator, BOOTLOADER_PACKET_DATA, id, dataLength <= kMaxData ? dataLength + 7 : 7)
{
    if (dataLength > kMaxData) {
        LyraxDelete(m_owned, m_allocator);
        m_owned = m_bytes = nullptr;
        return;
    }
    if (!m_bytes)
        return;
    // The five bytes before the data are type, id and block number, then the length at 5; with the
    // CRC that makes the 7 added to dataLength.
    SplitU16(blockNumber, Place(4), Place(3));
    *Place(5) = static_cast<uint8_t>(dataLength);
    if (data && dataLength)
        std::memcpy(Place(6), data, dataLength);
}
DataPacket::~DataPacket() = default;

AckPacket::AckPacket(MemoryManagerInterface *allocator, uint16_t id, uint16_t value)
    : BootloaderPacket(allocator, BOOTLOADER_PACKET_ACK, id, 6)
{
    if (m_bytes)
        SplitU16(value, Place(4), Place(3));
}
AckPacket::~AckPacket() = default;
NackPacket::~NackPacket() = default;

// ---- QuickBurnPacket ------------------------------------------------------------------------------------------

QuickBurnPacket::QuickBurnPacket(MemoryManagerInterface *allocator, uint16_t index, const uint8_t *data,
                                 uint64_t dataLength)
    : PacketInterface(allocator, dataLength <= kBlockSize ? kSize : 0)
{
    if (dataLength > kBlockSize) {
        LyraxDelete(m_owned, m_allocator);
        m_owned = m_bytes = nullptr;
        return;
    }
    if (!m_bytes)
        return;
    uint8_t *p = Place(0);
    p[0] = 0xA1;
    p[1] = 0xA2;
    SplitU16(index, &p[3], &p[2]);
    // Clears the whole block first, so 100 data bytes leave packet bytes 104 to 259 zero. The CRC
    // below covers this filling, so it must be in place before then.
    std::memset(p + 4, 0, kBlockSize);
    if (data && dataLength)
        std::memcpy(p + 4, data, dataLength);
    // Bytes 2 to 259: the two index bytes and the 256 of the block. The markers at either end are
    // left out.
    p[260] = Crc8(p + 2, 258);
    p[261] = 0xB1;
    p[262] = 0xB2;
}
QuickBurnPacket::~QuickBurnPacket() = default;

// ---- PacketFragmenter -----------------------------------------------------------------------------------------

PacketFragmenter::PacketFragmenter(MemoryManagerInterface *allocator, uint64_t maxPacketSize)
    : m_allocator(allocator),
      m_fragmentPayloadSize(
          maxPacketSize > ApplicationPacket::kFrameSize ? maxPacketSize - ApplicationPacket::kFrameSize : 1)
{
}

PacketFragmenter::~PacketFragmenter() { LyraxDelete(m_fragment, m_allocator); }

// Keeps only a pointer, so the caller's packet must outlive the calls to GetNextFragment. State is
// cleared before the checks, so a refused packet also ends the previous one. With the default size
// a fragment carries 248 payload bytes: 500 bytes round up to 3 fragments, of 248, 248 and 4.
bool PacketFragmenter::SetPacket(ApplicationPacket *packet)
{
    LyraxDelete(m_fragment, m_allocator);
    m_fragment = nullptr;
    m_packet = nullptr;
    m_fragmentCount = 0;
    m_nextIndex = 0;
    if (!packet || packet->GetSize() < ApplicationPacket::kFrameSize)
        return false;
    const uint64_t payload = packet->GetPayloadSize();
    // A packet without payload still goes out once.
    const uint64_t count = payload == 0 ? 1 : (payload + m_fragmentPayloadSize - 1) / m_fragmentPayloadSize;
    // Tested while still 64 bits wide; narrowed first, 256 would become 0.
    if (count > 255)
        return false;
    m_packet = packet;
    m_fragmentCount = static_cast<uint8_t>(count);
    return true;
}

ApplicationPacket *PacketFragmenter::GetNextFragment()
{
    if (!m_packet || m_nextIndex >= m_fragmentCount)
        return nullptr;
    const unsigned index = m_nextIndex++;
    // The caller's own packet goes out with the index and count it was built with. An empty
    // payload also ends here, so the offset below is never added to a null pointer.
    if (m_fragmentCount == 1)
        return m_packet;
    LyraxDelete(m_fragment, m_allocator);
    const uint64_t offset = uint64_t(index) * m_fragmentPayloadSize;
    // Cannot wrap, because an index below the rounded-up count starts inside the payload: index 2
    // of 500 bytes starts at 496 and leaves 4.
    const uint64_t left = m_packet->GetPayloadSize() - offset;
    const uint64_t length = left < m_fragmentPayloadSize ? left : m_fragmentPayloadSize;
    m_fragment = LyraxNew<ApplicationPacket>(m_allocator, m_allocator, m_packet->GetType(), uint8_t(index),
                                             m_fragmentCount, m_packet->GetPayload() + offset, length);
    if (m_fragment && !m_fragment->IsBuilt()) {
        LyraxDelete(m_fragment, m_allocator);
        m_fragment = nullptr;
    }
    if (!m_fragment)
        m_nextIndex = m_fragmentCount; // nothing more can be sent whole
    return m_fragment;
}

// ---- PacketReassembler ----------------------------------------------------------------------------------------

PacketReassembler::PacketReassembler(MemoryManagerInterface *allocator) : m_allocator(allocator) {}

PacketReassembler::~PacketReassembler() { DropCollection(); }

void PacketReassembler::DropCollection()
{
    LyraxDelete(m_collecting, m_allocator);
    m_collecting = nullptr;
    m_expectedIndex = 0;
    m_collectingCount = 0;
}

bool PacketReassembler::AddFragment(ApplicationPacket *received)
{
    m_whole = nullptr;
    // A collection still in progress expects index 1 or higher, so 0 together with a packet can
    // only mean a finished one.
    if (m_collecting && m_expectedIndex == 0) // the packet handed out last time is done with
        DropCollection();
    // Returns before the fragment fields are read, leaving a collection in progress as it is.
    if (!received || received->GetSize() < ApplicationPacket::kFrameSize)
        return false;

    const uint8_t index = received->GetFragmentIndex();
    const uint8_t count = received->GetFragmentCount();
    if (index == 0)
        DropCollection();

    // Only the fragment that comes next in its collection is taken; any other drops what was collected.
    const bool expected = count != 0 && index < count &&
                          (index == 0 || (m_collecting && index == m_expectedIndex && count == m_collectingCount &&
                                          received->GetType() == m_collecting->GetType()));
    // With fragment 1 of 3 expected, receiving index 2 or a repeated 0-based predecessor other
    // than 0 ends the collection; it can then only restart at index 0.
    if (!expected) {
        DropCollection();
        return false;
    }

    if (count == 1) {
        if (!received->HasFixedFields())
            return false;
        // Not owned here: the pointer refers to the caller's packet.
        m_whole = received;
        return true;
    }

    if (index == 0) {
        // Built as fragment 0 of 1, so the joined packet reads as one that was never cut. The real
        // count is therefore kept in m_collectingCount.
        m_collecting = LyraxNew<ApplicationPacket>(m_allocator, m_allocator, received->GetType(), 0, 1,
                                                   received->GetPayload(), received->GetPayloadSize());
        if (m_collecting && !m_collecting->IsBuilt())
            DropCollection();
        if (!m_collecting)
            return false;
        m_collectingCount = count;
    } else if (!m_collecting->AppendPayload(received->GetPayload(), received->GetPayloadSize())) {
        DropCollection();
        return false;
    }

    if (index + 1u < count) {
        m_expectedIndex = index + 1u;
        return false;
    }
    // Complete: handed out until the next call, which drops it (expected index 0 marks it done).
    m_expectedIndex = 0;
    // Checked only on the joined packet, as the fixed fields may be spread over several fragments.
    if (!m_collecting->HasFixedFields()) {
        DropCollection();
        return false;
    }
    m_whole = m_collecting;
    return true;
}
