// The radio application transfer, the MAC upload and the upgrade line scripts against the simulated radio, attached
// by itself and behind a controller's bridge: the flash the simulated bootloader assembled is compared with the
// binaries objcopy and intelhex made from the same HEX (fixtures/), the MAC parts with the image's own bytes, the
// requests the radio saw with the order the transfers send them in.
#include "RadioRig.h"

#include "RequestBits.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Lowest flash address each fixture loads at, checked against the simulated bootloader's lowest
// written address. app_cross starts at 0x0801FFC0, 64 bytes below 0x08020000, so its 131 bytes end
// at 0x08020042 and need two different upper address halves.
constexpr quint32 kSrecBase = 0x0800F800;
constexpr quint32 kCrossBase = 0x0801FFC0;

// Side 1 is the transmitter and side 2 the receiver. The two cells are the contents that the
// storage scripts read and write back, so changing them here changes the hex strings expected in
// storageScripts_data.
SimRadioProfile radioProfile(quint8 side, bool thirdGeneration = false)
{
    SimRadioProfile p;
    p.side = side;
    p.thirdGeneration = thirdGeneration;
    p.cells.insert(127, QByteArray::fromHex("0102030405"));
    p.cells.insert(118, QByteArray::fromHex("aabb"));
    return p;
}

// The two version numbers are read as first.third: 2.6 is accepted as it is, 2.5 gets a bootloader
// update before the application. A reply shorter than three bytes counts as 0.0 and so also leads
// to an update.
SimRadioBootloader::Profile bootProfile(quint8 first, quint8 third, int replyBytes = 3, bool eraseInSameRead = false)
{
    SimRadioBootloader::Profile p;
    p.versionFirst = first;
    p.versionThird = third;
    p.versionReplyBytes = replyBytes;
    p.eraseDoneInSameRead = eraseInSameRead;
    return p;
}

// A MAC image: three 33-byte headers (bytes 25..28 the part's length), parts of distinct bytes.
QByteArray macImage(int lengthA, int lengthB, int lengthC)
{
    // Bytes 0 to 5 keep the plain tag letter and the rest count up from it, so a header slice
    // taken at a wrong offset does not compare equal. The length is written last, over bytes 25 to
    // 28 of that pattern.
    auto header = [](char tag, quint32 length) {
        QByteArray h(33, tag);
        for (int i = 6; i < 33; ++i)
            h[i] = char(tag + i);
        // The length is stored low byte first: 300 is 0x012C, so bytes 25 to 28 become 2C 01 00
        // 00.
        h[25] = char(length);
        h[26] = char(length >> 8);
        h[27] = char(length >> 16);
        h[28] = char(length >> 24);
        return h;
    };
    auto part = [](int length, int seed) {
        QByteArray p(length, Qt::Uninitialized);
        // 13 and 251 have no common factor, so the pattern repeats only after 251 bytes, which is
        // not a multiple of the 128-byte chunk: a chunk sent twice or left out shows up. The seed
        // keeps parts A, B and C apart from each other.
        for (int i = 0; i < length; ++i)
            p[i] = char((i * 13 + seed) % 251);
        return p;
    };
    // The parts lie back to back, each behind its own header, so a part's place follows from the
    // lengths before it. With 300, 200 and 1000 the headers are at 0, 333 and 566 and the parts at
    // 33, 366 and 599.
    return header('A', quint32(lengthA)) + part(lengthA, 1) + header('B', quint32(lengthB)) + part(lengthB, 2) +
           header('C', quint32(lengthC)) + part(lengthC, 3);
}

QString bootloaderBin(int side)
{
    return side == 2 ? QStringLiteral("RadioBootloaderRx.bin") : QStringLiteral("RadioBootloaderTx.bin");
}

} // namespace

// Lets the profile be a test table column and be fetched with QFETCH. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(SimRadioBootloader::Profile)

class TestRadioTransfers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // The temporary folder belongs to the test object and is shared by all its tests, so a file
    // one test changes is still there for the next until init() installs the images again.
    QString dataDir() const { return m_data.path() + QStringLiteral("/Marovin/"); }

    // Marks the application upload as pending before the call, because the transfer gives up when
    // its request is no longer set (see clearedRequestEndsTheTransfer). Returns the worker's
    // result: 0 for a finished transfer, 1 for a failed or stopped one.
    static int transfer(RadioRig &rig, const QByteArray &image)
    {
        rig.pend(FileId::RadioApp);
        return rig.worker->vorn_update_app_array(reinterpret_cast<const quint8 *>(image.constData()), image.size());
    }

