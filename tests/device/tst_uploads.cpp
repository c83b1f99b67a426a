// The controller, video processor and USB bridge uploads against the simulated controller's receivers: the erased
// tail rule, the controller image check word, chunk sizes per model and firmware, the progress reports and the erase
// estimate around the start command, every failure of the exchange, and the cancel from the GUI thread.
#include "SimController.h"
#include "SimEnvironment.h"
#include "WorkerProbe.h"
#include "WrgbCommands.h"

#include <QSemaphore>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

// Registered as a metatype below so that it can be a column of the data-driven tests.
// useFirmware() applies it to the unit and to the worker alike.
struct Firmware
{
    quint32 modelId;
    quint8 type;
    quint8 subtype;
    FwVersion3 version;
};

const Firmware kFourthGen{2302, 1, 0, {2, 40, 0}};    // 64-byte transfers, streamed replies
const Firmware kPerPacket{1936, 1, 2, {2, 30, 0}};    // 64-byte transfers, one reply per read
const Firmware kLargeChunks{2302, 3, 0, {2, 34, 1}};  // 512-byte transfers (padded to 8 bytes)
const Firmware kModel914{914, 1, 2, {2, 30, 0}};
const Firmware kModel915{915, 1, 2, {2, 30, 0}};

// The three commands of one upload and the bit that stands for the component. The same fileId
// appears in the progress reports and in the worker's PendingUpgradeMask.
struct Commands
{
    quint8 start;
    quint8 data;
    quint8 end;
    int fileId;
};

Commands commandsOf(SimComponent component)
{
    switch (component) {
    case SimComponent::Controller:
        return {WrgbCommand::ControllerUploadStart, WrgbCommand::ControllerUploadData, WrgbCommand::ControllerUploadEnd,
                FileId::Controller};
    case SimComponent::VideoProcessor:
        return {WrgbCommand::VideoProcessorUploadStart, WrgbCommand::VideoProcessorUploadData,
                WrgbCommand::VideoProcessorUploadEnd, FileId::VideoProcessor};
    // Leaves the switch so that the return below serves the USB bridge and also gives the function
    // a value on every path.
    case SimComponent::UsbBridge:
        break;
    }
    return {WrgbCommand::UsbBridgeUploadStart, WrgbCommand::UsbBridgeUploadData, WrgbCommand::UsbBridgeUploadEnd,
            FileId::UsbBridge};
}

// Image bytes that are never 0xFF, so that only an explicit tail is erased.
QByteArray image(int length, int erasedTail = 0, int seed = 0)
{
    // The formula yields 0 to 254: index 8 gives 248, and index 9 gives 279 % 255 = 24. The tail
    // overwrites the last bytes and does not lengthen the image, so image(1000, 512) has 488 data
    // bytes followed by 512 bytes of 0xFF.
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char((i * 31 + seed) % 0xFF);
    if (erasedTail > 0)
        bytes.replace(length - erasedTail, erasedTail, QByteArray(erasedTail, char(0xFF)));
    return bytes;
}

QByteArray erased(int length)
{
    return QByteArray(length, char(0xFF));
}

// Takes the array by value, so the caller's bytes stay as they were. The index must lie inside the
// array.
QByteArray withByte(QByteArray bytes, int at, char value)
{
    bytes[at] = value;
    return bytes;
}

// The byte order in which the video processor and USB bridge start commands carry the image
// length; 3072 becomes 00 00 0C 00.
QByteArray bigEndian32(quint32 v)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char(v >> 24);
    bytes[1] = char(v >> 16);
    bytes[2] = char(v >> 8);
    bytes[3] = char(v);
    return bytes;
}

// The pointer is valid only as long as the array lives and is not changed, so callers must keep
// the image until the upload has returned.
const quint8 *data(const QByteArray &bytes)
{
    return reinterpret_cast<const quint8 *>(bytes.constData());
}

// What the worker reports during an upload, in order, with the virtual time of each report.
struct Report
{
    // The timer kinds leave value and total at 0. They carry only the component and the time,
    // which is what the erase checks need.
    enum Kind { Progress, TimerStart, TimerStop } kind;
    qint64 value = 0;
    qint64 total = 0;
    int fileId = 0;
    qint64 atMs = 0;
};

} // namespace

Q_DECLARE_METATYPE(Firmware)
Q_DECLARE_METATYPE(SimComponent)
Q_DECLARE_METATYPE(SimFault)

