// Commands of the radio host stack end to end on bytes: the facade and the application worker against the simulated
// radio's application, with its faults, on the virtual clock.

#include "LyraxPeerLink.h"

#include "LyraxNames.h"

#include <QtTest>

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <functional>
#include <limits>
#include <thread>

Q_DECLARE_METATYPE(std::function<void(SimLyraxPeer &)>)

namespace {
using Fault = SimLyraxPeer::Fault;
using PeerSetUp = std::function<void(SimLyraxPeer &)>;

Fault fault(Fault::Kind kind, int skip = 0)
{
    Fault f;
    f.kind = kind;
    f.skip = skip;
    return f;
}

Bytes counting(size_t n, uint8_t from = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(from + i * 3);
    return b;
}

constexpr uint16_t kEcho = 500; // a command the simulated radio answers with the data it was sent

thread_local bool tOnReaderThread = false;

// The host's events, with a reader thread that loses the processor right after each command-response signal it
// sets: it goes on only once a waiter has taken that signal (or the test lets it go), so the waiter runs between
// any two signals of one packet.
class PreemptedReaderEvents : public EventManager
{
public:
    void SetEventWithParams(uint8_t id, const uint8_t *bytes, uint16_t length) override
    {
        EventManager::SetEventWithParams(id, bytes, length);
        if (id != LYRAX_EVENT_COMMAND_RESPONSE || !tOnReaderThread)
            return;
        QMutexLocker lock(&m_mutex);
        const int mine = ++m_set;
        QDeadlineTimer limit(30000);
        while (m_taken < mine && !m_released && !limit.hasExpired())
            m_change.wait(&m_mutex, limit);
    }
    int32_t WaitForEventWithParams(uint8_t id, int32_t timeoutMs, uint8_t *buffer, uint16_t capacity,
                                   uint16_t *outLength) override
    {
        const int32_t result = EventManager::WaitForEventWithParams(id, timeoutMs, buffer, capacity, outLength);
        if (id == LYRAX_EVENT_COMMAND_RESPONSE && result == LYRAX_WAIT_SIGNALLED) {
            QMutexLocker lock(&m_mutex);
            ++m_taken;
            m_change.wakeAll();
        }
        return result;
    }
    void release()
    {
        QMutexLocker lock(&m_mutex);
        m_released = true;
        m_change.wakeAll();
    }
    int taken()
    {
        QMutexLocker lock(&m_mutex);
        return m_taken;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_change;
    int m_set = 0;
    int m_taken = 0;
    bool m_released = false;
};

// The stack with its answers delivered by a reader thread of its own, as the host runs it: what the radio sends in
// answer to the first write is handed to the stack on that thread, piece by piece.
struct ThreadedLink
{
    ThreadedLink() : peer([this] { return peerNow; })
    {
        Clock::setInstance(&clock);
        clock.setRealWaitCapMs(30000); // a wait ends when the reader signals, never by running out first
        callbacks.lockFactory = &locks;
        callbacks.events = &events;
        callbacks.memory = &memory;
        callbacks.write = &ThreadedLink::writeThunk;
        callbacks.writeContext = this;
        core = LyraxNew<LyraxCore>(&memory, callbacks);
    }
    ~ThreadedLink()
    {
        events.release();
        if (reader.joinable())
            reader.join();
        LyraxDelete(core, &memory);
        Clock::setInstance(nullptr);
    }
    static int32_t writeThunk(const uint8_t *bytes, uint32_t length, void *context)
    {
        auto *self = static_cast<ThreadedLink *>(context);
        self->peer.write(bytes, length);
        if (!self->reader.joinable()) {
            std::vector<Bytes> pieces;
            Bytes piece;
            self->peerNow = std::numeric_limits<int64_t>::max() / 2; // everything the radio would send, in order
            while (self->peer.takeDue(piece))
                pieces.push_back(piece);
            self->reader = std::thread([self, pieces] {
                tOnReaderThread = true;
                for (const Bytes &p : pieces)
                    self->core->appWorker.ReceiveData(p.data(), uint32_t(p.size()));
            });
        }
        return int32_t(length);
    }

