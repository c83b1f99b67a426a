#pragma once

// The radio host stack's facade: one stack instance (its core in one block of the host's memory) behind the stack
// lock, which every operation that talks to the module holds for its whole duration. Received bytes come in
// without the lock, so that the reader thread can deliver answers while an operation waits for them.
//
// Results: 0 success, else the codes of the board workers (1 refused, NACK or unfitting answer, 2 short write,
// 3 time-out). An operation on a facade that was not created, or whose creation failed, gives 1.

#include "LyraxCallbacks.h"

#include <cstdint>

struct LyraxCore;

class LyraxApi
{
public:
    static constexpr const char *kVersion = "13.2.10.0";

    // Builds the core on the record's memory manager and the stack lock from its lock factory. The record must
    // stay valid as long as the facade.
    static int32_t Create(LyraxApi *facade, const LyraxCallbacks *callbacks);
    static int32_t Destroy(LyraxApi *facade);

    int32_t ReceiveData(const uint8_t *bytes, uint32_t length);
    int32_t SendCommand(uint16_t commandId, uint8_t commandType, const uint8_t *data, uint32_t length,
                        uint8_t *answer, uint32_t *answerLength, int32_t timeoutMs);
    int32_t IsBootloader(bool *inBootloader);
    int32_t GetAppBoardType(uint32_t *boardType);
    int32_t GetCvlVersion(char *text, uint32_t capacity);
    // "13.2.10.0", cut to the capacity and always ended by a zero byte.
    int32_t GetHostLibraryVersion(char *text, uint32_t capacity);

    // The CVL upgrade is not built yet: it answers 1.
    int32_t CvlFirmwareUpgrade(LyraxReadFunction read, uint32_t *errorCode);
    // The trace dictionaries, without the stack lock (they have their own): the read function is called with the
    // write context. A format always leaves a text (possibly empty) in a non-empty output.
    int32_t LoadTraceFile(LyraxReadFunction read);
    int32_t LoadMacTraceFile(LyraxReadFunction read);
    int32_t FormatTrace(const uint8_t *packet, uint32_t length, char *text, uint32_t capacity);
    int32_t FormatMacTrace(const uint8_t *data, uint32_t length, char *text, uint32_t capacity);

    bool IsCreated() const { return m_core != nullptr; }

private:
    LyraxCore *m_core = nullptr;
    LockInterface *m_lock = nullptr;
    const LyraxCallbacks *m_callbacks = nullptr;
};
