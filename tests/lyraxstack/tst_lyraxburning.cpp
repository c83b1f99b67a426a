// The bootloader command layer of the radio host stack against the simulated radio's bootloader: the commands'
// bytes, the flash lookup table, the legacy fragment write with its two ways of verifying, and the quick burn with
// its missing-packet repair, each with the faults that end it or that it recovers from. All on the virtual clock.

#include "LyraxPeerLink.h"

#include "FirmwareUpgradeApi.h"
#include "ImageReader.h"

#include <QtTest>

#include <algorithm>

namespace {
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint8_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = uint8_t(x * 29 + 7);
        b[i] = uint8_t(x ^ (i >> 8));
    }
    return b;
}

SimLyraxPeer::Fault drop(int skip)
{
    SimLyraxPeer::Fault f;
    f.kind = SimLyraxPeer::Fault::Drop;
    f.skip = skip;
    return f;
}

Bytes withCrc(Bytes b)
{
    b.push_back(SimLyraxPeer::crc8(b));
    return b;
}

struct Burn : LyraxPeerLink
{
    Burn() : LyraxPeerLink(LyraxPeerLink::Core) { peer.mode = SimLyraxPeer::Mode::Bootloader; }
    FirmwareUpgradeApi &api() { return core->firmwareApi; }
    // Short writes of the host with the given command id.
    int shortWrites(uint16_t id) const
    {
        return int(std::count_if(peer.bootPackets.begin(), peer.bootPackets.end(),
                                 [id](const SimLyraxPeer::BootPacket &p) { return p.type == 0x02 && p.id == id; }));
    }
    int quickIndexes(uint16_t index) const
    {
        return int(std::count(peer.quickBurnIndexes.begin(), peer.quickBurnIndexes.end(), index));
    }
    Bytes flashAt(size_t address, size_t n) const
    {
        return Bytes(peer.flash.begin() + qint64(address), peer.flash.begin() + qint64(address + n));
    }
};
} // namespace

