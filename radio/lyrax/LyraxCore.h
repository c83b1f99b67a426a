#pragma once

// The radio host stack's object graph: the callback copy, the packet reader, the two board workers, the bootloader
// command layer and the two repositories of operations, built in that order in one block of the host's memory and
// torn down in the reverse order.

#include "BoardWorkers.h"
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

    // Progress of a burn: nothing while the total is 0; event 0 gets each new whole percentage.
    void ReportProgress(uint64_t byteCount) override;
    // Sets the total and starts counting again (the burning flows do so before they read a file).
    void StartProgress(uint64_t total);

    int32_t ReceiveData(const uint8_t *bytes, uint32_t length) { return m_appWorker->ReceiveData(bytes, length); }

private:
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
