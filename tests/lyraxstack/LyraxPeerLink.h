#pragma once

// A radio host stack instance wired to the simulated radio host peer on the virtual clock, with the host's real
// locks and events. What the stack writes goes to the peer at once; what the peer sends is delivered to the stack
// when its virtual time comes: at once when it answers at once, otherwise from inside the stack's wait, which the
// virtual clock lets run only up to that moment. One thread, no real waiting, the same order every run.

#include "LyraxApi.h"
#include "LyraxBytes.h"
#include "LyraxCore.h"
#include "LyraxHostAdapters.h"
#include "SimLyraxPeer.h"
#include "VirtualClock.h"

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

#include <cstdlib>
#include <map>
#include <vector>

using Bytes = SimLyraxPeer::Bytes;

// The process heap with a count of the blocks still out, and a switch that makes allocations fail.
class TrackedMemory : public MemoryManagerInterface
{
public:
    void *Allocate(std::size_t size) override
    {
        ++requests;
        if (failAfter >= 0 && requests > failAfter)
            return nullptr;
        void *p = std::malloc(size ? size : 1);
        live[p] = size;
        return p;
    }
    void Free(void *pointer) override
    {
        if (!pointer)
            return;
        if (live.erase(pointer) != 1)
            ++badFrees;
        std::free(pointer);
    }
    std::map<void *, std::size_t> live;
    int requests = 0;
    int failAfter = -1;
    int badFrees = 0;
};

// The host's events, keeping every progress percentage the stack reports.
class RecordingEvents : public EventManager
{
public:
    void SetEventWithParams(uint8_t id, const uint8_t *bytes, uint16_t length) override
    {
        if (id == LYRAX_EVENT_PROGRESS && length == 1)
            progress.push_back(bytes[0]);
        EventManager::SetEventWithParams(id, bytes, length);
    }
    std::vector<uint8_t> progress;
};

class LyraxPeerLink
{
public:
    enum Shape { Facade, Core };

    explicit LyraxPeerLink(Shape shape = Facade, bool logOn = true)
        : peer([this] { return clock.monotonicMs(); })
    {
        s_current = this;
        Clock::setInstance(&clock);
        clock.setRealWaitCapMs(1);
        clock.setNextEvent([this] { return peer.nextRelease(); });
        clock.setOnTimeMoved([this](qint64) { deliver(); });
        callbacks.lockFactory = &locks;
        callbacks.events = &events;
        callbacks.memory = &memory;
        callbacks.write = &LyraxPeerLink::writeThunk;
        callbacks.writeContext = this;
        callbacks.log = logOn ? &LyraxPeerLink::logThunk : nullptr;
        callbacks.applicationTrace = &LyraxPeerLink::traceThunk;
        callbacks.dataTransfer = &LyraxPeerLink::dataThunk;
        callbacks.setBaud = &LyraxPeerLink::baudThunk;
        if (shape == Facade)
            LyraxApi::Create(&api, &callbacks);
        else
            core = LyraxNew<LyraxCore>(&memory, callbacks);
        s_messages.clear();
        s_previousHandler = qInstallMessageHandler(&LyraxPeerLink::messageThunk);
    }
    ~LyraxPeerLink()
    {
        qInstallMessageHandler(s_previousHandler);
        if (api.IsCreated())
            LyraxApi::Destroy(&api);
        LyraxDelete(core, &memory);
        clock.setNextEvent({});
        clock.setOnTimeMoved({});
        Clock::setInstance(nullptr);
        s_current = nullptr;
    }

    // Everything of the peer's stream whose time has come, piece by piece.
    void deliver()
    {
        if (m_delivering)
            return;
        m_delivering = true;
        Bytes piece;
        while (peer.takeDue(piece)) {
            delivered.push_back(piece);
            if (core)
                core->appWorker.ReceiveData(piece.data(), uint32_t(piece.size()));
            else
                api.ReceiveData(piece.data(), uint32_t(piece.size()));
        }
        m_delivering = false;
    }

    qint64 now() const { return clock.monotonicMs(); }
    // Log lines of the stack that contain the text.
    int logged(const QString &text) const { return s_messages.filter(text).size(); }
    static QStringList messages() { return s_messages; }

    VirtualClock clock;
    RecordingEvents events;
    LockFactory locks;
    TrackedMemory memory;
    SimLyraxPeer peer;
    LyraxCallbacks callbacks;
    LyraxApi api;
    LyraxCore *core = nullptr;

    std::vector<Bytes> written;       // every write of the stack, as handed over
    std::vector<qint64> writtenAt;    // and its virtual time
    std::vector<Bytes> delivered;     // every piece delivered to the stack
    std::vector<Bytes> traces;        // application trace callback
    std::vector<Bytes> dataTransfers; // data-transfer callback
    std::vector<uint32_t> bauds;      // set-baud callback
    int takeFewer = 0;                // the device takes this many bytes fewer than offered (0: all)

private:
    static int32_t writeThunk(const uint8_t *bytes, uint32_t length, void *context)
    {
        auto *self = static_cast<LyraxPeerLink *>(context);
        self->written.emplace_back(bytes, bytes + length);
        self->writtenAt.push_back(self->now());
        const uint32_t taken = self->takeFewer > 0 && uint32_t(self->takeFewer) <= length ? length - self->takeFewer
                                                                                          : length;
        self->peer.write(bytes, taken);
        self->deliver();
        return int32_t(taken);
    }
    static void logThunk(const char *) {}
    static void traceThunk(const uint8_t *bytes, uint32_t length) { s_current->traces.emplace_back(bytes, bytes + length); }
    static void dataThunk(const uint8_t *bytes, uint32_t length)
    {
        s_current->dataTransfers.emplace_back(bytes, bytes + length);
    }
    static void baudThunk(uint32_t baud) { s_current->bauds.push_back(baud); }
    static void messageThunk(QtMsgType, const QMessageLogContext &, const QString &text) { s_messages << text; }

    bool m_delivering = false;
    static inline LyraxPeerLink *s_current = nullptr;
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previousHandler = nullptr;
};