class TestLyraxBurning : public QObject
{
    Q_OBJECT

private slots:
    // Each bootloader command's packet, worked out by hand: type 02, command id little-endian, data length, data,
    // CRC-8; a read is type 03, id, length u32, CRC-8.
    void bootloaderCommandBytes_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<Bytes>("bytes");
        QTest::newRow("ping") << 0 << withCrc({0x02, 0x01, 0x00, 0x01, 0x00});
        QTest::newRow("reboot 2") << 1 << withCrc({0x02, 0x04, 0x00, 0x01, 0x02});
        QTest::newRow("MAC boot source 2") << 2 << withCrc({0x02, 0x06, 0x00, 0x01, 0x04});
        QTest::newRow("application boot source 4") << 3 << withCrc({0x02, 0x06, 0x00, 0x01, 0x09});
        QTest::newRow("application boot source 0") << 4 << withCrc({0x02, 0x06, 0x00, 0x01, 0x01});
        QTest::newRow("upgrade state 2") << 5 << withCrc({0x02, 0x07, 0x00, 0x01, 0x02});
        QTest::newRow("write configuration") << 6
                                             << withCrc({0x02, 0x09, 0x00, 0x08, 0x00, 0x04, 0x02, 0x00, 0x01, 0x04,
                                                         0x00, 0x00});
        QTest::newRow("read configuration") << 7
                                            << withCrc({0x02, 0x0F, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00,
                                                        0x00, 0x00});
        QTest::newRow("erase sector") << 8 << withCrc({0x02, 0x12, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00});
        QTest::newRow("board checksum") << 9 << withCrc({0x03, 0x14, 0x00, 0x04, 0x00, 0x00, 0x00});
    }
    void bootloaderCommandBytes()
    {
        QFETCH(int, op);
        QFETCH(Bytes, bytes);
        Burn link;
        FirmwareUpgradeApi &api = link.api();
        uint32_t checksum = 1;
        const int32_t result = op == 0   ? api.Ping()
                               : op == 1 ? api.Reboot(2)
                               : op == 2 ? api.SetMacBootSource(2)
                               : op == 3 ? api.SetAppBootSource(4)
                               : op == 4 ? api.SetAppBootSource(0)
                               : op == 5 ? api.SetUpgradeState(2)
                               : op == 6 ? api.SetWriteConfiguration(0x20400, 0x401)
                               : op == 7 ? api.SetReadConfiguration(0x200, 9)
                               : op == 8 ? api.EraseFlashSector(0x30000)
                                         : api.BoardChecksum(&checksum);
        QCOMPARE(result, 0);
        QVERIFY(!link.written.empty());
        QCOMPARE(link.written.front(), bytes);
        if (op == 9)
            QCOMPARE(checksum, 0u); // nothing written yet
    }

    // The two application commands of the quick burn, as the radio decodes them.
    void quickBurnApplicationCommands()
    {
        Burn link;
        QCOMPARE(link.api().IsQuickBurnSupported(), 0);
        QCOMPARE(link.peer.commands.back().id, uint16_t(3001));
        QCOMPARE(int(link.peer.commands.back().type), 2);
        QCOMPARE(link.peer.commands.back().data, Bytes{1});
        QCOMPARE(link.api().StartQuickBurn(FirmwareUpgradeApi::TargetMac, 0x00012345), 0);
        QCOMPARE(link.peer.commands.back().id, uint16_t(3000));
        QCOMPARE(int(link.peer.commands.back().type), 1);
        QCOMPARE(link.peer.commands.back().data, (Bytes{0x45, 0x23, 0x01, 0x00, 0x01}));
        // A radio that refuses the question is burned the legacy way.
        link.peer.handlers[3001] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::nack(2); };
        QCOMPARE(link.api().IsQuickBurnSupported(), 1);
    }

    // The table's CRC-32 against Python's zlib (~zlib.crc32(d, 0xFFFFFFFF) & 0xFFFFFFFF) and the entries it gives.
    void lookupTable()
    {
        QCOMPARE(FlashLookupTable::Crc32(reinterpret_cast<const uint8_t *>("abc"), 3), 0xCA6598D0u);
        QCOMPARE(FlashLookupTable::Crc32(nullptr, 0), 0u);
        Burn link;
        // The simulated radio's table {1, 0x1000, 0x1000} {6, 0x10000, 0x10000} {9, 0x20000, 0x10000}: 33 bytes,
        // zlib gives 0x1BC4E91B.
        QCOMPARE(link.flashAt(0x202, 7), (Bytes{33, 0, 3, 0x1B, 0xE9, 0xC4, 0x1B}));
        QCOMPARE(FlashLookupTable::Crc32(&link.peer.flash[0x209], 33), 0x1BC4E91Bu);
        FlashLookupTable table(&link.api(), &link.memory, link.callbacks.log);
        uint32_t address = 0, size = 0;
        QCOMPARE(table.GetEntry(9, &address, &size), 1); // nothing read yet
        QCOMPARE(table.Read(), 0);
        QCOMPARE(link.shortWrites(15), 2); // header, then table
        QCOMPARE(table.GetEntry(9, &address, &size), 0);
        QCOMPARE(address, 0x20000u);
        QCOMPARE(size, 0x10000u);
        QCOMPARE(table.GetEntry(6, &address, &size), 0);
        QCOMPARE(address, 0x10000u);
        QCOMPARE(table.GetEntry(7, &address, &size), 1);
    }

    void lookupTableFaults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("readResult");
        QTest::addColumn<int>("entryResult");
        QTest::addColumn<QString>("line");
        QTest::newRow("table byte changed") << 0 << 1 << 1
                                            << "FlashLookupTable: incorrect lookup table CRC expected=1bc4e91b "
                                               "actual=";
        QTest::newRow("CRC field changed") << 1 << 1 << 1 << "FlashLookupTable: incorrect lookup table CRC";
        QTest::newRow("count one short") << 2 << 0 << 1 << "FlashLookupTable: invalid lookup table size";
        QTest::newRow("length not 11 per entry") << 3 << 0 << 1 << "FlashLookupTable: invalid lookup table size";
        QTest::newRow("no application region") << 4 << 0 << 1 << "";
        QTest::newRow("no entries") << 5 << 0 << 1 << "";
        QTest::newRow("header unanswered") << 6 << 3 << 1 << "FlashLookupTable: failed to read lookup table header";
        QTest::newRow("table unanswered") << 7 << 3 << 1 << "FlashLookupTable: failed to read lookup table";
    }
    void lookupTableFaults()
    {
        QFETCH(int, fault);
        QFETCH(int, readResult);
        QFETCH(int, entryResult);
        QFETCH(QString, line);
        Burn link;
        Bytes &flash = link.peer.flash;
        switch (fault) {
        case 0: flash[0x209 + 12] ^= 0x80; break;
        case 1: flash[0x205] ^= 0x01; break;
        case 2: flash[0x204] = 2; break;
        case 3: {
            // 12 bytes for one entry, with a CRC that fits them.
            link.peer.installLookupTable({{9, 0x20000, 0x1000}});
            flash[0x209 + 11] = 0;
            flash[0x202] = 12;
            const uint32_t crc = SimLyraxPeer::crc32(&flash[0x209], 12);
            for (int i = 0; i < 4; ++i)
                flash[0x205 + i] = uint8_t(crc >> (8 * i));
            break;
        }
        case 4: link.peer.installLookupTable({{6, 0x10000, 0x1000}}); break;
        case 5: link.peer.installLookupTable({}); break;
        case 6: link.peer.silence(1); break;
        case 7: {
            // Header: configuration (ACK, response), read (ACK, response, one data packet); then the table's
            // configuration is met with silence.
            link.peer.addFault(drop(5));
            break;
        }
        }
        FlashLookupTable table(&link.api(), &link.memory, link.callbacks.log);
        QCOMPARE(table.Read(), readResult);
        uint32_t address = 0, size = 0;
        if (readResult == 0)
            QCOMPARE(table.GetEntry(9, &address, &size), entryResult);
        if (!line.isEmpty())
            QCOMPARE(link.logged(line), 1);
        if (fault == 7)
            QCOMPARE(link.shortWrites(15), 2);
        QVERIFY(link.now() < 20000);
    }

    // Fragment reads of 1024 bytes; erase by 64 KiB sectors.
    void readAndErase()
    {
        Burn link;
        const Bytes data = pattern(1025, 4);
        std::copy(data.begin(), data.end(), link.peer.flash.begin() + 0x3000);
        ByteBuffer out(&link.memory);
        QCOMPARE(link.api().ReadFragment(0x3000, 1025, &out), 0);
        QCOMPARE(Bytes(out.data(), out.data() + out.size()), data);
        QCOMPARE(link.peer.bootPackets.front().data, (Bytes{0x00, 0x30, 0, 0, 0x00, 0x04, 0, 0}));
        QCOMPARE(link.shortWrites(15), 2);
        QCOMPARE(link.api().ReadFragment(0x3000, 0, &out), 0);
        QCOMPARE(link.shortWrites(15), 2);

        const int32_t lengths[] = {0, 1, 0x10000, 0x10001};
        const int sectors[] = {0, 1, 1, 2};
        for (int i = 0; i < 4; ++i) {
            const int before = link.shortWrites(18);
            QCOMPARE(link.api().EraseFlash(0x20000, uint32_t(lengths[i])), 0);
            QCOMPARE(link.shortWrites(18) - before, sectors[i]);
        }
        const auto lastErase = std::find_if(link.peer.bootPackets.rbegin(), link.peer.bootPackets.rend(),
                                            [](const SimLyraxPeer::BootPacket &p) { return p.id == 18 && p.type == 2; });
        QCOMPARE(lastErase->data, (Bytes{0, 0, 3, 0}));
        // The second sector goes unanswered: the erase ends with the time-out.
        link.peer.addFault(drop(2));
        QCOMPARE(link.api().EraseFlash(0x20000, 0x20000), 3);
        QCOMPARE(link.logged("FirmwareUpgradeApi::EraseFlash failed to erase flash sector"), 1);
    }

    void wordSum()
    {
        const Bytes a{1, 0, 0, 0, 2, 0, 0, 0, 0xFF};
        QCOMPARE(FirmwareUpgradeApi::WordSum(a.data(), a.size()), 3u);
        const Bytes b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04};
        QCOMPARE(FirmwareUpgradeApi::WordSum(b.data(), b.size()), 0x04030201u - 2u);
        QCOMPARE(FirmwareUpgradeApi::WordSum(b.data(), 3), 0u);
    }

    // The legacy write: fragments of 1024 bytes, verified by the board's checksum or by reading back, three tries
    // each; the flash holds the image byte for byte when it succeeds.
    void writeFragment_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("checksum");
        QTest::addColumn<int>("mismatches");
        QTest::addColumn<int>("damagedWrites");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("configurations");
        QTest::addColumn<QString>("line");
        QTest::newRow("checksum, 1025 bytes") << 1025 << true << 0 << 0 << 0 << 2 << "support fast burning";
        QTest::newRow("checksum, 3 bytes") << 3 << true << 0 << 0 << 0 << 1 << "support fast burning";
        QTest::newRow("read-back, 2100 bytes") << 2100 << false << 0 << 0 << 0 << 3 << "not support fast burning";
        QTest::newRow("checksum off once") << 1024 << true << 1 << 0 << 0 << 2 << "failed to verify written data";
        QTest::newRow("checksum off three times") << 2048 << true << 3 << 0 << 1 << 3
                                                  << "failed to verify written data";
        QTest::newRow("read-back differs once") << 1024 << false << 0 << 1 << 0 << 2
                                                << "failed to verify written data";
        QTest::newRow("read-back differs three times")
            << 1024 << false << 0 << 3 << 1 << 3 << "failed to verify written data";
    }
    void writeFragment()
    {
        QFETCH(int, length);
        QFETCH(bool, checksum);
        QFETCH(int, mismatches);
        QFETCH(int, damagedWrites);
        QFETCH(int, result);
        QFETCH(int, configurations);
        QFETCH(QString, line);
        Burn link;
        link.peer.checksumSupported = checksum;
        const Bytes image = pattern(size_t(length), 11);
        ImageReader reader(image, 256);
        // The first checksum asked only decides the method; the mismatches are the fragments' answers.
        link.peer.checksumMismatches = mismatches ? mismatches + 1 : 0;
        link.peer.damagedFlashWrites = damagedWrites;
        const int32_t got = link.api().WriteFragment(0x20000, uint32_t(length), &reader);
        QCOMPARE(got, result);
        QCOMPARE(link.shortWrites(9), configurations);
        if (!line.isEmpty())
            QVERIFY(link.logged(line) >= 1);
        if (result == 0) {
            QCOMPARE(link.flashAt(0x20000, image.size()), image);
            QCOMPARE(reader.reported, uint64_t(length));
        } else {
            QCOMPARE(link.logged("FirmwareUpgradeApi::WriteFragment failed to verify written data"), 3);
        }
    }

    // A file that ends early, a radio pulled out, a write that is refused: each ends the write with its code.
    void writeFragmentFaults()
    {
        {
            Burn link;
            ImageReader reader(pattern(3000, 1));
            reader.end = 2000;
            QCOMPARE(link.api().WriteFragment(0x20000, 3000, &reader), 1);
            QCOMPARE(link.logged("FirmwareUpgradeApi::WriteFragment failed to read firmware data"), 1);
            QCOMPARE(link.shortWrites(9), 1);
        }
        {
            Burn link;
            ImageReader reader(pattern(4096, 1));
            link.peer.unplugAfter(20);
            QCOMPARE(link.api().WriteFragment(0x20000, 4096, &reader), 3);
            QVERIFY(link.logged("FirmwareUpgradeApi::WriteFragment failed to") >= 1);
            QVERIFY(link.now() < 60000);
        }
        {
            Burn link;
            ImageReader reader(pattern(100, 1));
            link.peer.shortWriteStatus = 0; // every configuration refused
            QCOMPARE(link.api().WriteFragment(0x20000, 100, &reader), 1);
            QCOMPARE(link.logged("FirmwareUpgradeApi::WriteFragment failed to set configuration for write"), 3);
        }
    }

    // The quick burn of an image: packets, then the missing-packet repair, then the reset, after which the radio
    // holds the image in its region byte for byte.
    void quickBurn_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("lost");
        QTest::addColumn<int>("listAsks");
        QTest::addColumn<int>("resent");
        QTest::newRow("nothing lost") << 5000 << QList<int>{} << 2 << 0;
        QTest::newRow("one lost") << 1000 << QList<int>{3} << 4 << 1;
        // 30 lost, 24 per answer: two repair cycles.
        QList<int> many;
        for (int i = 0; i < 30; ++i)
            many << 2 * i + 1;
        QTest::newRow("thirty lost") << 64 * 256 << many << 6 << 30;
    }
    void quickBurn()
    {
        QFETCH(int, length);
        QFETCH(QList<int>, lost);
        QFETCH(int, listAsks);
        QFETCH(int, resent);
        Burn link;
        const Bytes image = pattern(size_t(length), 5);
        ImageReader reader(image, 256);
        std::set<uint16_t> lose;
        for (int i : lost)
            lose.insert(uint16_t(i));
        link.peer.loseQuickBurnPackets(lose);
        QCOMPARE(link.api().StartQuickBurn(FirmwareUpgradeApi::TargetApplication, uint32_t(length)), 0);
        QCOMPARE(link.api().QuickBurnErase(), 0);
        QCOMPARE(link.quickIndexes(0xFFFF), 1);
        QCOMPARE(link.api().WriteQuickImage(&reader, uint64_t(length)), 0);
        QCOMPARE(reader.offset, uint64_t(256 + length));
        QCOMPARE(link.api().ResendMissingPackets(&reader, uint64_t(length), 256), 0);
        QCOMPARE(link.quickIndexes(0xFFFE), listAsks);
        const int packets = (length + 255) / 256;
        QCOMPARE(int(link.peer.quickBurnIndexes.size()) - 1 - listAsks, packets + resent);
        QCOMPARE(reader.reported, uint64_t(length)); // the rereads are not progress
        QVERIFY(reader.progressOn);
        QCOMPARE(link.api().QuickBurnReset(true), 0);
        QCOMPARE(link.quickIndexes(0xFFFB), 1);
        QCOMPARE(link.flashAt(0x20000, image.size()), image);
        QVERIFY(link.peer.mode == SimLyraxPeer::Mode::Application);
    }

    // The missing-packet count is the radio's word, but no more indexes are taken than the answer carries: a count
    // of 200 with one index resends that one and asks again. The next answer states 199 without any index: that
    // tells nothing of what is missing, so the list is asked for three times and the repair fails.
    void missingCountIsClampedToTheAnswer()
    {
        Burn link;
        const Bytes image = pattern(2048, 6);
        ImageReader reader(image);
        link.peer.quickBurnSize = 2048;
        link.peer.loseQuickBurnPackets({5});
        link.peer.missingCountExtra = 199;
        QCOMPARE(link.api().WriteQuickImage(&reader, 2048), 0);
        QCOMPARE(link.api().ResendMissingPackets(&reader, 2048, 0), 1);
        QCOMPARE(link.quickIndexes(5), 2);
        QCOMPARE(link.quickIndexes(0), 1); // zeros beyond the answer are no index
        QCOMPARE(link.quickIndexes(0xFFFE), 2 + 3);
        QCOMPARE(link.logged("FirmwareUpgradeApi::Fail to get missing packets "), 1);
        QCOMPARE(link.api().MissingCount(), 0u);
        QCOMPARE(link.peer.quickBurnImage.size(), size_t(8));
    }

    // Missing-packet answers cut short, ask by ask (-1: whole). Packet 2 of four is lost on the way. Whatever the
    // answers, a repair that reports success leaves the image whole in the radio's flash after the reset; an answer
    // without a count, or with a count and no whole index, is asked again like an unanswered one.
    void missingListAnswersCutShort_data()
    {
        QTest::addColumn<QList<int>>("lost");
        QTest::addColumn<QList<int>>("keptBytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("listAsks");
        QTest::addColumn<int>("resent");
        const QList<int> never{0, 0, 0, 0, 0, 0};
        QTest::newRow("no data, every time") << QList<int>{2} << never << 1 << 3 << 0;
        QTest::newRow("one byte, every time") << QList<int>{2} << QList<int>{1, 1, 1, 1} << 1 << 3 << 0;
        QTest::newRow("a count and half an index, every time")
            << QList<int>{2} << QList<int>{3, 3, 3, 3} << 1 << 3 << 0;
        QTest::newRow("no data twice, then whole") << QList<int>{2} << QList<int>{0, 0} << 0 << 4 + 2 << 1;
        QTest::newRow("first ask whole, the last ask without data")
            << QList<int>{2} << QList<int>{-1, 0} << 1 << 2 << 0;
        QTest::newRow("first ask whole, the last ask one byte") << QList<int>{2} << QList<int>{-1, 1} << 1 << 2 << 0;
        // Count 3 with two indexes: those two are sent again, the next answer names the third.
        QTest::newRow("fewer indexes than the count") << QList<int>{0, 2, 3} << QList<int>{6, 6} << 0 << 2 + 2 + 2 << 3;
        // An odd byte after whole indexes is left over, the whole ones count.
        QTest::newRow("an index and a half") << QList<int>{1, 2} << QList<int>{5, 5} << 0 << 2 + 2 + 2 << 2;
    }
    void missingListAnswersCutShort()
    {
        QFETCH(QList<int>, lost);
        QFETCH(QList<int>, keptBytes);
        QFETCH(int, result);
        QFETCH(int, listAsks);
        QFETCH(int, resent);
        Burn link;
        const Bytes image = pattern(1024, 9);
        ImageReader reader(image, 256);
        std::set<uint16_t> lose;
        for (int i : lost)
            lose.insert(uint16_t(i));
        link.peer.loseQuickBurnPackets(lose);
        link.peer.missingListBytes.assign(keptBytes.begin(), keptBytes.end());
        QCOMPARE(link.api().StartQuickBurn(FirmwareUpgradeApi::TargetApplication, 1024), 0);
        QCOMPARE(link.api().QuickBurnErase(), 0);
        QCOMPARE(link.api().WriteQuickImage(&reader, 1024), 0);
        QCOMPARE(link.api().ResendMissingPackets(&reader, 1024, 256), result);
        QCOMPARE(link.quickIndexes(0xFFFE), listAsks);
        QCOMPARE(int(link.peer.quickBurnIndexes.size()) - 1 - listAsks, 4 + resent); // after the erase
        QCOMPARE(link.logged("FirmwareUpgradeApi::Fail to get missing packets "), result);
        if (result == 0) {
            QCOMPARE(link.api().QuickBurnReset(true), 0);
            QCOMPARE(link.flashAt(0x20000, image.size()), image);
        }
    }

    void quickBurnFaults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("list unanswered three times") << 0 << 1 << "FirmwareUpgradeApi::Fail to get missing packets ";
        QTest::newRow("list unanswered once") << 1 << 0 << "";
        QTest::newRow("last list ask unanswered") << 2 << 1 << "FirmwareUpgradeApi::Fail to get missing packets ";
        QTest::newRow("indexes beyond the image") << 3 << 1 << "FirmwareUpgradeApi::Fail to Resend missing packets ";
        QTest::newRow("file ends before the resend") << 4 << 1
                                                     << "FirmwareUpgradeApi::WriteFragment failed to read firmware data";
        QTest::newRow("unplugged during the packets") << 5 << 1 << "FirmwareUpgradeApi::Fail to get missing packets ";
    }
    void quickBurnFaults()
    {
        QFETCH(int, fault);
        QFETCH(int, result);
        QFETCH(QString, line);
        Burn link;
        const Bytes image = pattern(1024, 7);
        ImageReader reader(image);
        link.peer.quickBurnSize = 1024;
        link.peer.loseQuickBurnPackets({2});
        if (fault == 0)
            link.peer.silence(3);
        if (fault == 1)
            link.peer.silence(1);
        if (fault == 2)
            link.peer.addFault(drop(1));
        if (fault == 3)
            link.peer.quickBurnSize = 2048;
        if (fault == 5)
            link.peer.unplugAfter(2);
        QCOMPARE(link.api().WriteQuickImage(&reader, 1024), 0);
        if (fault == 4)
            reader.end = 700;
        QCOMPARE(link.api().ResendMissingPackets(&reader, 1024, 0), result);
        if (!line.isEmpty())
            QCOMPARE(link.logged(line), 1);
        QVERIFY(reader.progressOn);
        QVERIFY(link.now() < 30000);
    }

    // A packet the radio never takes: 200 repair cycles, then failure 1 without a message of its own.
    void repairGivesUpAfterTwoHundredCycles()
    {
        Burn link;
        const Bytes image = pattern(1024, 3);
        ImageReader reader(image);
        link.peer.quickBurnSize = 1024;
        link.peer.quickBurnAlwaysLost = {3};
        QCOMPARE(link.api().WriteQuickImage(&reader, 1024), 0);
        QCOMPARE(link.api().ResendMissingPackets(&reader, 1024, 0), 1);
        QCOMPARE(link.quickIndexes(3), 1 + 200);
        QCOMPARE(link.quickIndexes(0xFFFE), 2 * 200);
        QCOMPARE(link.logged("FirmwareUpgradeApi::Fail"), 0);
        QVERIFY(reader.progressOn);
    }

    // Erase: status 2 ends it; other statuses are sent again up to five times and then pass; five silences fail.
    // Packets: none for an empty image, none beyond the control indexes.
    void quickBurnEraseAndLimits()
    {
        Burn link;
        link.peer.eraseStatus = 3;
        QCOMPARE(link.api().QuickBurnErase(), 0);
        QCOMPARE(link.quickIndexes(0xFFFF), 5);
        link.peer.silence(5);
        QCOMPARE(link.api().QuickBurnErase(), 3);
        QCOMPARE(link.logged("FirmwareUpgradeApi:: Failed to send quick burn erase command Result = 3"), 5);
        QCOMPARE(link.quickIndexes(0xFFFF), 10);
        link.peer.silence(4);
        link.peer.eraseStatus = 2;
        QCOMPARE(link.api().QuickBurnErase(), 0);

        ImageReader reader(pattern(10, 1));
        QCOMPARE(link.api().WriteQuickImage(&reader, 0), 1);
        QCOMPARE(link.api().WriteQuickImage(&reader, FirmwareUpgradeApi::kLargestQuickImage + 1), 1);
        QCOMPARE(reader.offset, uint64_t(0));
        QCOMPARE(link.api().QuickBurnReset(false), 0);
        QCOMPARE(link.quickIndexes(0xFFFC), 1);
    }
};

QTEST_GUILESS_MAIN(TestLyraxBurning)
#include "tst_lyraxburning.moc"
