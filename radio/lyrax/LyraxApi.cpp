/*
 * Guards access to a LyraxCore: calls that need the core are refused until Create has attached
 * one, and are otherwise passed to its business or internal part. Commands and board queries run
 * one at a time under m_lock, while incoming data and the trace functions go through without it.
 */
#include "LyraxApi.h"

#include "LyraxBytes.h"
#include "LyraxCore.h"

#include <algorithm>
#include <cstring>

int32_t LyraxApi::Create(LyraxApi *facade, const LyraxCallbacks *callbacks)
{
    // A facade that already has a core is refused, so a second Create cannot leak the first one.
    if (!facade || facade->m_core || !callbacks || !callbacks->memory || !callbacks->events || !callbacks->lockFactory)
        return LYRAX_REFUSED;
    LyraxCore *core = LyraxNew<LyraxCore>(callbacks->memory, *callbacks);
    if (!core)
        return LYRAX_REFUSED;
    LockInterface *lock = callbacks->lockFactory->CreateLock();
    if (!lock) {
        LyraxDelete(core, callbacks->memory);
        return LYRAX_REFUSED;
    }
    // Set only once core and lock both exist, so a failed Create leaves the facade unchanged. The
    // callbacks are kept by pointer and must stay valid until Destroy.
    facade->m_core = core;
    facade->m_lock = lock;
    facade->m_callbacks = callbacks;
    return LYRAX_OK;
}

int32_t LyraxApi::Destroy(LyraxApi *facade)
{
    if (!facade || !facade->m_core)
        return LYRAX_REFUSED;
    // The callbacks supply both the memory and the lock factory, so their pointer is cleared only
    // after both have been used. No lock is taken, so no other call may still be running.
    LyraxDelete(facade->m_core, facade->m_callbacks->memory);
    facade->m_callbacks->lockFactory->DestroyLock(facade->m_lock);
    facade->m_core = nullptr;
    facade->m_lock = nullptr;
    facade->m_callbacks = nullptr;
    return LYRAX_OK;
}

int32_t LyraxApi::ReceiveData(const uint8_t *bytes, uint32_t length)
{
    if (!m_core)
        return LYRAX_REFUSED;
    // Taken without m_lock, so bytes can come in while a SendCommand holds it.
    return m_core->business.ReceiveData(bytes, length);
}

int32_t LyraxApi::SendCommand(uint16_t commandId, uint8_t commandType, const uint8_t *data, uint32_t length,
                              uint8_t *answer, uint32_t *answerLength, int32_t timeoutMs)
{
    if (!m_core)
        return LYRAX_REFUSED;
    LockGuard guard(m_lock);
    return m_core->internal.SendCommand(commandId, commandType, data, length, answer, answerLength, timeoutMs);
}

int32_t LyraxApi::IsBootloader(bool *inBootloader)
{
    if (!m_core)
        return LYRAX_REFUSED;
    LockGuard guard(m_lock);
    // Needed by the call but not passed on; the caller sees only the result code.
    bool refused = false;
    return m_core->business.IsBootloader(inBootloader, &refused);
}

int32_t LyraxApi::GetAppBoardType(uint32_t *boardType)
{
    if (!m_core)
        return LYRAX_REFUSED;
    LockGuard guard(m_lock);
    return m_core->business.GetAppBoardType(boardType);
}

int32_t LyraxApi::GetCvlVersion(char *text, uint32_t capacity)
{
    if (!m_core)
        return LYRAX_REFUSED;
    LockGuard guard(m_lock);
    return m_core->business.GetCvlVersion(text, capacity);
}

int32_t LyraxApi::GetHostLibraryVersion(char *text, uint32_t capacity)
{
    if (capacity == 0)
        return LYRAX_OK;
    // One byte is kept for the terminator: a capacity of 4 copies at most 3 characters.
    const size_t n = std::min<size_t>(std::strlen(kVersion), capacity - 1);
    std::memcpy(text, kVersion, n);
    text[n] = '\0';
    return LYRAX_OK;
}

int32_t LyraxApi::CvlFirmwareUpgrade(LyraxReadFunction, uint32_t *)
{
    return LYRAX_REFUSED;
}

int32_t LyraxApi::LoadTraceFile(LyraxReadFunction read)
{
    if (!m_core)
        return LYRAX_REFUSED;
    return m_core->internal.LoadTraceFile(read, m_callbacks->writeContext);
}

int32_t LyraxApi::LoadMacTraceFile(LyraxReadFunction read)
{
    if (!m_core)
        return LYRAX_REFUSED;
    return m_core->internal.LoadMacTraceFile(read, m_callbacks->writeContext);
}

int32_t LyraxApi::FormatTrace(const uint8_t *packet, uint32_t length, char *text, uint32_t capacity)
{
    if (!m_core) {
        // Leaves an empty string for a caller that prints the text without checking the result.
        if (text && capacity)
            text[0] = '\0';
        return LYRAX_REFUSED;
    }
    m_core->internal.FormatTrace(packet, length, text, capacity);
    return LYRAX_OK;
}

int32_t LyraxApi::FormatMacTrace(const uint8_t *data, uint32_t length, char *text, uint32_t capacity)
{
    if (!m_core) {
        if (text && capacity)
            text[0] = '\0';
        return LYRAX_REFUSED;
    }
    m_core->internal.FormatMacTrace(data, length, text, capacity);
    return LYRAX_OK;
}
