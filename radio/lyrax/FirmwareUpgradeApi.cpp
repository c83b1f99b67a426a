/*
 * Turns flash and burn operations into packets for two board workers; the app worker gets only the
 * two application commands about quick burning. The legacy path takes one fragment from the image,
 * sends a configuration with its address and length, then the bytes, and verifies them before
 * moving on. The quick path streams numbered packets without checking each one, then asks the
 * radio which are missing and rereads the image to resend those. The last missing-packet answer
 * stays in m_missing for the counting methods. FlashLookupTable fetches its bytes through
 * ReadFragment, and its Read has to succeed before GetEntry is used.
 */
#include "FirmwareUpgradeApi.h"

#include "LyraxBytes.h"
#include "LyraxNames.h"

#include <algorithm>
#include <cstring>

FirmwareImageReader::~FirmwareImageReader() = default;

namespace {
void PutU32(uint8_t *p, uint32_t value)
{
    // The bytes are handed over from p[3] down to p[0], the same order in which the readers below
    // hand bytes to MakeU32. The caller provides room for 4 bytes at p.
    SplitU32(value, &p[3], &p[2], &p[1], &p[0]);
}

// Progress reporting is off for a reread and comes back on however the reread ends.
class ProgressOff
{
public:
    explicit ProgressOff(FirmwareImageReader *reader) : m_reader(reader) { m_reader->SetProgressFlag(false); }
    ~ProgressOff() { m_reader->SetProgressFlag(true); }
    // Not copyable, because the destructor of a copy would switch progress back on while the
    // reread is still running.
    ProgressOff(const ProgressOff &) = delete;
    ProgressOff &operator=(const ProgressOff &) = delete;

private:
    FirmwareImageReader *m_reader;
};
} // namespace

// None of the pointers is owned or checked here, so the allocator and both workers must outlive
// this object.
FirmwareUpgradeApi::FirmwareUpgradeApi(MemoryManagerInterface *allocator, BootloaderBoardWorker *bootloaderWorker,
                                       AppBoardWorker *appWorker, LyraxLogSwitch log)
    : m_allocator(allocator), m_bootloaderWorker(bootloaderWorker), m_appWorker(appWorker), m_log(log)
{
}

int32_t FirmwareUpgradeApi::GetBasicInformation(BootloaderBasicInformation *out)
{
    ByteBuffer answer(m_allocator, nullptr, 0, kBasicInformationLength);
    const int32_t result =
        m_bootloaderWorker->ReadData(BOOTLOADER_COMMAND_BASIC_INFORMATION, kBasicInformationLength, &answer, false);
    if (result != LYRAX_OK)
        return result;
    // Guards the fixed offsets 0 to 5 read below.
    if (answer.size() < kBasicInformationLength)
        return LYRAX_REFUSED;
    const uint8_t *b = answer.data();
    // The mode is checked before anything is stored, so on every failure *out keeps its old
    // contents.
    if (b[0] != 1 && b[0] != 2)
        return LYRAX_REFUSED;
    out->inBootloader = b[0] == 1 ? 1 : 0;
    out->boardType = b[1];
    // MakeU32 takes the highest byte first: bytes 2 to 5 holding 01 02 00 00 give 0x201.
    out->word = MakeU32(b[5], b[4], b[3], b[2]);
    return LYRAX_OK;
}

// ---- single commands ---------------------------------------------------------------------------------------------

int32_t FirmwareUpgradeApi::ShortWrite(uint16_t command, const uint8_t *data, uint64_t length, bool withResponse)
{
    ShortWritePacket packet(m_allocator, command, data, length);
    // Ping and Reboot take the path without a response; boot source, upgrade state, configuration
    // and erase commands ask for one.
    return withResponse ? m_bootloaderWorker->SendShortWriteWithResponse(&packet)
                        : m_bootloaderWorker->SendShortWritePacket(&packet);
}