private slots:
    // Qt Test runs this before each test function and before each of its data rows. That puts both
    // bootloader images back after rows that removed or damaged one.
    void init() { QVERIFY(installBootloaderImages(dataDir())); }

    // ---- Application transfer ----

    void applicationImagesArriveWhole_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("side");
        QTest::addColumn<SimRadioBootloader::Profile>("boot");
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("bootloaderUpdated");
        QTest::addColumn<QString>("ops");

        // Each string is the exact order of the radio's requests, with x and a count for repeats.
        // Up to the first 255 (restart) is the bootloader update, 272 data records for the
        // transmitter and 244 for the receiver; then the side is asked again, the flash erased
        // with 140 and the application's 40 records follow.
        const QString withUpdateTx = QStringLiteral("3 146 122 141 140 142x272 143 255 122 140 142x40 143 144 255");
        const QString withUpdateRx = QStringLiteral("3 146 122 141 140 142x244 143 255 122 140 142x40 143 144 255");
        const QString noUpdate = QStringLiteral("3 146 122 141 140 142x40 143 144 255");
        QTest::newRow("direct TX, bootloader 2.5: transmitter bootloader first")
            << int(RadioRig::Direct) << 0 << 1 << bootProfile(2, 5) << "app_srec" << true << withUpdateTx;
        QTest::newRow("direct RX, bootloader 1.9: receiver bootloader first")
            << int(RadioRig::Direct) << 0 << 2 << bootProfile(1, 9) << "app_srec" << true << withUpdateRx;
        QTest::newRow("direct TX, bootloader 2.6: no update")
            << int(RadioRig::Direct) << 0 << 1 << bootProfile(2, 6) << "app_srec" << false << noUpdate;
        // Behind the controller the radio is deaf for a while after its restart: the first side query goes unanswered.
        QString bridgedUpdateRx = withUpdateRx;
        // The pattern needs a 122 after the 255, so it matches the restart after the bootloader
        // update and leaves the final 255 at the end of the string alone.
        bridgedUpdateRx.replace(QStringLiteral("255 122"), QStringLiteral("255 122x2"));
        QString bridgedUpdateTx = withUpdateTx;
        bridgedUpdateTx.replace(QStringLiteral("255 122"), QStringLiteral("255 122x2"));
        // The profile's numbers are 2 and 6, which would need no update. The update comes from the
        // reply being cut to two bytes, which makes the version 0.0.
        QTest::newRow("bridged 941 RX, version reply of two bytes counts 0.0")
            << int(RadioRig::Bridged) << 942 << 2 << bootProfile(2, 6, 2) << "app_srec" << true << bridgedUpdateRx;
        QTest::newRow("bridged 941, erase done in the start reply's read")
            << int(RadioRig::Bridged) << 941 << 1 << bootProfile(3, 7, 3, true) << "app_srec" << false << noUpdate;
        QTest::newRow("bridged 941, erase done in the same read, with an update")
            << int(RadioRig::Bridged) << 941 << 1 << bootProfile(2, 0, 3, true) << "app_srec" << true << bridgedUpdateTx;
        // Two data records cover all 131 bytes here. The flash comparison in the test fails if the
        // upper address of the first record is still used for bytes beyond 0x08020000.
        QTest::newRow("a record across 0x08020000")
            << int(RadioRig::Direct) << 0 << 1 << bootProfile(2, 6) << "app_cross" << false
            << QStringLiteral("3 146 122 141 140 142x2 143 144 255");
        // The profile says 1.0, far below 2.6, and yet no update is expected: ops 122 and 141 are
        // not sent, so the transfer has no side or version to decide on. Request 211 comes before
        // everything else.
        QTest::newRow("third generation: restore first, no side, no bootloader version, no update")
            << int(RadioRig::Bridged) << 987 << 1 << bootProfile(1, 0) << "app_srec" << false
            << QStringLiteral("211 3 146 140 142x40 143 144 255");
    }

    void applicationImagesArriveWhole()
    {
        QFETCH(int, mode);
        QFETCH(int, model);
        QFETCH(int, side);
        QFETCH(SimRadioBootloader::Profile, boot);
        QFETCH(QString, image);
        QFETCH(bool, bootloaderUpdated);
        QFETCH(QString, ops);

        // Model 987 is what makes the simulated radio third generation in this table. Another
        // third generation model in a new row needs this condition widened, or the radio will
        // answer as an older one.
        RadioRig rig(RadioRig::Mode(mode), radioProfile(quint8(side), model == 987), boot, quint32(model));
        QVERIFY(rig.linked);
        // The array transfer speaks straight to the radio and does not open the controller's
        // bridge itself, so command 49 has to open it first. The script runs further down,
        // upgradeRadioApp and the Bridged variants, send it themselves.
        if (mode == RadioRig::Bridged)
            QCOMPARE(rig.worker->wrgb_send_cmd(rig.worker->handle, 49, nullptr, 0, nullptr, nullptr, 7000), 0);
        const QByteArray text = radioFixture(image + QStringLiteral(".hex"));
        QCOMPARE(transfer(rig, text), 0);
        QCOMPARE(rig.ops(), ops);

        const QByteArray expected = radioFixture(image + QStringLiteral(".bin"));
        const quint32 base = image == QLatin1String("app_srec") ? kSrecBase : kCrossBase;
        // A failing QCOMPARE in this lambda returns from the lambda, not from the test, unless Qt
        // Test is set to throw. The row is still marked failed, but the checks below run as well.
        rig.upgrades->with([&](SimRadioBootloader &b) {
            // The written range has to be the application's alone, also in the rows where a
            // bootloader image was written before it. The highest address is inclusive, hence the
            // size less one.
            QCOMPARE(b.lowestWritten(), base);
            QCOMPARE(b.highestWritten(), base + quint32(expected.size()) - 1);
            QCOMPARE(b.flash(base, expected.size()), expected);
            QCOMPARE(b.bootloaderUpdates(), bootloaderUpdated ? 1 : 0);
            QCOMPARE(b.applicationsCompleted(), 1);
            QVERIFY2(b.errors().isEmpty(), qPrintable(b.errors().join(QLatin1Char('\n'))));
            if (bootloaderUpdated) {
                const QByteArray bootBin = radioFixture(bootloaderBin(side));
                QCOMPARE(b.flash(SimRadioBootloader::kBootloaderBase, bootBin.size()), bootBin);
            }
        });
        QVERIFY2(rig.radio->protocolErrors().isEmpty(), qPrintable(rig.radio->protocolErrors().join('\n')));
        QString why;
        QVERIFY2(rig.progressSane(FileId::RadioApp, text.size(), &why), qPrintable(why));
        // Progress is counted in characters of the HEX text handed in, not in bytes of flash, so
        // the last report equals the text's size and not that of the .bin fixture.
        QCOMPARE(rig.progress.first().done, 0);
        QCOMPARE(rig.progress.last().done, qint64(text.size()));
    }

    // Nothing reaches the radio's flash from an image that is damaged or not there: the check comes before the
    // radio leaves its application, a missing bootloader image is found before the erase.
    void damagedOrMissingImagesWriteNothing_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("side");
        QTest::addColumn<SimRadioBootloader::Profile>("boot");
        QTest::addColumn<QString>("installed"); // "rx", "tx", "both", "none", "damaged tx"
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("ops");

        const QByteArray srec = radioFixture(QStringLiteral("app_srec.hex"));
        QByteArray flipped = srec;
        // The newline found from offset 2000 on ends one record, so 30 characters further is
        // column 29 of the next. Columns 0 to 8 hold the colon, count, address and type, so in a
        // 16-byte record this is a digit of the eleventh data byte. Swapping to 2, or to 1 if it
        // was not 1, is sure to change it and break the checksum.
        flipped[srec.indexOf('\n', 2000) + 30] = flipped.at(srec.indexOf('\n', 2000) + 30) == '1' ? '2' : '1';
        QTest::newRow("one digit changed in the application image")
            << flipped << 1 << bootProfile(2, 6) << "both" << 1 << "";
        QTest::newRow("application image of only an end record")
            << QByteArray(":00000001FF\n") << 1 << bootProfile(2, 6) << "both" << 1 << "";
        QTest::newRow("application image cut short (no end record)")
            << srec.left(srec.size() / 2) << 1 << bootProfile(2, 6) << "both" << 1 << "";
        QTest::newRow("empty application image") << QByteArray() << 1 << bootProfile(2, 6) << "both" << 1 << "";
        // The empty request list shows that the damage is found before the radio is asked
        // anything, so the installed image is checked without yet knowing whether this radio needs
        // it.
        QTest::newRow("a damaged bootloader image") << srec << 1 << bootProfile(2, 5) << "damaged tx" << 1 << "";
        // Nothing erased; the radio is restarted out of its bootloader and asked its side and version.
        QTest::newRow("the needed bootloader image missing")
            << srec << 1 << bootProfile(2, 5) << "rx" << 1 << "3 146 122 141 255 122 226";
        // The counterpart of the row above: with bootloader 2.6 no image is looked up for sending,
        // so an empty folder must not stop the application from going out.
        QTest::newRow("a missing image that is not needed")
            << srec << 1 << bootProfile(2, 6) << "none" << 0 << "3 146 122 141 140 142x40 143 144 255";
    }

    void damagedOrMissingImagesWriteNothing()
    {
        QFETCH(QByteArray, image);
        QFETCH(int, side);
        QFETCH(SimRadioBootloader::Profile, boot);
        QFETCH(QString, installed);
        QFETCH(int, result);
        QFETCH(QString, ops);

        // Replaces what init() installed with the files named in the row. The damaged case starts
        // from a good transmitter image, which is altered below.
        QVERIFY(installBootloaderImages(dataDir(), installed == QLatin1String("rx") || installed == QLatin1String("both"),
                                        installed == QLatin1String("tx") || installed == QLatin1String("both") ||
                                            installed == QLatin1String("damaged tx")));
        if (installed == QLatin1String("damaged tx")) {
            QFile file(dataDir() + QStringLiteral("radio/RadioBootloaderTx.hex"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray text = file.readAll();
            // The end record's bytes must add up to 0 modulo 256: 01 + FF does, 01 + FE gives FF.
            // The replacement has the same length, so writing from offset 0 covers the old text
            // and no truncation is needed.
            text.replace(":00000001FF", ":00000001FE");
            file.seek(0);
            file.write(text);
        }
        RadioRig rig(RadioRig::Direct, radioProfile(quint8(side)), boot);
        QVERIFY(rig.linked);
        QCOMPARE(transfer(rig, image), result);
        QCOMPARE(rig.ops(), ops);
        // Looked at for failing rows only, since the one row that succeeds sends 40 data frames. A
        // failure must not have sent even the first frame.
        if (result != 0)
            rig.upgrades->with([](SimRadioBootloader &b) { QCOMPARE(b.dataFrames(), 0); });
    }

    // A radio whose bootloader needs an update that the program has no image for is left where it can work: it is
    // restarted and asked its side and version, and the console names the missing file and its folder and says
    // whether the radio is back on its application or stays in its bootloader (a radio that does not leave it on a
    // restart must be powered off and on).
    void missingBootloaderImageRestartsTheRadio_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("staysInBootloader");
        QTest::addColumn<QString>("ops");
        QTest::addColumn<QString>("where");
        const QString back = QStringLiteral("The radio is back on its application (version 7.7.1)\n");
        const QString stays = QStringLiteral("The radio is still in its bootloader and has no video: power it off and "
                                             "on again\n");
        QTest::newRow("direct, back on its application")
            << int(RadioRig::Direct) << false << "3 146 122 141 255 122 226" << back;
        // The request list is the same as for a radio that comes back. What tells the two apart is
        // the outcome of the version question, 226, and that shows in the console line.
        QTest::newRow("direct, stays in its bootloader")
            << int(RadioRig::Direct) << true << "3 146 122 141 255 122 226" << stays;
        // Behind the controller the radio is deaf for a while after its restart: the first side query goes
        // unanswered.
        QTest::newRow("bridged, back on its application")
            << int(RadioRig::Bridged) << false << "3 146 122 141 255 122x2 226" << back;
        QTest::newRow("bridged, stays in its bootloader")
            << int(RadioRig::Bridged) << true << "3 146 122 141 255 122x2 226" << stays;
    }

    void missingBootloaderImageRestartsTheRadio()
    {
        QFETCH(int, mode);
        QFETCH(bool, staysInBootloader);
        QFETCH(QString, ops);
        QFETCH(QString, where);
        // The radio below is side 1 with bootloader 2.5, so it needs the transmitter's image,
        // which is the one left out. Having the receiver's present shows that it is not taken
        // instead.
        QVERIFY(installBootloaderImages(dataDir(), true, false)); // the receiver's only
        SimRadioBootloader::Profile boot = bootProfile(2, 5);
        boot.staysInBootloader = staysInBootloader;
        RadioRig rig(RadioRig::Mode(mode), radioProfile(1), boot);
        QVERIFY(rig.linked);
        if (mode == RadioRig::Bridged)
            QCOMPARE(rig.worker->wrgb_send_cmd(rig.worker->handle, 49, nullptr, 0, nullptr, nullptr, 7000), 0);

        QCOMPARE(transfer(rig, radioFixture(QStringLiteral("app_srec.hex"))), 1);

        QCOMPARE(rig.ops(), ops);
        const QString prefix = QStringLiteral("Radio 1 Upgrade Status - ");
        const QString folder = QDir::toNativeSeparators(QDir(dataDir() + QStringLiteral("radio")).absolutePath());
        // The whole console is compared, so the order counts as well: first the missing file with
        // its folder, then what became of the radio. The folder is expected with the platform's
        // own separators.
        QCOMPARE(rig.console,
                 (QStringList{prefix + QStringLiteral("The radio's bootloader needs an update, but its image "
                                                      "RadioBootloaderTx.hex is missing from %1; the radio was not "
                                                      "upgraded\n")
                                           .arg(folder),
                              prefix + where}));
        rig.upgrades->with([&](SimRadioBootloader &b) {
            QCOMPARE(b.dataFrames(), 0);
            QCOMPARE(b.inBootloader(), staysInBootloader);
        });
        // The link is open again on the radio module attached by itself, whatever became of the radio.
        QVERIFY(rig.worker->isDeviceOpen());
    }

    // Each HEX image starts from upper address 0: an application image without extended address records after a
    // bootloader update (whose records set 0x0800) loads where its lines say.
    void eachImageStartsAtUpperAddressZero()
    {
        RadioRig rig(RadioRig::Direct, radioProfile(1), bootProfile(2, 5));
        QVERIFY(rig.linked);
        // One 16-byte record at offset 0x0100, with no extended address record before it. The
        // bytes before the checksum add up to 0x109, so the checksum is F7. If 0x0800 were carried
        // over from the bootloader image, the data would land at 0x08000100 instead of 0x100.
        const QByteArray image(":1001000000112233445566778899AABBCCDDEEFFF7\n:00000001FF\n");
        QCOMPARE(transfer(rig, image), 0);
        rig.upgrades->with([](SimRadioBootloader &b) {
            QCOMPARE(b.bootloaderUpdates(), 1);
            QCOMPARE(b.lowestWritten(), 0x100u);
            QCOMPARE(b.flash(0x100, 16).toHex(), QByteArray("00112233445566778899aabbccddeeff"));
        });
    }

    // A transfer cut by a stop after the erase leaves the radio in its bootloader with no application: a restart
    // does not bring it back and its version cannot be read. The next transfer goes through the bootloader as
    // every transfer does, and the radio comes back on the new application.
    void radioCutInItsBootloaderIsBroughtBackByTheNextTransfer()
    {
        RadioRig rig(RadioRig::Direct, radioProfile(1), bootProfile(2, 6));
        QVERIFY(rig.linked);
        const QByteArray image = radioFixture(QStringLiteral("app_srec.hex"));
        // The simulated radio's own handler is kept so that the wrapper below can pass every
        // request on, and so that it can be put back at the end.
        const SimRadio::OpHandler data = rig.radio->opHandler(142);
        int seen = 0;
        // The stop is set while the fifth record is being handled, and that record is still
        // answered. The transfer therefore ends between records, with exactly five sent. The count
        // runs on into the second transfer, where it is past 5 and the stop is not set again.
        rig.radio->setOpHandler(142, [&](const SimRadioRequest &r) {
            if (++seen == 5) {
                QMutexLocker lock(&rig.worker->mutex);
                rig.worker->stopRequested = true;
            }
            return data(r);
        });
        // A stop ends the transfer quietly: result 1, no restart request and no console line,
        // unlike the missing image above, which restarts the radio and reports.
        QCOMPARE(transfer(rig, image), 1);
        QCOMPARE(rig.radio->count(142), 5);
        QCOMPARE(rig.radio->count(255), 0);
        QVERIFY(rig.console.isEmpty());
        rig.upgrades->with([](SimRadioBootloader &b) {
            b.restarted(); // powered off and on: still nothing to start
            QVERIFY(b.inBootloader());
        });
        quint8 version[3] = {};
        // The length goes in by pointer, so the failing call may change it. It is set to 3 again
        // before the second read for that reason.
        int length = 3;
        {
            QMutexLocker lock(&rig.worker->mutex);
            rig.worker->stopRequested = false; // the program's next run
        }
        QVERIFY(rig.worker->vorn_get_version(rig.worker->handle, version, &length) != 0);

        // Application requests are not available in this state, yet the transfer must not depend
        // on them: it has to reach the erase and the data with the radio already in its
        // bootloader.
        QCOMPARE(transfer(rig, image), 0);
        rig.upgrades->with([](SimRadioBootloader &b) {
            QVERIFY(!b.inBootloader());
            QCOMPARE(b.applicationsCompleted(), 1);
        });
        length = 3;
        QCOMPARE(rig.worker->vorn_get_version(rig.worker->handle, version, &length), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(version), 3).toHex(), QByteArray("070701"));
        // The wrapper holds references to seen and data, which are declared after the rig and so
        // are destroyed before it. Putting the plain handler back leaves the rig with no reference
        // to dead locals.
        rig.radio->setOpHandler(142, data);
    }

    // A cleared upload request ends the transfer after the record being sent; the image is not finished.
    void clearedRequestEndsTheTransfer()
    {
        // Bootloader 2.6 keeps an update out of this run. With one, its own closing 143 would be
        // counted and the check for zero below would fail.
        RadioRig rig(RadioRig::Direct, radioProfile(1), bootProfile(2, 6));
        QVERIFY(rig.linked);
        // Connected without a context object, the lambda runs in the thread that emits the signal,
        // in the middle of the transfer. It takes the worker's mutex, so the signal has to be
        // emitted with that mutex free.
        QObject::connect(rig.worker.get(), &VornCommsThread::upgradeProgess, [&](qlonglong done, qlonglong total, int) {
            if (done > total / 2) {
                QMutexLocker lock(&rig.worker->mutex);
                rig.worker->PendingUpgradeMask = 0;
            }
        });
        QCOMPARE(transfer(rig, radioFixture(QStringLiteral("app_srec.hex"))), 1);
        QCOMPARE(rig.radio->count(143), 0);
        QCOMPARE(rig.radio->count(144), 0);
        // The complete fixture takes 40 data records, as in the rows without an update above, so
        // fewer than 40 proves that the transfer was cut short.
        QVERIFY(rig.radio->count(142) < 40);
    }

    // ---- A unit unplugged at any step ----

    void unpluggedAtEachStepFailsWithoutHanging_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<int>("result");
        // Bootloader 2.5 on a transmitter gives both phases: 272 bootloader records, then 40 of
        // the application. So 142 #150 falls in the update and #300 is the application's 28th
        // record. The second 122, 140 and 143 also belong to the application phase, while 144 is
        // sent once, at its end.
        for (const int mode : {int(RadioRig::Direct), int(RadioRig::Bridged)}) {
            const char *m = mode == RadioRig::Direct ? "direct" : "bridged";
            for (const auto &[op, occurrence] : std::initializer_list<std::pair<int, int>>{
                     {3, 1}, {146, 1}, {122, 1}, {141, 1}, {140, 1}, {142, 1}, {142, 150}, {143, 1}, {255, 1},
                     {122, 2}, {140, 2}, {142, 300}, {143, 2}, {144, 1}})
                QTest::addRow("%s, op %d #%d", m, op, occurrence) << mode << op << occurrence << 1;
        }
        // Gone at the final restart, after the radio took the whole image: attached by itself it never comes back
        // (a failure); behind a controller the restart's answer is not looked at, and the loop finds the unit gone.
        QTest::addRow("direct, final restart") << int(RadioRig::Direct) << 255 << 2 << 1;
        QTest::addRow("bridged, final restart") << int(RadioRig::Bridged) << 255 << 2 << 0;
    }

    void unpluggedAtEachStepFailsWithoutHanging()
    {
        QFETCH(int, mode);
        QFETCH(int, op);
        QFETCH(int, occurrence);
        QFETCH(int, result);
        RadioRig rig(RadioRig::Mode(mode), radioProfile(1), bootProfile(2, 5));
        QVERIFY(rig.linked);
        if (mode == RadioRig::Bridged)
            QCOMPARE(rig.worker->wrgb_send_cmd(rig.worker->handle, 49, nullptr, 0, nullptr, nullptr, 7000), 0);
        SimRadioFault unplug;
        unplug.kind = SimRadioFault::Unplug;
        // The occurrence counts requests of that op from 1. If the record counts of the fixtures
        // change, the numbers in the table have to be checked again, or a row may unplug in the
        // other phase or not at all.
        rig.radio->injectFault(quint8(op), occurrence, unplug);
        const qint64 start = rig.env.clock().monotonicMs();
        QCOMPARE(transfer(rig, radioFixture(QStringLiteral("app_srec.hex"))), result);
        // Bounded by the transfer's own waits: a few reconnect pauses and reply time-outs, never a radio's 300 s.
        QVERIFY2(rig.env.clock().monotonicMs() - start < 120000,
                 qPrintable(QString::number(rig.env.clock().monotonicMs() - start)));
        // Only the unplug at the second 255 comes after the application is complete. In every
        // other row the simulated bootloader must not have counted a finished application,
        // whatever the transfer returned.
        rig.upgrades->with([&](SimRadioBootloader &b) { QCOMPARE(b.applicationsCompleted(), op == 255 && occurrence == 2 ? 1 : 0); });
    }

    // ---- MAC upload ----

    void macPartsGoInTheRadiosOrder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("ops");
        QTest::newRow("direct transmitter: part C, then part A") << int(RadioRig::Direct) << 0 << 1 << "3 122 123 255";
        QTest::newRow("direct receiver: part C, then part B") << int(RadioRig::Direct) << 0 << 2 << "3 122 123 255";
        QTest::newRow("bridged 941 receiver") << int(RadioRig::Bridged) << 942 << 2 << "3 122 123 255";
        // Request 122 is missing from the expected list: the side comes from the model number, and
        // the console line checked in the test still has to say side 1.
        QTest::newRow("third generation: side from the model, no query") << int(RadioRig::Bridged) << 986 << 1
                                                                         << "3 123 255";
    }

    void macPartsGoInTheRadiosOrder()
    {
        QFETCH(int, mode);
        QFETCH(int, model);
        QFETCH(int, side);
        QFETCH(QString, ops);
        RadioRig rig(RadioRig::Mode(mode), radioProfile(quint8(side), model == 986), bootProfile(2, 6),
                     quint32(model));
        QVERIFY(rig.linked);
        // Three different lengths, so that a part sent in place of another, or cut by the wrong
        // header's length, cannot match by size.
        const QByteArray image = macImage(300, 200, 1000);
        rig.pend(FileId::RadioMac);
        const auto *bytes = reinterpret_cast<const quint8 *>(image.constData());
        // The bridged variant opens and closes the controller's bridge around the upload, so
        // unlike the application test nothing is opened here by hand.
        const int result = mode == RadioRig::Direct ? rig.worker->vorn_update_mac_array(bytes, image.size())
                                                    : rig.worker->vorn_update_mac_array_bridged(bytes, image.size());
        QCOMPARE(result, 0);
        QCOMPARE(rig.ops(), ops);
        QVERIFY(rig.console.contains(QStringLiteral("MAC side is %1\n").arg(side)));
        // Where the side's part and its header begin. The transmitter takes part A, header at 0
        // and bytes from 33; the receiver takes part B, header at 333 and bytes from 366.
        const int sideStart = side == 2 ? 33 + 300 + 33 : 33;
        const int headerAt = side == 2 ? 33 + 300 : 0;
        rig.upgrades->with([&](SimRadioBootloader &b) {
            // The start request has 29 bytes: 1 for a radio attached by itself or 0 behind a
            // controller, a zero byte, then the side header from byte 6 to its end, 27 bytes. The
            // first six header bytes are not sent. Hex is compared so that a failure can be read.
            QCOMPARE(b.macStartPayload().toHex(),
                     (QByteArray(1, char(mode == RadioRig::Direct ? 1 : 0)) + '\0' + image.mid(headerAt + 6, 27)).toHex());
            // Part C's header goes whole, all 33 bytes, from 33 + 300 + 33 + 200 = 566. Part C is
            // the last in the image, so its bytes are simply the final 1000.
            QCOMPARE(b.macHeaderC(), image.mid(33 + 300 + 33 + 200, 33));
            QCOMPARE(b.macPartC(), image.right(1000));
            QCOMPARE(b.macSidePart(), image.mid(sideStart, side == 2 ? 200 : 300));
            QVERIFY(b.macDone());
            QVERIFY2(b.errors().isEmpty(), qPrintable(b.errors().join('\n')));
        });
        QString why;
        QVERIFY2(rig.progressSane(FileId::RadioMac, image.size(), &why), qPrintable(why));
        QCOMPARE(rig.progress.last().done, qint64(image.size()));
        if (mode == RadioRig::Bridged) {
            const QStringList events = rig.controller->events();
            QCOMPARE(events.first(), QStringLiteral("c49"));
            QCOMPARE(events.last(), QStringLiteral("c50"));
        }
    }

    // The radio's chunk requests are bounded by the part being sent: a request past its end gets what is left, a
    // request of nothing ends the upload. Image layouts that point past the image's end send nothing.
    void macRequestsAndLayoutsOutOfBounds_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("faultAt");  // 227 request (1: the header's), 0: none
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("sideBytes"); // what the loader got of part A

        const QByteArray image = macImage(300, 200, 1000);
        // Requests: 1 header, 2..9 part C (128 a chunk), 10..12 part A.
        QTest::newRow("part C chunk asks past the end") << image << 9 << int(SimRadioBootloader::Fault::ChunkBeyondPart)
                                                        << 0 << "" << 300;
        QTest::newRow("header chunk asks past the header") << image << 1
                                                           << int(SimRadioBootloader::Fault::ChunkBeyondPart) << 0
                                                           << "" << 300;
        // The same limit inside the image: after two chunks 44 of part A's 300 bytes are left, and
        // what follows in memory is part B's header, which must not reach the radio.
        QTest::newRow("part A chunk asks past the end") << image << 12
                                                        << int(SimRadioBootloader::Fault::ChunkBeyondPart) << 0 << ""
                                                        << 300;
        // Request 5 is in the middle of part C. Part A is sent after part C, so none of it has
        // gone out when the upload ends.
        QTest::newRow("a request of nothing") << image << 5 << int(SimRadioBootloader::Fault::ChunkOfZero) << 1
                                              << "" << 0;
        // Request 10 was answered with the first 128 bytes of part A and request 11 does not come,
        // so 128 is what the loader holds when the wait runs out.
        QTest::newRow("no chunk request in part A") << image << 11 << int(SimRadioBootloader::Fault::Silence) << 1
                                                    << "Failing in second loop recv\n" << 128;
        QTest::newRow("no first chunk request") << image << 1 << int(SimRadioBootloader::Fault::Silence) << 1
                                                << "Failing in received data cmd recv\n" << 0;
        QByteArray beyond = image;
        beyond[25] = char(0xFF); // part A now 0xFF2C bytes long
        QTest::newRow("part A's length past the end") << beyond << 0 << 0 << 1 << "" << 0;
        QByteArray wraps = image;
        // With all four bytes FF the length reads 0xFFFFFFFF. Added to 33 in 32 bits that gives
        // 32, a place inside the image, so the limits hold only if the sums are made in a wider
        // type.
        wraps[25] = char(0xFF);
        wraps[26] = wraps[27] = wraps[28] = char(0xFF); // 32-bit sums would wrap back inside the image
        QTest::newRow("part lengths that wrap 32 bits") << wraps << 0 << 0 << 1 << "" << 0;
    }

    void macRequestsAndLayoutsOutOfBounds()
    {
        QFETCH(QByteArray, image);
        QFETCH(int, faultAt);
        QFETCH(int, fault);
        QFETCH(int, result);
        QFETCH(QString, line);
        QFETCH(int, sideBytes);
        RadioRig rig(RadioRig::Direct, radioProfile(1), bootProfile(2, 6));
        QVERIFY(rig.linked);
        if (faultAt)
            rig.upgrades->with(
                [&](SimRadioBootloader &b) { b.addFault(227, faultAt, SimRadioBootloader::Fault(fault)); });
        rig.pend(FileId::RadioMac);
        QCOMPARE(rig.worker->vorn_update_mac_array(reinterpret_cast<const quint8 *>(image.constData()), image.size()),
                 result);
        // A row with a line must have it on the console. A failing row without one must show
        // nothing but the side, which tells an upload refused or ended at once from one that
        // waited for an answer.
        if (!line.isEmpty())
            QVERIFY2(rig.console.contains(line), qPrintable(rig.console.join(QLatin1Char('|'))));
        else if (result != 0) // ended at once, not by a later wait that ran out
            QCOMPARE(rig.console, QStringList{QStringLiteral("MAC side is 1\n")});
        // Rows without a fault are the bad layouts. For them the upload's start, request 123, must
        // not have been sent at all.
        if (!faultAt)
            QCOMPARE(rig.radio->count(123), 0);
        rig.upgrades->with([&](SimRadioBootloader &b) {
            QCOMPARE(b.macSidePart().size(), sideBytes);
            QVERIFY2(b.errors().isEmpty(), qPrintable(b.errors().join('\n')));
            if (result == 0) {
                QCOMPARE(b.macPartC(), image.right(1000));
                QCOMPARE(b.macSidePart(), image.mid(33, 300));
            }
        });
    }

    // Progress of an image of more than 2 GB / 1000 (per mille times bytes) is worked out in 64 bits.
    void progressOfALargeMacImage()
    {
        // Large chunks keep the number of exchanges low: about 3 MB at 65535 bytes a time is some
        // 49 chunks, still enough for the more than 20 progress reports asked for below.
        SimRadioBootloader::Profile boot = bootProfile(2, 6);
        boot.macChunk = 65535;
        RadioRig rig(RadioRig::Direct, radioProfile(1), boot);
        QVERIFY(rig.linked);
        rig.radio->withProfile([](SimRadioProfile &) { return 0; });
        rig.unit->setTranscriptEnabled(false);
        // 3 * 1024 * 1024 bytes times 1000 is 3,145,728,000, above the 2,147,483,647 a signed
        // 32-bit number can hold. In 32 bits the product would turn negative about two thirds of
        // the way through.
        const QByteArray image = macImage(100, 100, 3 * 1024 * 1024);
        rig.pend(FileId::RadioMac);
        QCOMPARE(rig.worker->vorn_update_mac_array(reinterpret_cast<const quint8 *>(image.constData()), image.size()),
                 0);
        QString why;
        QVERIFY2(rig.progressSane(FileId::RadioMac, image.size(), &why), qPrintable(why));
        QVERIFY(rig.progress.size() > 20);
    }

    void bracketedMacUploadClosesTheBridgeAfterAFailure()
    {
        RadioRig rig(RadioRig::Bridged, radioProfile(1), bootProfile(2, 6));
        QVERIFY(rig.linked);
        // The third chunk request is the second one of part C, so the upload fails with the bridge
        // open and data already sent. The close, command 50, has to follow on this path too.
        rig.upgrades->with([](SimRadioBootloader &b) { b.addFault(227, 3, SimRadioBootloader::Fault::ChunkOfZero); });
        const QByteArray image = macImage(30, 20, 500);
        rig.pend(FileId::RadioMac);
        QCOMPARE(rig.worker->vorn_update_mac_array_bridged(reinterpret_cast<const quint8 *>(image.constData()),
                                                           image.size()),
                 1);
        QCOMPARE(rig.controller->events().last(), QStringLiteral("c50"));
        QVERIFY(!rig.controller->bridgeOpen());
    }

    // ---- Line scripts ----

    void storageScripts_data()
    {
        QTest::addColumn<QString>("script");
        // A flat list taken two at a time: 139, 2, 139, 3 silences the second and the third write
        // request.
        QTest::addColumn<QList<int>>("silentOps"); // op, occurrence pairs the radio leaves unanswered
        QTest::addColumn<QStringList>("writes");   // "cell:hex" of every op-139 request, in order
        QTest::addColumn<QStringList>("lines");    // console lines
        QTest::addColumn<int>("result");

        // Names are matched whatever their case, and spaces around the equals sign and the commas
        // are allowed. The write back has to send the values read before the restore line, in the
        // order its own line names the cells.
        QTest::newRow("read and write back")
            << "[storage]\n;saved\nStorageRead = 127, 118\ncorvelrestore=1\nstoragewriteback=127,118" << QList<int>{}
            << QStringList{"127:0102030405", "118:aabb"} << QStringList{} << 0;
        // A cell with no saved value is passed over without a request and without an error, so the
        // run still returns 0.
        QTest::newRow("write back of a cell never read")
            << "storagewriteback=127" << QList<int>{} << QStringList{} << QStringList{} << 0;
        // 300 is 0x12C, of which 2C is sent.
        QTest::newRow("bytes keep their low byte") << "127=1,2,300" << QList<int>{} << QStringList{"127:01022c"}
                                                   << QStringList{} << 0;
        // None of these is a cell write: no values, values that are not numbers, a section line, a
        // comment line. An upgradeapp line has no effect in a storage run, which has no image to
        // send.
        QTest::newRow("lines that write nothing")
            << "127=\n127=x,y\n[127=1]\n;127=1\nupgradeapp\nupgradeapp=1" << QList<int>{} << QStringList{}
            << QStringList{} << 0;
        // A failed write is tried twice and each try prints a line. Write request 1 is cell 1,
        // requests 2 and 3 are the two tries for cell 124, and request 4 is cell 127. The good
        // last write decides the result, so it is 0 in spite of the failure.
        QTest::newRow("a failed middle line, a good last write")
            << "1=5\n124=1\n127=9" << QList<int>{139, 2, 139, 3} << QStringList{"1:05", "124:01", "124:01", "127:09"}
            << QStringList{"Storage Upgrade Status - \"vorn_storage_set(124)\": failed\n",
                           "Storage Upgrade Status - \"vorn_storage_set(124)\": failed\n"}
            << 0;
        // The same failure as above, but with no good write after it, so the run returns 1.
        QTest::newRow("a failed last write") << "1=5\n124=1" << QList<int>{139, 2, 139, 3}
                                             << QStringList{"1:05", "124:01", "124:01"}
                                             << QStringList{"Storage Upgrade Status - \"vorn_storage_set(124)\": failed\n",
                                                            "Storage Upgrade Status - \"vorn_storage_set(124)\": failed\n"}
                                             << 1;
        QTest::newRow("a restore taken at the second try")
            << "corvelrestore=1" << QList<int>{138, 1} << QStringList{}
            << QStringList{"Storage Upgrade Status - \"vorn_storage_restore\": failed\n"} << 0;
        // Reads follow the same rule as writes: two tries, a console line for each, and a later
        // good read brings the result back to 0.
        QTest::newRow("a cell read failing twice, then a good read")
            << "storageread=127\nstorageread=118" << QList<int>{210, 1, 210, 2} << QStringList{}
            << QStringList{"Storage Upgrade Status - \"vorn_storage_get(127)\": failed\n",
                           "Storage Upgrade Status - \"vorn_storage_get(127)\": failed\n"}
            << 0;
    }

    void storageScripts()
    {
        QFETCH(QString, script);
        QFETCH(QList<int>, silentOps);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, lines);
        QFETCH(int, result);
        // Every script must do the same by itself and through the controller. A fresh rig for each
        // mode starts the request counts at 1 again, which the silenced occurrences rely on.
        for (const int mode : {int(RadioRig::Direct), int(RadioRig::Bridged)}) {
            RadioRig rig(RadioRig::Mode(mode), radioProfile(1), bootProfile(2, 6));
            QVERIFY(rig.linked);
            SimRadioFault silence;
            silence.kind = SimRadioFault::Silence;
            for (int i = 0; i + 1 < silentOps.size(); i += 2)
                rig.radio->injectFault(quint8(silentOps[i]), silentOps[i + 1], silence);
            rig.pend(FileId::RadioStorage);
            const int got = mode == RadioRig::Direct ? rig.worker->upgradeRadioStorage(script)
                                                     : rig.worker->upgradeRadioStorageBridged(script);
            QCOMPARE(got, result);
            QStringList seen;
            for (const SimRadioRequest &r : rig.radio->requests()) {
                // The payload starts with the cell number in two bytes, low byte first, so 7F 00
                // is cell 127; the rest are the values. The casts to quint8 keep a byte above 0x7F
                // from being widened as a negative number.
                if (r.op == 139)
                    seen << QStringLiteral("%1:%2").arg(quint8(r.payload.at(0)) | quint8(r.payload.at(1)) << 8)
                                .arg(QString::fromLatin1(r.payload.mid(2).toHex()));
            }
            QCOMPARE(seen, writes);
            QCOMPARE(rig.console, lines);
            QString why;
            QVERIFY2(rig.progressSane(FileId::RadioStorage, script.size(), &why), qPrintable(why));
            // Progress reaches the script's full length in every row, also in those with failed
            // lines and in the one that returns 1.
            QCOMPARE(rig.progress.last().done, qint64(script.size()));
            if (mode == RadioRig::Bridged) {
                QCOMPARE(rig.controller->events().first(), QStringLiteral("c49"));
                QCOMPARE(rig.controller->events().last(), QStringLiteral("c50"));
            }
        }
    }

    void storageRunEndsWhenTheRequestIsCleared()
    {
        RadioRig rig(RadioRig::Direct, radioProfile(1), bootProfile(2, 6));
        QVERIFY(rig.linked);
        // The opening report of 0 is let through so that the run gets started; the request is
        // cleared at the first report that shows progress.
        QObject::connect(rig.worker.get(), &VornCommsThread::upgradeProgess, [&](qlonglong done, qlonglong, int) {
            if (done > 0) {
                QMutexLocker lock(&rig.worker->mutex);
                rig.worker->PendingUpgradeMask = 0;
            }
        });
        rig.pend(FileId::RadioStorage);
        // Cleared while line 1 is reported: line 2 still runs, the check after it ends the run.
        QCOMPARE(rig.worker->upgradeRadioStorage(QStringLiteral("1=1\n2=2\n3=3\n4=4")), 1);
        QCOMPARE(rig.radio->count(139), 3);
    }

    void applicationScripts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("images");
        QTest::addColumn<QString>("ops");

        // The cell is read before the transfer and written back after it, so the saved value has
        // to outlive the whole upload, restart included.
        QTest::newRow("direct: save, send, write back")
            << int(RadioRig::Direct) << "corvelrestore=1\nstorageread=127\nupgradeapp=1\nstoragewriteback=127" << 1
            << "138 210 3 146 122 141 140 142x2 143 144 255 139";
        // An image with no upgradeapp line in its script is not dropped: it goes out once, after
        // all the lines. In the rows with such a line this extra transfer must not happen.
        QTest::newRow("direct: no upgradeapp sends the image after the last line")
            << int(RadioRig::Direct) << "corvelrestart=1\n1=4" << 1 << "255 139 3 146 122 141 140 142x2 143 144 255";
        // The value after the equals sign does not matter and neither does the case. Each such
        // line sends the complete image again, from entering the bootloader to the restart.
        QTest::newRow("direct: two upgradeapp lines send it twice")
            << int(RadioRig::Direct) << "upgradeapp=1\nUpgradeApp=2" << 2
            << "3 146 122 141 140 142x2 143 144 255 3 146 122 141 140 142x2 143 144 255";
        QTest::newRow("bridged: the bridge closed and opened around the transfer")
            << int(RadioRig::Bridged) << "storageread=127\nupgradeapp=1\nstoragewriteback=127" << 1
            << "210 3 146 122 141 140 142x2 143 144 255 139";
    }

    void applicationScripts()
    {
        QFETCH(int, mode);
        QFETCH(QString, script);
        QFETCH(int, images);
        QFETCH(QString, ops);
        RadioRig rig(RadioRig::Mode(mode), radioProfile(1), bootProfile(2, 6));
        QVERIFY(rig.linked);
        const QByteArray image = radioFixture(QStringLiteral("app_cross.hex"));
        rig.pend(FileId::RadioApp);
        const auto *bytes = reinterpret_cast<const quint8 *>(image.constData());
        const int result = mode == RadioRig::Direct ? rig.worker->upgradeRadioAppDirect(bytes, image.size(), script)
                                                    : rig.worker->upgradeRadioApp(bytes, image.size(), script);
        QCOMPARE(result, 0);
        QCOMPARE(rig.ops(), ops);
        rig.upgrades->with([&](SimRadioBootloader &b) {
            QCOMPARE(b.applicationsCompleted(), images);
            QCOMPARE(b.flash(kCrossBase, 131), radioFixture(QStringLiteral("app_cross.bin")));
        });
        if (mode == RadioRig::Bridged) {
            QStringList controllerCommands;
            for (const QString &e : rig.controller->events()) {
                if (e.startsWith(QLatin1Char('c')))
                    controllerCommands << e;
            }
            // 49 opens the bridge for the script lines, 50 closes it before the transfer, 53 goes
            // to the controller while it is closed, 49 opens it again for the transfer and the
            // remaining lines, and the last 50 ends the run.
            QCOMPARE(controllerCommands, (QStringList{"c49", "c50", "c53", "c49", "c50"}));
        }
    }

    // A restart line of the direct run tells the window it waits for the radio only for model 769 under Windows 8 or
    // 8.1, the one Windows test of the model-769 rule; Windows 7 alone does not count, and the run through the
    // controller never reports.
    void restartReportOfTheScripts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("windows8or81");
        QTest::addColumn<bool>("windows7or8");
        QTest::addColumn<bool>("reported");
        QTest::newRow("direct, 769, Windows 8") << int(RadioRig::Direct) << 769 << true << true << true;
        QTest::newRow("direct, 769, Windows 7") << int(RadioRig::Direct) << 769 << false << true << false;
        QTest::newRow("direct, 769, other systems") << int(RadioRig::Direct) << 769 << false << false << false;
        QTest::newRow("direct, 768, Windows 8") << int(RadioRig::Direct) << 768 << true << true << false;
        QTest::newRow("bridged, 769, Windows 8") << int(RadioRig::Bridged) << 769 << true << true << false;
    }

    void restartReportOfTheScripts()
    {
        QFETCH(int, mode);
        QFETCH(int, model);
        QFETCH(bool, windows8or81);
        QFETCH(bool, windows7or8);
        QFETCH(bool, reported);
        RadioRig rig(RadioRig::Mode(mode), radioProfile(2), bootProfile(2, 6), quint32(model));
        QVERIFY(rig.linked);
        // Starts from the current facts and changes just the two Windows flags, so the others keep
        // their values. They have to be set before the run, which decides then whether to report.
        PlatformFacts facts = platformFacts();
        facts.windows8or81 = windows8or81;
        facts.windows7or8 = windows7or8;
        setPlatformFacts(facts);
        rig.worker->identity.modelId = quint32(model);
        const QByteArray image = radioFixture(QStringLiteral("app_cross.hex"));
        rig.pend(FileId::RadioApp);
        const auto *bytes = reinterpret_cast<const quint8 *>(image.constData());
        const QString script = QStringLiteral("corvelrestart=1\nupgradeapp=1");
        QCOMPARE(mode == RadioRig::Direct ? rig.worker->upgradeRadioAppDirect(bytes, image.size(), script)
                                          : rig.worker->upgradeRadioApp(bytes, image.size(), script),
                 0);
        // A restart report is told from ordinary progress by its file id together with done and
        // total both 0. The comparison yields a bool, which adds 0 or 1.
        int restartReports = 0;
        for (const ProgressReport &p : rig.progress)
            restartReports += p.fileId == FileId::RadioRestart && p.done == 0 && p.total == 0;
        // The application transfer's own final restart always reports the wait when the radio is attached by itself.
        QCOMPARE(restartReports, (reported ? 1 : 0) + (mode == RadioRig::Direct ? 1 : 0));
    }

    // Through the controller, a bridge command that fails is sent once more.
    void bridgeCommandsOfTheControllerRunAreRetried()
    {
        RadioRig rig(RadioRig::Bridged, radioProfile(1), bootProfile(2, 6));
        QVERIFY(rig.linked);
        // Faults are counted per command. The repeat of a silenced command counts too, which is
        // why the close at the end is number 3: number 1 is silenced and number 2 is its repeat.
        rig.controller->injectFault(50, 1, SimFault::silence()); // the close before the transfer
        rig.controller->injectFault(49, 2, SimFault::silence()); // the open before the transfer
        rig.controller->injectFault(50, 3, SimFault::silence()); // the close at the end
        const QByteArray image = radioFixture(QStringLiteral("app_cross.hex"));
        rig.pend(FileId::RadioApp);
        QCOMPARE(rig.worker->upgradeRadioApp(reinterpret_cast<const quint8 *>(image.constData()), image.size(),
                                             QStringLiteral("upgradeapp=1")),
                 0);
        // What the host wrote (a silenced command 49 has opened the bridge already: its repeat goes to the radio).
        QStringList controllerCommands;
        for (const SimTransfer &t : rig.controller->transfers(SimTransfer::Out)) {
            // A frame for the controller starts with 12 34 and has the command in its third byte,
            // so at least three bytes are needed before it can be read.
            if (t.data.size() > 2 && quint8(t.data.at(0)) == 0x12 && quint8(t.data.at(1)) == 0x34)
                controllerCommands << QStringLiteral("c%1").arg(quint8(t.data.at(2)));
        }
        QCOMPARE(controllerCommands, (QStringList{"c49", "c50", "c50", "c53", "c49", "c49", "c50", "c50"}));
        rig.upgrades->with([](SimRadioBootloader &b) { QCOMPARE(b.applicationsCompleted(), 1); });
    }

    void applicationRunReportsAFailedTransfer()
    {
        RadioRig rig(RadioRig::Direct, radioProfile(1), bootProfile(2, 6));
        QVERIFY(rig.linked);
        rig.pend(FileId::RadioApp);
        // The bytes before the checksum add up to 0x18, which calls for E8, so E9 is off by one.
        // The record type 0A is not one that Intel HEX defines either.
        const QByteArray damaged(":0400000A01020304E9\n:00000001FF\n");
        // The run returns 1 although the line after the transfer is a good write: unlike a failed
        // storage line, a failed transfer is not made up for by later success.
        QCOMPARE(rig.worker->upgradeRadioAppDirect(reinterpret_cast<const quint8 *>(damaged.constData()),
                                                   damaged.size(), QStringLiteral("upgradeapp=1\n1=2")),
                 1);
        // One line only, so the transfer is not tried a second time, as a storage request would
        // be.
        QCOMPARE(rig.console,
                 QStringList{QStringLiteral("Radio 1 Upgrade Status - \"vorn_update_app_array\": failed\n")});
        // The run goes on after the failed transfer while the radio's link is open.
        QCOMPARE(rig.radio->count(139), 1);
    }
};

// Runs the tests with a QCoreApplication and no window system. The class is declared in this
// source file with Q_OBJECT, so the moc output has to be included after it or the test will not
// link.
QTEST_GUILESS_MAIN(TestRadioTransfers)
#include "tst_radiotransfers.moc"
