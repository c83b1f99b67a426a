// Texts typed into "Send Message..." against the simulated unit: what the radio and the controller saw, in order,
// and the console lines, per generation and attachment (a fourth-generation radio behind the controller's tunnel);
// malformed texts; and the stop flag ending a long range.
#include "ModelCatalogue.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadio.h"
#include "SimRadioModule.h"
#include "WorkerProbe.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

// fromHex skips characters that are not hex digits, so a slip in one of these literals gives other
// bytes rather than an error.
QByteArray hx(const char *text)
{
    return QByteArray::fromHex(text);
}

SimProfile controllerOf(quint32 model)
{
    SimProfile p;
    p.modelId = model;
    // Gives each model its own serial number: 911 becomes 91100007. The product has to fit in 32
    // bits, which it does for the models used here.
    p.serialNumber = model * 100000 + 7;
    p.controllerType = 1;
    p.controllerSubtype = 0;
    p.controllerVersion = FwVersion3{2, 20, 0}; // needs the bridge bracket
    return p;
}

// The contents double as the expected answers: cell 1 (0a) prints as 10, cell 2 as 1,2,3, API
// value 87 as 0d, and the name block as STAGE. Changing a value here means changing the rows that
// read it.
SimRadioProfile radioOf(quint8 side, bool thirdGen)
{
    SimRadioProfile r;
    r.side = side;
    r.version = {7, 8, 2};
    r.thirdGeneration = thirdGen;
    r.cells.insert(1, hx("0a"));
    r.cells.insert(2, hx("010203"));
    r.apiValues.insert(87, hx("0d"));
    r.apiValues.insert(346, QByteArray("CAMERA A"));
    // Five letters and 25 zero bytes make the block of 30; the osdname read is expected to print
    // the letters without the padding.
    r.nameBlock = QByteArray("STAGE").leftJustified(30, '\0');
    return r;
}

// The using-declarations in the public section let the test call both entry points directly on its
// own thread, whatever access the base class gives them.
class Probe : public WorkerProbe
{
public:
    using WorkerProbe::WorkerProbe;
    using VornCommsThread::runSendMessage;
    using VornCommsThread::runSendMessageDirect;
};

using RadioCheck = std::function<bool(SimRadio &)>;

// Both texts go into one arg() call on purpose, since it fills the two places in a single pass.
// With chained calls the typed text "%s %n %1" would bring in a %1 of its own, and the outcome
// would land there. The outcome has to carry its own line feed.
QString sm(const char *text, const char *outcome)
{
    return QStringLiteral("Send Message - \"%1\": %2").arg(QString::fromUtf8(text), QString::fromUtf8(outcome));
}

} // namespace

// Lets the std::function travel through a test table column and QFETCH. The macro specialises a Qt
// template, so it stands outside the unnamed namespace and ahead of the first use.
Q_DECLARE_METATYPE(RadioCheck)

class TestSendMessage : public QObject
{
    Q_OBJECT

private:
    // Set up first and released last, because the bus and the clock that the other objects work
    // with come from it.
    std::unique_ptr<SimEnvironment> m_env;
    std::shared_ptr<SimController> m_unit;
    // Shared with the unit so that a test can look into the radio after the run. Only
    // plugInSettled fills it; it stays null in fourthGeneration and directMode.
    std::shared_ptr<SimRadio> m_radio;
    std::unique_ptr<Probe> m_worker;

    // Brings up a unit with its radio and leaves both logs empty, so that what a test compares
    // afterwards comes from the typed text alone. A failed check in here marks the test as failed
    // but returns only from this helper.
    void plugInSettled(quint32 model, quint8 side)
    {
        m_unit = std::make_shared<SimController>(controllerOf(model));
        m_radio = std::make_shared<SimRadio>(radioOf(side, isThirdGenModel(model)));
        // The radio is in place before the unit appears on the bus, so the worker's first turn
        // already finds the two together.
        m_unit->attachRadio(m_radio);
        m_env->bus().attach(m_unit);
        for (int i = 0; i < 12; ++i)
            m_worker->runTurn();
        QVERIFY(m_worker->isDeviceOpen());
        // Drops the traffic of the connecting turns, which would otherwise stand in front of the
        // expected events.
        m_unit->clearEvents();
        m_radio->clearRequests();
    }

