#include "FirmwareUpgradeApi.h"

#include "LyraxBytes.h"
#include "LyraxNames.h"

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
    if (answer.size() < kBasicInformationLength)
        return LYRAX_REFUSED;
    const uint8_t *b = answer.data();
    if (b[0] != 1 && b[0] != 2)
        return LYRAX_REFUSED;
    out->inBootloader = b[0] == 1 ? 1 : 0;
    out->boardType = b[1];
    out->word = MakeU32(b[5], b[4], b[3], b[2]);
    return LYRAX_OK;
}
