// The radio host stack's facade and business rules against the simulated radio: mode, board type (with the
// bootloader's basic information behind it), CVL version, library version, progress, its memory and its lock.

#include "LyraxPeerLink.h"

#include "LyraxNames.h"

#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {
using Fault = SimLyraxPeer::Fault;
using Mode = SimLyraxPeer::Mode;
} // namespace

// Puts the simulated radio into a chosen state, makes a call on the stack and checks the result
// code, the output value, the virtual time spent and what the radio received. In these tests 0 is
// success, 1 a failure and 3 a time-out, and outputs are preset to marker values so that a failed
// call can be seen to leave them alone. Most tests go through a link that joins stack and radio on
// one thread; some reach into its core for parts below the facade. The memory test and the final
// threaded test build the stack from its callbacks themselves.
class TestLyraxFacade : public QObject
{
    Q_OBJECT

private slots:
    void isBootloader_data()
    {
        QTest::addColumn<bool>("bootloader");
        QTest::addColumn<bool>("answersInBootloader");
        QTest::addColumn<int>("silentRequests");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("inBootloader");
        QTest::addColumn<qint64>("elapsed");
        QTest::newRow("application") << false << true << 0 << 0 << false << qint64(20);
        QTest::newRow("bootloader answers") << true << true << 0 << 0 << true << qint64(20);
        // A refusal counts as a yes: the call still returns 0 and reports the bootloader.
        QTest::newRow("bootloader refuses") << true << false << 0 << 0 << true << qint64(20);
        // Costs 4000 ms more than an answered request. The single command checked below shows that
        // the request is not repeated after the time-out.
        QTest::newRow("silence") << false << true << 1 << 3 << false << qint64(4020);
    }
    void isBootloader()
    {
        QFETCH(bool, bootloader);
        QFETCH(bool, answersInBootloader);
        QFETCH(int, silentRequests);
        QFETCH(int, result);
        QFETCH(bool, inBootloader);
        QFETCH(qint64, elapsed);
        LyraxPeerLink link;
        link.peer.mode = bootloader ? Mode::Bootloader : Mode::Application;
        link.peer.bootloaderAnswersIsBootloader = answersInBootloader;
        link.peer.silence(silentRequests);
        bool flag = false;
        QCOMPARE(link.api.IsBootloader(&flag), result);
        QCOMPARE(flag, inBootloader);
        // Compared without a start value, so setting up the link must not use any virtual time.
        QCOMPARE(link.now(), elapsed);
        QCOMPARE(link.peer.commands.size(), size_t(1));
        QCOMPARE(link.peer.commands[0].id, uint16_t(IS_BOOTLDR));
        QCOMPARE(int(link.peer.commands[0].type), int(COMMAND_TYPE_READ));
        QVERIFY(link.peer.commands[0].data.empty());
    }