int32_t FirmwareUpgradeApi::AppCommand(uint16_t command, uint8_t type, const uint8_t *data, uint64_t length,
                                       int32_t timeoutMs)
{
    // Goes through the app worker, unlike ShortWrite, so the timeout is chosen by the caller.
    Command packet(m_allocator, command, type, data, length);
    return m_appWorker->SendCommand(&packet, timeoutMs);
}

int32_t FirmwareUpgradeApi::Ping()
{
    const uint8_t zero = 0;
    return ShortWrite(BOOTLOADER_COMMAND_PING, &zero, 1, false);
}

int32_t FirmwareUpgradeApi::Reboot(uint8_t value)
{
    return ShortWrite(BOOTLOADER_COMMAND_REBOOT, &value, 1, false);
}

int32_t FirmwareUpgradeApi::SetMacBootSource(uint8_t value)
{
    // Bit 0 is left clear for the MAC and set for the application, with the value in the bits
    // above: 1 becomes 2 here and 3 in SetAppBootSource. Values above 127 lose their top bit in
    // the cast.
    const uint8_t byte = static_cast<uint8_t>(2 * value);
    return ShortWrite(BOOTLOADER_COMMAND_BOOT_SOURCE, &byte, 1, true);
}

int32_t FirmwareUpgradeApi::SetAppBootSource(uint8_t value)
{
    // Odd bytes address the application's source: 0 becomes 1 and 1 becomes 3.
    const uint8_t byte = static_cast<uint8_t>(2 * value + 1);
    return ShortWrite(BOOTLOADER_COMMAND_BOOT_SOURCE, &byte, 1, true);
}

int32_t FirmwareUpgradeApi::SetUpgradeState(uint8_t state)
{
    return ShortWrite(BOOTLOADER_COMMAND_UPGRADE_STATE, &state, 1, true);
}

// Has to come before the WriteData call it describes; WriteOneFragment sends it again on each
// attempt.
int32_t FirmwareUpgradeApi::SetWriteConfiguration(uint32_t address, uint32_t length)
{
    uint8_t data[8];
    PutU32(data, address);
    PutU32(data + 4, length);
    return ShortWrite(BOOTLOADER_COMMAND_WRITE_CONFIGURATION, data, sizeof data, true);
}

// Uses the same layout as the write configuration, address first and length second, and precedes
// each flash data read in ReadFragment.
int32_t FirmwareUpgradeApi::SetReadConfiguration(uint32_t address, uint32_t length)
{
    uint8_t data[8];
    PutU32(data, address);
    PutU32(data + 4, length);
    return ShortWrite(BOOTLOADER_COMMAND_READ_FLASH_CONFIGURATION, data, sizeof data, true);
}

// Only the address is sent; the sector size is implied, and EraseFlash steps by kEraseSector to
// match.
int32_t FirmwareUpgradeApi::EraseFlashSector(uint32_t address)
{
    uint8_t data[4];
    PutU32(data, address);
    return ShortWrite(BOOTLOADER_COMMAND_ERASE_FLASH_SECTOR, data, sizeof data, true);
}

// Serves both as the verification of a written fragment and as the probe in
// IsFastBurningSupported. *checksum is written only on success.
int32_t FirmwareUpgradeApi::BoardChecksum(uint32_t *checksum)
{
    ByteBuffer answer(m_allocator, nullptr, 0, 4);
    const int32_t result = m_bootloaderWorker->ReadData(kBoardChecksumCommand, 4, &answer, true);
    if (result != LYRAX_OK)
        return result;
    // The read ends only once 4 bytes have come; a buffer without them means no memory.
    if (answer.size() < 4)
        return LYRAX_REFUSED;
    const uint8_t *b = answer.data();
    *checksum = MakeU32(b[3], b[2], b[1], b[0]);
    return LYRAX_OK;
}

