#pragma once

// The radio host stack's command layer toward the radio module's bootloader. For now it answers the bootloader's
// basic information, which tells the board type when the application refuses to.

#include "BoardWorkers.h"

#include <cstdint>

struct BootloaderBasicInformation
{
    uint8_t inBootloader = 0; // 1: the bootloader runs; 0: the application does
    uint8_t boardType = 0;    // 1 transmitter, 2 receiver
    uint32_t word = 0;
};

class FirmwareUpgradeApi
{
public:
    static constexpr uint32_t kBasicInformationLength = 6;

    FirmwareUpgradeApi(MemoryManagerInterface *allocator, BootloaderBoardWorker *bootloaderWorker,
                       AppBoardWorker *appWorker, LyraxLogSwitch log);

    // A read of 6 bytes of BOOTLOADER_COMMAND_BASIC_INFORMATION: the mode (1 bootloader, 2 application; anything
    // else fails with 1), the board type and a 32-bit word, little-endian. Fewer bytes than that fail with 1.
    int32_t GetBasicInformation(BootloaderBasicInformation *out);

private:
    MemoryManagerInterface *m_allocator;
    BootloaderBoardWorker *m_bootloaderWorker;
    // For the burning commands that stand on this layer.
    [[maybe_unused]] AppBoardWorker *m_appWorker;
    [[maybe_unused]] LyraxLogSwitch m_log;
};
