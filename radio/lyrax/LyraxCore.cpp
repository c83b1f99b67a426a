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
    m_lastPercentage = 0;
}

void BusinessLogicRepository::ReportProgress(uint64_t byteCount)
{
    if (m_progressTotal == 0)
        return;
    m_progressDone += byteCount;
    if (m_progressDone == 0)
        return;
    // The flows send 100 themselves at the end; reads past the total stay at 99.
    const uint64_t percentage = std::min<uint64_t>((m_progressDone * 100 - 100) / m_progressTotal, 99);
    if (percentage > m_lastPercentage) {
        m_lastPercentage = static_cast<uint8_t>(percentage);
        m_callbacks->events->SetEventWithParams(LYRAX_EVENT_PROGRESS, &m_lastPercentage, 1);
    }
}

// ---- InternalLogicRepository ----------------------------------------------------------------------------------

InternalLogicRepository::InternalLogicRepository(const LyraxCallbacks *callbacks, AppBoardWorker *appWorker)
    : m_callbacks(callbacks), m_appWorker(appWorker)
{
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
