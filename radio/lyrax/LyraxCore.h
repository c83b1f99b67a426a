#pragma once

// The radio host stack's object graph: the callback copy, the packet reader, the two board workers, the bootloader
// command layer and the two repositories of operations, built in that order in one block of the host's memory and
// torn down in the reverse order.

#include "BoardWorkers.h"
#include "FirmwareFileReader.h"
#include "FirmwareUpgradeApi.h"
#include "LyraxCallbacks.h"
#include "PacketReader.h"
#include "TraceDatabase.h"

#include <cstdint>

// Told every byte a firmware file reader delivers.
class ProgressInterface
{
public:
    virtual ~ProgressInterface();
    virtual void ReportProgress(uint64_t byteCount) = 0;
};

class BusinessLogicRepository : public ProgressInterface
{
public:
    static constexpr int32_t kIsBootloaderTimeoutMs = 4000;
    static constexpr int32_t kBusinessTimeoutMs = 8000;

    BusinessLogicRepository(const LyraxCallbacks *callbacks, AppBoardWorker *appWorker,
                            FirmwareUpgradeApi *firmwareApi);

    // IS_BOOTLDR: a one-byte answer tells the mode; a refusal means the bootloader runs (refused = true).
    int32_t IsBootloader(bool *inBootloader, bool *refused);
    // GET_APP_BOARD_TYPE, or the bootloader's basic information when the application refuses it.
    int32_t GetAppBoardType(uint32_t *boardType);
    // CMD_GET_CVL_VERSION as "%d.%d.%d", cut to the capacity.
    int32_t GetCvlVersion(char *text, uint32_t capacity);

    // Installs a CVL file read through the callback (at the host's write context) into the module, section by
    // section for the module's board, then writes the file's version and restarts the module. On failure *errorCode
    // tells the step (21 header, 22 version invalidation, 23 board type, 24 a section's burn, 25 reading past a
    // section, 26 leaving the bootloader, 28 writing the version, 27 the final restart); untouched on success.
    int32_t CvlFirmwareUpgrade(LyraxReadFunction read, uint32_t *errorCode);
    int32_t CvlBurnSection(const CvlSectionRecord &record, const CvlFileHeader &header, FirmwareFileReader *reader);
    int32_t BurnImageSelect(uint8_t target, FirmwareImageReader *reader, uint32_t size, bool stayInBootloader);
    int32_t BurnImageQuick(uint8_t target, FirmwareImageReader *reader, uint32_t size, bool stayInBootloader);
    int32_t BurnImage(uint8_t target, FirmwareImageReader *reader, uint32_t size, bool stayInBootloader);
    int32_t BurnRawFlash(FirmwareImageReader *reader, uint32_t address, uint32_t size);
    int32_t ExecBootloader();
    int32_t FirmwareUpgradeWithReader();
    int32_t SystemRestart();
    int32_t WaitForDeviceRestart();
    int32_t PingBootloader();
    int32_t SetHighBaudRate();
    int32_t SetLowBaudRate();
    int32_t SetQuickBurnMode(uint8_t mode);
    int32_t SetBootSource(bool application, uint8_t value);
    int32_t SetCvlVersion(const uint8_t *version);

    static constexpr uint32_t kHighBaud = 921600;
    static constexpr uint32_t kLowBaud = 115200;
    static constexpr int32_t kRestartWaitMs = 4000;
    static constexpr int32_t kQuickBurnPauseMs = 100;
    static constexpr uint16_t kQuickBurnModeCommand = 501;

    // Progress of a burn: nothing while the total is 0; event 0 gets each new whole percentage.
    void ReportProgress(uint64_t byteCount) override;
    // Sets the total and starts counting again (the burning flows do so before they read a file).
    void StartProgress(uint64_t total);

    int32_t ReceiveData(const uint8_t *bytes, uint32_t length) { return m_appWorker->ReceiveData(bytes, length); }

private:
    int32_t WriteCommand(uint16_t command, const uint8_t *data, uint32_t length);

    const LyraxCallbacks *m_callbacks;
    AppBoardWorker *m_appWorker;
    FirmwareUpgradeApi *m_firmwareApi;
    uint64_t m_progressTotal = 0;
    uint64_t m_progressDone = 0;
    uint8_t m_lastPercentage = 0;
};

class InternalLogicRepository
{
public:
    InternalLogicRepository(const LyraxCallbacks *callbacks, AppBoardWorker *appWorker);

    // Sends a command (first byte 0xFF) and copies the answer's data when it fits *answerLength.
    int32_t SendCommand(uint16_t commandId, uint8_t commandType, const uint8_t *data, uint32_t length,
                        uint8_t *answer, uint32_t *answerLength, int32_t timeoutMs);

    // The trace dictionaries; the read function gets the context with every call.
    int32_t LoadTraceFile(LyraxReadFunction read, void *context) { return m_traces.LoadTraceFile(read, context); }
    int32_t LoadMacTraceFile(LyraxReadFunction read, void *context)
    {
        return m_traces.LoadMacTraceFile(read, context);
    }
    // Renders a whole application trace packet, or the data of a MAC trace record, into text of at most capacity
    // bytes with its NUL; a trace that cannot be rendered becomes "Unknown trace: " and its bytes in hexadecimal.
    void FormatTrace(const uint8_t *packet, uint32_t length, char *output, uint32_t capacity);
    void FormatMacTrace(const uint8_t *data, uint32_t length, char *output, uint32_t capacity);
    TraceDatabase *GetTraceDatabase() { return &m_traces; }

private:
    void FormatUnknown(const uint8_t *bytes, uint32_t length, char *output, uint32_t capacity, bool lineFeed);

    const LyraxCallbacks *m_callbacks;
    AppBoardWorker *m_appWorker;
    TraceDatabase m_traces;
};

struct LyraxCore
{
    explicit LyraxCore(const LyraxCallbacks &record);

    LyraxCallbacks callbacks;
    PacketReader reader;
    AppBoardWorker appWorker;
    BootloaderBoardWorker bootloaderWorker;
    FirmwareUpgradeApi firmwareApi;
    BusinessLogicRepository business;
    InternalLogicRepository internal;
};