// The result code is the whole answer: data the application may send back is not looked at here.
int32_t FirmwareUpgradeApi::IsQuickBurnSupported()
{
    const uint8_t one = 1;
    return AppCommand(IS_QUICK_BURN_SUPPORTED, COMMAND_TYPE_READ, &one, 1, kAppCommandTimeoutMs);
}

int32_t FirmwareUpgradeApi::StartQuickBurn(uint8_t target, uint32_t size)
{
    uint8_t data[5];
    // The size goes first and the target last, the reverse of the parameter order.
    PutU32(data, size);
    data[4] = target;
    return AppCommand(START_QUICK_BURN, COMMAND_TYPE_WRITE, data, sizeof data, kAppCommandTimeoutMs);
}

// ---- the legacy burn ---------------------------------------------------------------------------------------------

uint32_t FirmwareUpgradeApi::WordSum(const uint8_t *bytes, uint64_t length)
{
    uint32_t sum = 0;
    // Testing i + 4 keeps the last word inside the buffer: with length 10 the words at 0 and 4 are
    // added and bytes 8 and 9 are skipped.
    for (uint64_t i = 0; i + 4 <= length; i += 4)
        sum += MakeU32(bytes[i + 3], bytes[i + 2], bytes[i + 1], bytes[i]);
    return sum;
}

// The same buffer goes to each ReadData call and is not cleared here, so callers pass an empty
// one. A length of 0 succeeds without sending anything.
int32_t FirmwareUpgradeApi::ReadFragment(uint32_t address, uint32_t length, ByteBuffer *out)
{
    // The offset is 64 bits wide because a 32-bit one could wrap to 0 for lengths near 2^32 and
    // the loop would not end.
    for (uint64_t offset = 0; offset < length; offset += kFragmentSize) {
        // A length of 2500 is read as 1024, 1024 and 452 bytes.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kFragmentSize, length - offset));
        // Each piece needs its own configuration, since the data command that follows carries no
        // address.
        int32_t result = SetReadConfiguration(static_cast<uint32_t>(address + offset), n);
        if (result != LYRAX_OK) {
            LyraxLog(m_log, "FirmwareUpgradeApi::ReadFragment failed to set configuration for read\n");
            return result;
        }
        result = m_bootloaderWorker->ReadData(BOOTLOADER_COMMAND_READ_FLASH_DATA, n, out, true);
        if (result != LYRAX_OK) {
            LyraxLog(m_log, "FirmwareUpgradeApi::ReadFragment failed to read data\n");
            return result;
        }
    }
    return LYRAX_OK;
}

int32_t FirmwareUpgradeApi::EraseFlash(uint32_t address, uint32_t length)
{
    // The sector count is rounded up: length 0x10000 erases one sector, 0x10001 erases two, so
    // flash behind the requested range can be erased too. Length 0 erases nothing. The 64-bit k
    // keeps the product from wrapping.
    for (uint64_t k = 0; k * kEraseSector < length; ++k) {
        const int32_t result = EraseFlashSector(static_cast<uint32_t>(address + k * kEraseSector));
        if (result != LYRAX_OK) {
            LyraxLog(m_log, "FirmwareUpgradeApi::EraseFlash failed to erase flash sector\n");
            // Sectors erased before the failure stay erased.
            return result;
        }
    }
    return LYRAX_OK;
}

// Finds out by asking for a checksum and dropping its value. Any failure, a missing answer
// included, counts as unsupported and leads WriteFragment to verify by reading back.
bool FirmwareUpgradeApi::IsFastBurningSupported()
{
    uint32_t checksum = 0;
    if (BoardChecksum(&checksum) == LYRAX_OK) {
        LyraxLog(m_log, "FirmwareUpgradeApi::support fast burning\n");
        return true;
    }
    LyraxLog(m_log, "FirmwareUpgradeApi::not support fast burning\n");
    return false;
}

