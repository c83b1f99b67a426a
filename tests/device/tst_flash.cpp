// The LUT flash file system between the window's image and a simulated unit's flash: where each piece is read and
// written for each flash size, the checks made on what comes back and their results, the move of an 8 MiB layout to
// 16 MiB, the live-LUT upload with its module image and its refusals, faults in the middle of every transfer, and the
// setting service around all three.
#include "LutFileSystem.h"
#include "RequestBits.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimFlash.h"
#include "WorkerProbe.h"

#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Flash sizes, layouts and addresses below are built from this, so 8 MiB is 0x800000, 16 MiB is
// 0x1000000 and 32 MiB is 0x2000000.
constexpr quint32 kMiB = 0x100000;
// Command numbers as they appear in the simulated unit's received frames. An erase and its writes
// end with 83, a read bracket runs from 84 to 86 with one 85 per block, and a LUT upload runs from
// 106 to 108.
constexpr quint8 kErase = 80, kWriteBegin = 81, kWriteData = 82, kWriteClose = 83;
constexpr quint8 kReadBegin = 84, kReadBlock = 85, kReadEnd = 86;
constexpr quint8 kLutBegin = 106, kLutData = 107, kLutEnd = 108;
// What the exchange reports when the controller stays silent.
constexpr int kSilent = LIBUSB_ERROR_TIMEOUT;

// A unit as the flash transfers see it: the layout its firmware uses, the block its flash commands move and how
// many directory entries it keeps.
struct Unit
{
    quint32 model;
    FwVersion3 controller;
    // Size of the simulated flash chip. It can be larger than the layout: the entry-tier unit
    // before 2.26.1 has a 16 MiB chip and uses the lower 8 MiB for its file system.
    quint32 chip;
    // End address of the file system. The header fills the 256 bytes below it and the directory
    // starts 64 KiB below it, so a 32 MiB layout has them at 0x1FFFF00 and 0x1FF0000.
    quint32 layout;
    // Bytes moved by one read block, and the largest payload a write chunk may have.
    int block;
    int capacity;
    // Address where the LUT data starts. Entry offsets count from here, which is why a move to
    // another base leaves the directory entries unchanged.
    quint32 base;
};

// Model and controller version are enough to tell the four units below apart: the two entry-tier
// units share model 2212 and differ in the version. A new unit that shares both with an existing
// one would compare equal to it.
bool operator==(const Unit &a, const Unit &b)
{
    return a.model == b.model && a.controller == b.controller;
}

const Unit kFourthGen{2302, {2, 40, 0}, 32 * kMiB, 32 * kMiB, 64, 30, 0x1000000};
// The next two units differ in controller version and layout alone. Version 2.26.1 is the point
// from which the worker expects the 16 MiB layout, so this pair tests both sides of that limit.
const Unit kEntryTierOld{2212, {2, 26, 0}, 16 * kMiB, 8 * kMiB, 64, 16, 0x320000};
const Unit kEntryTierNew{2212, {2, 26, 1}, 16 * kMiB, 16 * kMiB, 64, 16, 0x320000};
const Unit kThirdGen{942, {2, 30, 0}, 8 * kMiB, 8 * kMiB, 128, 16, 0x320000};

// Bytes that are never 0xFF and have no short period, so an erased page is there only where a test puts it.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32, which is well defined. The multiplier is odd, so two
    // different seeds start from different states and LUTs made with different seeds can be told
    // apart.
    quint32 x = quint32(seed) * 2654435761u + 7;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte of the state modulo 255 gives 0 to 254. A top byte of 255 becomes 0, so the
        // erased value 0xFF cannot appear.
        bytes[i] = char((x >> 24) % 0xFF);
    }
    return bytes;
}

// Most significant byte first, the order used for addresses in command payloads and for the
// header's sum: 0x320000 becomes 00 32 00 00.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// The inverse of be32. The cast to quint8 matters where char is signed: a byte such as 0xF0 would
// otherwise be sign-extended and set the upper bits of the result. Four bytes must be present from
// the given position on.
quint32 be32At(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | quint8(b.at(at + i));
    return v;
}

// Size, checksum and data sum stay at their defaults here. The damage rows set them afterwards
// when a test needs an entry whose stated values disagree with its contents.
SimFsEntry lutEntry(quint8 type, quint32 offset, const QByteArray &data, const QByteArray &name)
{
    SimFsEntry e;
    e.type = type;
    e.offset = offset;
    e.data = data;
    e.name = name;
    return e;
}

// A directory entry of type 2 carries a frequency and no LUT data, so a reader has to list it
// without reading anything from the data area. 5180000 kHz is 5180 MHz.
SimFsEntry presetEntry(const QByteArray &name, quint32 frequencyKHz)
{
    SimFsEntry e;
    e.type = 2;
    e.name = name;
    e.index = 3;
    e.frequencyKHz = frequencyKHz;
    return e;
}

// Space a LUT of this size takes in the data area: whole pages, one more than its full pages.
quint32 allocated(int size)
{
    // Worked values: 19652 bytes take 19712, 1000 take 1024 and 300 take 512. A size that is
    // already a multiple of 256 still gets the extra page, so 4096 takes 4352. Expected offsets
    // and erase bounds in the tests depend on this.
    return (quint32(size) & ~0xFFu) + 256;
}

// Three presets as a unit keeps them: a 17-point 3D LUT, a frequency preset between LUTs and a 1D LUT.
QVector<SimFsEntry> sampleEntries()
{
    // 17 * 17 * 17 points of four bytes are 19652 bytes, so the 1D LUT lies at offset 19712. The
    // order of the three entries matters, as tests reach them by index: 0 and 2 are LUTs and 1 is
    // the frequency preset.
    const QByteArray warm = pattern(17 * 17 * 17 * 4, 1);
    return {lutEntry(1, 0, warm, "Warm"), presetEntry("Studio", 5180000),
            lutEntry(3, allocated(warm.size()), pattern(4096, 2), "Gamma")};
}

// The data a read should leave in the image: LUT bytes joined in directory order, without the
// padding that separates them on the flash. Entries of other types add nothing, even when they
// state a size.
QByteArray lutDataOf(const QVector<SimFsEntry> &entries)
{
    QByteArray data;
    for (const SimFsEntry &e : entries) {
        if (e.type == 1 || e.type == 3)
            data += e.data;
    }
    return data;
}

// The 64-byte entries joined in order with no end marker, which is how the image keeps its
// directory after a read.
QByteArray directoryOf(const QVector<SimFsEntry> &entries)
{
    QByteArray directory;
    for (const SimFsEntry &e : entries)
        directory += SimFlash::entryBytes(e);
    return directory;
}

// The four-bank image written out from the layout description, point by point.
QByteArray moduleImageOf(const QByteArray &words, int n)
{
    // Finds k for a grid of 2^k + 1 points: 17 gives k = 4, 33 gives 5 and 3 gives 1. The grid
    // must have this form with k at least 1, since the loop has no other exit.
    int k = 1;
    while ((1 << k) + 1 != n)
        ++k;
    const int s = k - 1;
    // Of n points on an axis, half = (n + 1) / 2 have an even index and 2^s have an odd one. For
    // 17 points that is 9 and 8.
    const int half = (1 << s) + 1;
    // Four banks of n * half * half words, equal to n * (n + 1) * (n + 1) words in total: 22032
    // bytes for 17 points and 152592 for 33. Banks holding odd indices have fewer points than
    // slots, and the slots left over keep 0xFF.
    QByteArray image(n * (n + 1) * (n + 1) * 4, char(0xFF));
    for (int r = 0; r < n; ++r) {
        for (int g = 0; g < n; ++g) {
            for (int b = 0; b < n; ++b) {
                // The parity of green and red picks the bank, so neighbouring grid points on those
                // two axes fall into different banks. Blue does not take part and is the slowest
                // index inside each bank.
                const int bank = 2 * (g % 2) + (r % 2);
                const int r2 = r / 2, g2 = g / 2;
                int slot = 0;
                // The inner stride is the number of values the inner coordinate can take. Bank 2
                // has green inside and red outside because there green is the odd axis with 2^s
                // values, while red has one more. Example for 17 points: (2,2,1) is in bank 0 at
                // slot 81 + 9 + 1 = 91.
                if (bank == 0)
                    slot = b * half * half + g2 * half + r2;
                else if (bank == 1)
                    slot = b * (1 << s) * half + g2 * (1 << s) + r2;
                else if (bank == 2)
                    slot = b * (1 << s) * half + r2 * (1 << s) + g2;
                else
                    slot = b * (1 << (2 * s)) + g2 * (1 << s) + r2;
                // Words of the four banks are interleaved, so slot 91 of bank 0 is word 364, and
                // (1,1,1) in bank 3 at slot 64 is word 259. The source is ordered with red slowest
                // and blue fastest.
                image.replace((slot * 4 + bank) * 4, 4, words.mid(((r * n + g) * n + b) * 4, 4));
            }
        }
    }
    return image;
}

// Input for buildImage. Type 1 is a 3D LUT and type 3 a 1D LUT, with the same numbers as in the
// directory entries.
struct Preset
{
    QString name;
    quint8 type;
    QByteArray data;
};

using Setup = std::function<void(QVector<SimFsEntry> &, SimFlash &)>;
using FlashDamage = std::function<void(SimFlash &)>;
using Damage = std::function<void(LutFileSystem &)>;
using Faults = QVector<std::tuple<quint8, int, SimFault>>;

// Builds the argument list expected from one setFinished signal. The bit is converted to qlonglong
// so that the QVariant has the type the comparisons with recorded signals use.
QVariantList finished(bool ok, quint64 bit)
{
    return {ok, qlonglong(bit)};
}

// Empties the spy while copying it, so a test can check one request, start another and then see
// the second one's signals alone.
QList<QVariantList> takeAll(QSignalSpy &spy)
{
    QList<QVariantList> all;
    while (!spy.isEmpty())
        all.append(spy.takeFirst());
    return all;
}

// The worker with the members a stop test and the LUT type need.
class FlashWorker : public WorkerProbe
{
public:
    using VornCommsThread::running;
    using VornCommsThread::stopRequested;
};

} // namespace

// These declarations let the types be used as columns in Qt Test data tables. They specialise a
// template of Qt, so they stand at global scope, outside the unnamed namespace, and before the
// first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(Unit)
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(FlashDamage)
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Faults)
Q_DECLARE_METATYPE(SimFault)

