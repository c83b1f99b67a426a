// The radio host stack's installation of a CVL firmware file: the walk over the file's sections, the burn of each
// image through the module's bootloader (quick burn where the bootloader offers it, the legacy fragment burn
// otherwise), the configuration document, and the mode changes of the module around them.

#include "ConfigurationBurner.h"
#include "LyraxCore.h"
#include "LyraxNames.h"

namespace {
// The file reader as the burners see an image.
class SectionReader : public FirmwareImageReader
{
public:
    // The file reader is borrowed, not owned, and must outlive this adapter. Offset, cache and
    // progress state stay in it, so what an image burn reads also moves the section walk forward.
    explicit SectionReader(FirmwareFileReader *reader) : m_reader(reader) {}
    uint32_t Read(uint8_t *destination, uint32_t count) override { return m_reader->Read(destination, count); }
    uint64_t GetSourceOffset() const override { return m_reader->GetSourceOffset(); }
    void Seek(uint64_t offset) override { m_reader->Seek(offset); }
    void SetProgressFlag(bool on) override { m_reader->SetProgressFlag(on); }

private:
    FirmwareFileReader *m_reader;
};

// Sections of types 2 and 3 are not burned even when their board type matches. The walk still
// reads through their bytes, because the next image begins right after them.
bool PassedOver(uint32_t sectionType)
{
    return sectionType == 2 || sectionType == 3;
}

// These are the types CvlBurnSection has a case for, and the two lists must stay in step:
// CvlFirmwareUpgrade uses this one to refuse an unknown type before its first write to the module.
bool Burnable(uint32_t sectionType)
{
    return sectionType == CVL_SECTION_MAC || sectionType == CVL_SECTION_APPLICATION ||
           sectionType == CVL_SECTION_CONFIGURATION;
}

// What the file alone must show before anything is sent to the module: every section's length within what an image
// can be burned with, and every section inside the file (the last image's last byte can be read). The reader is left
// where the header ended, with nothing read from the images.
bool SectionsFitTheFile(FirmwareFileReader *reader, const CvlFileHeader &header, LyraxLogSwitch log)
{
    // Sections for other boards are checked as well, so one oversized record refuses the whole
    // file. The limit is 65531 packets of 256 bytes, or 16775936 bytes.
    for (uint32_t i = 0; i < header.sectionCount; ++i) {
        const CvlSectionRecord &record = header.sections[i];
        if (!CvlFileHeader::SectionFits(record)) {
            LyraxLog(log, "CvlFirmwareUpgrade: section %u of %u bytes is too large\n", i, record.sectionSize);
            return false;
        }
    }
    const uint64_t imagesStart = reader->GetSourceOffset();
    const uint64_t end = header.SectionOffset(header.sectionCount);
    // With section sizes 1000, 2000, 0 and 500 the end is 256 + 3500 = 3756, and byte 3755 is
    // probed. When all sections are empty there is no image byte to probe, and end - 1 would only
    // hit the header.
    if (end > imagesStart) {
        uint8_t last = 0;
        reader->Seek(end - 1);
        const bool there = reader->Read(&last, 1) == 1;
        reader->Seek(imagesStart);
        if (!there) {
            LyraxLog(log, "CvlFirmwareUpgrade: the sections end at byte %llu, beyond the file\n",
                     static_cast<unsigned long long>(end));
            return false;
        }
    }
    return true;
}

// Stored through errorCode to name the step that stopped, beside the result that is returned. A
// successful upgrade leaves errorCode unwritten, so it means something only when the result is not
// LYRAX_OK.
enum CvlUpgradeError : uint32_t {
    CVL_ERROR_HEADER = 21,
    CVL_ERROR_INVALIDATE_VERSION = 22,
    CVL_ERROR_BOARD_TYPE = 23,
    CVL_ERROR_BURN_SECTION = 24,
    CVL_ERROR_SKIP_SECTION = 25,
    CVL_ERROR_LEAVE_BOOTLOADER = 26,
    CVL_ERROR_RESTART = 27,
    CVL_ERROR_WRITE_VERSION = 28,
};
} // namespace

int32_t BusinessLogicRepository::WriteCommand(uint16_t command, const uint8_t *data, uint32_t length)
{
    Command packet(m_callbacks->memory, command, COMMAND_TYPE_WRITE, data, length);
    return m_appWorker->SendCommand(&packet, kBusinessTimeoutMs);
}

