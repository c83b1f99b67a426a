/*
 * Carries out the stack's operations on top of the board workers: queries for mode, board type and
 * version, raw commands, burn progress and the rendering of traces. A query sends its command
 * through the application worker and reads the worker's response only after a success. Trace
 * rendering sends nothing to the module; it works on the dictionaries under their own lock and
 * falls back to a hexadecimal dump. The core's constructor links the parts by address: the reader
 * gets the workers before they are built, which works because its constructor only stores the
 * pointers.
 */
#include "LyraxCore.h"

#include "LyraxNames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

ProgressInterface::~ProgressInterface() = default;

// ---- BusinessLogicRepository ----------------------------------------------------------------------------------

BusinessLogicRepository::BusinessLogicRepository(const LyraxCallbacks *callbacks, AppBoardWorker *appWorker,
                                                 FirmwareUpgradeApi *firmwareApi)
    : m_callbacks(callbacks), m_appWorker(appWorker), m_firmwareApi(firmwareApi)
{
}

int32_t BusinessLogicRepository::IsBootloader(bool *inBootloader, bool *refused)
{
    const int32_t result = m_appWorker->SendCommandNoData(IS_BOOTLDR, COMMAND_TYPE_READ, kIsBootloaderTimeoutMs);
    if (result == LYRAX_OK) {
        Command *answer = m_appWorker->GetResponse();
        if (answer->GetDataSize() != 1)
            return LYRAX_REFUSED;
        *inBootloader = answer->GetCommandData()[0] != 0;
        *refused = false;
        return LYRAX_OK;
    }
    // The module's refusal is itself the answer, so it turns into a success. A time-out or short
    // write tells nothing about the mode and is passed on with both outputs untouched.
    if (result == LYRAX_REFUSED) {
        *inBootloader = true;
        *refused = true;
        return LYRAX_OK;
    }
    return result;
}

int32_t BusinessLogicRepository::GetAppBoardType(uint32_t *boardType)
{
    uint8_t type = 0;
    int32_t result = m_appWorker->ReadByteCommand(GET_APP_BOARD_TYPE, &type);
    if (result == LYRAX_OK) {
        *boardType = type;
        return LYRAX_OK;
    }
    // Only a refusal leads to the bootloader query. After a time-out or short write the caller
    // gets that code at once, without a second wait.
    if (result != LYRAX_REFUSED)
        return result;
    BootloaderBasicInformation information;
    result = m_firmwareApi->GetBasicInformation(&information);
    if (result == LYRAX_OK)
        *boardType = information.boardType;
    return result;
}

int32_t BusinessLogicRepository::GetCvlVersion(char *text, uint32_t capacity)
{
    const int32_t result =
        m_appWorker->SendCommandNoData(CMD_GET_CVL_VERSION, COMMAND_TYPE_READ, kBusinessTimeoutMs);
    if (result != LYRAX_OK)
        return result;
    Command *answer = m_appWorker->GetResponse();
    // Three numbers are read: an answer with fewer is no version (and four bytes are another kind of answer).
    if (answer->GetDataSize() == 4 || answer->GetDataSize() < 3)
        return LYRAX_REFUSED;
    // Checked after the answer, so a caller with no room still learns whether the version could be
    // read; it also keeps capacity - 1 below from wrapping around.
    if (capacity == 0)
        return LYRAX_OK;
    const uint8_t *v = answer->GetCommandData();
    std::snprintf(text, capacity, "%d.%d.%d", v[0], v[1], v[2]);
    text[capacity - 1] = '\0';
    return LYRAX_OK;
}

void BusinessLogicRepository::StartProgress(uint64_t total)
{
    m_progressTotal = total;
    m_progressDone = 0;
    // Without this reset a second burn would stay silent until it passed the last percentage of
    // the one before.
    m_lastPercentage = 0;
}

void BusinessLogicRepository::ReportProgress(uint64_t byteCount)
{
    if (m_progressTotal == 0)
        return;
    m_progressDone += byteCount;
    // At 0 the subtraction below would wrap around.
    if (m_progressDone == 0)
        return;
    // The flows send 100 themselves at the end; reads past the total stay at 99.
    const uint64_t percentage = std::min<uint64_t>((m_progressDone * 100 - 100) / m_progressTotal, 99);
    // With a total of 1000, 500 bytes give 49900 / 1000 = 49 and all 1000 give 99. Several small
    // reads within one percent send a single event, and 0 is never sent.
    if (percentage > m_lastPercentage) {
        m_lastPercentage = static_cast<uint8_t>(percentage);
        m_callbacks->events->SetEventWithParams(LYRAX_EVENT_PROGRESS, &m_lastPercentage, 1);
    }
}

// ---- InternalLogicRepository ----------------------------------------------------------------------------------

InternalLogicRepository::InternalLogicRepository(const LyraxCallbacks *callbacks, AppBoardWorker *appWorker)
    : m_callbacks(callbacks), m_appWorker(appWorker),
      m_traces(callbacks->memory, callbacks->log, callbacks->lockFactory)
{
}