// One complete attempt: configure, send, verify. A mismatch is reported as a failure like the
// others, so WriteFragment can repeat the whole sequence without telling the cases apart.
int32_t FirmwareUpgradeApi::WriteOneFragment(uint32_t address, const uint8_t *bytes, uint32_t length,
                                             bool byChecksum)
{
    // The board has to know address and length before the data arrives, and a retry starts again
    // from here.
    int32_t result = SetWriteConfiguration(address, length);
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to set configuration for write\n");
        return result;
    }
    result = m_bootloaderWorker->WriteData(bytes, length);
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to write data\n");
        return result;
    }
    bool same = false;
    if (byChecksum) {
        uint32_t checksum = 0;
        result = BoardChecksum(&checksum);
        if (result != LYRAX_OK) {
            LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to get board checksum\n");
            return result;
        }
        // Both sides are compared as 32-bit sums, so nothing needs to be read back from flash.
        same = checksum == WordSum(bytes, length);
    } else {
        // A fresh buffer for each attempt, because ReadFragment does not clear what it is given.
        ByteBuffer back(m_allocator, nullptr, 0, length);
        result = ReadFragment(address, length, &back);
        if (result != LYRAX_OK) {
            LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to read data\n");
            return result;
        }
        // The size is compared first so that memcmp stays inside both buffers, and a length of 0
        // skips memcmp altogether.
        same = back.size() == length && (length == 0 || std::memcmp(back.data(), bytes, length) == 0);
    }
    if (!same) {
        LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to verify written data\n");
        return LYRAX_REFUSED;
    }
    return LYRAX_OK;
}

// Despite its name this writes a whole range, splitting it into fragments. It sends no erase, and
// it reads from wherever the reader stands, so the caller positions the reader beforehand.
int32_t FirmwareUpgradeApi::WriteFragment(uint32_t address, uint32_t length, FirmwareImageReader *reader)
{
    // Asked once for the whole range, so every fragment is verified the same way.
    const bool byChecksum = IsFastBurningSupported();
    ByteBuffer fragment(m_allocator, nullptr, 0, kFragmentSize);
    if (!fragment.resize(kFragmentSize))
        return LYRAX_REFUSED;
    for (uint64_t offset = 0; offset < length; offset += kFragmentSize) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kFragmentSize, length - offset));
        // The read stays outside the retry loop: the reader is sequential, so reading again would
        // fetch the next fragment. Retries reuse the bytes already held.
        if (reader->Read(fragment.data(), n) != n) {
            LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to read firmware data\n");
            return LYRAX_REFUSED;
        }
        int32_t result = LYRAX_REFUSED;
        // Up to kWriteTries attempts; if all fail, the code of the last one is returned and later
        // fragments are not touched.
        for (int attempt = 0; attempt < kWriteTries; ++attempt) {
            result = WriteOneFragment(static_cast<uint32_t>(address + offset), fragment.data(), n, byChecksum);
            if (result == LYRAX_OK)
                break;
        }
        if (result != LYRAX_OK)
            return result;
    }
    return LYRAX_OK;
}

// ---- the quick burn ----------------------------------------------------------------------------------------------

int32_t FirmwareUpgradeApi::WriteQuickImage(FirmwareImageReader *reader, uint64_t length)
{
    // Beyond this an index would run into the control indexes (the burn refuses such an image before it starts).
    if (length == 0 || length > kLargestQuickImage)
        return LYRAX_REFUSED;
    uint8_t packet[kQuickPacket];
    int32_t result = LYRAX_REFUSED;
    // An image of 600 bytes goes out as indexes 0, 1 and 2 with 256, 256 and 88 bytes.
    for (uint64_t i = 0; i * kQuickPacket < length; ++i) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kQuickPacket, length - i * kQuickPacket));
        if (reader->Read(packet, n) != n) {
            LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to read firmware data\n");
            return LYRAX_REFUSED;
        }
        // The length limit above keeps the highest index at 0xFFFA, so the cast loses nothing. A
        // failed send is logged and the loop goes on; the value returned is that of the last
        // packet, and gaps are left for ResendMissingPackets.
        result = m_bootloaderWorker->SendQuickBurnData(static_cast<uint16_t>(i), packet, n);
        if (result != LYRAX_OK)
            LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to write data\n");
    }
    return result;
}