// Everything that can be checked without changing the module comes first. Then the version is
// invalidated, the sections are handled in file order, the module is brought back to its
// application, and only then is the file's version written. An installation that stops halfway
// therefore does not carry the new version.
int32_t BusinessLogicRepository::CvlFirmwareUpgrade(LyraxReadFunction read, uint32_t *errorCode)
{
    const LyraxLogSwitch log = m_callbacks->log;
    StartProgress(0);
    FirmwareFileReader reader(read, m_callbacks->writeContext);

    CvlFileHeader header;
    int32_t result = FirmwareFileReader::ParseCvlHeader(&reader, &header);
    if (result == LYRAX_OK && !SectionsFitTheFile(&reader, header, log))
        result = LYRAX_REFUSED;
    if (result != LYRAX_OK) {
        LyraxLog(log, "CvlFirmwareUpgrade: cannot parse cvl header\n");
        *errorCode = CVL_ERROR_HEADER;
        return result;
    }

    // The board type is read before the version is invalidated, so that a file that cannot be installed on this
    // board is refused while the module still holds everything it had: the invalidation is the first write.
    uint32_t boardType = 0;
    result = GetAppBoardType(&boardType);
    if (result != LYRAX_OK) {
        *errorCode = CVL_ERROR_BOARD_TYPE;
        LyraxLog(log, "CvlFirmwareUpgrade   : cannot get device type\n");
        return result;
    }
    // Every section this board would get must be one that can be burned, and hold something: an empty image would
    // be erased and not written, an empty configuration would restore the storage and set nothing.
    for (uint32_t i = 0; i < header.sectionCount; ++i) {
        const CvlSectionRecord &record = header.sections[i];
        // Only what this board would receive is judged here: an unknown type or an empty section
        // meant for another board does not stop the upgrade.
        if (record.boardType != boardType || PassedOver(record.sectionType))
            continue;
        if (!Burnable(record.sectionType)) {
            LyraxLog(log, "CvlFirmwareUpgrade: section %u has the unknown type %u\n", i, record.sectionType);
            *errorCode = CVL_ERROR_BURN_SECTION;
            return LYRAX_REFUSED;
        }
        if (record.sectionSize == 0) {
            LyraxLog(log, "CvlFirmwareUpgrade: section %u is empty\n", i);
            *errorCode = CVL_ERROR_BURN_SECTION;
            return LYRAX_REFUSED;
        }
    }

    const uint8_t invalid[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    result = SetCvlVersion(invalid);
    if (result != LYRAX_OK) {
        LyraxLog(log, "CvlFirmwareUpgrade: failed to set cvl version result=%d\n", result);
        // A module that refuses the command is upgraded all the same. Any other failure ends the
        // upgrade here, before a section is burned.
        if (result != LYRAX_REFUSED) {
            *errorCode = CVL_ERROR_INVALIDATE_VERSION;
            return result;
        }
    }

    uint64_t total = 0;
    // The total must cover the same sections that the next loop burns, since only those report
    // progress. With sizes 1000, 2000, 3000 and 4000, of which the first two are burnable and
    // match the board, it is 3000.
    for (uint32_t i = 0; i < header.sectionCount; ++i) {
        const CvlSectionRecord &record = header.sections[i];
        if (record.boardType == boardType && Burnable(record.sectionType))
            total += record.sectionSize;
    }
    StartProgress(total);

    // There is no seek between sections: each is read from where the one before left the reader.
    // Both branches must therefore leave it at the end of their section, or the next image starts
    // at the wrong byte.
    for (uint32_t i = 0; i < header.sectionCount; ++i) {
        const CvlSectionRecord &record = header.sections[i];
        if (record.boardType == boardType && !PassedOver(record.sectionType)) {
            // Set again for each burned section because SetProgress also turns the progress flag
            // back on, in case the previous burn left it off.
            reader.SetProgress(this);
            result = CvlBurnSection(record, header, &reader);
            if (result != LYRAX_OK) {
                *errorCode = CVL_ERROR_BURN_SECTION;
                return result;
            }
        } else {
            // Skipped bytes are not part of the total, so the sink is taken away before Skip,
            // which would otherwise report each byte it reads.
            reader.SetProgress(nullptr);
            if (reader.Skip(record.sectionSize) != record.sectionSize) {
                *errorCode = CVL_ERROR_SKIP_SECTION;
                LyraxLog(log, "CvlFirmwareUpgrade: cannot read file\n");
                return LYRAX_SHORT_WRITE;
            }
        }
    }
    reader.SetProgress(nullptr);

    // An application image leaves the module in its bootloader, so it has to be brought out before
    // the version is written. When it already runs its application, this returns after the mode
    // query.
    if (FirmwareUpgradeWithReader() != LYRAX_OK) {
        *errorCode = CVL_ERROR_LEAVE_BOOTLOADER;
        LyraxLog(log, "CvlFirmwareUpgrade: fail move exec to application\n");
        return LYRAX_SHORT_WRITE;
    }
    result = SetCvlVersion(header.version);
    if (result != LYRAX_OK) {
        *errorCode = CVL_ERROR_WRITE_VERSION;
        return result;
    }
    result = SystemRestart();
    if (result != LYRAX_OK) {
        *errorCode = CVL_ERROR_RESTART;
        return result;
    }
    // Sent only once all steps have succeeded; the failure paths return before it.
    const uint8_t hundred = 100;
    m_callbacks->events->SetEventWithParams(LYRAX_EVENT_PROGRESS, &hundred, 1);
    return LYRAX_OK;
}

// Each case brings the module into the mode it needs, bootloader for images and application for
// the configuration, and does not rely on the mode the previous section left behind.
int32_t BusinessLogicRepository::CvlBurnSection(const CvlSectionRecord &record, const CvlFileHeader &header,
                                                FirmwareFileReader *reader)
{
    const LyraxLogSwitch log = m_callbacks->log;
    SectionReader image(reader);
    switch (record.sectionType) {
    case CVL_SECTION_APPLICATION: {
        LyraxLog(log, "CvlFirmwareUpgrade: Burn Application\n");
        // The mode comes from byte 22 of the file header and is sent before the kind of burn is
        // chosen, so a failure here ends the section even where the legacy burn would have
        // followed. It also enters the bootloader, which BurnImageSelect then normally finds
        // already running.
        const int32_t result = SetQuickBurnMode(header.applicationBurnMode);
        if (result != LYRAX_OK)
            return result;
        // The module stays in the bootloader after this image. A following configuration section,
        // or the end of CvlFirmwareUpgrade, brings it out.
        return BurnImageSelect(FirmwareUpgradeApi::TargetApplication, &image, record.sectionSize, true);
    }
    case CVL_SECTION_MAC:
        LyraxLog(log, "CvlFirmwareUpgrade: Burn Mac\n");
        return BurnImageSelect(FirmwareUpgradeApi::TargetMac, &image, record.sectionSize, false);
    case CVL_SECTION_CONFIGURATION: {
        LyraxLog(log, "CvlFirmwareUpgrade: Burn Configuration \n");
        int32_t result = FirmwareUpgradeWithReader();
        if (result != LYRAX_OK)
            return result;
        result = ConfigurationBurner::BurnConfig(m_appWorker, m_callbacks->memory, &image, record.sectionSize, log);
        if (result != LYRAX_OK)
            return result;
        // A first byte of 0xFF means the file brings no product id: nothing is sent and the
        // burner's LYRAX_OK is returned. Otherwise all 16 bytes are sent, after the configuration
        // is in place.
        if (header.productId[0] != 0xFF)
            result = WriteCommand(SET_PRODUCT_ID, header.productId, sizeof header.productId);
        return result;
    }
    default:
        return LYRAX_REFUSED;
    }
}

int32_t BusinessLogicRepository::SetQuickBurnMode(uint8_t mode)
{
    const int32_t result = ExecBootloader();
    if (result != LYRAX_OK) {
        LyraxLog(m_callbacks->log, "BurnImageQuick: failed to set bootloader mode\n");
        return result;
    }
    return WriteCommand(kQuickBurnModeCommand, &mode, 1);
}

int32_t BusinessLogicRepository::BurnImageSelect(uint8_t target, FirmwareImageReader *reader, uint32_t size,
                                                 bool stayInBootloader)
{
    const LyraxLogSwitch log = m_callbacks->log;
    const int32_t result = ExecBootloader();
    if (result != LYRAX_OK) {
        LyraxLog(log, "BurnImageQuick: failed to set bootloader mode\n");
        return result;
    }
    // The answer is a status, not a bool: LYRAX_OK means supported, and any other result, a failed
    // query included, selects the legacy burn. It is asked only after ExecBootloader has
    // succeeded.
    if (m_firmwareApi->IsQuickBurnSupported() == LYRAX_OK) {
        LyraxLog(log, "BurnImage: Start quick burn \n");
        return BurnImageQuick(target, reader, size, stayInBootloader);
    }
    LyraxLog(log, "BurnImage: Start Legacy burn \n");
    return BurnImage(target, reader, size, stayInBootloader);
}

// The steps build on each other: start with the size, erase, send the image, resend what was
// missed, reset. Every return after the speed change goes through SetLowBaudRate, and a new exit
// must do the same or the host's port stays at high speed.
int32_t BusinessLogicRepository::BurnImageQuick(uint8_t target, FirmwareImageReader *reader, uint32_t size,
                                                bool stayInBootloader)
{
    const LyraxLogSwitch log = m_callbacks->log;
    // Taken before any image byte is read: once the image is sent the reader has moved on, and
    // ResendMissingPackets needs the place where the image began.
    const uint64_t imageStart = reader->GetSourceOffset();
    // Not fatal: SetHighBaudRate changes the host's port only after the module has accepted, so
    // after a refusal the burn goes on at the old speed.
    if (SetHighBaudRate() != LYRAX_OK)
        LyraxLog(log, "BurnImage: Can't change UART to high speed\n");
    // The start is tried twice, and the second result is the one that counts.
    int32_t result = m_firmwareApi->StartQuickBurn(target, size);
    if (result != LYRAX_OK)
        result = m_firmwareApi->StartQuickBurn(target, size);
    if (result != LYRAX_OK) {
        SetLowBaudRate();
        LyraxLog(log, "BurnImageQuick: Failed to set started upgrade state\n");
        return result;
    }
    result = m_firmwareApi->QuickBurnErase();
    if (result != LYRAX_OK) {
        SetLowBaudRate();
        LyraxLog(log, "BurnImageQuick: Wait To Finish Erase command failed!\n");
        return result;
    }
    result = m_firmwareApi->WriteQuickImage(reader, size);
    if (result != LYRAX_OK) {
        SetLowBaudRate();
        LyraxLog(log, "BurnImageQuick: Send Image Data command failed!\n");
        return result;
    }
    LyraxPause(m_callbacks->events, kQuickBurnPauseMs);
    result = m_firmwareApi->ResendMissingPackets(reader, size, imageStart);
    if (result != LYRAX_OK) {
        SetLowBaudRate();
        LyraxLog(log, "BurnImageQuick: Failed to send missed messages\n");
        return result;
    }
    LyraxPause(m_callbacks->events, kQuickBurnPauseMs);
    result = m_firmwareApi->QuickBurnReset(stayInBootloader);
    if (result != LYRAX_OK) {
        SetLowBaudRate();
        LyraxLog(log, "BurnImageQuick: Failed to reset bootloader quick burn\n");
        return result;
    }
    // The host's speed goes back before the wait, because the wait already queries the module.
    SetLowBaudRate();
    WaitForDeviceRestart();
    return LYRAX_OK;
}

// The flash address comes from the module's own lookup table, not from the CVL file. The module
// must already be in its bootloader, which BurnImageSelect sees to.
int32_t BusinessLogicRepository::BurnImage(uint8_t target, FirmwareImageReader *reader, uint32_t size,
                                           bool stayInBootloader)
{
    const LyraxLogSwitch log = m_callbacks->log;
    FlashLookupTable table(m_firmwareApi, m_callbacks->memory, log);
    int32_t result = table.Read();
    if (result != LYRAX_OK) {
        LyraxLog(log, "BurnImage: failed to read flash lookup table\n");
        return result;
    }
    uint32_t address = 0, regionSize = 0;
    // Any target other than TargetMac is looked up as the application region.
    result = table.GetEntry(target == FirmwareUpgradeApi::TargetMac ? FlashLookupTable::RegionMac
                                                                    : FlashLookupTable::RegionApplication,
                            &address, &regionSize);
    if (result != LYRAX_OK) {
        LyraxLog(log, "BurnImage: failed to get information from flash lookup table\n");
        return result;
    }
    result = BurnRawFlash(reader, address, size);
    if (result != LYRAX_OK) {
        LyraxLog(log, "BurnImage: failed to to write data to flash \n");
        return result;
    }
    // When the module is to leave the bootloader, the result of leaving becomes the result of the
    // burn, so this can fail although the flash has been written.
    return stayInBootloader ? LYRAX_OK : FirmwareUpgradeWithReader();
}

// State 1 is set before the erase and state 2 only after the whole image is written. If the erase
// or the write fails, the function returns without setting state 2.
int32_t BusinessLogicRepository::BurnRawFlash(FirmwareImageReader *reader, uint32_t address, uint32_t size)
{
    const LyraxLogSwitch log = m_callbacks->log;
    int32_t result = m_firmwareApi->SetUpgradeState(1);
    if (result != LYRAX_OK) {
        LyraxLog(log, "BurnRawFlash: failed to set started upgrade state\n");
        return result;
    }
    result = m_firmwareApi->EraseFlash(address, size);
    if (result != LYRAX_OK)
        return result;
    result = m_firmwareApi->WriteFragment(address, size, reader);
    if (result != LYRAX_OK) {
        LyraxLog(log, "BurnRawFlash: failed to write flash\n");
        return result;
    }
    result = m_firmwareApi->SetUpgradeState(2);
    if (result != LYRAX_OK)
        LyraxLog(log, "BurnRawFlash: failed to set finished upgrade state\n");
    return result;
}

// The module is told first, while both sides still use the old speed. If the host switched first,
// the command would go out at a speed the module is not yet using.
int32_t BusinessLogicRepository::SetHighBaudRate()
{
    const uint8_t rate = 7;
    const int32_t result = WriteCommand(SET_BAUD_RATE, &rate, 1);
    if (result != LYRAX_OK) {
        LyraxLog(m_callbacks->log, "BurnImage: boot loader version not support quick burn\n");
        return result;
    }
    if (m_callbacks->setBaud)
        m_callbacks->setBaud(kHighBaud);
    LyraxLog(m_callbacks->log, "BurnImage: set baud rate to high speed\n");
    return LYRAX_OK;
}

// Changes the host's port only; no command goes to the module.
int32_t BusinessLogicRepository::SetLowBaudRate()
{
    if (m_callbacks->setBaud)
        m_callbacks->setBaud(kLowBaud);
    LyraxLog(m_callbacks->log, "BurnImage: set baud rate to low speed\n");
    return LYRAX_OK;
}

// The first byte selects the processor, 1 for APP and 0 for MAC, and the second is the boot
// source: SetBootSource(true, 4) sends 01 04.
int32_t BusinessLogicRepository::SetBootSource(bool application, uint8_t value)
{
    const uint8_t data[2] = {uint8_t(application ? 1 : 0), value};
    return WriteCommand(SET_BOOT_SRC, data, sizeof data);
}

// version must point to at least four bytes, which are sent in the order given.
int32_t BusinessLogicRepository::SetCvlVersion(const uint8_t *version)
{
    return WriteCommand(CMD_SET_CVL_VERSION, version, 4);
}

// Pings up to five times with a pause after each failure, the last one included, so a silent
// module costs five pauses. The result is that of the last ping.
int32_t BusinessLogicRepository::PingBootloader()
{
    int32_t result = LYRAX_REFUSED;
    for (int ping = 0; ping < 5; ++ping) {
        result = m_firmwareApi->Ping();
        if (result == LYRAX_OK)
            break;
        LyraxPause(m_callbacks->events, kRestartWaitMs);
    }
    return result;
}

// Succeeds at once when the module is in its bootloader and has not refused; otherwise it sets the
// boot sources, restarts the module and lets PingBootloader decide. The steps before the ping only
// log their failures.
int32_t BusinessLogicRepository::ExecBootloader()
{
    const LyraxLogSwitch log = m_callbacks->log;
    bool inBootloader = false, refused = false;
    int32_t result = IsBootloader(&inBootloader, &refused);
    if (result != LYRAX_OK)
        result = IsBootloader(&inBootloader, &refused);
    if (result != LYRAX_OK) {
        LyraxLog(log, "ExecBootloader: failed to read bootloader mode\n");
        return result;
    }
    if (inBootloader && !refused) {
        LyraxLog(log, "ExecBootloader: already in bootloader mode \n");
        return LYRAX_OK;
    }
    // Asked afresh, because this answer chooses the way to restart: through the bootloader's own
    // calls, or through application commands. A module that is in its bootloader but refused takes
    // the first way.
    result = IsBootloader(&inBootloader, &refused);
    if (result != LYRAX_OK) {
        LyraxLog(log, "ExecBootloader: IsBootloader failed\n");
        return result;
    }
    if (inBootloader) {
        if (m_firmwareApi->SetMacBootSource(2) != LYRAX_OK)
            LyraxLog(log, "ExecBootloader: cannot set MAC boot source\n");
        if (m_firmwareApi->SetAppBootSource(4) != LYRAX_OK)
            LyraxLog(log, "ExecBootloader: cannot set APP boot source\n");
        m_firmwareApi->Reboot(2);
    } else {
        // Both boot sources are set before the restart, since they decide what the module starts
        // next. The values are the same as in the other branch: 4 for APP and 2 for MAC.
        if (SetBootSource(true, 4) != LYRAX_OK)
            LyraxLog(log, "ExecBootloader: failed to set APP boot source\n");
        if (SetBootSource(false, 2) != LYRAX_OK)
            LyraxLog(log, "ExecBootloader: failed to set MAC boot source\n");
        WriteCommand(SYSTEM_RESTART, nullptr, 0);
    }
    result = PingBootloader();
    if (result != LYRAX_OK) {
        LyraxLog(log, "FirmwareUpgradeWithReader: bootloader does not respond\n");
        return result;
    }
    return LYRAX_OK;
}

// Brings the module back to its application; no image is read or written here. Both boot sources
// are set to 0, then the module is rebooted and waited for.
int32_t BusinessLogicRepository::FirmwareUpgradeWithReader()
{
    const LyraxLogSwitch log = m_callbacks->log;
    bool inBootloader = false, refused = false;
    const int32_t query = IsBootloader(&inBootloader, &refused);
    if (query != LYRAX_OK)
        LyraxLog(log, "FirmwareUpgradeWithReader: cannot check if we are already in bootloader \n");
    // A module whose mode is unknown is asked to leave its bootloader all the same: one that cannot be reached fails
    // there, and one in its application refuses nothing of it.
    if (query == LYRAX_OK && !inBootloader) {
        LyraxLog(log, "FirmwareUpgradeWithReader: already in application \n");
        return query;
    }
    // Unlike in ExecBootloader, a failure here ends the call before the reboot: with the sources
    // set by ExecBootloader still in force, the module could come up in its bootloader again.
    int32_t result = m_firmwareApi->SetMacBootSource(0);
    if (result != LYRAX_OK) {
        LyraxLog(log, "FirmwareUpgradeWithReader: cannot set MAC boot source\n");
        return result;
    }
    result = m_firmwareApi->SetAppBootSource(0);
    if (result != LYRAX_OK) {
        LyraxLog(log, "FirmwareUpgradeWithReader: cannot set APP boot source\n");
        return result;
    }
    m_firmwareApi->Reboot(2);
    WaitForDeviceRestart();
    return LYRAX_OK;
}

// Tries up to five times and stops at the first answered query, whichever mode it reports. The
// result is LYRAX_OK even when nothing answered, so a caller learns of a silent module only from
// its next command.
int32_t BusinessLogicRepository::WaitForDeviceRestart()
{
    const LyraxLogSwitch log = m_callbacks->log;
    LyraxLog(log, "WaitForDeviceRestart: Waiting for Device to Restart\n");
    for (int attempt = 0; attempt < 5; ++attempt) {
        LyraxLog(log, "WaitForDeviceRestart: Try %d\n", attempt);
        // The pause comes before the query, so that a module which has not yet gone down is less
        // likely to be taken for one that is back.
        LyraxPause(m_callbacks->events, kRestartWaitMs);
        bool inBootloader = false, refused = false;
        if (IsBootloader(&inBootloader, &refused) == LYRAX_OK)
            break;
    }
    return LYRAX_OK;
}

// Leaving the bootloader is itself a reboot, so in that case no restart command is sent.
int32_t BusinessLogicRepository::SystemRestart()
{
    bool inBootloader = false, refused = false;
    // A failed query is taken for the application: the restart command is then all that is sent.
    const int32_t query = IsBootloader(&inBootloader, &refused);
    if (query == LYRAX_OK && inBootloader) {
        const int32_t result = FirmwareUpgradeWithReader();
        if (result != LYRAX_OK)
            return result;
        WaitForDeviceRestart();
        return LYRAX_OK;
    }
    // The result of the command is not looked at; the wait follows either way.
    WriteCommand(SYSTEM_RESTART, nullptr, 0);
    WaitForDeviceRestart();
    return LYRAX_OK;
}