    void anIsBootloaderAnswerOfAnotherSizeFails()
    {
        LyraxPeerLink link;
        // Two bytes, where the one-byte answer in the lock test below is accepted. The size is
        // checked even though the first byte alone could be read as a flag.
        link.peer.handlers[IS_BOOTLDR] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::answer({0, 0}); };
        bool flag = false;
        QCOMPARE(link.api.IsBootloader(&flag), 1);
    }

    // The board type from the application, or, when the application refuses, from the bootloader's basic
    // information (a read of 6 bytes: mode, board type, a 32-bit word).
    void boardType_data()
    {
        QTest::addColumn<bool>("bootloader");
        QTest::addColumn<int>("basicInfoMode");
        QTest::addColumn<int>("dropPacket"); // the radio's packet (counted from 0) that is lost; -1 none
        QTest::addColumn<int>("result");
        QTest::addColumn<uint32_t>("boardType");
        QTest::addColumn<qint64>("elapsed");
        // The bootloader's way: the refused command, then a read packet with its ACK and one data packet.
        QTest::newRow("application") << false << 1 << -1 << 0 << 2u << qint64(20);
        // 20 ms for the refused command and another 20 ms for the read that follows it.
        QTest::newRow("bootloader") << true << 1 << -1 << 0 << 2u << qint64(40);
        QTest::newRow("bootloader, application mode") << true << 2 << -1 << 0 << 2u << qint64(40);
        // Modes 1 and 2 are accepted, 3 is not. The exchange itself was complete, so the result is
        // 1 rather than 3, and the board type in the same answer is not handed out.
        QTest::newRow("bootloader, unknown mode") << true << 3 << -1 << 1 << 99u << qint64(40);
        // Packet 0 is the answer to the command itself, whose loss costs 8000 ms on top of the
        // usual 20.
        QTest::newRow("no answer") << false << 1 << 0 << 3 << 99u << qint64(8020);
        // In the bootloader packet 0 is the refusal, 1 the ACK of the read and 2 its data. Losing
        // either of the last two costs 4000 ms on top of the usual 40.
        QTest::newRow("no ACK of the read") << true << 1 << 1 << 3 << 99u << qint64(4040);
        QTest::newRow("no data") << true << 1 << 2 << 3 << 99u << qint64(4040);
    }
    void boardType()
    {
        QFETCH(bool, bootloader);
        QFETCH(int, basicInfoMode);
        QFETCH(int, dropPacket);
        QFETCH(int, result);
        QFETCH(uint32_t, boardType);
        QFETCH(qint64, elapsed);
        LyraxPeerLink link;
        link.peer.mode = bootloader ? Mode::Bootloader : Mode::Application;
        link.peer.boardType = 2;
        link.peer.basicInfoMode = uint8_t(basicInfoMode);
        if (dropPacket >= 0) {
            Fault f;
            f.kind = Fault::Drop;
            // Lets that many packets of the radio through before one is dropped; with 2, the
            // refusal and the ACK still arrive.
            f.skip = dropPacket;
            link.peer.addFault(f);
        }
        // A marker that is no board type used here; the failing rows expect it unchanged.
        uint32_t type = 99;
        QCOMPARE(link.api.GetAppBoardType(&type), result);
        QCOMPARE(type, boardType);
        QCOMPARE(link.now(), elapsed);
        // The application's command goes out first in both modes, since the stack learns from the
        // refusal that it has to take the other way.
        QCOMPARE(link.peer.commands[0].id, uint16_t(GET_APP_BOARD_TYPE));
        if (bootloader) {
            QCOMPARE(int(link.peer.bootPackets[0].type), 0x03);
            QCOMPARE(link.peer.bootPackets[0].id, uint16_t(BOOTLOADER_COMMAND_BASIC_INFORMATION));
            // The length asked for: 1 byte of mode, 1 of board type and 4 of the word.
            QCOMPARE(link.peer.bootPackets[0].value, 6u);
        } else {
            // Also holds for the row without an answer: a time-out ends the call, and only a
            // refusal leads on to the bootloader.
            QVERIFY(link.peer.bootPackets.empty());
        }
    }

    void basicInformation()
    {
        LyraxPeerLink link(LyraxPeerLink::Core);
        link.peer.mode = Mode::Bootloader;
        link.peer.boardType = 1;
        // Four different bytes, so a wrong byte order would change the value.
        link.peer.basicInfoWord = 0xA1B2C3D4;
        BootloaderBasicInformation info;
        QCOMPARE(link.core->firmwareApi.GetBasicInformation(&info), 0);
        QCOMPARE(int(info.inBootloader), 1);
        QCOMPARE(int(info.boardType), 1);
        QCOMPARE(info.word, 0xA1B2C3D4u);
    }

    void cvlVersion_data()
    {
        QTest::addColumn<Bytes>("answer");
        QTest::addColumn<uint32_t>("capacity");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("7.8.13") << Bytes{7, 8, 13} << 64u << 0 << QByteArray("7.8.13");
        // Three and five bytes are both taken and the first three make the text; four bytes are
        // refused by the next row, so this is not a simple minimum length.
        QTest::newRow("five bytes") << Bytes{1, 2, 3, 4, 5} << 64u << 0 << QByteArray("1.2.3");
        QTest::newRow("four bytes") << Bytes{1, 2, 3, 4} << 64u << 1 << QByteArray("untouched");
        QTest::newRow("two bytes") << Bytes{1, 2} << 64u << 1 << QByteArray("untouched");
        QTest::newRow("none") << Bytes{} << 64u << 1 << QByteArray("untouched");
        // The capacity includes the closing zero: 6 leaves five characters of 255.255.255, which
        // gives 255.2.
        QTest::newRow("cut") << Bytes{255, 255, 255} << 6u << 0 << QByteArray("255.2");
        // With no room even for the closing zero the buffer is not touched, yet the call succeeds.
        QTest::newRow("no room") << Bytes{7, 8, 13} << 0u << 0 << QByteArray("untouched");
    }
    void cvlVersion()
    {
        QFETCH(Bytes, answer);
        QFETCH(uint32_t, capacity);
        QFETCH(int, result);
        QFETCH(QByteArray, text);
        LyraxPeerLink link;
        link.peer.cvlVersion = answer;
        char buffer[64] = "untouched";
        QCOMPARE(link.api.GetCvlVersion(buffer, capacity), result);
        QCOMPARE(QByteArray(buffer), text);
        QCOMPARE(link.peer.commands[0].id, uint16_t(CMD_GET_CVL_VERSION));
    }

    void theLibraryVersionAndWhatIsNotBuiltYet()
    {
        LyraxPeerLink link;
        char text[32] = {};
        QCOMPARE(link.api.GetHostLibraryVersion(text, sizeof text), 0);
        QCOMPARE(QByteArray(text), QByteArray("13.2.10.0"));
        // Cut like the CVL version: a capacity of 5 holds four characters and the closing zero.
        QCOMPARE(link.api.GetHostLibraryVersion(text, 5), 0);
        QCOMPARE(QByteArray(text), QByteArray("13.2"));

        uint32_t code = 77;
        QCOMPARE(link.api.CvlFirmwareUpgrade(nullptr, &code), 1);
        // The upgrade fails without writing its code, so a caller must look at the result first.
        QCOMPARE(code, 77u);
        // No read function: nothing to load. A trace without bytes leaves an empty text.
        QCOMPARE(link.api.LoadTraceFile(nullptr), 1);
        QCOMPARE(link.api.LoadMacTraceFile(nullptr), 1);
        char line[16] = "x";
        QCOMPARE(link.api.FormatTrace(nullptr, 0, line, sizeof line), 0);
        QCOMPARE(line[0], '\0');
        line[0] = 'x';
        QCOMPARE(link.api.FormatMacTrace(nullptr, 0, line, sizeof line), 0);
        QCOMPARE(line[0], '\0');
        // None of the calls above, failed or not, sent a byte to the radio.
        QVERIFY(link.written.empty());
    }

    // The core lives in the host's memory and gives all of it back; without memory nothing is created.
    void memoryOfTheStack()
    {
        TrackedMemory memory;
        EventManager events;
        LockFactory locks;
        LyraxCallbacks callbacks;
        callbacks.memory = &memory;
        callbacks.events = &events;
        callbacks.lockFactory = &locks;
        LyraxApi api;
        QCOMPARE(LyraxApi::Create(&api, &callbacks), 0);
        QVERIFY(!memory.live.empty());
        // A second Create on a live stack is refused; the empty list after Destroy shows that it
        // left no memory behind.
        QCOMPARE(LyraxApi::Create(&api, &callbacks), 1); // already made
        QCOMPARE(LyraxApi::Destroy(&api), 0);
        QVERIFY(memory.live.empty());
        QCOMPARE(memory.badFrees, 0);
        // Destroying twice is reported as a failure, and the bad-free count was already checked
        // above.
        QCOMPARE(LyraxApi::Destroy(&api), 1);

        uint32_t type = 0;
        // The destroyed object can still be called: its operations return 1 instead of reaching
        // for the core that is gone.
        QCOMPARE(api.GetAppBoardType(&type), 1); // not created
        QCOMPARE(api.ReceiveData(nullptr, 0), 1);

        TrackedMemory none;
        // The very first allocation fails. Create must then return 1, hold no memory and leave the
        // object marked as not created.
        none.failAfter = 0;
        callbacks.memory = &none;
        QCOMPARE(LyraxApi::Create(&api, &callbacks), 1);
        QVERIFY(none.live.empty());
        QVERIFY(!api.IsCreated());
    }

    // Progress: a new whole percentage sets event 0 with it; the formula stays below 100.
    void progress_data()
    {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QVector<quint64>>("reports");
        QTest::addColumn<QVector<int>>("percentages"); // seen by a poll after each report, -1: none
        // Reports are amounts that add up: 500 of 1000 shows as 49, and the full 1000 as 99.
        QTest::newRow("1000 in two") << quint64(1000) << QVector<quint64>{500, 500} << QVector<int>{49, 99};
        QTest::newRow("no total") << quint64(0) << QVector<quint64>{500} << QVector<int>{-1};
        QTest::newRow("nothing read") << quint64(1000) << QVector<quint64>{0, 1} << QVector<int>{-1, -1};
        // 5 of 1000 is still below one percent and sets nothing. With 6 more it is 11, which gives
        // 1; the last step makes 12, still 1, so no new signal comes.
        QTest::newRow("small steps") << quint64(1000) << QVector<quint64>{5, 6, 1} << QVector<int>{-1, 1, -1};
        // 99 of 100 gives 98. The sum of 599 then runs far past the total and is held at 99.
        QTest::newRow("past the total") << quint64(100) << QVector<quint64>{99, 500} << QVector<int>{98, 99};
    }
    void progress()
    {
        QFETCH(quint64, total);
        QFETCH(QVector<quint64>, reports);
        QFETCH(QVector<int>, percentages);
        LyraxPeerLink link(LyraxPeerLink::Core);
        BusinessLogicRepository &business = link.core->business;
        business.StartProgress(total);
        for (int i = 0; i < reports.size(); ++i) {
            business.ReportProgress(reports[i]);
            uint8_t percentage = 0;
            uint16_t length = 0;
            // A poll that also uses up the signal, so each round sees just what its own report set
            // and not a leftover.
            const int32_t polled =
                link.events.WaitForEventWithParams(LYRAX_EVENT_PROGRESS, 0, &percentage, 1, &length);
            QCOMPARE(polled == 0 ? int(percentage) : -1, percentages[i]);
        }
    }

    // Every operation that talks to the radio holds the stack lock while it writes and waits; received bytes come
    // in without it (the same thread delivers here, so a lock taken twice would hang the test).
    void operationsHoldTheStackLock()
    {
        // A lock that tells whether it is held. The count goes up after locking and down before
        // unlocking, so a thread still waiting is not counted.
        struct Watched : LockInterface
        {
            QMutex mutex;
            std::atomic<int> held{0};
            void Acquire() override
            {
                mutex.lock();
                ++held;
            }
            void Release() override
            {
                --held;
                mutex.unlock();
            }
        };
        struct Factory : LockFactoryInterface
        {
            // Locks that are alive now. DestroyLock searches this list and expects a lock made by
            // this factory.
            std::vector<Watched *> made;
            LockInterface *CreateLock() override
            {
                made.push_back(new Watched);
                return made.back();
            }
            void DestroyLock(LockInterface *lock) override
            {
                made.erase(std::find(made.begin(), made.end(), lock));
                delete static_cast<Watched *>(lock);
            }
        };
        // Declared before the link so that it outlives it: locals are destroyed in reverse order,
        // and a stack still alive then would hand its locks back here.
        Factory factory;
        LyraxPeerLink link;
        // The link comes with a stack already made on its own locks, so it is taken down and made
        // again with the watched ones.
        LyraxApi::Destroy(&link.api);
        link.callbacks.lockFactory = &factory;
        QCOMPARE(LyraxApi::Create(&link.api, &link.callbacks), 0);
        QCOMPARE(factory.made.size(), size_t(3)); // the application worker's, the dictionaries' and the stack's
        std::vector<int> heldWhileWriting;
        link.peer.handlers[IS_BOOTLDR] = [&](const SimLyraxPeer::Command &) {
            int held = 0;
            // Adds up the three locks. Exactly one may be held while the command reaches the
            // radio, so 0 would mean unguarded and 2 nested.
            for (Watched *w : factory.made)
                held += w->held;
            heldWhileWriting.push_back(held);
            return SimLyraxPeer::Reply::answer({0});
        };
        bool flag = true;
        QCOMPARE(link.api.IsBootloader(&flag), 0);
        QCOMPARE(heldWhileWriting, std::vector<int>{1});
        int held = 0;
        for (Watched *w : factory.made)
            held += w->held;
        // The lock was given back once the answer was in.
        QCOMPARE(held, 0);
        LyraxApi::Destroy(&link.api);
        QVERIFY(factory.made.empty());
    }

    // The real arrangement: the stack's waits on one thread, the bytes delivered by a reader thread as they come,
    // traces mixed in. Every command gets its own answer.
    void aReaderThreadDeliversWhileCommandsWait()
    {
        MemoryManager memory;
        EventManager events;
        LockFactory locks;
        // Guards the simulated radio, which the command thread writes to and the reader thread
        // takes bytes from.
        std::mutex peerMutex;
        SimLyraxPeer peer;
        // Runs inside calls on the peer that are made with peerMutex held, so it uses the peer
        // directly; locking again here would hang.
        peer.handlers[500] = [&](const SimLyraxPeer::Command &c) {
            if (c.data[0] % 3 == 0)
                peer.sendAppTrace(1, 1, c.data[0], {{c.data[0]}});
            return SimLyraxPeer::Reply::answer(c.data);
        };
        // Answers are cut into small pieces, so the stack has to put packets together across
        // several ReceiveData calls.
        peer.setPieceSize(7);
        // Static because the trace callback gets no context and, as a plain function, cannot
        // capture a local. It is set to 0 since a static keeps its value between runs.
        static std::atomic<int> traceCount{0};
        traceCount = 0;
        struct Context
        {
            std::mutex *mutex;
            SimLyraxPeer *peer;
        } context{&peerMutex, &peer};
        LyraxCallbacks callbacks;
        callbacks.memory = &memory;
        callbacks.events = &events;
        callbacks.lockFactory = &locks;
        callbacks.writeContext = &context;
        // Captures nothing, so that it converts to a function pointer; the mutex and the peer come
        // through writeContext.
        callbacks.write = [](const uint8_t *bytes, uint32_t length, void *ctx) -> int32_t {
            auto *c = static_cast<Context *>(ctx);
            std::lock_guard<std::mutex> lock(*c->mutex);
            c->peer->write(bytes, length);
            return int32_t(length);
        };
        callbacks.applicationTrace = [](const uint8_t *, uint32_t) { ++traceCount; };
        LyraxApi api;
        QCOMPARE(LyraxApi::Create(&api, &callbacks), 0);
        std::atomic<bool> stop{false};
        QThread *reader = QThread::create([&] {
            while (!stop) {
                Bytes piece;
                bool got = false;
                {
                    // Held just while the piece is taken. If receiving made the stack write, the
                    // write callback would lock the same mutex on this thread and hang.
                    std::lock_guard<std::mutex> lock(peerMutex);
                    got = peer.takeDue(piece);
                }
                if (got)
                    api.ReceiveData(piece.data(), uint32_t(piece.size()));
                else
                    QThread::usleep(200);
            }
        });
        reader->start();
        // Counted instead of compared in the loop, because a failing QCOMPARE would return while
        // the reader still runs.
        int failures = 0;
        for (int i = 0; i < 30; ++i) {
            // The pair differs for each i, so an answer meant for another command is noticed.
            const uint8_t data[2] = {uint8_t(i), uint8_t(i * 7)};
            uint8_t answer[4] = {};
            // Holds the room in the answer on the way in and the bytes received on the way out: 4
            // becomes 2.
            uint32_t length = sizeof answer;
            if (api.SendCommand(500, COMMAND_TYPE_READ, data, 2, answer, &length, 8000) != 0 || length != 2 ||
                answer[0] != data[0] || answer[1] != data[1])
                ++failures;
        }
        // The order matters: the reader calls into the stack, so it must have ended before the
        // stack is destroyed.
        stop = true;
        reader->wait();
        delete reader;
        LyraxApi::Destroy(&api);
        QCOMPARE(failures, 0);
        // The first byte runs from 0 to 29, and ten of these values (0, 3, up to 27) divide by 3
        // and send a trace.
        QCOMPARE(traceCount.load(), 10);
    }
};

QTEST_GUILESS_MAIN(TestLyraxFacade)
#include "tst_lyraxfacade.moc"