int32_t FirmwareUpgradeApi::GetMissingPackets()
{
    const uint8_t zero = 0;
    QuickBurnPacket packet(m_allocator, kIndexMissingList, &zero, 1);
    const int32_t result = m_bootloaderWorker->SendCommand(&packet, kControlTimeoutMs);
    // A failed ask returns before m_missing is touched, so the previous list is still there; go by
    // the result code, not by the counts.
    if (result != LYRAX_OK)
        return result;
    Command *answer = m_bootloaderWorker->GetResponse();
    // Cleared first so that a short answer leaves no indexes of a longer, earlier one behind it.
    std::memset(m_missing, 0, sizeof m_missing);
    // Anything beyond the 256 bytes of m_missing is cut off.
    m_missingReceived = static_cast<uint32_t>(std::min<uint64_t>(answer->GetDataSize(), kMissingArea));
    if (m_missingReceived)
        std::memcpy(m_missing, answer->GetCommandData(), m_missingReceived);
    // Only a stated count of 0 says that nothing is missing. An answer too short to state a count, or one that
    // names missing packets without carrying a single whole index, says nothing usable: it counts as no answer, so
    // that a burn with packets still missing is never taken for a complete one.
    const bool statesCount = m_missingReceived >= kMissingCountBytes;
    // The smallest usable list has 4 bytes: 03 00 05 00 states three missing packets and carries
    // index 5, which is accepted and gives a MissingCount of 1.
    const bool carriesIndex = m_missingReceived >= kMissingCountBytes + kMissingIndexBytes;
    if (!statesCount || (StatedMissingCount() != 0 && !carriesIndex)) {
        // Makes both counts read 0, which here does not mean a complete burn; only the result code
        // tells the two apart.
        m_missingReceived = 0;
        return LYRAX_REFUSED;
    }
    return LYRAX_OK;
}

uint32_t FirmwareUpgradeApi::StatedMissingCount() const
{
    // The count is stored low byte first, so 2C 01 means 300.
    return m_missingReceived >= kMissingCountBytes ? MakeU16(m_missing[1], m_missing[0]) : 0;
}

uint32_t FirmwareUpgradeApi::MissingCount() const
{
    // The count is the radio's word; the whole indexes that came with it are all there is to resend now (the
    // radio is asked again afterwards for the rest).
    if (m_missingReceived < kMissingCountBytes)
        return 0;
    // The division drops an odd trailing byte. A full area of 256 bytes carries (256 - 2) / 2 =
    // 127 indexes, so a stated count of 300 is cut to 127.
    const uint32_t carried = (m_missingReceived - kMissingCountBytes) / kMissingIndexBytes;
    return std::min(StatedMissingCount(), std::min(carried, kMaxMissingIndexes));
}

uint16_t FirmwareUpgradeApi::MissingIndex(uint32_t i) const
{
    // Indexes start after the two count bytes, so i = 126 reads bytes 254 and 255, the last ones.
    // Out of range gives 0, which is also a real packet index, so callers stay below MissingCount.
    return i < kMaxMissingIndexes ? MakeU16(m_missing[3 + 2 * i], m_missing[2 + 2 * i]) : 0;
}

