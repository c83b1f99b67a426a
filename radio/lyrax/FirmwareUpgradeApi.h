#pragma once

// The radio host stack's command layer toward the radio module's bootloader: flash read, erase, write and verify in
// 1024-byte fragments for the legacy burn; the quick-burn packet protocol (256-byte packets, an erase, a
// missing-packet list and a reset); boot sources, upgrade state, reboot, ping and the bootloader's basic information.
// Images are streamed through a FirmwareImageReader; nothing of an image is kept beyond one fragment.
//
// Results: 0 success; a board worker's code passed on unchanged (1 refusal, 2 write failure, 3 no answer in time);
// this layer's own failures are 1.

#include "BoardWorkers.h"

#include <cstdint>

struct BootloaderBasicInformation
{
    uint8_t inBootloader = 0; // 1: the bootloader runs; 0: the application does
    uint8_t boardType = 0;    // 1 transmitter, 2 receiver
    uint32_t word = 0;
};

// A sequential reader of an image inside a firmware file. Read reports the count asked for to the progress sink while
// progress reporting is on; seeking sets the file offset of the next read.
class FirmwareImageReader
{
public:
    virtual ~FirmwareImageReader();
    virtual uint32_t Read(uint8_t *destination, uint32_t count) = 0;
    virtual uint64_t GetSourceOffset() const = 0;
    virtual void Seek(uint64_t offset) = 0;
    virtual void SetProgressFlag(bool on) = 0;
};

class FirmwareUpgradeApi
{
public:
    static constexpr uint32_t kBasicInformationLength = 6;
    static constexpr uint32_t kFragmentSize = 1024;
    static constexpr uint32_t kEraseSector = 0x10000;
    static constexpr uint32_t kQuickPacket = 256;
    static constexpr uint32_t kMissingArea = 256;
    static constexpr uint32_t kMissingCountBytes = 2;
    static constexpr uint32_t kMissingIndexBytes = 2;
    static constexpr uint32_t kMaxMissingIndexes = (kMissingArea - kMissingCountBytes) / kMissingIndexBytes;
    static constexpr int kWriteTries = 3;
    static constexpr int kEraseSends = 5;
    static constexpr int kRepairCycles = 200;
    static constexpr int32_t kAppCommandTimeoutMs = 8000;
    static constexpr int32_t kEraseTimeoutMs = 3000;
    static constexpr int32_t kControlTimeoutMs = 4000;
    static constexpr uint16_t kIndexErase = 0xFFFF;
    static constexpr uint16_t kIndexMissingList = 0xFFFE;
    static constexpr uint16_t kIndexResetMac = 0xFFFC;
    static constexpr uint16_t kIndexResetApplication = 0xFFFB;
    // Data packet indexes stay below the control indexes.
    static constexpr uint64_t kLargestQuickImage = uint64_t(kIndexResetApplication) * kQuickPacket;
    static constexpr uint16_t kBoardChecksumCommand = 20;
    enum QuickBurnTarget : uint8_t { TargetApplication = 0, TargetMac = 1 };

    FirmwareUpgradeApi(MemoryManagerInterface *allocator, BootloaderBoardWorker *bootloaderWorker,
                       AppBoardWorker *appWorker, LyraxLogSwitch log);

    // A read of 6 bytes of BOOTLOADER_COMMAND_BASIC_INFORMATION: the mode (1 bootloader, 2 application; anything
    // else fails with 1), the board type and a 32-bit word, little-endian. Fewer bytes than that fail with 1.
    int32_t GetBasicInformation(BootloaderBasicInformation *out);

    int32_t Ping();
    int32_t Reboot(uint8_t value);
    int32_t SetMacBootSource(uint8_t value);
    int32_t SetAppBootSource(uint8_t value);
    int32_t SetUpgradeState(uint8_t state);
    int32_t SetWriteConfiguration(uint32_t address, uint32_t length);
    int32_t SetReadConfiguration(uint32_t address, uint32_t length);
    int32_t EraseFlashSector(uint32_t address);
    int32_t BoardChecksum(uint32_t *checksum);
    int32_t IsQuickBurnSupported();
    int32_t StartQuickBurn(uint8_t target, uint32_t size);

    int32_t ReadFragment(uint32_t address, uint32_t length, ByteBuffer *out);
    int32_t EraseFlash(uint32_t address, uint32_t length);
    // True: verify by the board's checksum; false: by reading back.
    bool IsFastBurningSupported();
    int32_t WriteFragment(uint32_t address, uint32_t length, FirmwareImageReader *reader);
    int32_t WriteQuickImage(FirmwareImageReader *reader, uint64_t length);
    // Asks for the list of missing packets. An answer that states no count (fewer than 2 data bytes), or a count
    // other than 0 without one whole index, is refused with 1 like an unanswered ask.
    int32_t GetMissingPackets();
    int32_t ResendQuickPackets(const uint16_t *list, uint32_t count, FirmwareImageReader *reader, uint64_t length,
                               uint64_t imageStart);
    int32_t ResendMissingPackets(FirmwareImageReader *reader, uint64_t length, uint64_t imageStart);
    int32_t QuickBurnErase();
    int32_t QuickBurnReset(bool afterApplication);

    // The indexes of the last missing-packet answer: the count it states, but never more whole indexes than it
    // carries (at most 127).
    uint32_t MissingCount() const;
    uint32_t StatedMissingCount() const;
    uint16_t MissingIndex(uint32_t i) const;

    // Sum modulo 2^32 of the whole little-endian 32-bit words; 1 to 3 trailing bytes do not count.
    static uint32_t WordSum(const uint8_t *bytes, uint64_t length);

private:
    int32_t ShortWrite(uint16_t command, const uint8_t *data, uint64_t length, bool withResponse);
    int32_t AppCommand(uint16_t command, uint8_t type, const uint8_t *data, uint64_t length, int32_t timeoutMs);
    int32_t WriteOneFragment(uint32_t address, const uint8_t *bytes, uint32_t length, bool byChecksum);

    MemoryManagerInterface *m_allocator;
    BootloaderBoardWorker *m_bootloaderWorker;
    AppBoardWorker *m_appWorker;
    LyraxLogSwitch m_log;
    uint8_t m_missing[kMissingArea] = {};
    uint32_t m_missingReceived = 0; // data bytes of the last missing-packet answer
};

// The bootloader's table of flash regions: a 9-byte header at 0x200, then entries of 11 bytes from 0x209.
class FlashLookupTable
{
public:
    static constexpr uint32_t kHeaderAddress = 0x200;
    static constexpr uint32_t kHeaderSize = 9;
    static constexpr uint32_t kTableAddress = 0x209;
    static constexpr uint32_t kEntrySize = 11;
    enum Region : uint8_t { RegionMac = 6, RegionApplication = 9 };

    FlashLookupTable(FirmwareUpgradeApi *api, MemoryManagerInterface *allocator, LyraxLogSwitch log);

    int32_t Read();
    int32_t GetEntry(uint8_t id, uint32_t *address, uint32_t *size) const;

    // The common reflected CRC-32 (polynomial 0xEDB88320) from 0, without a final XOR.
    static uint32_t Crc32(const uint8_t *bytes, uint64_t length);

private:
    FirmwareUpgradeApi *m_api;
    ByteBuffer m_header;
    ByteBuffer m_table;
    LyraxLogSwitch m_log;
};
