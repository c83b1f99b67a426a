// The simulated unit's flash on its own: erase by sectors and the time it takes, programming that only clears bits,
// the controller's own erase of the file system's top sector, blocks by generation, and the file system codec
// against the values the format gives.
#include "SimFlash.h"
#include "SimTestHost.h"

#include <QtTest>

using namespace simtest;

namespace {

// Puts the most significant byte first, the order in which this suite sends addresses and checks
// sums: 0x320100 becomes 00 32 01 00.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// The serial number is derived from the model, so 2302 gives 230200001. An id above 42949 would
// wrap the 32-bit product.
SimProfile model(quint32 id)
{
    SimProfile p;
    p.modelId = id;
    p.serialNumber = id * 100000 + 1;
    return p;
}

// Kept distinct from an empty payload, because some commands are answered with no payload and a
// test must tell that from silence.
const QByteArray kNoReply("no reply");

// The payload of the one reply to a request, or kNoReply.
QByteArray replyOf(Rig &rig, quint8 command, const QByteArray &payload)
{
    const QVector<QByteArray> chunks = rig.exchange(command, payload, 512);
    // Five bytes precede the payload and two follow it, so 7 is the shortest chunk accepted and
    // yields an empty payload. The command must be echoed at index 2.
    if (chunks.size() != 1 || chunks[0].size() < 7 || quint8(chunks[0].at(2)) != command)
        return kNoReply;
    return chunks[0].mid(5, chunks[0].size() - 7);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Every test builds its own flash, so nothing carries over between tests or rows.
class TestSimFlash : public QObject
{
    Q_OBJECT

private slots:
    void eraseTakesWholeSectorsAndTime()
    {
        Rig rig(std::make_shared<SimController>(model(2302)));
        SimFlash flash(8 * SimFlash::kMiB);
        flash.attachTo(*rig.ctl);
        flash.setSectorEraseMs(100);
        // Zeros fill sectors 0x32, 0x33 and 0x34. The third is the control that shows the erase
        // stopped in time.
        flash.store(0x320000, QByteArray(0x30000, '\0'));
        flash.store(0x7FFF00, QByteArray(16, '\0'));

        // From inside sector 0x32 to an end bound inside sector 0x33: both sectors, not 0x34.
        rig.write(hostTransfers(wrgb(80, be32(0x320100) + be32(0x33FFFF)), 64));
        // At 100 ms a sector, a 150 ms wait must run out first. The next read allows another 100
        // ms, which passes the 200 ms mark and picks up the reply.
        QCOMPARE(rig.read(1024, 150).result, int(LIBUSB_ERROR_TIMEOUT)); // two sectors take 200 ms
        const Rig::Read late = rig.read(1024, 100);
        QCOMPARE(late.result, int(LIBUSB_SUCCESS));
        QCOMPARE(late.data, wrgb(80, QByteArray(1, '\0')));
        QVERIFY(flash.isErased(0x320000, 0x20000));
        QCOMPARE(flash.bytes(0x340000, 4), QByteArray(4, '\0'));
        QCOMPARE(flash.erases().size(), 1);
        QCOMPARE(flash.erases()[0].sectors, 2);

        // An end bound past the chip stops at its last sector.
        QCOMPARE(replyOf(rig, 80, be32(0x7F0000) + be32(0x800000)), QByteArray(1, '\0'));
        QVERIFY(flash.isErased(0x7F0000, 0x10000));
        QCOMPARE(flash.erases()[1].sectors, 1);
        QCOMPARE(flash.hostErrors(), QStringList());
        rig.expectClean();
    }

    void programmingClearsBitsOnly()
    {
        Rig rig(std::make_shared<SimController>(model(2302)));
        SimFlash flash(8 * SimFlash::kMiB);
        flash.attachTo(*rig.ctl);
        flash.store(0x320000, QByteArray::fromHex("f00f"));

        QCOMPARE(replyOf(rig, 81, be32(0x320000)), be32(0x320000));
        // Programming ANDs new data into old: f0 & 0f and 0f & f0 both give 00. The reply still
        // reports success, so only hostErrors() reveals the missing erase.
        QCOMPARE(replyOf(rig, 82, QByteArray::fromHex("0ff0")), QByteArray(1, '\0'));
        QCOMPARE(flash.bytes(0x320000, 2), QByteArray::fromHex("0000"));
        QCOMPARE(flash.hostErrors().size(), 1);
        QVERIFY(flash.hostErrors()[0].contains(QLatin1String("not erased")));
    }

    // Rows with reply 0 are accepted and rows with reply 1 refused. The 128 and 129 byte rows pin
    // the third-generation limit from both sides.
    void refusedRequests_data()
    {
        QTest::addColumn<quint32>("modelId");
        QTest::addColumn<QByteArray>("begin"); // 81 payload, or empty for none
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("data without a write begin") << 2302u << QByteArray() << 8 << QByteArray(1, '\1');
        QTest::newRow("fourth generation: 65 bytes") << 2302u << be32(0x320000) << 65 << QByteArray(1, '\1');
        QTest::newRow("third generation: 128 bytes") << 942u << be32(0x320000) << 128 << QByteArray(1, '\0');
        QTest::newRow("third generation: 129 bytes") << 942u << be32(0x320000) << 129 << QByteArray(1, '\1');
        // Eight bytes from 0x7FFFFC would end at 0x800004, four past an 8 MiB chip.
        QTest::newRow("past the chip") << 2302u << be32(0x7FFFFC) << 8 << QByteArray(1, '\1');
    }

    void refusedRequests()
    {
        QFETCH(quint32, modelId);
        QFETCH(QByteArray, begin);
        QFETCH(int, chunk);
        QFETCH(QByteArray, reply);
        Rig rig(std::make_shared<SimController>(model(modelId)));
        SimFlash flash(8 * SimFlash::kMiB);
        flash.attachTo(*rig.ctl);
        if (!begin.isEmpty())
            replyOf(rig, 81, begin);
        QCOMPARE(replyOf(rig, 82, QByteArray(chunk, '\x5a')), reply);
        // A host error must be recorded exactly when the status is not 0, so a refusal can't go
        // unlogged and an accepted write can't be logged as one.
        QCOMPARE(flash.hostErrors().isEmpty(), reply == QByteArray(1, '\0'));
    }

    void readBlocksByGeneration_data()
    {
        QTest::addColumn<quint32>("modelId");
        QTest::addColumn<int>("block");
        QTest::newRow("fourth generation") << 2302u << 64;
        QTest::newRow("third generation") << 942u << 128;
    }

    void readBlocksByGeneration()
    {
        QFETCH(quint32, modelId);
        QFETCH(int, block);
        Rig rig(std::make_shared<SimController>(model(modelId)));
        SimFlash flash(8 * SimFlash::kMiB);
        flash.attachTo(*rig.ctl);
        // 300 bytes exceed either block size, so the reply's length shows the unit's own limit and
        // not the end of the stored data.
        const QByteArray bytes = pattern(300);
        flash.store(0x400010, bytes);

        QCOMPARE(replyOf(rig, 84, QByteArray()), QByteArray(""));
        QCOMPARE(replyOf(rig, 85, be32(0x400010)), bytes.left(block));
        // The last 64 bytes of the chip: a whole block for a fourth-generation unit; a 128-byte block would run past
        // the chip and is answered without one.
        const QByteArray atTheEnd = replyOf(rig, 85, be32(0x7FFFC0));
        if (block == 64)
            QCOMPARE(atTheEnd, QByteArray(64, char(0xFF)));
        else
            QCOMPARE(atTheEnd, QByteArray(""));
        QCOMPARE(replyOf(rig, 86, QByteArray()), QByteArray(""));
        // The third-generation unit's refused read counts as a host error and not as a block read,
        // hence 1 error and 1 block against 0 and 2.
        QCOMPARE(flash.hostErrors().size(), block == 64 ? 0 : 1);
        QCOMPARE(flash.blocksRead(), block == 64 ? 2 : 1);
    }

    void topSectorIsErasedByTheController()
    {
        Rig rig(std::make_shared<SimController>(model(2302)));
        SimFlash flash(32 * SimFlash::kMiB);
        flash.attachTo(*rig.ctl);
        flash.store(0x1FF0000, QByteArray(0x10000, '\0')); // an old directory and header

        // Erase of the data area only; then the header and the directory are written in place.
        replyOf(rig, 80, be32(0x1000000) + be32(0x1000000));
        replyOf(rig, 81, be32(0x1FFFF00));
        replyOf(rig, 82, QByteArray(64, '\x11'));
        replyOf(rig, 81, be32(0x1FF0000));
        replyOf(rig, 82, QByteArray(64, '\x22'));
        replyOf(rig, 83, QByteArray());
        QCOMPARE(flash.bytes(0x1FFFF00, 64), QByteArray(64, '\x11')); // erased once, kept by the second write
        QCOMPARE(flash.bytes(0x1FF0000, 64), QByteArray(64, '\x22'));
        // The range runs from the end of the directory write, 0x1FF0040, up to the header at
        // 0x1FFFF00. It held zeros before, so finding it erased proves the whole sector was
        // cleared, not just the written parts.
        QVERIFY(flash.isErased(0x1FF0040, 0xFEC0));
        QCOMPARE(flash.hostErrors(), QStringList());

        // Outside an erase bracket the controller erases nothing by itself.
        replyOf(rig, 81, be32(0x1FF0000));
        // Command 83 closed the bracket above, so 0x5a lands on the 0x22 bytes still there. It
        // needs bits that are already cleared, which is logged as an error.
        replyOf(rig, 82, QByteArray(64, '\x5a'));
        QCOMPARE(flash.hostErrors().size(), 1);
    }

    void writeProtectedFlashKeepsNothing()
    {
        Rig rig(std::make_shared<SimController>(model(2302)));
        SimFlash flash(8 * SimFlash::kMiB);
        flash.attachTo(*rig.ctl);
        flash.store(0x320000, QByteArray(4, '\0'));
        flash.setWriteProtected(true);
        // Erase and programming both report success under write protection, so a host can notice
        // only by reading back. The stored zeros would expose an erase, and the blank sector at
        // 0x330000 a write.
        QCOMPARE(replyOf(rig, 80, be32(0x320000) + be32(0x320000)), QByteArray(1, '\0'));
        replyOf(rig, 81, be32(0x330000));
        QCOMPARE(replyOf(rig, 82, QByteArray(64, '\x01')), QByteArray(1, '\0'));
        QCOMPARE(flash.bytes(0x320000, 4), QByteArray(4, '\0'));
        QVERIFY(flash.isErased(0x330000, 64));
    }

    void fileSystemCodec_data()
    {
        QTest::addColumn<quint32>("base");
        QTest::addColumn<quint32>("end");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<quint32>("sum");
        // After aa 01 come three big-endian 16-bit sector numbers: last, first and count. Here
        // 0x7F, 0x32 and 0x80 - 0x32 = 0x4E. The sum adds the first 252 bytes: 426 for these eight
        // plus 244 * 255 = 62220 makes 62646, or 0xF4B6.
        QTest::newRow("8 MiB") << 0x320000u << 0x800000u << QByteArray::fromHex("aa01007f0032004e") << 0xF4B6u;
        QTest::newRow("16 MiB") << 0x320000u << 0x1000000u << QByteArray::fromHex("aa0100ff003200ce") << 0xF5B6u;
        QTest::newRow("32 MiB") << 0x1000000u << 0x2000000u << QByteArray::fromHex("aa0101ff01000100") << 0xF4B9u;
    }

    void fileSystemCodec()
    {
        QFETCH(quint32, base);
        QFETCH(quint32, end);
        QFETCH(QByteArray, start);
        QFETCH(quint32, sum);
        const QByteArray header = SimFlash::headerBytes(base, end);
        QCOMPARE(header.left(8), start);
        QCOMPARE(header.mid(8, 244), QByteArray(244, char(0xFF)));
        QCOMPARE(header.mid(252), be32(sum));

        SimFlash flash(end);
        SimFsEntry lut;
        lut.offset = 0;
        lut.data = pattern(19652);
        lut.name = "Warm22";
        lut.lutSize = 33;
        // This entry has no data, so the round trip also covers an entry that consists of its
        // directory record alone.
        SimFsEntry preset;
        preset.type = 2;
        preset.name = "Studio";
        preset.frequencyKHz = 5180000;
        flash.layFileSystem(end, base, {lut, preset});
        const SimFsImage image = flash.fileSystem(end);
        QVERIFY(image.headerMarked && image.headerSumOk);
        QCOMPARE(image.base, base);
        // The directory starts at the last 64 KiB sector, whatever the chip size.
        QCOMPARE(image.directoryAt, end - 0x10000);
        QCOMPARE(image.entries.size(), 2);
        const QByteArray entry = SimFlash::entryBytes(lut);
        // A5 01, offset 0, size 19,652, data sum, name, lutSize 33, hwSize 17, slot 0, 0xFF fill, entry sum.
        QCOMPARE(entry.left(10), QByteArray::fromHex("a5010000000000004cc4"));
        QCOMPARE(entry.mid(10, 4), be32(SimFlash::sum(lut.data)));
        QCOMPARE(entry.mid(14, 16), QByteArray("Warm22").leftJustified(16, '\0'));
        QCOMPARE(entry.mid(30, 3), QByteArray::fromHex("211100"));
        QCOMPARE(entry.mid(33, 27), QByteArray(27, char(0xFF)));
        // The sum covers the 60 bytes before it and not itself, which makes a 64-byte entry.
        QCOMPARE(entry.mid(60), be32(SimFlash::sum(entry, 0, 60)));
        QCOMPARE(image.entries[0].data, lut.data);
        QCOMPARE(image.entries[1].frequencyKHz, 5180000u);
        QVERIFY(image.entries[1].data.isEmpty());
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSimFlash)
#include "tst_simflash.moc"