    // Returns the console texts in the order they were emitted. A result other than zero replaces
    // them with a single "result N" line, which no table row expects, so each row also demands a
    // zero result, even where the console reports a failure.
    QStringList run(const QString &text, bool direct)
    {
        // The spy has to exist before the call: the texts are emitted while it runs, and a spy
        // records only what comes after its construction.
        QSignalSpy out(m_worker.get(), &VornCommsThread::sendDebugOutput);
        const int result = direct ? m_worker->runSendMessageDirect(text) : m_worker->runSendMessage(text);
        if (result != 0)
            return {QStringLiteral("result %1").arg(result)};
        QStringList lines;
        for (const auto &args : out)
            lines << args.at(0).toString();
        return lines;
    }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_worker = std::make_unique<Probe>();
    }
    void cleanup()
    {
        // fourthGeneration points this global at the worker, and a failed check there returns
        // before its own reset. Clearing it here keeps it from outliving the worker.
        gCommsThread = nullptr;
        // Disconnecting comes first, while the unit, the radio and the bus still exist to be
        // talked to.
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        m_worker.reset();
        m_unit.reset();
        m_radio.reset();
        m_env.reset();
    }

    // (model, side, typed text) -> the unit's events, the console texts, and what the radio keeps afterwards.
    void controllerMode_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("text");
        // "c" with a number is a controller command, "r" with a number a radio operation. 49 and
        // 50 form the bracket around a radio exchange, so one cell read is c49, r210, c50.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<RadioCheck>("check");
        // For rows that have nothing to verify in the radio's contents afterwards.
        const RadioCheck none = [](SimRadio &) { return true; };
        const auto row = [&](const char *name, quint32 model, int side, const char *text, const QStringList &events,
                             const QStringList &lines, RadioCheck check) {
            QTest::newRow(name) << model << side << QString::fromUtf8(text) << events << lines << check;
        };
        // The echo is in lower case although the typed word was not, so the line is spelled out
        // instead of built with sm(), which would repeat the typed text.
        row("Storage 1: the word in any case", 911, 1, "Storage 1", {"c49", "r210", "c50"},
            {"Send Message - \"storage 1\": successful response = 10\n"}, none);
        // Each cell gets a bracket and a console line of its own; the two reads do not share one.
        row("two cells, bytes in decimal", 911, 1, "storage 1, 2", {"c49", "r210", "c50", "c49", "r210", "c50"},
            {"Send Message - \"storage 1\": successful response = 10\n",
             "Send Message - \"storage 2\": successful response = 1,2,3\n"},
            none);
        // Only the low byte is kept: 300 - 256 = 44, or 2c, so the cell ends up as 01 2c. No c8
        // follows the bracket, unlike the write of cell 1 below.
        row("write: 300 is 44, x passed over; cell 5 no commit", 911, 1, "storage 5=1,300,x", {"c49", "r139", "c50"},
            {sm("storage 5=1,300,x", "successful response\n")},
            [](SimRadio &r) { return r.profile().cells.value(5) == hx("012c"); });
        // The commit is command 8, sent to the controller after the bracket has closed.
        row("write of cell 1 on a transmitter is committed", 911, 1, "storage 1=7", {"c49", "r139", "c50", "c8"},
            {sm("storage 1=7", "successful response\n")},
            [](SimRadio &r) { return r.profile().cells.value(1) == hx("07"); });
        row("no cell a number", 911, 1, "storage x,y", {}, {sm("storage x,y", "Unrecognized request!\n")}, none);
        row("write without bytes", 911, 1, "storage 5=x", {}, {sm("storage 5=x", "Unrecognized request!\n")}, none);
        // 70000 is above 65535, the highest cell number, and the write is refused before anything
        // is sent.
        row("key out of range", 911, 1, "storage 70000=1", {}, {sm("storage 70000=1", "Unrecognized request!\n")},
            none);
        row("range upside down: only the frame lines", 911, 1, "storagereadrange r=3,1", {},
            {sm("storagereadrange r=3,1", "starting...\n\n"), "\nSend Message - \"storagereadrange r=3,1\": finished!\n"},
            none);
        row("range of two", 911, 1, "storagereadrange r=1,2", {"c49", "r210", "c50", "c49", "r210", "c50"},
            {sm("storagereadrange r=1,2", "starting...\n\n"), " - Cell 1 = 10\n", " - Cell 2 = 1,2,3\n",
             "\nSend Message - \"storagereadrange r=1,2\": finished!\n"},
            none);
        // Without "=" the text is refused with a message, whereas the next row, which has "=" but
        // no numbers, prints nothing at all.
        row("range without equals sign", 911, 1, "storagereadrange 3,5", {},
            {sm("storagereadrange 3,5", "Unrecognized request!\n")}, none);
        row("range bounds not numbers: nothing", 911, 1, "storagereadrange r=a,b", {}, {}, none);
        row("side, second generation", 911, 1, "corvelside", {"c49", "r122", "c50"},
            {sm("corvelside", "successful response = TX\n")}, none);
        row("side, first generation", 768, 1, "corvelside", {"c49", "r122", "c50"},
            {sm("corvelside", "successful response = TX\n")}, none);
        row("write of cell 127 on a first-generation transmitter is committed", 768, 1, "storage 127=1,2",
            {"c49", "r139", "c50", "c8"}, {sm("storage 127=1,2", "successful response\n")},
            [](SimRadio &r) { return r.profile().cells.value(127) == hx("0102"); });
        // The empty event list is the point: the answer comes without a radio exchange, where the
        // older generations ask with operation 122.
        row("side, third generation, from the model", 987, 2, "corvelside", {},
            {sm("corvelside", "successful response = RX\n")}, none);
        // Data bytes are read as hexadecimal, unlike the decimal bytes of a storage write, and
        // command 39 comes only once the bracket is closed. Reads and writes both show as r3.
        row("apicmd write, third generation, then command 39", 987, 2, "apicmd 88 = 0a 0b",
            {"c49", "r3", "c50", "c39"}, {sm("apicmd 88 = 0a 0b", "successful response\n")},
            [](SimRadio &r) { return r.apiWritten(88) == hx("0a0b"); });
        row("apicmd read, hexadecimal output", 987, 2, "apicmd 87", {"c49", "r3", "c50"},
            {"Send Message - \"apicmd 87\": successful response = 0d\n"}, none);
        row("apicmd without a number", 987, 2, "apicmd x", {}, {sm("apicmd x", "Unrecognized request!\n")}, none);
        row("fpgareset, third generation: nothing sent", 987, 2, "fpgareset", {},
            {sm("fpgareset", "failed to respond!\n")}, none);
        // The echo says apicmd with one id per line, although maccmd and a list were typed; the
        // write in the next row echoes the text as typed.
        row("maccmd, second generation: failure, nothing sent", 911, 1, "maccmd 87,88", {},
            {"Send Message - \"apicmd 87\": failed to respond!\n", "Send Message - \"apicmd 88\": failed to respond!\n"},
            none);
        row("maccmd write, second generation: failure", 911, 1, "maccmd 88=1", {},
            {sm("maccmd 88=1", "failed to apply!\n")}, none);
        // This word is matched with its case, unlike "Storage" in the first row.
        row("Osdname is not osdname", 911, 1, "Osdname", {}, {sm("Osdname", "Unrecognized request!\n")}, none);
        row("osdname on a receiver: nothing sent", 987, 2, "osdname", {}, {sm("osdname", "failed to respond!\n")},
            none);
        row("osdname read, second generation", 911, 1, "osdname", {"c49", "r29", "c50"},
            {sm("osdname", "successful response = STAGE\n")}, none);
        // The 30-byte block has to end in a zero, which leaves 29 bytes for the name: A to J
        // twice, then A to I.
        row("a name of 40 characters keeps 29 bytes and a zero", 911, 1,
            "osdname =ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ", {"c49", "r28", "c50"},
            {sm("osdname =ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ", "successful response\n")},
            [](SimRadio &r) {
                return r.profile().nameBlock == QByteArray("ABCDEFGHIJABCDEFGHIJABCDEFGHI").append('\0');
            });
        // 28 ASCII bytes and a two-byte character: the character does not fit whole in 29 bytes and is left out.
        row("a name is cut at a whole character", 911, 1, "osdname =ABCDEFGHIJABCDEFGHIJABCDEFGHé",
            {"c49", "r28", "c50"}, {sm("osdname =ABCDEFGHIJABCDEFGHIJABCDEFGHé", "successful response\n")},
            [](SimRadio &r) { return r.profile().nameBlock == QByteArray("ABCDEFGHIJABCDEFGHIJABCDEFGH").leftJustified(30, '\0'); });
        // Guards against the typed text being used as a format string anywhere on its way to the
        // console.
        row("format characters stay text", 911, 1, "%s %n %1", {}, {sm("%s %n %1", "Unrecognized request!\n")}, none);
        row("empty text", 911, 1, "", {}, {sm("", "Unrecognized request!\n")}, none);
    }
    void controllerMode()
    {
        QFETCH(quint32, model);
        QFETCH(int, side);
        QFETCH(QString, text);
        QFETCH(QStringList, events);
        QFETCH(QStringList, lines);
        QFETCH(RadioCheck, check);
        plugInSettled(model, quint8(side));
        // The text runs first; the events and the radio's contents checked below are what it left
        // behind.
        QCOMPARE(run(text, false), lines);
        QCOMPARE(m_unit->events(), events);
        QVERIFY(check(*m_radio));
        // Applies to refused and failing texts too: a row may expect a failure line, but never a
        // protocol error.
        QCOMPARE(m_radio->protocolErrors(), QStringList());
    }

    // A fourth-generation unit: API words reach the radio behind the tunnel (this controller wants no bracket of
    // 49 and 50), except id 0 (commands 27 and 26) and the ids 1300 and 1301 (command 115), which the controller
    // takes; fpgareset is command 39. Controller frames as "c<command>:<payload>", radio commands as "<id>:<data>".
    void fourthGeneration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("controller");
        QTest::addColumn<QStringList>("radio");
        QTest::addColumn<QStringList>("lines");
        const QStringList bracket; // none on this controller
        // The first word is the id and the rest is joined into the data, 0a and ff giving 0aff.
        // The console line names the id only.
        QTest::newRow("apicmd read with data, hexadecimal")
            << "apicmd 87,0a, ff" << bracket << QStringList{"87:0aff"}
            << QStringList{"Send Message - \"apicmd 87\": successful response = 0d\n"};
        // Words 1 to 3 are joined as they are: "870aff" is no decimal id.
        QTest::newRow("apicmd words run together") << "apicmd 87 0a ff" << QStringList() << QStringList()
                                                   << QStringList{sm("apicmd 87 0a ff", "Unrecognized request!\n")};
        // A refused read is sent three times in all before the failure is reported, hence the same
        // command three times.
        QTest::newRow("apicmd read the radio refuses")
            << "apicmd 999" << bracket << QStringList{"999:", "999:", "999:"}
            << QStringList{"Send Message - \"apicmd 999\": failed to respond!\n"};
        QTest::newRow("apicmd 0 read: command 27") << "apicmd 0" << QStringList{"c27:"} << QStringList()
                                                  << QStringList{"Send Message - \"apicmd 0\": successful response\n"};
        QTest::newRow("apicmd write with data") << "apicmd 1007 = 05" << bracket << QStringList{"1007:05"}
                                                << QStringList{sm("apicmd 1007 = 05", "successful response\n")};
        // Nothing after "=" still counts as a write, with empty data, whereas a storage write
        // without bytes is unrecognised.
        QTest::newRow("apicmd write without data") << "apicmd 255=" << bracket << QStringList{"255:"}
                                                   << QStringList{sm("apicmd 255=", "successful response\n")};
        // The controller command stands for the id, so its payload is the data alone: 0102.
        QTest::newRow("apicmd 0 write: command 26")
            << "apicmd 0=01,02" << QStringList{"c26:0102"} << QStringList()
            << QStringList{sm("apicmd 0=01,02", "successful response\n")};
        QTest::newRow("apicmd 1300 write: command 115")
            << "apicmd 1300 = aa bb" << QStringList{"c115:aabb"} << QStringList()
            << QStringList{sm("apicmd 1300 = aa bb", "successful response\n")};
        // A single digit makes a whole byte, 7 becoming 07.
        QTest::newRow("apicmd 1301 write: command 115") << "apicmd 1301=7" << QStringList{"c115:07"} << QStringList()
                                                        << QStringList{sm("apicmd 1301=7", "successful response\n")};
        QTest::newRow("fpgareset: command 39, no line feed")
            << "fpgareset" << QStringList{"c39:"} << QStringList()
            << QStringList{"Send Message - \"fpgareset\": successful response"};
    }
    void fourthGeneration()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, controller);
        QFETCH(QStringList, radio);
        QFETCH(QStringList, lines);
        SimProfile profile = controllerOf(2301);
        profile.controllerVersion = FwVersion3{2, 40, 0}; // takes the radio's bytes in tunnel frames
        m_unit = std::make_shared<SimController>(profile);
        // Has to be set before the unit is attached and the first turn runs, since the tunnel is
        // already used while connecting.
        gCommsThread = m_worker.get(); // as the window makes it: the stack asks it how the controller takes bytes
        SimLyraxTunnel &tunnel = SimLyraxTunnel::attachTo(*m_unit, m_env->clock());
        // This is the 0d that the "apicmd 87" row expects to read back.
        tunnel.withPeer([](SimLyraxPeer &r) { r.region = 0x0D; });
        // Empty replies let these commands succeed without data, which is why the "apicmd 0" line
        // ends without a value.
        for (quint8 command : {quint8(26), quint8(27), quint8(115)})
            m_unit->setReply(command, QByteArray());
        m_env->bus().attach(m_unit);
        for (int i = 0; i < 3; ++i)
            m_worker->runTurn();
        QVERIFY(m_worker->isDeviceOpen());
        // A version that is not zero shows that the radio has been read through the tunnel before
        // any text is run.
        QVERIFY(m_worker->getRadioVersions()[0] != 0);
        // Both sides are emptied, the controller's frames here and the radio's commands in the
        // next line, so that connecting traffic does not count.
        m_unit->clearReceived();
        tunnel.withPeer([](SimLyraxPeer &r) { r.commands.clear(); });

        QCOMPARE(run(text, false), lines);

        QStringList frames;
        // Tunnel frames are left out because the radio's side is compared separately below.
        // Commands 49 and 50 would pass this filter, so an empty expected list also proves that no
        // bracket was sent.
        for (const SimFrame &f : m_unit->receivedFrames()) {
            if (f.command != SimLyraxTunnel::kTypeRadioData && f.command != SimLyraxTunnel::kTypeFast
                && f.command != SimLyraxTunnel::kTypeSlow)
                frames << QStringLiteral("c%1:%2").arg(f.command).arg(QString::fromLatin1(f.payload.toHex()));
        }
        QCOMPARE(frames, controller);
        QStringList taken;
        // Writes each command as id, colon and hex data: id 87 with the bytes 0a ff gives
        // "87:0aff", and a command without data ends at the colon, as in "999:".
        tunnel.withPeer([&](SimLyraxPeer &r) {
            for (const SimLyraxPeer::Command &c : r.commands)
                taken << QStringLiteral("%1:%2").arg(c.id).arg(QString::fromLatin1(
                             QByteArray(reinterpret_cast<const char *>(c.data.data()), int(c.data.size())).toHex()));
        });
        QCOMPARE(taken, radio);
        gCommsThread = nullptr;
    }

    // A radio module by itself: its own words, unbracketed; controller-only words are unrecognised.
    void directMode()
    {
        auto module = std::make_shared<SimRadioModule>(radioOf(1, false));
        m_env->bus().attach(module);
        for (int i = 0; i < 5; ++i)
            m_worker->runTurn();
        QCOMPARE(m_worker->getUsbCommsMode(), 2);
        // Drops the operations of the connecting turns, so that the list at the end holds only
        // those of the texts below.
        module->radio().clearRequests();
        const QStringList storage2 = run(QStringLiteral("storage 2"), true);
        QCOMPARE(storage2,
                 QStringList{"Send Message - \"storage 2\": successful response = 1,2,3\n"});
        QCOMPARE(run(QStringLiteral("corvelside"), true), QStringList{sm("corvelside", "successful response = TX\n")});
        QCOMPARE(run(QStringLiteral("osdname"), true), QStringList{sm("osdname", "successful response = STAGE\n")});
        QCOMPARE(run(QStringLiteral("apicmd 87"), true), QStringList{sm("apicmd 87", "Unrecognized request!\n")});
        QCOMPARE(run(QStringLiteral("traceon"), true), QStringList{sm("traceon", "Unrecognized request!\n")});
        // Five texts but three operations: apicmd and traceon were refused without reaching the
        // radio. The extra parentheses keep the macro from splitting its arguments at the commas
        // inside the braces.
        QCOMPARE(module->radio().ops(), (QVector<quint8>{210, 122, 29}));
        QCOMPARE(module->radio().protocolErrors(), QStringList());
    }

    // The whole cell range is 65,536 reads: a stop ends the walk before the next cell, and the finished line follows.
    void stopEndsTheRange()
    {
        plugInSettled(911, 1);
        int reads = 0;
        // Runs for each request the radio gets. Raising the flag during the third read makes the
        // stop arrive in the middle of the walk, under the worker's mutex as from another thread.
        m_radio->setRequestObserver([&](const SimRadioRequest &) {
            if (++reads == 3) {
                QMutexLocker lock(&m_worker->mutex);
                m_worker->stopRequested = true;
            }
        });
        const QStringList lines = run(QStringLiteral("storagereadrange r=0,70000"), false);
        // The read under way when the flag went up is finished, and a fourth is not begun.
        QCOMPARE(reads, 3);
        // Only the first and last lines are pinned; first() and last() need a list that is not
        // empty, and two entries make them different lines.
        QVERIFY(lines.size() >= 2);
        // The echo keeps the typed bound of 70000, although the cells end at 65535.
        QCOMPARE(lines.first(), QStringLiteral("Send Message - \"storagereadrange r=0,70000\": starting...\n\n"));
        QCOMPARE(lines.last(), QStringLiteral("\nSend Message - \"storagereadrange r=0,70000\": finished!\n"));
    }
};

QTEST_GUILESS_MAIN(TestSendMessage)
#include "tst_sendmessage.moc"