void InternalLogicRepository::FormatUnknown(const uint8_t *bytes, uint32_t length, char *output, uint32_t capacity,
                                            bool lineFeed)
{
    // Each piece is cut to what is left of the output.
    uint32_t at = 0;
    // The last byte is kept for the NUL, so the capacity must be at least 1, as both callers
    // check. With 20 bytes, the 15-character prefix and "0a " leave room for one digit of the next
    // byte.
    auto put = [&](const char *piece) {
        for (; *piece && at + 1 < capacity; ++piece)
            output[at++] = *piece;
        output[at] = '\0';
    };
    output[0] = '\0';
    put("Unknown trace: ");
    for (uint32_t i = 0; i < length && at + 1 < capacity; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", bytes[i]);
        put(pair);
    }
    if (lineFeed)
        put("\n");
}

void InternalLogicRepository::FormatTrace(const uint8_t *packet, uint32_t length, char *output, uint32_t capacity)
{
    if (!output || capacity == 0)
        return;
    output[0] = '\0';
    const LyraxLogSwitch log = m_callbacks->log;
    // Too short a packet leaves the empty text rather than an unknown-trace line.
    if (!packet || length < 7) {
        LyraxLog(log, "InternalLogicRepository::FormatTrace invalid trace size\n");
        return;
    }
    ByteBuffer bytes(m_callbacks->memory, packet, length, length);
    // The copy did not get its full size, so the dump is made from the caller's bytes, which needs
    // no buffer.
    if (bytes.size() != length) {
        FormatUnknown(packet, length, output, capacity, true);
        return;
    }
    Trace trace(m_callbacks->memory, &bytes);
    // A native text trace carries its text as an argument, so it needs neither the dictionary nor
    // its lock.
    if (trace.GetModule() == Trace::kNativeTextModule) {
        ByteBuffer text(m_callbacks->memory);
        if (trace.GetNextArgument(&text)) {
            // The whole text, cut only where the output has no more room: its last character is text too.
            const uint64_t n = std::min<uint64_t>(text.size(), capacity - 1);
            std::memcpy(output, text.data(), n);
            output[n] = '\0';
            return;
        }
        LyraxLog(log, "TraceFormatter::Format: cannot get native trace parameter");
        FormatUnknown(packet, length, output, capacity, true);
        return;
    }
    bool rendered = false;
    {
        // The dictionary lock is held while its texts are in use, so a load cannot free them under the formatter.
        LockInterface *lock = m_traces.m_lock;
        if (lock) {
            lock->Acquire();
            TraceFormatter formatter(m_callbacks->memory, &m_traces, false, output, capacity, log);
            rendered = formatter.Format(static_cast<uint16_t>(trace.GetTraceIndex()), &trace);
            lock->Release();
        }
    }
    // The dump starts again at the first output byte, so it replaces anything a failed format
    // wrote.
    if (!rendered)
        FormatUnknown(packet, length, output, capacity, true);
}

void InternalLogicRepository::FormatMacTrace(const uint8_t *data, uint32_t length, char *output, uint32_t capacity)
{
    if (!output || capacity == 0)
        return;
    output[0] = '\0';
    const LyraxLogSwitch log = m_callbacks->log;
    if (!data || length < 3) {
        LyraxLog(log, "InternalLogicRepository::FormatTrace invalid trace size\n");
        return;
    }
    ByteBuffer bytes(m_callbacks->memory, data, length, length);
    bool rendered = false;
    if (bytes.size() == length && m_traces.m_lock) {
        Trace trace(m_callbacks->memory, &bytes);
        m_traces.m_lock->Acquire();
        TraceFormatter formatter(m_callbacks->memory, &m_traces, true, output, capacity, log);
        rendered = formatter.Format(trace.GetMacTraceIndex(), &trace);
        m_traces.m_lock->Release();
    }
    // Unlike the application dump, this one ends without a line feed.
    if (!rendered)
        FormatUnknown(data, length, output, capacity, false);
}

int32_t InternalLogicRepository::SendCommand(uint16_t commandId, uint8_t commandType, const uint8_t *data,
                                             uint32_t length, uint8_t *answer, uint32_t *answerLength,
                                             int32_t timeoutMs)
{
    Command command(m_callbacks->memory, commandId, commandType, data, length, Command::kHostFirstByte);
    const int32_t result = m_appWorker->SendCommand(&command, timeoutMs);
    if (result != LYRAX_OK)
        return result;
    Command *response = m_appWorker->GetResponse();
    // The length is both input and output: the room on entry, the answer's size on return. A null
    // length counts as no room, so only an empty answer then succeeds. An answer of 6 bytes for a
    // room of 4 is refused whole, with nothing copied and the length unchanged.
    const uint64_t n = response->GetDataSize();
    const uint64_t room = answerLength ? *answerLength : 0;
    if (n > room || (n > 0 && !answer))
        return LYRAX_REFUSED;
    if (n > 0)
        std::memcpy(answer, response->GetCommandData(), n);
    if (answerLength)
        *answerLength = static_cast<uint32_t>(n);
    return LYRAX_OK;
}

// ---- LyraxCore ------------------------------------------------------------------------------------------------

LyraxCore::LyraxCore(const LyraxCallbacks &record)
    : callbacks(record),
      reader(record.memory, record.log, &appWorker, &bootloaderWorker),
      appWorker(&callbacks, &reader),
      bootloaderWorker(&callbacks, &reader),
      firmwareApi(record.memory, &bootloaderWorker, &appWorker, record.log),
      business(&callbacks, &appWorker, &firmwareApi),
      internal(&callbacks, &appWorker)
{
}