    int64_t peerNow = 0;
    VirtualClock clock;
    LockFactory locks;
    PreemptedReaderEvents events;
    MemoryManager memory;
    SimLyraxPeer peer;
    LyraxCallbacks callbacks;
    LyraxCore *core = nullptr;
    std::thread reader;
};
} // namespace

class TestLyraxCommands : public QObject
{
    Q_OBJECT

private:
    static void echo(SimLyraxPeer &peer)
    {
        peer.handlers[kEcho] = [](const SimLyraxPeer::Command &c) { return SimLyraxPeer::Reply::answer(c.data); };
    }

private slots:
    void aReadCommandRoundTrip()
    {
        LyraxPeerLink link;
        echo(link.peer);
        const Bytes data{9, 8, 7};
        uint8_t answer[16] = {};
        uint32_t length = sizeof answer;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_READ, data.data(), 3, answer, &length, 8000), 0);
        QCOMPARE(length, 3u);
        QCOMPARE(Bytes(answer, answer + 3), data);
        QCOMPARE(link.peer.commands.size(), size_t(1));
        const SimLyraxPeer::Command &sent = link.peer.commands[0];
        QCOMPARE(int(sent.firstByte), 0xFF);
        QCOMPARE(int(sent.type), int(COMMAND_TYPE_READ));
        QCOMPARE(sent.data, data);
        QCOMPARE(link.peer.badPackets, 0);
        QCOMPARE(link.now(), qint64(20)); // the pause after sending; the answer was there when the wait began
        QCOMPARE(link.logged("AppBoardWorker::SendCommand UNKNOWN(500) Size = 16"), 1);
    }

    // The caller's answer length is the room it has: an answer that does not fit is refused and nothing is copied.
    void anAnswerIsCopiedOnlyWhenItFits_data()
    {
        QTest::addColumn<uint32_t>("room");
        QTest::addColumn<int>("result");
        QTest::addColumn<uint32_t>("length");
        QTest::newRow("10 for 12") << 10u << 1 << 10u;
        QTest::newRow("12 for 12") << 12u << 0 << 12u;
        QTest::newRow("128 for 12") << 128u << 0 << 12u;
    }
    void anAnswerIsCopiedOnlyWhenItFits()
    {
        QFETCH(uint32_t, room);
        QFETCH(int, result);
        QFETCH(uint32_t, length);
        LyraxPeerLink link;
        echo(link.peer);
        const Bytes data = counting(12);
        uint8_t answer[128];
        std::fill(answer, answer + 128, 0xEE);
        uint32_t got = room;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_READ, data.data(), 12, answer, &got, 8000), result);
        QCOMPARE(got, length);
        if (result == 0)
            QCOMPARE(Bytes(answer, answer + 12), data);
        else
            QCOMPARE(int(answer[0]), 0xEE);
    }

    // 300 data bytes make a payload of 305: two fragments of 248 and 57 payload bytes, written back to back before
    // the pause; the radio puts them together.
    void aLongCommandGoesOutInFragments()
    {
        LyraxPeerLink link;
        echo(link.peer);
        const Bytes data = counting(300);
        uint8_t answer[512];
        uint32_t length = sizeof answer;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_WRITE, data.data(), 300, answer, &length, 8000), 0);
        QCOMPARE(link.written.size(), size_t(2));
        QCOMPARE(link.written[0].size(), size_t(256));
        QCOMPARE(link.written[1].size(), size_t(57 + 8));
        QCOMPARE(link.writtenAt[0], qint64(0));
        QCOMPARE(link.writtenAt[1], qint64(0));
        QCOMPARE(int(link.written[0][4]), 2); // fragment count
        QCOMPARE(int(link.written[1][5]), 1); // fragment index
        QCOMPARE(link.peer.commands.size(), size_t(1));
        QCOMPARE(link.peer.commands[0].fragments, 2);
        QCOMPARE(link.peer.commands[0].data, data);
        QCOMPARE(length, 300u);
        QCOMPARE(Bytes(answer, answer + 300), data);
    }

    // An answer longer than one fragment arrives whole: none of its bytes is cut off on the way to the caller.
    void aLongAnswerArrivesWhole()
    {
        LyraxPeerLink link;
        const Bytes cell = counting(600, 5);
        link.peer.storageCells[124] = cell;
        const uint8_t id[2] = {124, 0};
        uint8_t answer[1024];
        uint32_t length = sizeof answer;
        QCOMPARE(link.api.SendCommand(COMMAND_GET_STORAGE_CELL, COMMAND_TYPE_READ, id, 2, answer, &length, 8000), 0);
        QCOMPARE(length, 600u);
        QCOMPARE(Bytes(answer, answer + 600), cell);
    }

    // A fragment lost on the way loses the whole answer (its later fragments do not pass for it), and the next
    // exchange is not disturbed by what was left of it.
    void aLostFragmentLosesTheAnswer_data()
    {
        QTest::addColumn<int>("lost");
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 1;
        QTest::newRow("last") << 2;
    }
    void aLostFragmentLosesTheAnswer()
    {
        QFETCH(int, lost);
        LyraxPeerLink link;
        echo(link.peer);
        link.peer.storageCells[5] = counting(600, 2);
        link.peer.addFault(fault(Fault::Drop, lost));
        const uint8_t id[2] = {5, 0};
        uint8_t answer[1024];
        uint32_t length = sizeof answer;
        QCOMPARE(link.api.SendCommand(COMMAND_GET_STORAGE_CELL, COMMAND_TYPE_READ, id, 2, answer, &length, 8000), 3);
        QCOMPARE(link.now(), qint64(8020));
        const Bytes data{1, 2};
        length = sizeof answer;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_READ, data.data(), 2, answer, &length, 8000), 0);
        QCOMPARE(Bytes(answer, answer + length), data);
    }

    // An answer cut short leaves a partial packet in the reader; the next answer's bytes complete it wrongly, and the
    // reader finds its way back to that answer.
    void aShortPacketIsLostAndTheNextAnswerFound_data()
    {
        QTest::addColumn<int>("kept");
        for (int kept : {1, 2, 6, 7, 10, 14})
            QTest::newRow(QByteArray::number(kept).constData()) << kept;
    }
    void aShortPacketIsLostAndTheNextAnswerFound()
    {
        QFETCH(int, kept);
        LyraxPeerLink link;
        echo(link.peer);
        Fault f = fault(Fault::Truncate);
        f.at = size_t(kept);
        link.peer.addFault(f);
        const Bytes first{1, 2, 3, 4, 5, 6, 7};
        uint8_t answer[16];
        uint32_t length = sizeof answer;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_READ, first.data(), 7, answer, &length, 8000), 3);
        const Bytes second{9, 9};
        length = sizeof answer;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_READ, second.data(), 2, answer, &length, 8000), 0);
        QCOMPARE(Bytes(answer, answer + length), second);
    }

    // How the command's result and its time follow from what the radio does to its answer.
    void faultsOnTheAnswer_data()
    {
        QTest::addColumn<PeerSetUp>("setUp");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("mismatchLines");

        const auto add = [](const char *name, PeerSetUp s, int result, qint64 elapsed, int mismatches = 0) {
            QTest::newRow(name) << s << result << elapsed << mismatches;
        };
        add("clean", [](SimLyraxPeer &) {}, 0, 20);
        for (size_t at : {1, 2, 6, 7, 8, 12, 13}) {
            const QByteArray name = "split before byte " + QByteArray::number(int(at));
            add(name.constData(), [at](SimLyraxPeer &p) {
                Fault f = fault(Fault::Split);
                f.at = at;
                p.addFault(f);
            }, 0, 20);
        }
        add("byte by byte", [](SimLyraxPeer &p) { p.setPieceSize(1); }, 0, 20);
        add("garbage first", [](SimLyraxPeer &p) {
            Fault f = fault(Fault::Garbage);
            f.bytes = {0xFF, 0x02, 0xA1, 0x03, 0x00, 0x10, 0x11, 0x04};
            p.addFault(f);
        }, 0, 20);
        add("damaged packet CRC", [](SimLyraxPeer &p) { p.addFault(fault(Fault::CorruptCrc)); }, 3, 8020);
        add("damaged header", [](SimLyraxPeer &p) { p.addFault(fault(Fault::CorruptHeader)); }, 3, 8020);
        add("dropped", [](SimLyraxPeer &p) { p.addFault(fault(Fault::Drop)); }, 3, 8020);
        add("silence", [](SimLyraxPeer &p) { p.silence(1); }, 3, 8020);
        add("NACK", [](SimLyraxPeer &p) { p.addFault(fault(Fault::Nack)); }, 1, 20);
        add("late but in time", [](SimLyraxPeer &p) {
            Fault f = fault(Fault::Delay);
            f.delayMs = 8000;
            p.addFault(f);
        }, 0, 8000);
        add("too late", [](SimLyraxPeer &p) {
            Fault f = fault(Fault::Delay);
            f.delayMs = 8021;
            p.addFault(f);
        }, 3, 8020);
        for (int n : {1, 9}) {
            const QByteArray name = QByteArray::number(n) + " stale answers with the same token";
            add(name.constData(), [n](SimLyraxPeer &p) {
                Fault f = fault(Fault::Stale);
                f.count = n;
                p.addFault(f);
            }, 0, 30 * (n + 1), n);
        }
        add("10 stale answers", [](SimLyraxPeer &p) {
            Fault f = fault(Fault::Stale);
            f.count = 10;
            p.addFault(f);
        }, 1, 300, 10);
        add("an answer with another token", [](SimLyraxPeer &p) { p.addFault(fault(Fault::WrongToken)); }, 0, 60, 1);
        // An acknowledgement is no answer to a command: it is passed over like an answer to another one.
        add("an acknowledgement first", [](SimLyraxPeer &p) {
            Fault f = fault(Fault::Delay);
            f.delayMs = 30;
            p.addFault(f);
            p.handlers[kEcho] = [&p](const SimLyraxPeer::Command &c) {
                p.sendRaw(SimLyraxPeer::buildAck(1, 0));
                return SimLyraxPeer::Reply::answer(c.data);
            };
        }, 0, 30, 1);
    }
    void faultsOnTheAnswer()
    {
        QFETCH(PeerSetUp, setUp);
        QFETCH(int, result);
        QFETCH(qint64, elapsed);
        QFETCH(int, mismatchLines);
        LyraxPeerLink link;
        echo(link.peer);
        setUp(link.peer);
        const Bytes data{1, 2, 3, 4};
        uint8_t answer[16] = {};
        uint32_t length = sizeof answer;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_READ, data.data(), 4, answer, &length, 8000), result);
        QCOMPARE(link.now(), elapsed);
        QCOMPARE(link.logged("SendCommand: response command not match"), mismatchLines);
        if (result == 0)
            QCOMPARE(Bytes(answer, answer + length), data);
        if (result == 3)
            QCOMPARE(link.logged("SendCommand: WaitForEventWithParams(): Got error=3"), 1);
    }

    // The answer's type must fit the command: WRITE_DONE for a write, READ_RESPONSE for a read.
    void theAnswerTypeMustFitTheCommand_data()
    {
        QTest::addColumn<int>("commandType");
        QTest::addColumn<int>("answerType");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("write, read response") << 1 << 3 << 1 << "command type is not COMMAND_TYPE_WRITE_DONE";
        QTest::newRow("read, write done") << 2 << 4 << 1 << "command type is not COMMAND_TYPE_READ_RESPONSE";
        QTest::newRow("write, write done") << 1 << 4 << 0 << "";
        QTest::newRow("read, read response") << 2 << 3 << 0 << "";
    }
    void theAnswerTypeMustFitTheCommand()
    {
        QFETCH(int, commandType);
        QFETCH(int, answerType);
        QFETCH(int, result);
        QFETCH(QString, line);
        LyraxPeerLink link;
        link.peer.handlers[kEcho] = [&](const SimLyraxPeer::Command &c) {
            link.peer.sendCommandResponse(c.token, c.id, uint8_t(answerType), {});
            return SimLyraxPeer::Reply::silence();
        };
        uint32_t length = 0;
        QCOMPARE(link.api.SendCommand(kEcho, uint8_t(commandType), nullptr, 0, nullptr, &length, 8000), result);
        if (!line.isEmpty())
            QCOMPARE(link.logged(line), 1);
    }

    void aDeviceThatTakesFewerBytesFailsTheWrite()
    {
        LyraxPeerLink link;
        echo(link.peer);
        link.takeFewer = 1;
        uint32_t length = 0;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_WRITE, nullptr, 0, nullptr, &length, 8000), 2);
        QCOMPARE(link.logged("Error: Incorrect size written Expected = 13, Actual = 12"), 1);
        QCOMPARE(link.now(), qint64(0)); // no wait
    }

    // Byte commands and storage cells of the application worker.
    void byteCommandsAndStorageCells()
    {
        LyraxPeerLink link(LyraxPeerLink::Core);
        AppBoardWorker &app = link.core->appWorker;
        uint8_t byte = 0;
        link.peer.boardType = 2;
        QCOMPARE(app.ReadByteCommand(GET_APP_BOARD_TYPE, &byte), 0);
        QCOMPARE(int(byte), 2);
        link.peer.handlers[77] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::answer({1, 2}); };
        QCOMPARE(app.ReadByteCommand(77, &byte), 1); // two bytes are not a byte
        QCOMPARE(link.now(), qint64(40));

        link.peer.handlers[78] = [](const SimLyraxPeer::Command &c) { return SimLyraxPeer::Reply::answer({}); };
        QCOMPARE(app.WriteByteCommand(78, 0x5A), 0);
        QCOMPARE(link.peer.commands.back().data, Bytes{0x5A});
        QCOMPARE(int(link.peer.commands.back().type), int(COMMAND_TYPE_WRITE));

        const Bytes value{0x10, 0x20, 0x30};
        QCOMPARE(app.SetStorageCellbyId(0x0176, value.data(), 3), 0);
        QCOMPARE(link.peer.commands.back().id, uint16_t(97));
        QCOMPARE(link.peer.commands.back().data, (Bytes{0x76, 0x01, 0x10, 0x20, 0x30}));
        QCOMPARE(link.peer.storageCells[0x0176], value);
        QCOMPARE(app.GetStorageCellbyId(0x0176), 0);
        QCOMPARE(link.peer.commands.back().id, uint16_t(98));
        Command *answer = app.GetResponse();
        QCOMPARE(Bytes(answer->GetCommandData(), answer->GetCommandData() + answer->GetDataSize()), value);
        QCOMPARE(app.VerifyStorageCellbyId(0x0176), 0);
        QCOMPARE(link.peer.commands.back().id, uint16_t(204));
        QCOMPARE(link.logged("SetStorageCellbyId cell=374"), 1);
        QCOMPARE(link.logged("GetStorageCellbyId cell=374"), 2);
    }

    // What the radio sends by itself: traces to the trace callback (whole packets, also when it came in fragments),
    // data for the host to the data callback, other data transfers to their event, events only to the log.
    void tracesDataTransfersAndEvents()
    {
        LyraxPeerLink link;
        link.peer.sendAppTrace(3, 2, 0x01020304, {{0xAB}, {0x00, 0x10}});
        link.peer.sendNativeTrace("hello radio");
        link.peer.sendDataTransfer(2, {1, 2, 3});
        link.peer.sendDataTransfer(1, {4, 5});
        link.peer.sendEvent(0x1234, {9});
        const Bytes longText(400, 'x');
        link.peer.sendNativeTrace(std::string(longText.begin(), longText.end()));
        link.deliver();

        QCOMPARE(link.traces.size(), size_t(3));
        QCOMPARE(link.traces[0], SimLyraxPeer::buildApplication(1, 1, 0, {3, 2, 4, 3, 2, 1, 2, 1, 0xAB, 2, 0, 0x10}));
        QCOMPARE(int(link.traces[1][7]), 0xFF);
        QCOMPARE(Bytes(link.traces[1].begin() + 8, link.traces[1].end() - 1), Bytes({'h', 'e', 'l', 'l', 'o', ' ', 'r',
                                                                                      'a', 'd', 'i', 'o'}));
        QCOMPARE(link.traces[2].size(), size_t(401 + 8)); // put back together from two fragments
        QCOMPARE(Bytes(link.traces[2].begin() + 8, link.traces[2].end() - 1), longText);

        QCOMPARE(link.dataTransfers.size(), size_t(1));
        QCOMPARE(link.dataTransfers[0], (Bytes{1, 2, 3}));
        uint8_t other[64] = {};
        uint16_t length = 0;
        QCOMPARE(link.events.WaitForEventWithParams(LYRAX_EVENT_DATA_TRANSFER, 0, other, 64, &length), 0);
        QCOMPARE(Bytes(other, other + length), SimLyraxPeer::buildApplication(2, 1, 0, {1, 0, 0, 4, 5}));
        QCOMPARE(link.logged("AppBoardWorker::OnApplicationPacket received event id=4660"), 1);
        QCOMPARE(link.events.WaitForEvent(LYRAX_EVENT_COMMAND_RESPONSE, 0), 3);
    }

    // Each answer the radio sends counts once against the answers a command passes over, however the reader thread
    // and the waiting thread take turns: nine stale answers are passed over and the tenth answer is the command's;
    // ten stale answers use up the command's ten.
    void aStaleAnswerCountsOnceWhenTheReaderIsPreempted_data()
    {
        QTest::addColumn<int>("stale");
        QTest::addColumn<int>("result");
        QTest::newRow("one stale answer") << 1 << 0;
        QTest::newRow("five stale answers") << 5 << 0;
        QTest::newRow("nine stale answers") << 9 << 0;
        QTest::newRow("ten stale answers") << 10 << 1;
    }
    void aStaleAnswerCountsOnceWhenTheReaderIsPreempted()
    {
        QFETCH(int, stale);
        QFETCH(int, result);
        ThreadedLink link;
        echo(link.peer);
        Fault f = fault(Fault::Stale);
        f.count = stale;
        link.peer.addFault(f);
        const Bytes data{1, 2, 3, 4};
        Command command(&link.memory, kEcho, COMMAND_TYPE_READ, data.data(), data.size());
        QCOMPARE(link.core->appWorker.SendCommand(&command, 8000), result);
        QCOMPARE(link.events.taken(), std::min(stale + 1, 10)); // each answer taken once, at most ten
        if (result == 0) {
            const Command *answer = link.core->appWorker.GetResponse();
            QCOMPARE(Bytes(answer->GetCommandData(), answer->GetCommandData() + answer->GetDataSize()), data);
        }
    }

    // A trace that comes between a command and its answer neither disturbs the answer nor is lost.
    void aTraceAmidAnExchange()
    {
        LyraxPeerLink link;
        link.peer.handlers[kEcho] = [&](const SimLyraxPeer::Command &c) {
            link.peer.sendAppTrace(1, 1, 7, {{1}});
            return SimLyraxPeer::Reply::answer(c.data);
        };
        link.peer.setPieceSize(5);
        const Bytes data{4, 4};
        uint8_t answer[8];
        uint32_t length = sizeof answer;
        QCOMPARE(link.api.SendCommand(kEcho, COMMAND_TYPE_READ, data.data(), 2, answer, &length, 8000), 0);
        QCOMPARE(length, 2u);
        QCOMPARE(link.traces.size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestLyraxCommands)
#include "tst_lyraxcommands.moc"