int32_t FirmwareUpgradeApi::ResendQuickPackets(const uint16_t *list, uint32_t count, FirmwareImageReader *reader,
                                               uint64_t length, uint64_t imageStart)
{
    // The image has been read through once already, so the reader goes back to its first byte;
    // packet indexes count from there.
    reader->Seek(imageStart);
    ProgressOff quiet(reader);
    uint8_t packet[kQuickPacket];
    // Stays a refusal when no listed index falls inside the image, because then nothing is sent.
    int32_t result = LYRAX_REFUSED;
    for (uint64_t i = 0; i * kQuickPacket < length; ++i) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kQuickPacket, length - i * kQuickPacket));
        // Packets that are not resent are read as well, since that is what moves the reader on to
        // the next index.
        if (reader->Read(packet, n) != n) {
            LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to read firmware data\n");
            return LYRAX_REFUSED;
        }
        if (std::find(list, list + count, static_cast<uint16_t>(i)) == list + count)
            continue;
        result = m_bootloaderWorker->SendQuickBurnData(static_cast<uint16_t>(i), packet, n);
        if (result != LYRAX_OK)
            LyraxLog(m_log, "FirmwareUpgradeApi::WriteFragment failed to write data\n");
    }
    return result;
}

// Alternates between asking for the list and resending what it names until the radio states that
// nothing is missing. More than 127 missing packets take several cycles, as one answer cannot
// carry more.
int32_t FirmwareUpgradeApi::ResendMissingPackets(FirmwareImageReader *reader, uint64_t length, uint64_t imageStart)
{
    std::memset(m_missing, 0, sizeof m_missing);
    m_missingReceived = 0;
    uint16_t list[kMaxMissingIndexes];
    for (int cycle = 0; cycle < kRepairCycles; ++cycle) {
        bool answered = false;
        for (int ask = 0; ask < 3 && !answered; ++ask)
            answered = GetMissingPackets() == LYRAX_OK;
        // After the first answered ask the list is requested once more, and the cycle works from
        // that second answer. If it fails, the repair ends.
        if (!answered || GetMissingPackets() != LYRAX_OK) {
            LyraxLog(m_log, "FirmwareUpgradeApi::Fail to get missing packets \n");
            return LYRAX_REFUSED;
        }
        const uint32_t count = MissingCount();
        // Zero can be relied on here: GetMissingPackets refuses an answer that states missing
        // packets but carries no whole index.
        if (count == 0)
            return LYRAX_OK;
        // MissingCount is capped at kMaxMissingIndexes, which is also the size of list.
        for (uint32_t i = 0; i < count; ++i)
            list[i] = MissingIndex(i);
        if (ResendQuickPackets(list, count, reader, length, imageStart) != LYRAX_OK) {
            LyraxLog(m_log, "FirmwareUpgradeApi::Fail to Resend missing packets \n");
            return LYRAX_REFUSED;
        }
    }
    // Success needs a later answer stating 0, so a resend in the last cycle still ends in refusal.
    return LYRAX_REFUSED;
}

int32_t FirmwareUpgradeApi::QuickBurnErase()
{
    const uint8_t zero = 0;
    int32_t result = LYRAX_REFUSED;
    // A send that fails is followed by another, up to kEraseSends in all, each with its own
    // kEraseTimeoutMs.
    for (int send = 0; send < kEraseSends; ++send) {
        QuickBurnPacket packet(m_allocator, kIndexErase, &zero, 1);
        result = m_bootloaderWorker->SendCommand(&packet, kEraseTimeoutMs);
        if (result != LYRAX_OK) {
            LyraxLog(m_log, "FirmwareUpgradeApi:: Failed to send quick burn erase command Result = %d\n", result);
            continue;
        }
        const Command *answer = m_bootloaderWorker->GetResponse();
        // The size is tested first so that byte 0 exists when it is read.
        if (answer->GetDataSize() == 1 && answer->GetCommandData()[0] == 2)
            return LYRAX_OK;
    }
    return result;
}

int32_t FirmwareUpgradeApi::QuickBurnReset(bool afterApplication)
{
    const uint8_t zero = 0;
    // The choice of index is the whole request: 0xFFFB after an application burn, 0xFFFC after a
    // MAC burn. Both lie above the data packet indexes.
    QuickBurnPacket packet(m_allocator, afterApplication ? kIndexResetApplication : kIndexResetMac, &zero, 1);
    return m_bootloaderWorker->SendCommand(&packet, kControlTimeoutMs);
}