class TestFlash : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    // Shared because the simulated bus is handed the same controller in addUnit. It stays null
    // until a test plugs a unit in, which cleanup allows for.
    std::shared_ptr<SimController> m_unit;
    // Answers the flash commands of m_unit and records erases, writes and host errors. Tests also
    // read it directly, to compare the flash contents without going through the code under test.
    std::unique_ptr<SimFlash> m_flash;
    std::unique_ptr<FlashWorker> m_worker;
    // The image the worker fills or writes. The worker is given a plain pointer to it, so
    // replacing this object means calling setLutFileSystem again.
    std::unique_ptr<LutFileSystem> m_fs;

    SimProfile profileOf(const Unit &u)
    {
        SimProfile p;
        p.modelId = u.model;
        p.serialNumber = u.model * 100000 + 3;
        p.controllerVersion = u.controller;
        return p;
    }

    // The flash is attached to the controller before the controller appears on the bus, so a
    // worker that finds the unit can use its flash commands at once.
    void addUnit(const SimProfile &p, quint32 chip)
    {
        m_unit = std::make_shared<SimController>(p);
        m_flash = std::make_unique<SimFlash>(chip);
        m_flash->attachTo(*m_unit);
        m_env->bus().attach(m_unit);
    }

    // The worker holding the unit's link with its identity and controller version read, as the loop leaves it.
    void attach(const Unit &u)
    {
        const SimProfile p = profileOf(u);
        addUnit(p, u.chip);
        // Links the worker without running its loop, so the received frames contain nothing but
        // what the test itself causes. Tests rely on this when they expect the very first command
        // to be a read begin or an erase.
        QCOMPARE(linkToOnlyUnit(m_env->bus(), *m_worker), int(LIBUSB_SUCCESS));
        m_worker->identity = VornModelInfo{u.model, p.serialNumber, 1, p.controllerType, p.controllerSubtype};
        // The version decides which layout an entry-tier unit is read with. It is set by hand
        // together with the flag that marks it as read, because no loop turn asks the unit for it
        // here.
        m_worker->controllerVersion = u.controller;
        m_worker->conn.controllerVersionRead = true;
    }

    // The unit found and read by the loop itself (connect, first reads).
    void plugIn(const SimProfile &p, quint32 chip)
    {
        addUnit(p, chip);
        // The first turn opens the device and the second makes the first reads. The received
        // frames are cleared after that, so frame counts in a test start with its own request.
        m_worker->runTurn();
        QVERIFY(m_worker->isDeviceOpen());
        m_worker->runTurn();
        m_unit->clearReceived();
    }

    // A fourth-generation unit found and read by the loop, its flash laid out by setup from the sample entries and
    // its faults scripted; the entries as laid out.
    QVector<SimFsEntry> plugInFourthGenWith(const Setup &setup, const Faults &faults)
    {
        plugIn(profileOf(kFourthGen), kFourthGen.chip);
        QVector<SimFsEntry> entries = sampleEntries();
        // Setup gets the entries by reference and may damage them before laying them down or lay
        // nothing at all. The possibly changed entries are returned, so a caller compares with
        // what was really put on the flash.
        setup(entries, *m_flash);
        for (const auto &[command, occurrence, fault] : faults)
            m_unit->injectFault(command, occurrence, fault);
        return entries;
    }

    int read(bool legacy = false)
    {
        {
            // The inner scope releases the image's lock before the worker starts to read. Clearing
            // first means that whatever the image holds afterwards came from this read, including
            // the part kept after a failure.
            LutFileSystem::Locker lock(*m_fs);
            m_fs->clear();
        }
        return m_worker->readFlashFilesystem(m_fs.get(), legacy);
    }

    QVector<SimFrame> framesOf(quint8 command) const
    {
        QVector<SimFrame> result;
        for (const SimFrame &f : m_unit->receivedFrames()) {
            if (f.command == command)
                result.append(f);
        }
        return result;
    }

    QVector<quint8> commands() const
    {
        QVector<quint8> result;
        for (const SimFrame &f : m_unit->receivedFrames())
            result.append(f.command);
        return result;
    }

    // The first four payload bytes of a block request are its address. A block that is asked for
    // again is listed again, which the fault tests use to count repeats.
    QVector<quint32> readAddresses() const
    {
        QVector<quint32> result;
        for (const SimFrame &f : framesOf(kReadBlock))
            result.append(be32At(f.payload, 0));
        return result;
    }

    // Joins the payloads in the order of arrival, so the result does not depend on how the sender
    // cut the data into chunks.
    QByteArray payloadsOf(quint8 command) const
    {
        QByteArray all;
        for (const SimFrame &f : framesOf(command))
            all += f.payload;
        return all;
    }

    // An image built the way the colour tab builds it before a write.
    bool buildImage(quint32 end, quint32 base, const QVector<Preset> &presets)
    {
        LutFileSystem::Locker lock(*m_fs);
        m_fs->clear();
        // The end decides where the header and directory belong, so an image must be given the
        // layout of the unit it is written to.
        m_fs->end = end;
        m_fs->reset(base);
        for (int i = 0; i < presets.size(); ++i) {
            Preset3DLUTStruct record;
            record.name = presets[i].name;
            record.lutSize = 17;
            record.hwSize = 17;
            record.slot = quint8(i);
            // Overwrites the start of the record's data in place and leaves its length as it was.
            // The size in the entry therefore tells how many of these bytes belong to the LUT.
            record.data.replace(0, presets[i].data.size(), presets[i].data);
            PresetEntryStruct entry;
            entry.size = quint32(presets[i].data.size());
            // The size must be in the entry before this call, which places the LUT in the data
            // area. The record and its entry are appended together afterwards, because a write
            // needs the data that belongs to each LUT entry.
            if (!m_fs->makeLutEntry(entry, record, presets[i].type))
                return false;
            m_fs->luts.append(record);
            m_fs->entries.append(entry);
        }
        // Makes the header and directory from the lists. Any later change to base, entries or
        // offsets needs another build, or the write is refused.
        return m_fs->build();
    }

    QVector<Preset> samplePresets()
    {
        // The three LUTs cover different endings: 19652 bytes without an erased page, 4096 bytes
        // whose last 512 are erased, and 1500 bytes whose second page is erased with data after
        // it.
        QByteArray gamma = pattern(4096, 12);
        gamma.replace(4096 - 512, 512, QByteArray(512, char(0xFF))); // an erased tail of two pages
        QByteArray holes = pattern(1500, 13);
        holes.replace(256, 256, QByteArray(256, char(0xFF))); // an erased page inside
        return {{"Warm", 1, pattern(17 * 17 * 17 * 4, 11)}, {"Gamma", 3, gamma}, {"Holes", 1, holes}};
    }

    // The count is stored apart from the words, so a test can announce more bytes than it copied.
    // The words themselves have to fit the LUT buffer, and an empty array copies nothing.
    void loadWords(const QByteArray &words, quint32 count)
    {
        LutFileSystem::Locker lock(*m_fs);
        std::memcpy(m_fs->lutWords(), words.constData(), size_t(words.size()));
        std::memcpy(m_fs->workBuffer() + LutFileSystem::kWorkCountOffset, &count, sizeof count);
    }

    // The unit's side of a LUT upload: 106 answers moduleType, 107 and 108 take anything.
    void answerLutUpload(int moduleType)
    {
        // The answer chooses the form of the upload. With 3 the worker sends the four-bank module
        // image, with 1 it sends the loaded words as they are, and 2 is refused.
        m_unit->setReply(kLutBegin, QByteArray(1, char(moduleType)));
        m_unit->setReply(kLutData, QByteArray(1, '\0'));
        m_unit->setReply(kLutEnd, QByteArray(1, '\0'));
    }