class TestUploads : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    VirtualClock *m_clock = nullptr;
    SimBus *m_bus = nullptr;
    std::shared_ptr<SimController> m_unit;
    std::unique_ptr<WorkerProbe> m_worker;
    // Filled by the direct connections made in init(), on whichever thread runs the upload. A test
    // may read it only after the upload has returned or its thread has been joined.
    QVector<Report> m_reports;
    // Context object of the signal connections: destroying it cuts them all. Some tests connect
    // lambdas that refer to their own local variables, so it has to go before anything in
    // cleanup() could make the worker emit again.
    std::unique_ptr<QObject> m_receiver;

    void useFirmware(const Firmware &fw)
    {
        SimProfile profile = m_unit->profileSnapshot();
        profile.modelId = fw.modelId;
        // Gives each model a serial number of its own, for example 230200001 for model 2302. The
        // same number goes into the worker's identity, so both sides keep describing one unit.
        profile.serialNumber = fw.modelId * 100000 + 1;
        profile.controllerType = fw.type;
        profile.controllerSubtype = fw.subtype;
        profile.controllerVersion = fw.version;
        m_unit->setProfile(profile);
        m_worker->identity = VornModelInfo{fw.modelId, profile.serialNumber, 1, fw.type, fw.subtype};
        m_worker->controllerVersion = fw.version;
    }

    // Runs the whole upload on the calling thread and returns the worker's result. The final -1000
    // is a value that no test expects, so a component without a case cannot pass unnoticed.
    int upload(SimComponent component, const QByteArray &bytes)
    {
        switch (component) {
        case SimComponent::Controller: return m_worker->upgradeController(data(bytes), bytes.size());
        case SimComponent::VideoProcessor: return m_worker->upgradeFpga(data(bytes), bytes.size());
        case SimComponent::UsbBridge: return m_worker->upgradeFx3(data(bytes), bytes.size());
        }
        return -1000;
    }

    // Returns the matching frames in the order in which the unit received them. It depends on the
    // unit's transcript, which progress() switches off.
    QVector<SimFrame> framesOf(quint8 command) const
    {
        QVector<SimFrame> result;
        for (const SimFrame &f : m_unit->receivedFrames()) {
            if (f.command == command)
                result.append(f);
        }
        return result;
    }

    // Drops the timer reports, so that first() and last() refer to the progress bar alone.
    QVector<Report> progressReports() const
    {
        QVector<Report> result;
        for (const Report &r : m_reports) {
            if (r.kind == Report::Progress)
                result.append(r);
        }
        return result;
    }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_clock = &m_env->clock();
        m_bus = &m_env->bus();
        m_unit = std::make_shared<SimController>();
        m_bus->attach(m_unit);
        m_worker = std::make_unique<WorkerProbe>();
        QCOMPARE(linkToOnlyUnit(*m_bus, *m_worker), int(LIBUSB_SUCCESS));
        // The default for tests that choose no firmware of their own, such as eraseTime() and
        // refusedImages().
        useFirmware(kFourthGen);
        // The loop runs an upload while its bit is pending; a cleared mask means cancelled.
        m_worker->PendingUpgradeMask = FileId::Controller | FileId::VideoProcessor | FileId::UsbBridge;

        m_reports.clear();
        m_receiver = std::make_unique<QObject>();
        // A direct connection runs the lambda inside the emit. The clock is therefore read at the
        // moment of the report, no event loop is needed, and in cancelBetweenChunks() the code
        // runs on the upload's thread.
        connect(m_worker.get(), &VornCommsThread::upgradeProgess, m_receiver.get(),
                [this](qlonglong value, qlonglong total, int fileId) {
                    m_reports.append({Report::Progress, value, total, fileId, m_clock->monotonicMs()});
                },
                Qt::DirectConnection);
        connect(m_worker.get(), &VornCommsThread::upgradeProgressByTimer, m_receiver.get(),
                [this](bool start, int fileId) {
                    m_reports.append({start ? Report::TimerStart : Report::TimerStop, 0, 0, fileId,
                                      m_clock->monotonicMs()});
                },
                Qt::DirectConnection);
    }

    void cleanup()
    {
        // Torn down before anything is checked, so that one failed case leaves nothing behind for the next.
        const QStringList protocolErrors = m_unit->protocolErrors();
        // Disconnects the lambdas first, so that nothing emitted during the unlinking reaches
        // variables of a test function that has already returned.
        m_receiver.reset();
        const int leakedHandles = unlink(*m_bus, *m_worker);
        m_worker.reset();
        m_unit.reset();
        m_env.reset();
        QVERIFY2(protocolErrors.isEmpty(), qPrintable(protocolErrors.join(QLatin1Char('\n'))));
        QCOMPARE(leakedHandles, 0);
    }

    void trimErasedTail_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("trimmed");
        const QByteArray head232 = image(232);
        // 1000 bytes: the blocks looked at are 744..999, 488..743 and 232..487.
        QTest::newRow("1000: last block erased") << image(744) + erased(256) << 1000 << 744;
        QTest::newRow("1000: three blocks erased") << head232 + erased(768) << 1000 << 232;
        QTest::newRow("1000: erased from the start, head kept unexamined") << erased(1000) << 1000 << 232;
        // Byte 743 is the last one of the middle block. The last block is cut, the middle one
        // stays whole, and the result is 744. In the next row the byte lies one further on, in the
        // last block, so nothing is cut.
        QTest::newRow("1000: a byte at 743 ends the trim below it") << withByte(erased(1000), 743, 0) << 1000 << 744;
        QTest::newRow("1000: a byte at 744 keeps everything") << withByte(erased(1000), 744, 0) << 1000 << 1000;
        QTest::newRow("1000: 0xFE in the last block") << withByte(erased(1000), 999, char(0xFE)) << 1000 << 1000;
        // Both blocks are erased and cutting them would leave 0 bytes; in that case the original
        // length is kept. Compare the 1000-byte row, where the 232-byte head remains and the cut
        // is made.
        QTest::newRow("512: all erased keeps its length") << erased(512) << 512 << 512;
        QTest::newRow("512: byte 300 in the last block") << withByte(erased(512), 300, 0) << 512 << 512;
        // The lower block holds a byte that is not erased, so only 256..511 is cut off.
        QTest::newRow("512: byte 100 only") << withByte(erased(512), 100, 0) << 512 << 256;
        QTest::newRow("256: all erased") << erased(256) << 256 << 256;
        // Shorter than one block, so there is nothing to examine and the length comes back
        // unchanged.
        QTest::newRow("255: no whole block") << erased(255) << 255 << 255;
        QTest::newRow("nothing erased") << image(600) << 600 << 600;
        // Only the given length counts: bytes beyond it are not the image's.
        QTest::newRow("length shorter than the buffer") << image(256) + erased(256) + image(100) << 512 << 256;
        // Zero and negative lengths are returned as they came, without a look at the bytes.
        QTest::newRow("length 0") << image(10) << 0 << 0;
        QTest::newRow("negative length") << image(10) << -5 << -5;
    }

    void trimErasedTail()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, length);
        QFETCH(int, trimmed);
        QCOMPARE(VornCommsThread::trimTrailingErasedBlocks(data(bytes), length), trimmed);
    }

    void controllerCheckWord_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("length");
        // The unit checks the image continued with erased bytes to 64 KiB, except where it has no video processor.
        QTest::newRow("fourth generation, short image") << 2302u << 1000;
        // 65535, 65536 and 70001 surround the limit: one erased byte is added to the check, then
        // none, then none again because the image is already longer.
        QTest::newRow("one byte short of 64 KiB") << 2302u << 65535;
        QTest::newRow("exactly 64 KiB: nothing to continue") << 2302u << 65536;
        QTest::newRow("beyond 64 KiB") << 2302u << 70001;
        QTest::newRow("model 939: never continued") << 939u << 1000;
        QTest::newRow("model 1906: never continued") << 1906u << 40000;
        QTest::newRow("model 1806: continued") << 1806u << 1000;
        // -1 is not a length but selects the image with an erased tail in the test body.
        QTest::newRow("image ending in erased bytes") << 2302u << -1; // the tail is sent and checked as it is
    }

    void controllerCheckWord()
    {
        QFETCH(quint32, model);
        QFETCH(int, length);
        useFirmware(Firmware{model, 1, 0, {2, 40, 0}});
        const QByteArray bytes = length < 0 ? image(1000, 512) : image(length);
        QCOMPARE(upload(SimComponent::Controller, bytes), 0);
        QVERIFY(m_unit->controllerCrcMatched());
        // The flashed bytes must equal the image alone: the continuation enters the check word but
        // is never sent.
        QCOMPARE(m_unit->flashedImage(SimComponent::Controller), bytes);
    }

    void controllerCheckWordValue()
    {
        // Without the continuation the word is plain CRC-16/ARC, whose check value for "123456789" is 0xBB3D.
        useFirmware(Firmware{939, 1, 0, {2, 40, 0}});
        // Nine bytes fit into a single chunk, and the published check value makes the expected
        // word independent of the simulator's own calculation.
        QCOMPARE(upload(SimComponent::Controller, QByteArray("123456789")), 0);
        QCOMPARE(m_unit->announcedCrc(), quint16(0xBB3D));
        // The payload of the controller's start command is just the check word, high byte first.
        // It carries no image length, unlike the other two start commands.
        QCOMPARE(framesOf(WrgbCommand::ControllerUploadStart).first().payload, QByteArray::fromHex("bb3d"));
    }

    void chunking_data()
    {
        QTest::addColumn<SimComponent>("component");
        QTest::addColumn<Firmware>("fw");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("sent");  // bytes that go out
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("transfersPerChunk"); // OUT transfers that carry one full data frame
        const auto C = SimComponent::Controller;
        const auto V = SimComponent::VideoProcessor;
        const auto U = SimComponent::UsbBridge;
        // 57 + 7 framing bytes fill one 64-byte transfer. The 1000 bytes make 17 full chunks (969
        // bytes) and a last one of 31.
        QTest::newRow("controller: 57") << C << kFourthGen << image(1000) << 1000 << 57 << 1;
        // 121 + 7 = 128 bytes, which is exactly two 64-byte transfers for each data frame.
        QTest::newRow("controller, model 914: 121") << C << kModel914 << image(1000) << 1000 << 121 << 2;
        QTest::newRow("controller, model 915: 121") << C << kModel915 << image(1210) << 1210 << 121 << 2;
        QTest::newRow("controller: erased tail sent too") << C << kFourthGen << image(1024, 512) << 1024 << 57 << 1;
        // 505 + 7 = 512 fills one large transfer. The 5000 bytes make nine full chunks (4545
        // bytes) and a last one of 455.
        QTest::newRow("fpga, large transfers: 505") << V << kLargeChunks << image(5000) << 5000 << 505 << 1;
        // 1010 is exactly twice 505, so the second chunk is a full one and no empty data frame may
        // follow it.
        QTest::newRow("fpga, whole chunks only") << V << kLargeChunks << image(1010) << 1010 << 505 << 1;
        QTest::newRow("fpga, erased tail left out") << V << kLargeChunks << image(4096, 1024) << 3072 << 505 << 1;
        QTest::newRow("fpga, small transfers: 57") << V << kFourthGen << image(1000) << 1000 << 57 << 1;
        QTest::newRow("fpga, per-packet replies") << V << kPerPacket << image(700) << 700 << 57 << 1;
        QTest::newRow("fx3: 57 on large transfers too") << U << kLargeChunks << image(1000) << 1000 << 57 << 1;
        // The 768 erased bytes are three whole blocks, which leaves 1280 bytes: 22 full chunks and
        // a last one of 26.
        QTest::newRow("fx3, erased tail left out") << U << kFourthGen << image(2048, 768) << 1280 << 57 << 1;
    }

    void chunking()
    {
        QFETCH(SimComponent, component);
        QFETCH(Firmware, fw);
        QFETCH(QByteArray, bytes);
        QFETCH(int, sent);
        QFETCH(int, chunk);
        QFETCH(int, transfersPerChunk);
        useFirmware(fw);
        const Commands c = commandsOf(component);

        QCOMPARE(upload(component, bytes), 0);

        const QVector<SimFrame> frames = m_unit->receivedFrames();
        // Rounds up: for 1000 bytes in chunks of 57 this is 1056 / 57 = 18. The start and end
        // commands add the 2 in the next line.
        const int chunks = (sent + chunk - 1) / chunk;
        QCOMPARE(frames.size(), chunks + 2);
        QCOMPARE(frames.first().command, c.start);
        QCOMPARE(frames.last().command, c.end);
        QCOMPARE(frames.last().payload, QByteArray());
        // The controller's start command carries its check word instead. For the other two the
        // announced length is the trimmed one, so the unit expects exactly the bytes that follow.
        if (component != SimComponent::Controller)
            QCOMPARE(frames.first().payload, bigEndian32(quint32(sent)));
        QByteArray received;
        for (int k = 0; k < chunks; ++k) {
            const SimFrame &f = frames.at(k + 1);
            QCOMPARE(f.command, c.data);
            QCOMPARE(f.payload.size(), k + 1 < chunks ? chunk : sent - (chunks - 1) * chunk);
            // The last chunk is left out because a short one may need fewer transfers than a full
            // one.
            if (k + 1 < chunks)
                QCOMPARE(f.chunkSizes.size(), transfersPerChunk);
            received += f.payload;
        }
        // Compares the joined payloads first, which shows gaps and wrong order on the wire, and
        // then what the unit stored.
        QCOMPARE(received, bytes.left(sent));
        QCOMPARE(m_unit->flashedImage(component), bytes.left(sent));
    }

    void progress_data()
    {
        QTest::addColumn<SimComponent>("component");
        QTest::addColumn<Firmware>("fw");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("erasedTail");
        QTest::addColumn<quint32>("windowTicks"); // how far the window's estimate got during the erase
        QTest::addColumn<int>("eraseMs");
        const auto C = SimComponent::Controller;
        const auto V = SimComponent::VideoProcessor;
        const auto U = SimComponent::UsbBridge;
        QTest::newRow("controller, 1 MB") << C << kFourthGen << 1000000 << 0 << 0u << 0;
        QTest::newRow("controller, 100 bytes") << C << kFourthGen << 100 << 0 << 0u << 0;
        QTest::newRow("controller, model 914") << C << kModel914 << 300000 << 0 << 0u << 0;
        // The 16384 erased bytes are 64 blocks, so 1983616 bytes are sent. The estimate's step is
        // 1983616 / 375 = 5289, and 100 ticks put the bar at 528900 when the erase ends.
        QTest::newRow("fpga, 2 MB in 505-byte chunks") << V << kLargeChunks << 2000000 << 16384 << 100u << 40000;
        QTest::newRow("fpga, 300 kB in 57-byte chunks") << V << kFourthGen << 300000 << 0 << 0u << 0;
        // The step is 200000 / 375 = 533, so 100000 ticks would be far beyond the image. The data
        // phase has to start from the image length and not from that product.
        QTest::newRow("fpga, estimate ran past the image") << V << kLargeChunks << 200000 << 0 << 100000u << 1000;
        QTest::newRow("fpga, 1000 bytes") << V << kLargeChunks << 1000 << 0 << 3u << 0;
        QTest::newRow("fx3, 1 MB") << U << kFourthGen << 1000000 << 4096 << 30u << 20000;
        // The estimate counts the untrimmed image, the data phase only what is sent.
        QTest::newRow("fx3, estimate beyond the trimmed image") << U << kFourthGen << 1000000 << 900096 << 59u
                                                                << 5000;
        QTest::newRow("fx3, 300 bytes") << U << kFourthGen << 300 << 0 << 0u << 0;
    }

    void progress()
    {
        QFETCH(SimComponent, component);
        QFETCH(Firmware, fw);
        QFETCH(int, length);
        QFETCH(int, erasedTail);
        QFETCH(quint32, windowTicks);
        QFETCH(int, eraseMs);
        useFirmware(fw);
        // These uploads run to tens of thousands of frames. The test works with the unit's command
        // counters and the flashed image and does not need the frames themselves.
        m_unit->setTranscriptEnabled(false);
        m_unit->setEraseTimeMs(component, eraseMs);
        const Commands c = commandsOf(component);
        const QByteArray bytes = image(length, erasedTail);
        const bool controller = component == SimComponent::Controller;
        const bool fpga = component == SimComponent::VideoProcessor;
        const qint64 sent = controller ? length : VornCommsThread::trimTrailingErasedBlocks(data(bytes), length);

        // The window's timer, as it sees the estimate: the members are set before the report, under the lock, and the
        // worker does not hold the lock while it reports.
        bool lockFree = true;
        // The starting values are ones the worker must not leave behind: ticks begin at 1 so that
        // the 0 seen later proves a reset, and the counters begin at -1 so that a report that
        // never came is noticed.
        qint64 estimateTotal = -1;
        quint32 estimateStep = 0;
        quint32 estimateTicks = 1;
        int startsSeenAtStart = -1;
        int startsSeenAtStop = -1;
        int dataSeenAtStop = -1;
        connect(m_worker.get(), &VornCommsThread::upgradeProgressByTimer, m_receiver.get(),
                [&](bool start, int) {
                    // The lambda runs on the thread that emits. If the worker held the mutex at
                    // that point, a blocking lock could hang the test; a failed tryLock() is noted
                    // instead and checked after the upload.
                    if (!m_worker->mutex.tryLock()) {
                        lockFree = false;
                        return;
                    }
                    if (start) {
                        estimateTotal = m_worker->timerProgressTotal;
                        estimateStep = m_worker->timerProgressStep;
                        estimateTicks = m_worker->timerProgressTicks;
                        startsSeenAtStart = m_unit->commandCount(c.start);
                        // Plays the window's part: it leaves the number of ticks the estimate is
                        // supposed to have reached, and the worker picks the value up when the
                        // erase is over.
                        m_worker->timerProgressTicks = windowTicks;
                    } else {
                        // Counted at the moment the estimate stops: the start command has been
                        // received by then, but no data yet.
                        startsSeenAtStop = m_unit->commandCount(c.start);
                        dataSeenAtStop = m_unit->commandCount(c.data);
                    }
                    m_worker->mutex.unlock();
                },
                Qt::DirectConnection);

        QCOMPARE(upload(component, bytes), 0);
        QCOMPARE(m_unit->flashedImage(component), bytes.left(int(sent)));
        QVERIFY(lockFree);

        const QVector<Report> progress = progressReports();
        const Report &first = progress.first();
        const Report &last = progress.last();
        QCOMPARE(first.value, qint64(0));
        // The USB bridge announces the untrimmed length first, the video processor what it sends.
        QCOMPARE(first.total, controller ? 0 : fpga ? sent : qint64(length));
        QCOMPARE(last.value, sent);
        QCOMPARE(last.total, sent);

        qint64 base = 0;
        if (controller) {
            QCOMPARE(m_reports.size(), progress.size()); // no erase estimate
        } else {
            // progress(0), estimate start, estimate stop, then the data phase.
            QCOMPARE(m_reports.at(1).kind, Report::TimerStart);
            QCOMPARE(m_reports.at(2).kind, Report::TimerStop);
            QCOMPARE(m_reports.at(1).fileId, c.fileId);
            QCOMPARE(m_reports.at(2).fileId, c.fileId);
            // The virtual clock advances by just the erase time between the two reports, so the
            // estimate covers the start command's wait and nothing else.
            QCOMPARE(m_reports.at(2).atMs - m_reports.at(1).atMs, qint64(eraseMs));
            QCOMPARE(startsSeenAtStart, 0);
            QCOMPARE(startsSeenAtStop, 1);
            QCOMPARE(dataSeenAtStop, 0);
            const qint64 estimated = fpga ? sent : length;
            QCOMPARE(estimateTotal, estimated);
            // The estimate divides the length into 375 ticks for the video processor and 60 for
            // the USB bridge, rounded down: 300 bytes give a step of 5.
            QCOMPARE(estimateStep, quint32(estimated / (fpga ? 375 : 60)));
            QCOMPARE(estimateTicks, 0u);
            // Where the bar stood when the estimate stopped, limited to the bytes that are really
            // sent. For 1000 bytes to the video processor and 3 ticks this is 3 * 2 = 6.
            base = std::min<qint64>(qint64(windowTicks) * estimateStep, sent);
        }

        const QVector<Report> phase = progress.mid(1, progress.size() - 2); // between the first and the last
        // Starting from the estimate's position makes the loop fail if the first data report moves
        // the bar backwards.
        qint64 previous = base;
        for (const Report &r : phase) {
            QCOMPARE(r.fileId, c.fileId);
            QCOMPARE(r.total, sent);
            QVERIFY2(r.value >= previous, qPrintable(QStringLiteral("%1 after %2").arg(r.value).arg(previous)));
            QVERIFY(r.value <= sent);
            previous = r.value;
        }
        // The bar moves in steps of about 1/200 (1/1000 for the video processor), never more often than chunks go.
        const int steps = fpga ? 1000 : 200;
        const int chunk = controller ? (fw.modelId == 914 ? 121 : 57) : fpga ? (fw.type == 3 ? 505 : 57) : 57;
        // With small images the chunks and not the steps limit the number of reports: 100 bytes to
        // the controller are two chunks, so at most two reports may come in between.
        const int chunks = int((sent + chunk - 1) / chunk);
        // A step is a fraction of the length announced first: the untrimmed one for the USB bridge.
        const qint64 step = (fpga ? sent : qint64(length)) / steps;
        QVERIFY2(phase.size() <= std::min(steps, chunks), qPrintable(QString::number(phase.size())));
        // With steps much longer than a chunk, nearly every step must show up. For 1000000 bytes
        // to the controller the step is 5000, so at least 180 reports are needed and at most 200
        // allowed. With shorter steps one chunk can cross several of them, and no lower limit
        // applies.
        if (step >= 2 * chunk)
            QVERIFY2(phase.size() >= sent / step * 9 / 10, qPrintable(QString::number(phase.size())));
        if (!phase.isEmpty()) {
            // The data phase goes on from where the estimate left the bar, within one step and a chunk.
            QVERIFY(phase.first().value >= base);
            // The tolerance is one step plus one chunk, because the report comes after a whole
            // chunk and may therefore lie past the step that caused it.
            QVERIFY2(phase.first().value <= base + step + chunk, qPrintable(QString::number(phase.first().value)));
        }
    }

    void failures_data()
    {
        QTest::addColumn<SimComponent>("component");
        QTest::addColumn<int>("command");
        // Counts from 1 within the given command, so 3 with a data command hits the third chunk.
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<int>("result");
        // Includes the chunk that fails, since the unit has received it before it misbehaves: a
        // fault at the third chunk gives 3.
        QTest::addColumn<int>("dataSent"); // -1: all of them
        QTest::addColumn<bool>("endSent");
        const int timeout = LIBUSB_ERROR_TIMEOUT;
        const int gone = LIBUSB_ERROR_NO_DEVICE;
        const auto C = SimComponent::Controller;
        const auto V = SimComponent::VideoProcessor;
        const auto U = SimComponent::UsbBridge;
        using namespace WrgbCommand;

        const int all = -1;
        auto row = [](const char *name, SimComponent component, quint8 command, int occurrence, const SimFault &fault,
                      int result, int dataSent, bool endSent) {
            QTest::newRow(name) << component << int(command) << occurrence << fault << result << dataSent << endSent;
        };
        const SimFault silent = SimFault::silence();
        const SimFault empty = SimFault::emptyReply();

        // The controller passes the failing exchange's result through and examines no status byte.
        row("controller: start unanswered", C, ControllerUploadStart, 1, silent, timeout, 0, false);
        row("controller: start status not examined", C, ControllerUploadStart, 1, SimFault::status(1), 0, all, true);
        row("controller: third chunk unanswered", C, ControllerUploadData, 3, silent, timeout, 3, false);
        row("controller: chunk status not examined", C, ControllerUploadData, 3, SimFault::status(1), 0, all, true);
        row("controller: unplugged at the third chunk", C, ControllerUploadData, 3, SimFault::unplug(), gone, 3, false);
        // All data has been acknowledged by then, and the upload counts as successful although the
        // end command times out. The other two components report a failure in the same situation.
        row("controller: end unanswered is ignored", C, ControllerUploadEnd, 1, silent, 0, all, true);
        // The video processor answers every step with a status byte and fails with 1 whatever went wrong.
        row("fpga: start unanswered", V, VideoProcessorUploadStart, 1, silent, 1, 0, false);
        row("fpga: start refused", V, VideoProcessorUploadStart, 1, SimFault::status(1), 1, 0, false);
        // An empty reply counts as success for the video processor; only a status byte that is
        // present and not 0 stops the upload.
        row("fpga: start reply without status", V, VideoProcessorUploadStart, 1, empty, 0, all, true);
        row("fpga: second chunk refused", V, VideoProcessorUploadData, 2, SimFault::status(5), 1, 2, false);
        row("fpga: second chunk 0xFF", V, VideoProcessorUploadData, 2, SimFault::status(0xFF), 1, 2, false);
        row("fpga: chunk reply without status", V, VideoProcessorUploadData, 2, empty, 0, all, true);
        row("fpga: second chunk unanswered", V, VideoProcessorUploadData, 2, silent, 1, 2, false);
        // The device error is not passed on here: the result is 1, as for a refused chunk, while
        // the controller and USB bridge rows expect LIBUSB_ERROR_NO_DEVICE.
        row("fpga: unplugged at the second chunk", V, VideoProcessorUploadData, 2, SimFault::unplug(), 1, 2, false);
        row("fpga: end refused", V, VideoProcessorUploadEnd, 1, SimFault::status(1), 1, all, true);
        row("fpga: end reply without status", V, VideoProcessorUploadEnd, 1, empty, 0, all, true);
        row("fpga: end unanswered", V, VideoProcessorUploadEnd, 1, silent, 1, all, true);
        // The USB bridge passes the failing exchange's result through and examines no status byte.
        row("fx3: start unanswered", U, UsbBridgeUploadStart, 1, silent, timeout, 0, false);
        row("fx3: start status not examined", U, UsbBridgeUploadStart, 1, SimFault::status(1), 0, all, true);
        row("fx3: second chunk unanswered", U, UsbBridgeUploadData, 2, silent, timeout, 2, false);
        row("fx3: chunk status not examined", U, UsbBridgeUploadData, 2, SimFault::status(1), 0, all, true);
        row("fx3: unplugged at the second chunk", U, UsbBridgeUploadData, 2, SimFault::unplug(), gone, 2, false);
        row("fx3: end unanswered", U, UsbBridgeUploadEnd, 1, silent, timeout, all, true);
        row("fx3: end status not examined", U, UsbBridgeUploadEnd, 1, SimFault::status(1), 0, all, true);
    }

    void failures()
    {
        QFETCH(SimComponent, component);
        QFETCH(int, command);
        QFETCH(int, occurrence);
        QFETCH(SimFault, fault);
        QFETCH(int, result);
        QFETCH(int, dataSent);
        QFETCH(bool, endSent);
        useFirmware(kLargeChunks);
        const Commands c = commandsOf(component);
        const QByteArray bytes = image(3000);
        const int chunk = component == SimComponent::VideoProcessor ? 505 : 57;
        // 3000 bytes are 6 chunks of 505 or 53 chunks of 57, so faults at the second or third
        // chunk lie well before the end.
        const int allChunks = (bytes.size() + chunk - 1) / chunk;
        m_unit->injectFault(quint8(command), occurrence, fault);

        QCOMPARE(upload(component, bytes), result);
        QCOMPARE(m_unit->commandCount(c.data), dataSent < 0 ? allChunks : dataSent);
        QCOMPARE(m_unit->commandCount(c.end), endSent ? 1 : 0);

        // A failed upload never reports that it finished; the estimate always stops.
        const QVector<Report> progress = progressReports();
        // A controller upload opens with the report 0 of 0, where value and total are equal too.
        // Requiring a total above 0 keeps it from being taken for the end of the upload.
        const bool finished = !progress.isEmpty() && progress.last().value == progress.last().total
                              && progress.last().total > 0;
        // Holds for a failing end command as well: although all data was delivered, the bar must
        // not have reached its total.
        QCOMPARE(finished, result == 0);
        if (component != SimComponent::Controller) {
            const int starts = int(std::count_if(m_reports.cbegin(), m_reports.cend(),
                                                 [](const Report &r) { return r.kind == Report::TimerStart; }));
            const int stops = int(std::count_if(m_reports.cbegin(), m_reports.cend(),
                                                [](const Report &r) { return r.kind == Report::TimerStop; }));
            QCOMPARE(starts, 1);
            QCOMPARE(stops, 1);
        }
    }

    void eraseTime_data()
    {
        QTest::addColumn<SimComponent>("component");
        QTest::addColumn<int>("eraseMs");
        QTest::addColumn<int>("result");
        const int timeout = LIBUSB_ERROR_TIMEOUT;
        // Each start command waits as long as that component's erase may take, and no longer.
        QTest::newRow("controller: 7.9 s") << SimComponent::Controller << 7900 << 0;
        QTest::newRow("controller: 8.1 s") << SimComponent::Controller << 8100 << timeout;
        QTest::newRow("fpga: 89 s") << SimComponent::VideoProcessor << 89000 << 0;
        QTest::newRow("fpga: 91 s") << SimComponent::VideoProcessor << 91000 << 1;
        QTest::newRow("fx3: 59 s") << SimComponent::UsbBridge << 59000 << 0;
        QTest::newRow("fx3: 61 s") << SimComponent::UsbBridge << 61000 << timeout;
    }

    void eraseTime()
    {
        QFETCH(SimComponent, component);
        QFETCH(int, eraseMs);
        QFETCH(int, result);
        m_unit->setEraseTimeMs(component, eraseMs);
        QCOMPARE(upload(component, image(500)), result);
        // An upload given up during the erase must not be counted as complete by the unit either.
        QCOMPARE(m_unit->completedUploads(component), result == 0 ? 1 : 0);
    }

    void refusedImages_data()
    {
        QTest::addColumn<SimComponent>("component");
        QTest::addColumn<bool>("null");
        QTest::addColumn<int>("length");
        for (const auto &[name, component] : {std::pair{"controller", SimComponent::Controller},
                                              std::pair{"fpga", SimComponent::VideoProcessor},
                                              std::pair{"fx3", SimComponent::UsbBridge}}) {
            const QString prefix = QLatin1String(name) + QLatin1String(": ");
            // A null pointer with a valid length of 100; the next two rows do the reverse, with
            // valid bytes and an unusable length.
            QTest::newRow(qPrintable(prefix + QLatin1String("no data"))) << component << true << 100;
            QTest::newRow(qPrintable(prefix + QLatin1String("empty"))) << component << false << 0;
            QTest::newRow(qPrintable(prefix + QLatin1String("negative length"))) << component << false << -1;
        }
    }

    void refusedImages()
    {
        QFETCH(SimComponent, component);
        QFETCH(bool, null);
        QFETCH(int, length);
        const QByteArray bytes = image(100);
        const quint8 *p = null ? nullptr : data(bytes);
        int r = -1000;
        // Calls the worker directly because upload() always takes the pointer and the length from
        // the same array and could not express these combinations.
        switch (component) {
        case SimComponent::Controller: r = m_worker->upgradeController(p, length); break;
        case SimComponent::VideoProcessor: r = m_worker->upgradeFpga(p, length); break;
        case SimComponent::UsbBridge: r = m_worker->upgradeFx3(p, length); break;
        }
        QCOMPARE(r, 1);
        QVERIFY(m_unit->transfers().isEmpty());
        // The refusal comes before the first report, so the window never shows a bar for such an
        // image.
        QVERIFY(m_reports.isEmpty());
    }

    void cancelBetweenChunks_data()
    {
        QTest::addColumn<SimComponent>("component");
        QTest::addColumn<int>("result");
        QTest::newRow("fpga stops after one more chunk") << SimComponent::VideoProcessor << 1;
        QTest::newRow("fx3 stops after one more chunk") << SimComponent::UsbBridge << 1;
        QTest::newRow("controller runs to its end") << SimComponent::Controller << 0;
    }

    void cancelBetweenChunks()
    {
        QFETCH(SimComponent, component);
        QFETCH(int, result);
        useFirmware(kLargeChunks);
        m_unit->setRestartDelayMs(0); // the unit hears the session end and stays: only the worker stops the upload
        const Commands c = commandsOf(component);
        const int chunk = component == SimComponent::VideoProcessor ? 505 : 57;
        // 40 full chunks and a rest of 11 bytes leave plenty to send after the third report, where
        // the upload is paused.
        const QByteArray bytes = image(chunk * 40 + 11);
        // The second bit shows that a cancel clears the entire mask and not just the upload that
        // is running.
        m_worker->PendingUpgradeMask = quint64(c.fileId) | FileId::RadioApp;

        // The worker runs the upload on its own thread; the GUI thread cancels while the worker reports progress
        // between two chunks.
        QSemaphore paused;
        QSemaphore resume;
        int dataReports = 0;
        bool held = false;
        connect(m_worker.get(), &VornCommsThread::upgradeProgess, m_receiver.get(),
                [&](qlonglong value, qlonglong total, int) {
                    // The order matters: the counter is the last condition, so it advances only
                    // for reports strictly between start and end. Once held is set, later reports
                    // pass without stopping again.
                    if (held || value <= 0 || value >= total || ++dataReports < 3)
                        return;
                    held = true;
                    paused.release();
                    // The wait is limited to 10 real seconds, so the worker's thread comes back
                    // even if it is never released.
                    resume.tryAcquire(1, 10000);
                },
                Qt::DirectConnection);
        int r = -1000;
        std::thread worker([&] { r = upload(component, bytes); });
        // Nothing is checked until the thread has been joined. A failed check returns from the
        // function, and destroying a std::thread that is still joinable ends the whole program.
        const bool reachedThirdReport = paused.tryAcquire(1, 10000);
        // The worker is parked inside its report here, so the count cannot change between this
        // line and the cancel.
        const int dataBeforeCancel = m_unit->commandCount(c.data);
        const int cancelResult = m_worker->wrgb_cancel_upgrade();
        resume.release();
        worker.join();
        QVERIFY(reachedThirdReport);

        QCOMPARE(cancelResult, 0); // the link was free between chunks: the session end went out
        QCOMPARE(m_unit->commandCount(WrgbCommand::SessionEnd), 1);
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));
        QCOMPARE(r, result);
        if (result == 0) {
            // The session end reached the unit in the middle of the upload, yet the controller
            // image must arrive complete and with a matching check word.
            QCOMPARE(m_unit->flashedImage(component), bytes);
            QVERIFY(m_unit->controllerCrcMatched());
        } else {
            QCOMPARE(m_unit->commandCount(c.data), dataBeforeCancel + 1);
            QCOMPARE(m_unit->commandCount(c.end), 0);
            QVERIFY(m_unit->flashedImage(component).isEmpty());
            // The unit still holds the unfinished image: the chunks before the cancel and the one
            // that followed, all of full size because the short one would have been the 41st.
            QCOMPARE(m_unit->receivingImage(component), bytes.left((dataBeforeCancel + 1) * chunk));
            const Report last = progressReports().last();
            QVERIFY(last.value < last.total); // never reported as finished
        }
    }
};

QTEST_GUILESS_MAIN(TestUploads)
#include "tst_uploads.moc"