// ---- the flash lookup table --------------------------------------------------------------------------------------

FlashLookupTable::FlashLookupTable(FirmwareUpgradeApi *api, MemoryManagerInterface *allocator, LyraxLogSwitch log)
    : m_api(api), m_header(allocator), m_table(allocator), m_log(log)
{
}

uint32_t FlashLookupTable::Crc32(const uint8_t *bytes, uint64_t length)
{
    // Built on the first call and shared by later ones; C++ guarantees that a local static is
    // initialised once.
    static const struct Table
    {
        uint32_t v[256];
        Table()
        {
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t c = i;
                // Eight steps, one for each bit of the index: 0x80 shifts down to 1 in seven
                // steps, and the eighth gives 0xEDB88320.
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                v[i] = c;
            }
        }
    } table;
    // An empty input returns this 0, so a table of length 0 passes only when the stored CRC is 0.
    uint32_t crc = 0;
    for (uint64_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ table.v[(crc ^ bytes[i]) & 0xFF];
    return crc;
}

int32_t FlashLookupTable::Read()
{
    // Both buffers are emptied so that a repeated Read starts fresh instead of adding to old
    // bytes. After a failure they may hold partial data, and GetEntry checks sizes but not the
    // CRC, so use it only after success.
    m_header.clear();
    m_table.clear();
    int32_t result = m_api->ReadFragment(kHeaderAddress, kHeaderSize, &m_header);
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "FlashLookupTable: failed to read lookup table header\n");
        return result;
    }
    // The length and CRC fields are read from the header only when it is there (the read ends only once it is).
    if (m_header.size() < kHeaderSize) {
        LyraxLog(m_log, "FlashLookupTable: invalid lookup header size\n");
        return LYRAX_REFUSED;
    }
    const uint8_t *h = m_header.data();
    // A 16-bit length, so the table can span many fragments; ReadFragment splits it.
    const uint16_t tableLength = MakeU16(h[3], h[2]);
    result = m_api->ReadFragment(kTableAddress, tableLength, &m_table);
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "FlashLookupTable: failed to read lookup table\n");
        return result;
    }
    // The stored CRC covers the entries only, not the header that carries it.
    const uint32_t stored = MakeU32(h[8], h[7], h[6], h[5]);
    const uint32_t actual = Crc32(m_table.data(), m_table.size());
    if (stored != actual) {
        LyraxLog(m_log, "FlashLookupTable: incorrect lookup table CRC expected=%x actual=%x\n", stored, actual);
        return LYRAX_REFUSED;
    }
    return LYRAX_OK;
}

// Looks the id up in the bytes Read has kept, without talking to the board. The first match wins,
// and the outputs are left alone when none is found.
int32_t FlashLookupTable::GetEntry(uint8_t id, uint32_t *address, uint32_t *size) const
{
    if (m_header.size() != kHeaderSize) {
        LyraxLog(m_log, "FlashLookupTable: invalid lookup header size\n");
        return LYRAX_REFUSED;
    }
    const uint8_t *h = m_header.data();
    const uint32_t count = h[4];
    // The entry count, the stated length and the bytes received must agree, which keeps the loop
    // inside m_table: 4 entries need 44 bytes in both places.
    if (MakeU16(h[3], h[2]) != kEntrySize * count || m_table.size() != uint64_t(kEntrySize) * count) {
        LyraxLog(m_log, "FlashLookupTable: invalid lookup table size\n");
        return LYRAX_REFUSED;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // An entry holds the id in byte 0, the address in bytes 1 to 4 and the size in 5 to 8;
        // bytes 9 and 10 are not used here.
        const uint8_t *e = m_table.data() + i * kEntrySize;
        if (e[0] == id) {
            *address = MakeU32(e[4], e[3], e[2], e[1]);
            *size = MakeU32(e[8], e[7], e[6], e[5]);
            return LYRAX_OK;
        }
    }
    return LYRAX_REFUSED;
}