private slots:
    // Qt Test runs this before each test function and for each data row, so no fault, frame or
    // flash content carries over. The unit and its flash are left to the test, since the tests use
    // different ones.
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_worker = std::make_unique<FlashWorker>();
        m_fs = std::make_unique<LutFileSystem>();
        m_worker->setLutFileSystem(m_fs.get());
    }

    void cleanup()
    {
        // The error lists are copied before the objects that own them are destroyed. They are
        // compared last, because a failing QCOMPARE returns from the function at once and would
        // skip the teardown.
        const QStringList hostErrors = m_flash ? m_flash->hostErrors() : QStringList();
        const QStringList protocolErrors = m_unit ? m_unit->protocolErrors() : QStringList();
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        else
            unlink(m_env->bus(), *m_worker);
        // The worker goes first because it uses the bus, the unit's link and the LUT image. The
        // controller goes before the flash that was attached to it.
        m_worker.reset();
        m_unit.reset();
        m_env.reset();
        m_flash.reset();
        m_fs.reset();
        QCOMPARE(hostErrors, QStringList());
        QCOMPARE(protocolErrors, QStringList());
    }

    // ---- Reading --------------------------------------------------------------------------------------------------

    void readFindsTheFileSystem_data()
    {
        QTest::addColumn<Unit>("unit");
        QTest::newRow("fourth generation: 32 MiB, 64-byte blocks, 30 entries") << kFourthGen;
        QTest::newRow("entry tier before 2.26.1: 8 MiB") << kEntryTierOld;
        QTest::newRow("entry tier from 2.26.1: 16 MiB") << kEntryTierNew;
        QTest::newRow("third generation: 8 MiB, 128-byte blocks") << kThirdGen;
    }

    // Checks a read against the flash contents and also against the addresses asked for. A reader
    // that returned the right bytes but read outside the file system, or in the wrong order, would
    // fail here.
    void readFindsTheFileSystem()
    {
        QFETCH(Unit, unit);
        attach(unit);
        const QVector<SimFsEntry> entries = sampleEntries();
        m_flash->layFileSystem(unit.layout, unit.base, entries);

        QCOMPARE(read(), 0);

        QCOMPARE(m_fs->header, m_flash->bytes(unit.layout - 256, 256));
        QCOMPARE(m_fs->base, unit.base);
        QCOMPARE(m_fs->directory, directoryOf(entries));
        QCOMPARE(m_fs->data, lutDataOf(entries));
        // One read bracket; nothing written.
        const QVector<quint8> sent = commands();
        QCOMPARE(sent.first(), kReadBegin);
        QCOMPARE(sent.last(), kReadEnd);
        QCOMPARE(sent.count(kReadBegin), 1);
        QCOMPARE(sent.count(kReadEnd), 1);
        for (quint8 c : {kErase, kWriteBegin, kWriteData, kWriteClose})
            QCOMPARE(sent.count(c), 0);
        // Header first, then the directory 64 KiB below the top; every block the unit's size.
        const QVector<quint32> addresses = readAddresses();
        QCOMPARE(addresses.first(), unit.layout - 256);
        QVERIFY(addresses.contains(unit.layout - 0x10000));
        // Walks the requests in order. Either an address continues the previous block or it begins
        // a new piece, and a new piece has to be at an expected place.
        for (int i = 1; i < addresses.size(); ++i) {
            if (addresses[i] == addresses[i - 1] + quint32(unit.block))
                continue;
            // Directory entries are 64 bytes apart, so with 128-byte blocks an entry at 0x7F0040
            // is neither a continuation nor aligned to the block. The condition for the top 64 KiB
            // accepts it.
            QVERIFY2(addresses[i] % quint32(unit.block) == 0 || addresses[i] >= unit.layout - 0x10000
                         || addresses[i] == unit.base + entries[2].offset,
                     qPrintable(QString::number(addresses[i], 16)));
        }
        // The header, four directory reads (three entries and the end marker) and the two LUTs,
        // each rounded up to whole blocks. With 64-byte blocks that is 4 + 4 + 308 + 64 = 380,
        // with 128-byte blocks 2 + 4 + 154 + 32 = 192.
        const int blocks = [&] {
            auto blocksOf = [&](int n) { return (n + unit.block - 1) / unit.block; };
            return blocksOf(256) + 4 * blocksOf(64) + blocksOf(entries[0].data.size())
                   + blocksOf(entries[2].data.size());
        }();
        QCOMPARE(addresses.size(), blocks);
        // The frequency preset's entry is in the directory and has no data read for it.
        {
            LutFileSystem::Locker lock(*m_fs);
            m_fs->parse();
            QCOMPARE(m_fs->luts.size(), 2);
            QCOMPARE(m_fs->freqPresets.size(), 1);
            QCOMPARE(m_fs->freqPresets[0].frequencyKHz, 5180000u);
            // A parsed record holds more bytes than this LUT has, so the comparison is cut to the
            // LUT's 4096 bytes.
            QCOMPARE(m_fs->luts[1].data.left(4096), entries[2].data);
            QVERIFY(m_fs->luts[0].name.startsWith(QLatin1String("Warm")));
        }
    }

    void readStopsAtTheDirectoryCapacity_data()
    {
        QTest::addColumn<Unit>("unit");
        QTest::newRow("fourth generation keeps 30") << kFourthGen;
        QTest::newRow("third generation keeps 16") << kThirdGen;
    }

    // A directory with no end marker within the unit's capacity must still end the read. Three
    // entries too many are laid down, and the image must hold the first 30 or 16 and nothing of
    // the rest.
    void readStopsAtTheDirectoryCapacity()
    {
        QFETCH(Unit, unit);
        attach(unit);
        QVector<SimFsEntry> entries;
        for (int i = 0; i < unit.capacity + 3; ++i)
            entries.append(presetEntry("P" + QByteArray::number(i), 5000000 + quint32(i)));
        m_flash->layFileSystem(unit.layout, unit.base, entries);

        QCOMPARE(read(), 0);
        QCOMPARE(m_fs->directory, directoryOf(entries.mid(0, unit.capacity)));
        // End of the entries the unit keeps: 30 * 64 is 0x780 and 16 * 64 is 0x400, giving
        // 0x1FF0780 and 0x7F0400. Between this address and the header no block may be requested.
        const quint32 directoryEnd = unit.layout - 0x10000 + quint32(unit.capacity * 64);
        for (quint32 a : readAddresses())
            QVERIFY(a < directoryEnd || a >= unit.layout - 256);
    }

    void readOfABlankFlash_data()
    {
        QTest::addColumn<Unit>("unit");
        QTest::newRow("fourth generation") << kFourthGen;
        QTest::newRow("third generation") << kThirdGen;
        QTest::newRow("entry tier from 2.26.1, blank in both layouts") << kEntryTierNew;
    }

    void readOfABlankFlash()
    {
        QFETCH(Unit, unit);
        attach(unit);
        // -1 is the result for a header without its mark. The entry-tier unit from 2.26.1 has a
        // second place to look and must also end here without an erase, since there is nothing to
        // move.
        QCOMPARE(read(), -1);
        QCOMPARE(commands().last(), kReadEnd);
        QCOMPARE(framesOf(kErase).size(), 0);
        QVERIFY(m_fs->directory.isEmpty());
        QCOMPARE(m_flash->sectorsHeld(), 0);
    }

    void readOfADamagedFileSystem_data()
    {
        QTest::addColumn<Setup>("entryDamage"); // before the file system is laid down
        QTest::addColumn<FlashDamage>("flashDamage"); // after
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("entriesKept"); // in the directory image afterwards
        QTest::addColumn<int>("lutsWithData");

        const quint32 top = kFourthGen.layout;
        const Setup entriesAsLaid = [](QVector<SimFsEntry> &, SimFlash &) {};
        const FlashDamage flashAsLaid = [](SimFlash &) {};
        // The sum over the first 252 bytes is made again after the mark is changed. The header is
        // then consistent apart from its mark, so the result -1 comes from the check of the mark
        // and not from the sum.
        QTest::newRow("header not marked") << entriesAsLaid << FlashDamage([top](SimFlash &f) {
            QByteArray h = SimFlash::headerBytes(0x1000000, top);
            h[0] = char(0xAB);
            h.replace(252, 4, be32(SimFlash::sum(h, 0, 252)));
            f.store(top - 256, h);
        }) << -1 << 0 << 0;
        // Changes byte 251 of the header, the last one covered by the sum. The mark stays intact,
        // so the read gets as far as the sum and returns -2.
        QTest::newRow("header sum wrong") << entriesAsLaid << FlashDamage([top](SimFlash &f) {
            f.store(top - 5, QByteArray(1, char(0xFE)));
        }) << -2 << 0 << 0;
        // The failing entry itself stays in the directory image, which then has three entries. Its
        // data is not read, so two LUTs are left.
        QTest::newRow("entry checksum wrong") << Setup([](QVector<SimFsEntry> &e, SimFlash &) {
            e[2].checksum = 12345;
        }) << flashAsLaid << -3 << 3 << 2;
        QTest::newRow("fifth entry's data sum wrong") << Setup([](QVector<SimFsEntry> &e, SimFlash &) {
            SimFsEntry &fifth = e[4];
            fifth.dataSum.emplace(SimFlash::sum(fifth.data) + 1);
        }) << flashAsLaid << -3 << 5 << 3;
        QTest::newRow("LUT data changed on the flash") << entriesAsLaid << FlashDamage([](SimFlash &f) {
            f.store(0x1000000 + 100, QByteArray(1, char(0x00)));
        }) << -3 << 1 << 0;
        // One byte more than 152592, the size of a module image for 33 points and the largest
        // amount of LUT data accepted.
        QTest::newRow("entry larger than the LUT buffer") << Setup([](QVector<SimFsEntry> &e, SimFlash &) {
            e[2].size = 152593;
        }) << flashAsLaid << -3 << 3 << 2;
        // The data area of this unit is 0xFF0000 bytes long. The entry starts 500 bytes before its
        // end and has 1000 bytes, so its second half would lie in the directory.
        QTest::newRow("entry past the data area") << Setup([](QVector<SimFsEntry> &e, SimFlash &) {
            e[2].offset = 0x1000000 - 0x10000 - 500;
        }) << flashAsLaid << -3 << 3 << 2;
        // 0x1000000 + 0xFF800000 is 0x100800000, which becomes 0x800000 in 32 bits. A range check
        // on the wrapped sum would see a small address and accept it, so the check has to hold up
        // against this.
        QTest::newRow("entry offset that wraps the address space") << Setup([](QVector<SimFsEntry> &e, SimFlash &) {
            e[2].offset = 0xFF800000u; // base + offset is past 4 GiB
        }) << flashAsLaid << -3 << 3 << 2;
        // A size and an offset mean nothing in an entry of type 2. The read has to succeed, keep
        // the entry and leave the address it names alone.
        QTest::newRow("frequency preset with a size and an offset") << Setup([](QVector<SimFsEntry> &e, SimFlash &) {
            e[3].size = 5000;
            e[3].offset = 0x800000;
        }) << flashAsLaid << 0 << 5 << 4;
        QTest::newRow("entry of an unknown type") << Setup([](QVector<SimFsEntry> &e, SimFlash &) {
            e[3].type = 9;
            e[3].size = 5000;
            e[3].offset = 0x800000;
        }) << flashAsLaid << 0 << 5 << 4;
    }

    void readOfADamagedFileSystem()
    {
        QFETCH(Setup, entryDamage);
        QFETCH(FlashDamage, flashDamage);
        QFETCH(int, result);
        QFETCH(int, entriesKept);
        QFETCH(int, lutsWithData);
        attach(kFourthGen);
        // Five entries: 3D, 1D, a small 3D, a frequency preset, and a fifth that is a small 3D LUT again.
        QVector<SimFsEntry> entries = sampleEntries();
        entries.removeAt(1);
        // Offset of the third LUT: 19712 + 4352 = 24064. The last LUT follows at 25088 and its
        // space ends at 25600, which is the upper limit for data addresses at the end of this
        // test.
        const quint32 third = entries[1].offset + allocated(entries[1].data.size());
        entries.append(lutEntry(1, third, pattern(1000, 3), "Small"));
        entries.append(presetEntry("Field", 5745000));
        entries.append(lutEntry(1, third + allocated(1000), pattern(300, 4), "Last"));
        // Damage to entries goes in before the layout so that it becomes part of the flash
        // contents. Damage to the flash goes in afterwards, or the layout would write over it.
        entryDamage(entries, *m_flash);
        m_flash->layFileSystem(kFourthGen.layout, kFourthGen.base, entries);
        flashDamage(*m_flash);

        QCOMPARE(read(), result);
        QCOMPARE(commands().last(), kReadEnd);
        // What was read before the failure stays in the image.
        QCOMPARE(m_fs->directory, directoryOf(entries.mid(0, entriesKept)));
        QByteArray data;
        int luts = 0;
        for (const SimFsEntry &e : entries.mid(0, entriesKept)) {
            // The LUTs with data are the first ones among the kept entries, because reading stops
            // at the first failure.
            if ((e.type == 1 || e.type == 3) && luts < lutsWithData) {
                data += e.data;
                ++luts;
            }
        }
        QCOMPARE(m_fs->data, data);
        // Nothing is read outside the header, the directory and the data of LUT entries that passed their checks.
        for (quint32 a : readAddresses())
            QVERIFY2(a >= kFourthGen.layout - 0x10000 || a < kFourthGen.base + third + allocated(1000) + 512,
                     qPrintable(QString::number(a, 16)));
    }

    // One 3D LUT of 300 bytes on a fourth-generation unit: header blocks 1-4, entry 5, data 6-10, end marker 11.
    void readFaults_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("unitStays");

        // Occurrences count requests, repeats included. Losing block 1 and block 2 therefore means
        // the same header block was lost at both attempts, while losing block 1 alone is made good
        // by the repeat.
        const SimFault silence = SimFault::silence();
        QTest::newRow("read begin unanswered") << Faults{{kReadBegin, 1, silence}} << kSilent << true;
        QTest::newRow("unit gone at the read begin") << Faults{{kReadBegin, 1, SimFault::unplug()}} << 1 << false;
        QTest::newRow("header block lost once") << Faults{{kReadBlock, 1, silence}} << 0 << true;
        QTest::newRow("header block lost twice") << Faults{{kReadBlock, 1, silence}, {kReadBlock, 2, silence}}
                                                 << kSilent << true;
        // An empty reply gives 1, whereas silence and an oversized reply end as a time-out. Both
        // header cases stop the read before any entry has been seen.
        QTest::newRow("header block short twice")
            << Faults{{kReadBlock, 1, SimFault::emptyReply()}, {kReadBlock, 2, SimFault::emptyReply()}} << 1 << true;
        QTest::newRow("header block too long twice")
            << Faults{{kReadBlock, 1, SimFault::oversizeReply(65)}, {kReadBlock, 2, SimFault::oversizeReply(65)}}
            << kSilent << true;
        QTest::newRow("header block behind garbage") << Faults{{kReadBlock, 1, SimFault::garbageBefore()}} << 0
                                                     << true;
        QTest::newRow("header block behind another reply")
            << Faults{{kReadBlock, 2, SimFault::otherCommandFirst(kReadBegin)}} << 0 << true;
        QTest::newRow("unit gone at the header") << Faults{{kReadBlock, 2, SimFault::unplug()}} << 1 << false;
        // Beyond the header, an unreadable block gives -4. The service takes that result as a
        // reason to try the read again on its next turn instead of reporting a failure.
        QTest::newRow("entry block lost twice") << Faults{{kReadBlock, 5, silence}, {kReadBlock, 6, silence}} << -4
                                                << true;
        QTest::newRow("data block short twice")
            << Faults{{kReadBlock, 6, SimFault::emptyReply()}, {kReadBlock, 7, SimFault::emptyReply()}} << -4 << true;
        QTest::newRow("data block with a bad trailer once") << Faults{{kReadBlock, 8, SimFault::badTrailer()}} << 0
                                                            << true;
        QTest::newRow("unit gone in the data") << Faults{{kReadBlock, 7, SimFault::unplug()}} << -4 << false;
        // By the time the read end is sent everything has been received and checked, so its lost
        // answer does not change the result.
        QTest::newRow("read end unanswered") << Faults{{kReadEnd, 1, silence}} << 0 << true;
    }

    void readFaults()
    {
        QFETCH(Faults, faults);
        QFETCH(int, result);
        QFETCH(bool, unitStays);
        attach(kFourthGen);
        const QVector<SimFsEntry> entries{lutEntry(1, 0, pattern(300, 5), "Small")};
        m_flash->layFileSystem(kFourthGen.layout, kFourthGen.base, entries);
        for (const auto &[command, occurrence, fault] : faults)
            m_unit->injectFault(command, occurrence, fault);

        QCOMPARE(read(), result);
        // A unit that is still there must get its read end after a failure too, and the bracket
        // must not be opened a second time. A unit that was unplugged cannot be sent one.
        if (unitStays) {
            QCOMPARE(commands().last(), kReadEnd);
            QCOMPARE(framesOf(kReadBegin).size(), 1);
        }
        if (result == 0) {
            QCOMPARE(m_fs->data, entries[0].data);
            QCOMPARE(m_fs->directory, directoryOf(entries));
        }
        // A block is asked for at most twice.
        const QVector<quint32> addresses = readAddresses();
        for (quint32 a : addresses)
            QVERIFY(addresses.count(a) <= 2);
    }

    // A LUT of 33 points has 143748 bytes, which take 2247 blocks. The stop request arrives while
    // block 100 is being answered, and the exact count afterwards shows that no further block was
    // asked for.
    void stopRequestEndsALongRead()
    {
        attach(kFourthGen);
        m_flash->layFileSystem(kFourthGen.layout, kFourthGen.base,
                               {lutEntry(1, 0, pattern(33 * 33 * 33 * 4, 6), "Big")});
        // Set by hand because the worker's thread loop does not run in this test. It is put back
        // before cleanup takes the worker down.
        m_worker->running = true;
        int blocks = 0;
        // The delay callback runs for every block request, which makes it a place to act in the
        // middle of a transfer. It returns 0 so that the reply itself is not delayed.
        m_unit->setReplyDelay(kReadBlock, [&] {
            if (++blocks == 100) {
                m_worker->requestStop();
            }
            return qint64(0);
        });
        QVERIFY(read() != 0);
        QCOMPARE(blocks, 100);
        QCOMPARE(commands().last(), kReadEnd);
        m_worker->running = false;
    }

    // ---- The move from the 8 MiB layout ---------------------------------------------------------------------------

    void relocation_data()
    {
        QTest::addColumn<quint32>("legacyBase");
        QTest::addColumn<bool>("brokenHeaderAt16");
        QTest::addColumn<quint32>("newBase");
        QTest::newRow("blank 16 MiB header, default base") << 0x320000u << false << 0x320000u;
        QTest::newRow("16 MiB header with a wrong sum") << 0x320000u << true << 0x320000u;
        QTest::newRow("own base inside the allowed range") << 0x500000u << false << 0x500000u;
        // An old base outside the allowed range is replaced by the default 0x320000, while
        // 0x500000 in the row before is kept.
        QTest::newRow("base below the allowed range") << 0x200000u << false << 0x320000u;
    }

    void relocation()
    {
        QFETCH(quint32, legacyBase);
        QFETCH(bool, brokenHeaderAt16);
        QFETCH(quint32, newBase);
        attach(kEntryTierNew);
        const QVector<SimFsEntry> entries = sampleEntries();
        m_flash->layFileSystem(8 * kMiB, legacyBase, entries);
        if (brokenHeaderAt16) {
            QByteArray h = SimFlash::headerBytes(0x320000, 16 * kMiB);
            // Changes a byte after the header's sum was made. The 16 MiB header is then marked but
            // wrong, and the worker still has to turn to the 8 MiB layout.
            h[251] = char(0x00);
            m_flash->store(16 * kMiB - 256, h);
        }

        // After a successful move the result is -4 and not 0: the caller is asked to read again,
        // and that second read confirms what was written.
        QCOMPARE(read(), -4);

        // The first read looks at the 16 MiB header, the second reads the 8 MiB layout, then the write.
        QCOMPARE(readAddresses().first(), 16 * kMiB - 256);
        QVERIFY(readAddresses().contains(8 * kMiB - 256));
        const QVector<SimFlash::Erase> erases = m_flash->erases();
        QCOMPARE(erases.size(), 1);
        QCOMPARE(erases[0].start, newBase);
        // With the sample entries the next free address is the base plus 24064, for example
        // 0x325E00. Rounded down to 64 KiB it is 0x320000, so here both erase arguments are equal.
        const quint32 next = newBase + entries[2].offset + allocated(entries[2].data.size());
        QCOMPARE(erases[0].endBound, next & ~0xFFFFu);
        QCOMPARE(commands().last(), kWriteClose);
        QCOMPARE(m_fs->end, 16 * kMiB);

        // The unit's flash now holds the same file system in the 16 MiB layout.
        const SimFsImage moved = m_flash->fileSystem(16 * kMiB);
        QVERIFY(moved.headerMarked);
        QVERIFY(moved.headerSumOk);
        QCOMPARE(moved.base, newBase);
        QCOMPARE(moved.directoryAt, 16 * kMiB - 0x10000);
        QCOMPARE(moved.entries.size(), entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            // The entries must be the same byte for byte even when the base changed, because their
            // offsets are relative to it. Only the header and the positions on the flash differ.
            QCOMPARE(SimFlash::entryBytes(moved.entries[i]), SimFlash::entryBytes(entries[i]));
            QCOMPARE(moved.entries[i].data, entries[i].data);
        }

        // And the next read finds it there.
        m_unit->clearReceived();
        QCOMPARE(read(), 0);
        // The new header is now good, so the old layout is not looked at and nothing is erased.
        // Without this, each read would move the file system again.
        QCOMPARE(readAddresses().first(), 16 * kMiB - 256);
        QVERIFY(!readAddresses().contains(8 * kMiB - 256));
        QCOMPARE(m_fs->base, newBase);
        QCOMPARE(m_fs->data, lutDataOf(entries));
        QCOMPARE(framesOf(kErase).size(), 0);
    }

    void relocationNotDone_data()
    {
        QTest::addColumn<Unit>("unit");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<int>("result");

        const Setup none = [](QVector<SimFsEntry> &, SimFlash &) {};
        QTest::newRow("entry tier before 2.26.1 keeps the 8 MiB layout") << kEntryTierOld << none << Faults{} << 0;
        // The old layout is read and checked completely before a move, so a damaged entry ends the
        // read with -3 and no erase is sent.
        QTest::newRow("damaged entry in the 8 MiB layout")
            << kEntryTierNew << Setup([](QVector<SimFsEntry> &e, SimFlash &) { e[2].checksum = 1; }) << Faults{}
            << -3;
        // Both entries point at offset 0. Each of them passes its own checks, but the image cannot
        // be written as separate LUTs, and the move is refused before the erase.
        QTest::newRow("two LUTs sharing their bytes")
            << kEntryTierNew << Setup([](QVector<SimFsEntry> &e, SimFlash &) {
                   e[2].offset = e[0].offset;
                   e[2].data = e[0].data.left(4096);
               })
            << Faults{} << 1;
        QTest::newRow("erase unanswered during the move")
            << kEntryTierNew << none << Faults{{kErase, 1, SimFault::silence()}} << kSilent;
        // The unit disappears during the writes, so the result is 1 and no write close can reach
        // it.
        QTest::newRow("unit gone during the move")
            << kEntryTierNew << none << Faults{{kWriteData, 3, SimFault::unplug()}} << 1;
    }

    void relocationNotDone()
    {
        QFETCH(Unit, unit);
        QFETCH(Setup, setup);
        QFETCH(Faults, faults);
        QFETCH(int, result);
        attach(unit);
        QVector<SimFsEntry> entries = sampleEntries();
        setup(entries, *m_flash);
        m_flash->layFileSystem(8 * kMiB, 0x320000, entries);
        for (const auto &[command, occurrence, fault] : faults)
            m_unit->injectFault(command, occurrence, fault);

        QCOMPARE(read(), result);
        if (result == 0) {
            QCOMPARE(readAddresses().first(), 8 * kMiB - 256);
            QCOMPARE(m_fs->data, lutDataOf(entries));
        }
        if (faults.isEmpty())
            QCOMPARE(framesOf(kErase).size(), 0);
        // An erase opens a write sequence on the unit. As long as the unit is attached the
        // sequence has to be closed, whatever happened in between.
        if (m_unit->isAttached() && !framesOf(kErase).isEmpty())
            QCOMPARE(commands().last(), kWriteClose);
        // The presets in the old layout are never lost to a move that did not finish.
        if (faults.isEmpty()) {
            const SimFsImage old = m_flash->fileSystem(8 * kMiB);
            QCOMPARE(old.entries.size(), entries.size());
            for (int i = 0; i < entries.size(); ++i)
                QCOMPARE(old.entries[i].data, entries[i].data);
        }
    }

    // A move that stops after its erase has already wiped part of the old layout's data. What must not follow is a
    // read that finds a valid new header over an empty or half-written directory and reports success.
    void interruptedMoveIsNotReadAsAnEmptyFileSystem()
    {
        attach(kEntryTierNew);
        const QVector<SimFsEntry> entries = sampleEntries();
        m_flash->layFileSystem(8 * kMiB, 0x320000, entries);
        m_unit->injectFault(kWriteData, 3, SimFault::silence());
        QCOMPARE(read(), kSilent);
        QVERIFY(!m_flash->fileSystem(16 * kMiB).headerMarked);

        m_unit->clearFaults();
        const int again = read();
        // 0 would claim a good file system and -4 would claim another move. Neither is acceptable
        // after the old data was partly erased.
        QVERIFY2(again != 0 && again != -4, qPrintable(QString::number(again)));
        // Entries without any LUT data would look like a directory whose presets are empty, so
        // that combination is ruled out as well.
        QVERIFY(m_fs->entries.isEmpty() || m_fs->data != QByteArray());
    }

    // ---- Writing --------------------------------------------------------------------------------------------------

    void writeThenReadBack_data()
    {
        QTest::addColumn<Unit>("unit");
        QTest::newRow("fourth generation: 32 MiB, 64-byte chunks") << kFourthGen;
        QTest::newRow("entry tier before 2.26.1: 8 MiB") << kEntryTierOld;
        QTest::newRow("entry tier from 2.26.1: 16 MiB") << kEntryTierNew;
        QTest::newRow("third generation: 8 MiB, 128-byte chunks") << kThirdGen;
    }

    void writeThenReadBack()
    {
        QFETCH(Unit, unit);
        attach(unit);
        const QVector<Preset> presets = samplePresets();
        // The image is built for the unit's own layout and base. The write checks it against both
        // the unit and itself before it sends the erase.
        QVERIFY(buildImage(unit.layout, unit.base, presets));

        QCOMPARE(m_worker->writeFlashFilesystem(m_fs.get()), 0);

        // Erase from base to the 64 KiB block of the next free address; header, directory, then each LUT.
        QCOMPARE(framesOf(kErase).size(), 1);
        QCOMPARE(framesOf(kErase)[0].payload, be32(unit.base) + be32(m_fs->next & ~0xFFFFu));
        QCOMPARE(commands().first(), kErase);
        QCOMPARE(commands().last(), kWriteClose);
        QVector<quint32> begins;
        for (const SimFrame &f : framesOf(kWriteBegin))
            begins.append(be32At(f.payload, 0));
        const QVector<PresetEntryStruct> entries = m_fs->entries;
        // One write begin for each of five pieces: header, directory and three LUTs. The LUT
        // addresses come from the entries of the image, so they also show that the directory
        // agrees with where the data goes.
        QCOMPARE(begins, (QVector<quint32>{unit.layout - 256, unit.layout - 0x10000, unit.base + entries[0].offset,
                                           unit.base + entries[1].offset, unit.base + entries[2].offset}));
        for (const SimFrame &f : framesOf(kWriteData))
            QVERIFY(f.payload.size() <= unit.block);
        // Erased tails are not sent; an erased page inside the data is.
        const QVector<SimFlash::Written> writes = m_flash->writes();
        QCOMPARE(writes[0].length, 256);
        QCOMPARE(writes[1].length, 256); // three entries, filled up to a page
        QCOMPARE(writes[2].length, int(allocated(presets[0].data.size())));
        // The last two pages of this LUT are erased, so 3584 of its 4096 bytes are sent. The
        // 1500-byte LUT is sent as six whole pages, the erased one in the middle included.
        QCOMPARE(writes[3].length, 4096 - 512);
        QCOMPARE(writes[4].length, 1536);

        // The unit's own reading of its flash: header and sums right, the data where the entries say.
        const SimFsImage onFlash = m_flash->fileSystem(unit.layout);
        QVERIFY(onFlash.headerMarked);
        QVERIFY(onFlash.headerSumOk);
        QCOMPARE(onFlash.base, unit.base);
        QCOMPARE(onFlash.entries.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const SimFsEntry &e = onFlash.entries[i];
            // This holds for the shortened LUT as well: its unsent tail was erased and reads back
            // as the 0xFF bytes it consists of. Its data sum covers those bytes too.
            QCOMPARE(e.data, presets[i].data);
            QCOMPARE(*e.dataSum, SimFlash::sum(presets[i].data));
            // An entry's checksum is the sum of its first 60 bytes and is kept in the remaining
            // four.
            QCOMPARE(*e.checksum, SimFlash::sum(SimFlash::entryBytes(e), 0, 60));
            QCOMPARE(e.type, presets[i].type);
            QVERIFY(e.name.startsWith(presets[i].name.toLatin1()));
        }

        // Read back into a fresh image: the same bytes.
        const QByteArray header = m_fs->header;
        // The directory was filled up to a 256-byte page for writing, while a read keeps just the
        // entries it found. The comparison is therefore cut to the three entries.
        const QByteArray directory = m_fs->directory.left(3 * 64);
        const QByteArray data = m_fs->data;
        // A new image rules out that bytes left from the write are taken for bytes that were read.
        // The worker's pointer has to follow, since the old image is destroyed here.
        m_fs = std::make_unique<LutFileSystem>();
        m_worker->setLutFileSystem(m_fs.get());
        QCOMPARE(read(), 0);
        QCOMPARE(m_fs->header, header);
        QCOMPARE(m_fs->directory, directory);
        QCOMPARE(m_fs->data, data);
    }

    void rewriteOverAPopulatedFlash()
    {
        attach(kFourthGen);
        QVERIFY(buildImage(kFourthGen.layout, kFourthGen.base, samplePresets()));
        QCOMPARE(m_worker->writeFlashFilesystem(m_fs.get()), 0);

        // The colour tab deletes the first preset and adds a large one after the others.
        {
            LutFileSystem::Locker lock(*m_fs);
            // The entry and its record are removed together, and both lists stay in step. The new
            // LUT is placed after the remaining ones, and build then renews the header and
            // directory for the changed lists.
            m_fs->entries.removeFirst();
            m_fs->luts.removeFirst();
            Preset3DLUTStruct big;
            big.name = QStringLiteral("Big");
            const QByteArray words = pattern(33 * 33 * 33 * 4, 21);
            big.data.replace(0, words.size(), words);
            PresetEntryStruct entry;
            entry.size = quint32(words.size());
            QVERIFY(m_fs->makeLutEntry(entry, big, 1));
            m_fs->luts.append(big);
            m_fs->entries.append(entry);
            QVERIFY(m_fs->build());
        }
        QCOMPARE(m_worker->writeFlashFilesystem(m_fs.get()), 0);

        const QByteArray directory = m_fs->directory.left(3 * 64);
        const QByteArray data = m_fs->data;
        QCOMPARE(read(), 0);
        QCOMPARE(m_fs->directory, directory);
        QCOMPARE(m_fs->data, data);
        // cleanup() finds no byte programmed over flash that was not erased.
    }

    void writeOfAnEmptyImage()
    {
        attach(kFourthGen);
        QVERIFY(buildImage(kFourthGen.layout, kFourthGen.base, {}));
        QCOMPARE(m_worker->writeFlashFilesystem(m_fs.get()), 0);

        // With no entries the erase runs to the end of the layout at 0x2000000 instead of stopping
        // near the data.
        QCOMPARE(framesOf(kErase)[0].payload, be32(kFourthGen.base) + be32(0x2000000));
        // The four chunks are the 256-byte header. The directory gets a write begin without data
        // because there are no entries, and the erased flash already reads as the end of the
        // directory.
        QCOMPARE(commands(), (QVector<quint8>{kErase, kWriteBegin, kWriteData, kWriteData, kWriteData, kWriteData,
                                              kWriteBegin, kWriteClose}));
        // A valid header over an empty directory is a file system without presets and reads as
        // success. A blank flash, which has no header, gives -1 instead.
        QCOMPARE(read(), 0);
        QVERIFY(m_fs->directory.isEmpty());
        QCOMPARE(m_fs->base, kFourthGen.base);
    }

    void eraseTakesItsTime_data()
    {
        QTest::addColumn<qint64>("sectorMs");
        QTest::addColumn<int>("result");
        QTest::newRow("256 sectors at 40 ms") << qint64(40) << 0;
        QTest::newRow("256 sectors at 500 ms: past the 120 s time-out") << qint64(500) << kSilent;
    }

    void eraseTakesItsTime()
    {
        QFETCH(qint64, sectorMs);
        QFETCH(int, result);
        attach(kFourthGen);
        m_flash->setSectorEraseMs(sectorMs);
        // An empty image erases from 0x1000000 to 0x2000000, which is 256 sectors of 64 KiB. At 40
        // ms each that takes 10240 ms, at 500 ms it takes 128000 ms and exceeds the time-out.
        QVERIFY(buildImage(kFourthGen.layout, kFourthGen.base, {}));
        const qint64 before = m_env->clock().monotonicMs();
        QCOMPARE(m_worker->writeFlashFilesystem(m_fs.get()), result);
        const qint64 took = m_env->clock().monotonicMs() - before;
        QCOMPARE(m_flash->erases()[0].sectors, 256);
        // Time is taken from the simulated clock, so the test itself does not wait. The lower
        // bound shows that the worker stayed with the erase until it ended or the time-out passed.
        QVERIFY(took >= std::min<qint64>(256 * sectorMs, 120000));
        QCOMPARE(commands().last(), kWriteClose);
        // A write into flash whose erase is not confirmed must not start, so the close follows the
        // erase directly.
        if (result != 0)
            QCOMPARE(framesOf(kWriteBegin).size(), 0);
    }

    void writeRefused_data()
    {
        QTest::addColumn<Unit>("unit");
        QTest::addColumn<Damage>("damage");

        QTest::newRow("header missing") << kFourthGen
                                        << Damage([](LutFileSystem &fs) {
                                               fs.header.clear();
                                           });
        // The three sample LUTs and 14 more make 17 entries, one above the 16 this unit keeps. The
        // image is built again afterwards, so the number of entries is its one fault.
        QTest::newRow("more entries than the unit keeps")
            << kThirdGen << Damage([](LutFileSystem &fs) {
                   for (int i = 0; i < 14; ++i) {
                       Preset3DLUTStruct r;
                       r.data.replace(0, 100, pattern(100, 30 + i));
                       PresetEntryStruct e;
                       e.size = 100;
                       fs.makeLutEntry(e, r, 1);
                       fs.luts.append(r);
                       fs.entries.append(e);
                   }
                   fs.build();
               });
        // The 1500-byte LUT is placed 1000 bytes before the directory and would run 500 bytes into
        // it. The header and directory are renewed, so the refusal comes from the position.
        QTest::newRow("entry past the data area")
            << kFourthGen << Damage([](LutFileSystem &fs) {
                   fs.entries[2].offset = 0x1000000 - 0x10000 - 1000;
                   fs.next = fs.base + fs.entries[2].offset + allocated(1500);
                   fs.build();
               });
        QTest::newRow("entry without its LUT data") << kFourthGen
                                                    << Damage([](LutFileSystem &fs) {
                                                           fs.luts.removeLast();
                                                       });
        // The next free address claims a single page behind the base, although the entries need
        // far more. The erase bound is derived from this value, so it has to cover the data.
        QTest::newRow("data beyond the allocated space")
            << kFourthGen << Damage([](LutFileSystem &fs) { fs.next = fs.base + 256; });
        // The image changed without its header or directory being made again.
        QTest::newRow("header names another base")
            << kFourthGen << Damage([](LutFileSystem &fs) { fs.base += 0x10000; });
        QTest::newRow("entry not in the directory")
            << kFourthGen << Damage([](LutFileSystem &fs) { fs.entries[1].offset += 256; });
    }

    void writeRefused()
    {
        QFETCH(Unit, unit);
        QFETCH(Damage, damage);
        attach(unit);
        QVERIFY(buildImage(unit.layout, unit.base, samplePresets()));
        damage(*m_fs);
        QCOMPARE(m_worker->writeFlashFilesystem(m_fs.get()), 1);
        // Nothing reaches the unit: its flash is as it was.
        QCOMPARE(m_unit->receivedFrames().size(), 0);
        QCOMPARE(m_flash->sectorsHeld(), 0);
    }

    // One LUT of 1000 bytes: erase; header 81 #1 with 82 #1-4; directory 81 #2 with 82 #5-8; the LUT 81 #3 with
    // 82 #9-24; close.
    void writeFaults_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<int>("result");
        QTest::addColumn<QVector<quint8>>("lastCommands");

        // A LUT of 1000 bytes is sent as 1024, which makes 16 chunks of 64 bytes. Occurrence 10 is
        // thus the second chunk of the LUT, after the header and directory are through.
        const SimFault silence = SimFault::silence();
        QTest::newRow("erase unanswered") << Faults{{kErase, 1, silence}} << kSilent
                                          << QVector<quint8>{kErase, kWriteClose};
        QTest::newRow("directory write begin unanswered")
            << Faults{{kWriteBegin, 2, silence}} << kSilent << QVector<quint8>{kWriteBegin, kWriteClose};
        QTest::newRow("data chunk unanswered") << Faults{{kWriteData, 10, silence}} << kSilent
                                               << QVector<quint8>{kWriteData, kWriteClose};
        // A reply without payload still confirms the chunk, so the write goes on and succeeds.
        // Silence in the row before ends it.
        QTest::newRow("data chunk answered without payload") << Faults{{kWriteData, 10, SimFault::emptyReply()}} << 0
                                                             << QVector<quint8>{kWriteData, kWriteClose};
        QTest::newRow("unit gone in the data") << Faults{{kWriteData, 10, SimFault::unplug()}}
                                               << int(LIBUSB_ERROR_NO_DEVICE) << QVector<quint8>{kWriteData};
        // The close is sent once and is not repeated, and its time-out becomes the result of the
        // whole write.
        QTest::newRow("close unanswered") << Faults{{kWriteClose, 1, silence}} << kSilent
                                          << QVector<quint8>{kWriteData, kWriteClose};
    }

    void writeFaults()
    {
        QFETCH(Faults, faults);
        QFETCH(int, result);
        QFETCH(QVector<quint8>, lastCommands);
        attach(kFourthGen);
        QVERIFY(buildImage(kFourthGen.layout, kFourthGen.base, {{"One", 1, pattern(1000, 40)}}));
        for (const auto &[command, occurrence, fault] : faults)
            m_unit->injectFault(command, occurrence, fault);

        QCOMPARE(m_worker->writeFlashFilesystem(m_fs.get()), result);
        const QVector<quint8> sent = commands();
        // Compares the end of the command sequence, since the number of chunks before it differs
        // from row to row.
        QCOMPARE(sent.mid(sent.size() - lastCommands.size()), lastCommands);
        QCOMPARE(sent.count(kWriteClose), lastCommands.contains(kWriteClose) ? 1 : 0);
    }

    // ---- LUT upload -----------------------------------------------------------------------------------------------

    void uploadModuleImage_data()
    {
        QTest::addColumn<int>("grid");
        QTest::addColumn<QString>("type");
        QTest::newRow("17 points, 3D") << 17 << "3D";
        QTest::newRow("33 points, 3D") << 33 << "3D";
        // The smallest grid in this table: k = 1 and s = 0, so the odd axes have a single value
        // and the image has 192 bytes.
        QTest::newRow("3 points, 3D") << 3 << "3D";
        QTest::newRow("17 points, 1D") << 17 << "1D";
    }

    void uploadModuleImage()
    {
        QFETCH(int, grid);
        QFETCH(QString, type);
        attach(kFourthGen);
        answerLutUpload(3);
        m_worker->setLutType(type);
        // The grid comes from the image's hwSize. The number of loaded bytes does not choose it.
        m_fs->hwSize = quint32(grid);
        const QByteArray words = pattern(grid * grid * grid * 4, grid);
        loadWords(words, quint32(words.size()));

        QCOMPARE(m_worker->uploadLut(m_fs.get()), 0);

        // The mode byte is 16 for a 1D upload and 0 for a 3D one. The same byte has to open and
        // close the upload.
        const QByteArray mode(1, type == QLatin1String("1D") ? char(16) : char(0));
        QCOMPARE(framesOf(kLutBegin).size(), 1);
        QCOMPARE(framesOf(kLutBegin)[0].payload, mode);
        QCOMPARE(framesOf(kLutEnd).size(), 1);
        QCOMPARE(framesOf(kLutEnd)[0].payload, mode);
        const QByteArray expected = moduleImageOf(words, grid);
        QCOMPARE(payloadsOf(kLutData), expected);
        const QVector<SimFrame> chunks = framesOf(kLutData);
        // Chunks carry 57 bytes and just the last one may be shorter. For 17 points 22032 bytes
        // make 386 full chunks and one of 30 bytes.
        for (int i = 0; i + 1 < chunks.size(); ++i)
            QCOMPARE(chunks[i].payload.size(), 57);
        // Building the module image replaces the loaded count: 19652 bytes of points become 22032
        // bytes of image.
        QCOMPARE(m_fs->workByteCount(), quint32(expected.size()));
        if (grid == 17) {
            // Points (1,0,0), (0,1,0), (1,1,1), (2,2,1), (16,16,16) at words 1, 2, 259, 364, 5504; the last three
            // words of the image stay erased.
            const QByteArray sent = payloadsOf(kLutData);
            auto wordOf = [&](int r, int g, int b) { return words.mid(((r * 17 + g) * 17 + b) * 4, 4); };
            // These fixed positions check the layout independently of moduleImageOf, whose loop
            // could share a mistaken reading of the layout with the code under test.
            QCOMPARE(sent.size(), 22032);
            QCOMPARE(sent.mid(1 * 4, 4), wordOf(1, 0, 0));
            QCOMPARE(sent.mid(2 * 4, 4), wordOf(0, 1, 0));
            QCOMPARE(sent.mid(259 * 4, 4), wordOf(1, 1, 1));
            QCOMPARE(sent.mid(364 * 4, 4), wordOf(2, 2, 1));
            QCOMPARE(sent.mid(5504 * 4, 4), wordOf(16, 16, 16));
            QCOMPARE(sent.mid(5505 * 4), QByteArray(12, char(0xFF)));
        }
        if (grid == 33)
            QCOMPARE(payloadsOf(kLutData).size(), 152592);
    }

    void uploadLoadedData_data()
    {
        QTest::addColumn<int>("grid");
        QTest::addColumn<QByteArray>("words");
        QTest::addColumn<int>("sent");

        QByteArray words = pattern(19652, 50);
        words.replace(1024, 256, QByteArray(256, char(0xFF)));       // an erased page inside
        words.replace(19652 - 600, 600, QByteArray(600, char(0xFF))); // the last two whole blocks erased
        // Erased blocks of 256 bytes are counted back from the end of the data. The last 600 bytes
        // are erased, so two whole blocks are left out and 88 erased bytes are still sent. The
        // erased page at 1024 has data after it and is sent too.
        QTest::newRow("17 points with an erased tail") << 17 << words << 19652 - 512;
        // With module type 1 the grid need not have the form 2^k + 1, so even a single point of
        // four bytes goes through.
        QTest::newRow("grid of one point") << 1 << pattern(4, 51) << 4;
    }

    void uploadLoadedData()
    {
        QFETCH(int, grid);
        QFETCH(QByteArray, words);
        QFETCH(int, sent);
        attach(kFourthGen);
        answerLutUpload(1);
        m_worker->setLutType(QStringLiteral("3D"));
        m_fs->hwSize = quint32(grid);
        loadWords(words, quint32(words.size()));

        QCOMPARE(m_worker->uploadLut(m_fs.get()), 0);
        QCOMPARE(payloadsOf(kLutData), words.left(sent));
        QCOMPARE(framesOf(kLutEnd).size(), 1);
    }

    void uploadRefused_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("grid");
        QTest::addColumn<int>("moduleType");
        QTest::addColumn<quint32>("count");
        QTest::addColumn<bool>("unitAsked");
        QTest::addColumn<bool>("closed"); // a refusal after the unit opened its upload ends it with 108

        // A 3D grid above 33 points is refused before the unit is asked, so no upload has been
        // opened and there is nothing to close.
        QTest::newRow("3D grid of 34") << "3D" << 34 << 3 << 4u << false << false;
        QTest::newRow("3D grid of 64") << "3D" << 64 << 1 << 4u << false << false;
        QTest::newRow("module image for a grid of 16") << "3D" << 16 << 3 << 16384u << true << true;
        QTest::newRow("module image for a grid of 1") << "3D" << 1 << 3 << 4u << true << true;
        // 65 is 2^6 + 1, so the form of the grid is right, and a 1D upload passes the early check.
        // The image would need 65 * 66 * 66 * 4 = 1132560 bytes, far beyond the 152592 of the
        // buffer.
        QTest::newRow("module image for a 1D upload at grid 65") << "1D" << 65 << 3 << 4096u << true << true;
        QTest::newRow("unknown module type 2") << "3D" << 17 << 2 << 19652u << true << false;
        // One byte above the buffer. The words loaded are the 152592 that fit and only the stated
        // count is too large, so the test itself stays inside the buffer.
        QTest::newRow("loaded data larger than the buffer") << "1D" << 17 << 1 << 152593u << true << true;
    }

    void uploadRefused()
    {
        QFETCH(QString, type);
        QFETCH(int, grid);
        QFETCH(int, moduleType);
        QFETCH(quint32, count);
        QFETCH(bool, unitAsked);
        QFETCH(bool, closed);
        attach(kFourthGen);
        answerLutUpload(moduleType);
        m_worker->setLutType(type);
        m_fs->hwSize = quint32(grid);
        loadWords(pattern(152592, 60), count);

        QCOMPARE(m_worker->uploadLut(m_fs.get()), -1);
        QCOMPARE(framesOf(kLutBegin).size(), unitAsked ? 1 : 0);
        // No data may be sent in any refusal: the worker has to decide before the first chunk.
        QCOMPARE(framesOf(kLutData).size(), 0);
        QCOMPARE(framesOf(kLutEnd).size(), closed ? 1 : 0);
    }

    void nothingLoadedSendsNoDataAndEnds()
    {
        attach(kFourthGen);
        answerLutUpload(1);
        m_worker->setLutType(QStringLiteral("3D"));
        // A count of zero is not an error. The upload is opened and closed without data in between
        // and returns 0.
        loadWords(QByteArray(), 0);
        QCOMPARE(m_worker->uploadLut(m_fs.get()), 0);
        QCOMPARE(framesOf(kLutData).size(), 0);
        QCOMPARE(framesOf(kLutEnd).size(), 1);
    }

    void uploadFaults_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("dataChunks");
        QTest::addColumn<bool>("ended");

        const SimFault silence = SimFault::silence();
        QTest::newRow("begin unanswered") << Faults{{kLutBegin, 1, silence}} << kSilent << 0 << false;
        // The byte in this answer is the module type. Without it the worker cannot choose a form
        // for the data and stops with 1.
        QTest::newRow("begin answered without its byte") << Faults{{kLutBegin, 1, SimFault::emptyReply()}} << 1 << 0
                                                         << false;
        // Three chunks were sent, the third without an answer. It is not repeated, and the upload
        // is left without an end command, unlike a refusal decided after the begin.
        QTest::newRow("data chunk unanswered") << Faults{{kLutData, 3, silence}} << kSilent << 3 << false;
        QTest::newRow("unit gone in the data") << Faults{{kLutData, 3, SimFault::unplug()}}
                                               << int(LIBUSB_ERROR_NO_DEVICE) << 3 << false;
        // 19652 bytes in chunks of 57 make 344 full chunks and one of 44, so all 345 have gone out
        // before the end fails.
        QTest::newRow("end unanswered") << Faults{{kLutEnd, 1, silence}} << kSilent << 345 << true;
        QTest::newRow("end answered without payload") << Faults{{kLutEnd, 1, SimFault::emptyReply()}} << 0 << 345
                                                      << true;
    }

    void uploadFaults()
    {
        QFETCH(Faults, faults);
        QFETCH(int, result);
        QFETCH(int, dataChunks);
        QFETCH(bool, ended);
        attach(kFourthGen);
        answerLutUpload(1);
        const QByteArray words = pattern(19652, 70);
        loadWords(words, quint32(words.size()));
        for (const auto &[command, occurrence, fault] : faults)
            m_unit->injectFault(command, occurrence, fault);

        QCOMPARE(m_worker->uploadLut(m_fs.get()), result);
        QCOMPARE(framesOf(kLutData).size(), dataChunks);
        QCOMPARE(framesOf(kLutEnd).size(), ended ? 1 : 0);
    }

    // ---- Through the setting service ------------------------------------------------------------------------------

    void serviceFlashRead_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<quint64>("resultBit");
        QTest::addColumn<bool>("ok");

        // The setup lays the file system itself, so a row can also leave the flash blank or damage
        // it after the layout.
        const Setup populated = [](QVector<SimFsEntry> &e, SimFlash &f) {
            f.layFileSystem(32 * kMiB, 0x1000000, e);
        };
        QTest::newRow("read") << populated << Faults{} << SettingBit::FlashRead << true;
        // The read results -1, -2 and -3 become three different result bits. Other failures, such
        // as a time-out, are reported with the request's own bit and false, so a receiver can tell
        // a blank flash from one that could not be read.
        QTest::newRow("blank flash") << Setup([](QVector<SimFsEntry> &, SimFlash &) {}) << Faults{}
                                     << SettingResult::FlashReadFailedKind1 << false;
        QTest::newRow("header sum wrong") << Setup([](QVector<SimFsEntry> &e, SimFlash &f) {
            f.layFileSystem(32 * kMiB, 0x1000000, e);
            f.store(32 * kMiB - 3, QByteArray(1, char(0x77)));
        }) << Faults{} << SettingResult::FlashReadFailedKind2 << false;
        QTest::newRow("entry damaged") << Setup([](QVector<SimFsEntry> &e, SimFlash &f) {
            e[0].dataSum = 0;
            f.layFileSystem(32 * kMiB, 0x1000000, e);
        }) << Faults{} << SettingResult::FlashReadFailedKind3 << false;
        QTest::newRow("read begin unanswered") << populated << Faults{{kReadBegin, 1, SimFault::silence()}}
                                               << SettingBit::FlashRead << false;
        // The header block is asked for twice before the read gives up.
        QTest::newRow("header unreadable")
            << populated << Faults{{kReadBlock, 1, SimFault::silence()}, {kReadBlock, 2, SimFault::silence()}}
            << SettingBit::FlashRead << false;
    }

    void serviceFlashRead()
    {
        QFETCH(Setup, setup);
        QFETCH(Faults, faults);
        QFETCH(quint64, resultBit);
        QFETCH(bool, ok);
        const QVector<SimFsEntry> entries = plugInFourthGenWith(setup, faults);
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy lines(m_worker.get(), &VornCommsThread::sendDebugOutput);

        m_worker->requestFlashRead();
        m_worker->runTurn();

        QCOMPARE(takeAll(results), QList<QVariantList>{finished(ok, resultBit)});
        // The request is cleared after a failure as well, so a failing read is not started again
        // on the next turn.
        QCOMPARE(m_worker->pendingSettingsMask(), 0u);
        QVERIFY(lines.contains(QVariantList{QStringLiteral("Upgrade Status - Reading Flash Filesystem\n")}));
        if (ok)
            QCOMPARE(m_fs->data, lutDataOf(entries));
    }

    void serviceReadsAgainNextTurn_data()
    {
        QTest::addColumn<Unit>("unit");
        QTest::addColumn<Faults>("faults");
        QTest::newRow("file system just moved to 16 MiB") << kEntryTierNew << Faults{};
        QTest::newRow("an entry could not be read")
            << kFourthGen << Faults{{kReadBlock, 5, SimFault::silence()}, {kReadBlock, 6, SimFault::silence()}};
    }

    void serviceReadsAgainNextTurn()
    {
        QFETCH(Unit, unit);
        QFETCH(Faults, faults);
        plugIn(profileOf(unit), unit.chip);
        const QVector<SimFsEntry> entries = sampleEntries();
        // For the entry-tier unit the old 8 MiB layout is used on purpose, so the first read moves
        // the file system and returns -4. The other unit gets its normal layout and reaches -4
        // through the lost entry block.
        m_flash->layFileSystem(unit == kEntryTierNew ? 8 * kMiB : unit.layout, unit.base, entries);
        for (const auto &[command, occurrence, fault] : faults)
            m_unit->injectFault(command, occurrence, fault);
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);

        m_worker->requestFlashRead();
        m_worker->runTurn();
        // After -4 the service says nothing and keeps the request pending. The result comes from
        // the second turn, and there is exactly one.
        QCOMPARE(results.count(), 0);
        QCOMPARE(m_worker->pendingSettingsMask(), SettingBit::FlashRead);

        m_worker->runTurn();
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(true, SettingBit::FlashRead)});
        QCOMPARE(m_worker->pendingSettingsMask(), 0u);
        QCOMPARE(m_fs->data, lutDataOf(entries));
    }

    void serviceGivesUpRereadingAtLast()
    {
        // A flash that answers every write and keeps nothing: each read finds the old layout and moves it again.
        plugIn(profileOf(kEntryTierNew), kEntryTierNew.chip);
        m_flash->layFileSystem(8 * kMiB, 0x320000, sampleEntries());
        m_flash->setWriteProtected(true);
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);

        m_worker->requestFlashRead();
        int turns = 0;
        // The limit of 20 turns keeps the test from running forever if the service does not give
        // up.
        while (results.isEmpty() && turns < 20) {
            m_worker->runTurn();
            ++turns;
        }
        // The first read and five more. Each of them moves the file system once, which gives six
        // erases before the request is reported as failed.
        QCOMPARE(turns, 6);
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(false, SettingBit::FlashRead)});
        QCOMPARE(m_worker->pendingSettingsMask(), 0u);
        QCOMPARE(m_flash->erases().size(), 6);

        // A later request starts with a fresh count.
        m_flash->setWriteProtected(false);
        // The first of these two turns moves the file system and the second reads it. That
        // succeeds because the five repeats of the earlier request no longer count.
        m_worker->requestFlashRead();
        m_worker->runTurn();
        m_worker->runTurn();
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(true, SettingBit::FlashRead)});
    }

    void serviceUnitGoneDuringRead()
    {
        plugIn(profileOf(kFourthGen), kFourthGen.chip);
        m_flash->layFileSystem(kFourthGen.layout, kFourthGen.base, sampleEntries());
        // Four header blocks and one entry come first, so block 20 is the 15th block of the first
        // LUT.
        m_unit->injectFault(kReadBlock, 20, SimFault::unplug());
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);

        m_worker->requestFlashRead();
        // A failure this late would normally lead to another try. With the unit gone the request
        // has to end with one failed result, and the extra turns show that it is not reported
        // again.
        for (int turn = 0; turn < 3; ++turn)
            m_worker->runTurn();
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(false, SettingBit::FlashRead)});
        QVERIFY(!m_worker->isDeviceOpen());
    }

    void serviceFlashWrite_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<bool>("ok");
        QTest::newRow("written") << Faults{} << true;
        QTest::newRow("erase unanswered") << Faults{{kErase, 1, SimFault::silence()}} << false;
    }

    void serviceFlashWrite()
    {
        QFETCH(Faults, faults);
        QFETCH(bool, ok);
        plugIn(profileOf(kFourthGen), kFourthGen.chip);
        QVERIFY(buildImage(kFourthGen.layout, kFourthGen.base, samplePresets()));
        for (const auto &[command, occurrence, fault] : faults)
            m_unit->injectFault(command, occurrence, fault);
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy lines(m_worker.get(), &VornCommsThread::sendDebugOutput);

        m_worker->requestFlashWrite(m_fs.get());
        m_worker->runTurn();

        QCOMPARE(takeAll(results), QList<QVariantList>{finished(ok, SettingBit::FlashWrite)});
        QCOMPARE(m_worker->pendingSettingsMask(), 0u);
        QVERIFY(lines.contains(QVariantList{QStringLiteral("Upgrade Status - Writing Flash Filesystem\n")}));
        // After the unanswered erase no header was written, so the flash holds no file system with
        // entries.
        QCOMPARE(m_flash->fileSystem(kFourthGen.layout).entries.size(), ok ? 3 : 0);
    }

    void serviceLutUpload_data()
    {
        QTest::addColumn<int>("reportedGrid");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("ended"); // the unit's upload closed with 108
        QTest::newRow("grid 17 reported by the unit") << 17 << true << true;
        QTest::newRow("grid 33 reported by the unit") << 33 << true << true;
        // The unit is asked first here, since 16 is within the limit for 3D grids. The module
        // image then cannot be made, and the open upload is ended. Grid 40 in the next row is
        // refused before anything is sent.
        QTest::newRow("grid 16: no module image") << 16 << false << true;
        QTest::newRow("grid 40: beyond the buffer") << 40 << false << false;
    }

    void serviceLutUpload()
    {
        QFETCH(int, reportedGrid);
        QFETCH(bool, ok);
        QFETCH(bool, ended);
        SimProfile profile = profileOf(kFourthGen);
        profile.lutGridSize = quint8(reportedGrid);
        plugIn(profile, kFourthGen.chip);
        QCOMPARE(m_fs->hwSize, quint32(reportedGrid)); // the first reads asked the unit
        answerLutUpload(3);
        // Data for 40 points would be 256000 bytes and would not fit the LUT buffer. At most 33
        // points are loaded, which does not matter for grid 40, as it is refused by its size.
        const int n = std::min(reportedGrid, 33);
        loadWords(pattern(n * n * n * 4, 80), quint32(n * n * n * 4));
        m_worker->setLutType(QStringLiteral("3D"));
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy lines(m_worker.get(), &VornCommsThread::sendDebugOutput);

        m_worker->requestLutUpload(m_fs.get());
        m_worker->runTurn();

        QCOMPARE(takeAll(results), QList<QVariantList>{finished(ok, SettingBit::LutUpload)});
        QVERIFY(lines.contains(QVariantList{QStringLiteral("Upgrade Status - Uploading 3D LUT to Vorn device\n")}));
        QCOMPARE(framesOf(kLutEnd).size(), ended ? 1 : 0);
    }

    void rereadAfterAVideoProcessorUploadThatMovesTheFileSystem()
    {
        SimProfile profile = profileOf(kEntryTierNew);
        profile.videoProcessorVersion = {2, 2, 0}; // a video processor that keeps LUTs
        plugIn(profile, kEntryTierNew.chip);
        m_worker->runTurn();
        const QVector<SimFsEntry> entries = sampleEntries();
        m_flash->layFileSystem(8 * kMiB, 0x320000, entries);
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        m_worker->flashRereadPending = true;
        m_worker->runTurn(); // the unit moves its file system and asks to be read again
        // This result would tell the window that the flash has no file system, and it would lay
        // default LUTs over the one just moved.
        QVERIFY(!results.contains(QVariantList{false, qlonglong(SettingResult::FlashReadFailedKind1)}));
        m_worker->runTurn(); // read again, in the new place
        QCOMPARE(results.last(), (QVariantList{true, qlonglong(SettingResult::FlashReread)}));
        QCOMPARE(m_fs->data, lutDataOf(entries));
    }

    // A controller version that cannot be read is asked again on the next turns, three times at most in a connection,
    // and is not announced before it is known. Until then an entry-tier unit's flash, whose layout follows that
    // version, is not read: a requested read waits. After a third failure the version is taken for 0.0.0, whose
    // layout is the old 8 MiB one (empty here).
    void controllerVersionIsAskedAgainBeforeTheFlashIsRead_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<FwVersion3>("version");
        QTest::addColumn<quint64>("resultBit");
        QTest::newRow("fails once") << 1 << kEntryTierNew.controller << SettingBit::FlashRead;
        QTest::newRow("fails twice") << 2 << kEntryTierNew.controller << SettingBit::FlashRead;
        QTest::newRow("fails three times") << 3 << FwVersion3{0, 0, 0} << SettingResult::FlashReadFailedKind1;
    }

    void controllerVersionIsAskedAgainBeforeTheFlashIsRead()
    {
        QFETCH(int, failures);
        QFETCH(FwVersion3, version);
        QFETCH(quint64, resultBit);
        constexpr quint8 kVersionCommand = 16;
        // The first argument of deviceInfoChanged is a mask of what changed. The helper looks for
        // the version's bit in any of the signals so far.
        const auto announcesVersion = [](const QSignalSpy &spy) {
            for (const QVariantList &args : spy) {
                if (args.first().toULongLong() & DeviceInfoBit::ControllerVersion)
                    return true;
            }
            return false;
        };
        // The unit is added without plugIn, because plugIn would already run the first reads and
        // the faults have to be in place before the version is asked for.
        addUnit(profileOf(kEntryTierNew), kEntryTierNew.chip);
        const QVector<SimFsEntry> entries = sampleEntries();
        m_flash->layFileSystem(16 * kMiB, 0x320000, entries);
        for (int occurrence = 1; occurrence <= failures; ++occurrence)
            m_unit->injectFault(kVersionCommand, occurrence, SimFault::silence());
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        m_worker->runTurn(); // connect
        QVERIFY(m_worker->isDeviceOpen());
        m_worker->requestFlashRead();

        // Turns that end without a version. A third failure is not among them, since in that same
        // turn the worker settles for 0.0.0 and carries out the waiting read.
        const int turnsWithout = std::min(failures, 2);
        for (int turn = 1; turn <= turnsWithout; ++turn) {
            m_worker->runTurn();
            QCOMPARE(m_unit->commandCount(kVersionCommand), turn);
            // Neither a read begin nor a block may be sent while the version is unknown, because
            // the layout to read depends on it. The request stays pending in the meantime.
            QCOMPARE(m_unit->commandCount(kReadBegin) + m_unit->commandCount(kReadBlock), 0);
            QCOMPARE(results.count(), 0);
            QCOMPARE(m_worker->pendingSettingsMask(), SettingBit::FlashRead);
            QVERIFY(!announcesVersion(info));
        }
        m_worker->runTurn();

        QCOMPARE(m_worker->getControllerVersion(), version);
        QCOMPARE(takeAll(results), QList<QVariantList>{finished(resultBit == SettingBit::FlashRead, resultBit)});
        QVERIFY(announcesVersion(info));
        if (resultBit == SettingBit::FlashRead)
            QCOMPARE(m_fs->data, lutDataOf(entries));
        m_worker->runTurn();
        // One more turn must not ask again, neither after an answer nor after giving up. One
        // failure makes two requests, while two and three failures both make three.
        QCOMPARE(m_unit->commandCount(kVersionCommand), std::min(failures + 1, 3));
    }

    // The read the worker makes by itself after a video processor upload reports its result as a requested read
    // does: only a flash without a file system is reported as such (the window answers that by laying default LUTs
    // over the flash); a read error or damaged entries never are, so the user's presets are never written over.
    void automaticReadReportsAsARequestedRead_data() { serviceFlashRead_data(); }

    void automaticReadReportsAsARequestedRead()
    {
        QFETCH(Setup, setup);
        QFETCH(Faults, faults);
        QFETCH(quint64, resultBit);
        QFETCH(bool, ok);
        const QVector<SimFsEntry> entries = plugInFourthGenWith(setup, faults);
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);

        m_worker->flashRereadPending = true; // as a finished video processor upload leaves it
        m_worker->runTurn();

        // A good automatic read is reported with the reread bit. A failed one uses the bit that a
        // requested read would use for the same fault.
        const quint64 reported = ok ? SettingResult::FlashReread : resultBit;
        // The first signal, with false, comes before the read and the second carries its outcome,
        // so the order of the two is part of the check.
        QCOMPARE(takeAll(results),
                 (QList<QVariantList>{finished(false, SettingResult::FlashReread), finished(ok, reported)}));
        QVERIFY(!m_worker->flashRereadPending);
        // An automatic read must not change this unit's flash, whatever it finds there.
        QCOMPARE(framesOf(kErase).size() + framesOf(kWriteBegin).size(), 0);
        if (ok)
            QCOMPARE(m_fs->data, lutDataOf(entries));
    }

    void rereadAfterAVideoProcessorUpload()
    {
        plugIn(profileOf(kFourthGen), kFourthGen.chip);
        m_worker->runTurn();
        const QVector<SimFsEntry> entries = sampleEntries();
        m_flash->layFileSystem(kFourthGen.layout, kFourthGen.base, entries);
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        m_worker->flashRereadPending = true; // as a finished video processor upload leaves it
        m_worker->runTurn();
        // Two signals with the same bit: false when the reread starts and true when it has
        // succeeded. A receiver must not take the first one for a failure.
        QCOMPARE(takeAll(results), (QList<QVariantList>{finished(false, SettingResult::FlashReread),
                                                        finished(true, SettingResult::FlashReread)}));
        QCOMPARE(m_fs->data, lutDataOf(entries));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFlash)
#include "tst_flash.moc"
