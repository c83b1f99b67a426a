#pragma once

// The radio of the radio host stack's fuzz targets: it answers each write of the stack with the next record of the
// input (see the targets' tops for the record's form), on a clock that moves only when the stack waits, with a heap
// that counts the blocks still out.
#include "FuzzCheck.h"
#include "Clock.h"
#include "LyraxBytes.h"
#include "LyraxCore.h"
#include "LyraxHostAdapters.h"
#include "LyraxNames.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fuzzlyrax {

// Moves only when the stack waits.
class FuzzClock : public Clock
{
public:
    qint64 monotonicMs() const override { return now; }
    qint64 utcSeconds() const override { return 1800000000 + now / 1000; }
    void sleepMs(qint64 ms) override { now += ms; }
    bool wait(QWaitCondition &, QMutex &, qint64 ms) override
    {
        now += ms;
        return false;
    }
    qint64 now = 0;
};

class CountedHeap : public MemoryManagerInterface
{
public:
    void *Allocate(std::size_t size) override
    {
        void *p = std::malloc(size ? size : 1);
        ++live;
        return p;
    }
    void Free(void *pointer) override
    {
        if (pointer)
            --live;
        std::free(pointer);
    }
    long live = 0;
};

struct Radio
{
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    LyraxCore *core = nullptr;

    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};


inline void appendPacket(std::vector<uint8_t> &out, const std::vector<uint8_t> &p)
{
    out.insert(out.end(), p.begin(), p.end());
    out.push_back(Crc8(p.data(), p.size()));
}

// A command response around the data, in fragments of 248 payload bytes.
inline void commandResponse(std::vector<uint8_t> &out, uint8_t type, uint8_t token, uint16_t id, const uint8_t *data, size_t n)
{
    std::vector<uint8_t> payload{0xFF, type, token, uint8_t(id), uint8_t(id >> 8)};
    payload.insert(payload.end(), data, data + n);
    const size_t count = std::max<size_t>(1, (payload.size() + 247) / 248);
    for (size_t i = 0; i < count; ++i) {
        const size_t from = i * 248, to = std::min(payload.size(), from + 248);
        std::vector<uint8_t> p{0x02, 0xA1, 3, uint8_t(to - from + 3), uint8_t(count), uint8_t(i)};
        p.push_back(Crc8(p.data(), 6));
        p.insert(p.end(), payload.begin() + long(from), payload.begin() + long(to));
        appendPacket(out, p);
    }
}

inline int32_t answerWrite(const uint8_t *written, uint32_t length, void *context)
{
    auto *radio = static_cast<Radio *>(context);
    if (radio->done())
        return int32_t(length);
    const uint8_t head = radio->next();
    const size_t n = std::min<size_t>(size_t(head & 0x3F) * 4, radio->size - radio->at);
    const uint8_t *bytes = radio->data + radio->at;
    radio->at += n;
    std::vector<uint8_t> stream;
    if (head & 0x40) {
        if (length >= 13 && written[0] == 0x02 && written[1] == 0xA1 && written[2] == 3) {
            const uint8_t type = written[8] == COMMAND_TYPE_READ ? COMMAND_TYPE_READ_RESPONSE : COMMAND_TYPE_WRITE_DONE;
            commandResponse(stream, type, written[9], uint16_t(written[10] | written[11] << 8), bytes, n);
        } else if (length == 263 && written[0] == 0xA1) {
            commandResponse(stream, COMMAND_TYPE_READ_RESPONSE, 0, uint16_t(written[2] | written[3] << 8), bytes, n);
        } else if (length >= 4) {
            appendPacket(stream, {0x10, written[1], written[2], 0, 0});
            stream.insert(stream.end(), bytes, bytes + n);
        }
    } else {
        stream.assign(bytes, bytes + n);
    }
    const size_t piece = 1 + head % 7;
    for (size_t i = 0; i < stream.size(); i += piece)
        radio->core->appWorker.ReceiveData(stream.data() + i, uint32_t(std::min(piece, stream.size() - i)));
    return (head & 0x80) && length > 0 ? int32_t(length - 1) : int32_t(length);
}

inline void logSwitch(const char *) {}
inline void traceSink(const uint8_t *bytes, uint32_t length)
{
    if (length)
        check(bytes != nullptr);
}
inline void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// The stack's callbacks wired to the scripted radio: its answers, the input's own heap and events, the log switched
// on for odd-sized inputs.
inline LyraxCallbacks radioCallbacks(LockFactory &locks, EventManager &events, CountedHeap &heap, Radio &radio)
{
    LyraxCallbacks callbacks;
    callbacks.lockFactory = &locks;
    callbacks.events = &events;
    callbacks.memory = &heap;
    callbacks.write = answerWrite;
    callbacks.writeContext = &radio;
    callbacks.log = radio.size % 2 ? logSwitch : nullptr;
    callbacks.applicationTrace = traceSink;
    callbacks.dataTransfer = traceSink;
    return callbacks;
}

inline bool resultKnown(int32_t r)
{
    return r >= 0 && r <= 3;
}

} // namespace fuzzlyrax
