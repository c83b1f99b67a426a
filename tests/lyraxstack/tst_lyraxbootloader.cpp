// The bootloader worker of the radio host stack against the simulated radio's bootloader: acknowledged packets,
// short-write responses, block reads and writes, quick-burn packets, with their faults and time-outs.

#include "LyraxPeerLink.h"

#include "LyraxNames.h"

#include <QtTest>

namespace {
using Fault = SimLyraxPeer::Fault;

// skip is the number of the peer's packets let through before the fault strikes. With skip 1 the
// ACK still arrives and the packet after it is hit; with 0 it is the very next answer.
Fault fault(Fault::Kind kind, int skip = 0)
{
    Fault f;
    f.kind = kind;
    f.skip = skip;
    return f;
}

// Repeatable test bytes: each is the one before times 29 plus 7, cut to 8 bits, so seed 3 gives
// 94, then 173. The sequence runs through all 256 values before it repeats, so the 57-byte blocks
// of one transfer start at different points of it and a swapped block shows.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint8_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = uint8_t(x * 29 + 7);
        b[i] = x;
    }
    return b;
}

// Low byte first, whatever the host's own byte order: 0x1000 becomes 00 10 00 00.
Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
} // namespace

// The result codes run through all the tests: 0 is success, 1 a refusal or an unusable answer, 2 a
// send that failed on the host's side, 3 a time-out. Times are exact because the link's clock is
// simulated, and a fresh link starts it at 0, which is why most cases build their own.
class TestLyraxBootloader : public QObject
{
    Q_OBJECT

private:
    struct Bootloader : LyraxPeerLink
    {
        Bootloader() : LyraxPeerLink(LyraxPeerLink::Core) { peer.mode = SimLyraxPeer::Mode::Bootloader; }
        BootloaderBoardWorker &worker() { return core->bootloaderWorker; }
        // The packet lives on this stack frame, which is enough because both calls return only
        // after their waiting is over. withResponse chooses between stopping at the ACK and also
        // waiting for the bootloader's own short write.
        int32_t shortWrite(uint16_t command, const Bytes &data, bool withResponse)
        {
            ShortWritePacket packet(&memory, command, data.data(), data.size());
            return withResponse ? worker().SendShortWriteWithResponse(&packet) : worker().SendShortWritePacket(&packet);
        }
    };

private slots:
    // An acknowledged packet: ACK gives 0, a NACK 1 (never 0), silence the time-out after 4 s.
    void acknowledgedPackets_data()
    {
        // -1 stands for no fault, since the kinds are passed as plain integers. Each column is
        // fetched by name and type in the test below, so both have to change together.
        QTest::addColumn<int>("faultKind");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("result");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("line");
        QTest::newRow("ACK") << -1 << false << 0 << qint64(20) << "";
        QTest::newRow("NACK") << int(Fault::Nack) << false << 1 << qint64(20) << "SendPacketAndWaitAck: got NACK error=1";
        QTest::newRow("silence") << -1 << true << 3 << qint64(4020) << "SendPacketAndWaitAck: no acknowledge packet";
        // An ACK with a bad CRC counts as no ACK at all. The host waits out the full 4000 ms on
        // top of the 20 ms an answered exchange takes, hence 4020 and the same log line as for
        // silence.
        QTest::newRow("damaged ACK") << int(Fault::CorruptCrc) << false << 3 << qint64(4020)
                                     << "SendPacketAndWaitAck: no acknowledge packet";
    }
    void acknowledgedPackets()
    {
        QFETCH(int, faultKind);
        QFETCH(bool, silent);
        QFETCH(int, result);
        QFETCH(qint64, elapsed);
        QFETCH(QString, line);
        Bootloader link;
        if (faultKind >= 0)
            link.peer.addFault(fault(Fault::Kind(faultKind)));
        if (silent)
            link.peer.silence(1);
        QCOMPARE(link.shortWrite(BOOTLOADER_COMMAND_PING, {0}, false), result);
        QCOMPARE(link.now(), elapsed);
        // One packet written, even after a NACK or a time-out: this layer does not send again by
        // itself.
        QCOMPARE(link.written.size(), size_t(1));
        // Type, command id in two bytes with the low one first, data length, the data byte, then a
        // CRC-8 over the five bytes before it.
        QCOMPARE(link.written[0], (Bytes{0x02, 0x01, 0x00, 0x01, 0x00, SimLyraxPeer::crc8({0x02, 0x01, 0x00, 0x01, 0x00})}));
        QCOMPARE(link.logged("BootloaderBoardWorker::SendShortWritePacket"), 1);
        QCOMPARE(link.logged("BootloaderBoardWorker::SendPacket BOOTLOADER_COMMAND_PING(1)"), 1);
        if (!line.isEmpty())
            QCOMPARE(link.logged(line), 1);
    }

    // A command with response: the bootloader's own short write follows the ACK; the host acknowledges it, and
    // succeeds only on its status 1.
    void shortWritesWithResponse()
    {
        Bootloader link;
        QCOMPARE(link.shortWrite(BOOTLOADER_COMMAND_BOOT_SOURCE, {5}, true), 0);
        // This refers into the peer's own list, so it is read before the next command adds packets
        // to that list.
        const SimLyraxPeer::BootPacket &ack = link.peer.bootPackets.back();
        QCOMPARE(int(ack.type), 0x10);
        QCOMPARE(ack.id, uint16_t(BOOTLOADER_COMMAND_BOOT_SOURCE));
        QCOMPARE(ack.value, 0u);

        // The exchange itself goes through here, ACK and response both; only the status in the
        // response turns the result into 1. It is set back to 1 afterwards so that the later cases
        // can fail only for want of a response.
        link.peer.shortWriteStatus = 0;
        QCOMPARE(link.shortWrite(BOOTLOADER_COMMAND_UPGRADE_STATE, {1}, true), 1);
        link.peer.shortWriteStatus = 1;

        // The response never comes: time-out after the ACK's wait.
        link.peer.addFault(fault(Fault::Drop, 1));
        const qint64 before = link.now();
        QCOMPARE(link.shortWrite(BOOTLOADER_COMMAND_UPGRADE_STATE, {2}, true), 3);
        QCOMPARE(link.now() - before, qint64(20 + 4000));

        // A response left over from that exchange does not pass for the next one's.
        link.peer.addFault(fault(Fault::Drop, 1));
        // This stale response is delivered before the command goes out, while the command's real
        // response is dropped. If the worker took the waiting one for its own, the result would
        // not be the time-out 3.
        link.peer.sendRaw(SimLyraxPeer::buildBoot(0x02, 7, {3, 7, 0, 1}));
        link.deliver();
        QCOMPARE(link.shortWrite(BOOTLOADER_COMMAND_UPGRADE_STATE, {2}, true), 3);
    }

    // Block reads: a read packet, an optional response, then data packets of at most 57 bytes, each acknowledged.
    void blockReads_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QVector<int>>("blocks");
        QTest::newRow("6") << 6 << QVector<int>{6};
        QTest::newRow("57") << 57 << QVector<int>{57};
        QTest::newRow("120") << 120 << QVector<int>{57, 57, 6};
        // 17 full blocks make 969 bytes, and 55 remain. The read test uses only the number of
        // entries, as the block numbers it expects to see acknowledged: 1 to 18 here.
        QTest::newRow("1024") << 1024 << QVector<int>(17, 57) + QVector<int>{55};
    }
    void blockReads()
    {
        QFETCH(int, length);
        QFETCH(QVector<int>, blocks);
        Bootloader link;
        const Bytes flash = pattern(2048, 3);
        std::copy(flash.begin(), flash.end(), link.peer.flash.begin() + 0x1000);
        // Address, then length, each as four bytes: for 120 bytes this is 00 10 00 00 78 00 00 00.
        // The address travels only in this configuration, so it has to be sent before ReadData,
        // which is given just the length.
        Bytes fields = le32(0x1000);
        const Bytes len = le32(uint32_t(length));
        fields.insert(fields.end(), len.begin(), len.end());
        QCOMPARE(link.shortWrite(BOOTLOADER_COMMAND_READ_FLASH_CONFIGURATION, fields, true), 0);

        ByteBuffer out(&link.memory);
        QCOMPARE(link.worker().ReadData(BOOTLOADER_COMMAND_READ_FLASH_DATA, uint32_t(length), &out, true), 0);
        QCOMPARE(Bytes(out.data(), out.data() + out.size()), Bytes(flash.begin(), flash.begin() + length));
        // The host acknowledged the response (value 0) and then every block by its number.
        QVector<int> acked;
        for (const SimLyraxPeer::BootPacket &p : link.peer.bootPackets)
            if (p.type == 0x10 && p.id == BOOTLOADER_COMMAND_READ_FLASH_DATA && p.value > 0)
                acked << int(p.value);
        QVector<int> numbers;
        for (int i = 1; i <= blocks.size(); ++i)
            numbers << i;
        QCOMPARE(acked, numbers);
    }

    void blockReadFaults()
    {
        Bootloader link;
        ByteBuffer out(&link.memory);
        // The second data packet is lost: the read gives up after one 4-second wait.
        link.peer.addFault(fault(Fault::Drop, 3)); // ACK, response, block 1, block 2
        // 100 bytes need blocks of 57 and 43. The second is lost, and the 57 bytes already
        // received stay in the buffer, so a caller must go by the result and not by whether there
        // is data.
        QCOMPARE(link.worker().ReadData(BOOTLOADER_COMMAND_READ_FLASH_DATA, 100, &out, true), 3);
        QCOMPARE(link.logged("ReadData: data packet timeout"), 1);
        QCOMPARE(out.size(), uint64_t(57));

        // A data packet without data would never end the read.
        Bootloader empty;
        // The ACK and the response pass, so the replacement takes the place of the first data
        // packet.
        Fault f = fault(Fault::Replace, 2);
        f.bytes = SimLyraxPeer::buildBoot(0x04, BOOTLOADER_COMMAND_READ_FLASH_DATA, {1, 0, 0});
        empty.peer.addFault(f);
        ByteBuffer none(&empty.memory);
        QCOMPARE(empty.worker().ReadData(BOOTLOADER_COMMAND_READ_FLASH_DATA, 10, &none, true), 1);
        // The empty block is refused at once: the clock shows one ordinary exchange and no
        // 4-second wait.
        QCOMPARE(empty.now(), qint64(20));

        // The read request is refused.
        Bootloader refused;
        refused.peer.addFault(fault(Fault::Nack));
        ByteBuffer nothing(&refused.memory);
        QCOMPARE(refused.worker().ReadData(BOOTLOADER_COMMAND_READ_FLASH_DATA, 10, &nothing, false), 1);
        QCOMPARE(refused.logged("ReadData: failed to send read packet"), 1);
    }

    // Block writes: a write packet, data packets of 57 bytes numbered from 1 (each acknowledged), then the
    // bootloader's short-write response.
    void blockWrites_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QVector<int>>("blocks");
        // Even an empty write sends one data packet, numbered 1 and holding no bytes.
        QTest::newRow("empty") << 0 << QVector<int>{0};
        QTest::newRow("120") << 120 << QVector<int>{57, 57, 6};
        // An exact multiple of 57 ends with its last full block; no empty packet follows it.
        QTest::newRow("114") << 114 << QVector<int>{57, 57};
        QTest::newRow("1024") << 1024 << QVector<int>(17, 57) + QVector<int>{55};
    }
    void blockWrites()
    {
        QFETCH(int, length);
        QFETCH(QVector<int>, blocks);
        Bootloader link;
        const Bytes data = pattern(size_t(length), 11);
        QCOMPARE(link.worker().WriteData(data.data(), data.size()), 0);
        QCOMPARE(int(link.peer.bootPackets[0].type), 0x01);
        QCOMPARE(link.peer.bootPackets[0].id, uint16_t(10));
        QCOMPARE(link.peer.bootPackets[0].value, uint32_t(length));
        QVector<int> sizes, numbers, expectedNumbers;
        for (const SimLyraxPeer::BootPacket &p : link.peer.bootPackets)
            if (p.type == 0x04) {
                sizes << int(p.data.size());
                numbers << int(p.value);
                // The size is read before the append, so this builds 1, 2, 3 and so on, one number
                // for each data packet seen.
                expectedNumbers << expectedNumbers.size() + 1;
                QCOMPARE(p.id, uint16_t(10));
            }
        QCOMPARE(sizes, blocks);
        QCOMPARE(numbers, expectedNumbers);
        QCOMPARE(link.peer.lastWrittenData, data);
        // Each data packet is a 64-byte packet at most.
        for (const Bytes &w : link.written)
            QVERIFY(w.size() <= 64);
    }

    void blockWriteFaults()
    {
        Bootloader link;
        const Bytes data = pattern(120, 1);
        link.peer.addFault(fault(Fault::Nack, 2)); // write ACK, block 1 ACK, block 2 NACKed
        QCOMPARE(link.worker().WriteData(data.data(), data.size()), 1);
        QCOMPARE(link.logged("FirmwareUpgradeApi::WriteData failed to send data packet"), 1);

        Bootloader silent;
        silent.peer.silence(1);
        QCOMPARE(silent.worker().WriteData(data.data(), data.size()), 3);
        QCOMPARE(silent.logged("FirmwareUpgradeApi::WriteData failed to send write packet"), 1);
        QCOMPARE(silent.now(), qint64(4020));

        Bootloader shortWrite;
        // The failure is on the host's side this time: the send itself does not go through, which
        // gives 2 and not the time-out's 3.
        shortWrite.takeFewer = 1;
        QCOMPARE(shortWrite.worker().WriteData(data.data(), data.size()), 2);
        QCOMPARE(shortWrite.logged("SendPacket: failed to send packet"), 1);
    }

    // Quick burn: image packets go out 3 ms apart without an answer; control packets are answered by a command
    // response whose id is the control index.
    void quickBurn()
    {
        Bootloader link;
        // 924 bytes, which is three packets of 256 and one of 156. The peer needs the size to know
        // which packets are missing.
        link.peer.quickBurnSize = 4 * 256 - 100;
        QuickBurnPacket erase(&link.memory, 0xFFFF, (Bytes{0}).data(), 1);
        QCOMPARE(link.worker().SendCommand(&erase, 3000), 0);
        Command *answer = link.worker().GetResponse();
        QCOMPARE(answer->GetDataSize(), uint64_t(1));
        QCOMPARE(int(answer->GetCommandData()[0]), 2);

        const Bytes image = pattern(4 * 256 - 100, 9);
        link.peer.loseQuickBurnPackets({1, 3});
        const qint64 before = link.now();
        for (uint16_t i = 0; i < 4; ++i) {
            const size_t from = size_t(i) * 256;
            const size_t n = std::min<size_t>(256, image.size() - from);
            QCOMPARE(link.worker().SendQuickBurnData(i, image.data() + from, n), 0);
        }
        // Four packets take 12 ms in all. The two lost ones also return 0, because nothing is
        // awaited; the loss shows only in the missing-packet list.
        QCOMPARE(link.now() - before, qint64(4 * 3));
        // The last packet carries 156 image bytes but is filled up to 256, and the framing adds 7.
        QCOMPARE(link.written.back().size(), size_t(263));
        QCOMPARE(link.logged("BootloaderBoardWorker::SendQuickBurnPacket (3) (Size = 263)"), 1);

        QuickBurnPacket missing(&link.memory, 0xFFFE, (Bytes{0}).data(), 1);
        QCOMPARE(link.worker().SendCommand(&missing, 4000), 0);
        answer = link.worker().GetResponse();
        // The count comes first, then the indexes, each in two bytes with the low one first: 2
        // missing, packets 1 and 3.
        QCOMPARE(Bytes(answer->GetCommandData(), answer->GetCommandData() + answer->GetDataSize()),
                 (Bytes{2, 0, 1, 0, 3, 0}));
        QCOMPARE(link.peer.quickBurnImage[2], Bytes(image.begin() + 512, image.begin() + 768));
        Bytes last(image.begin() + 768, image.end());
        // The peer stores the filled-up packet, so the expected bytes need the same 100 zeros at
        // the end.
        last.resize(256, 0);
        QCOMPARE(link.peer.quickBurnImage.count(3), size_t(0));
        QCOMPARE(link.worker().SendQuickBurnData(3, image.data() + 768, image.size() - 768), 0);
        QCOMPARE(link.peer.quickBurnImage[3], last);
    }

    // A missing-packet list longer than one fragment's worth of a small answer still arrives whole.
    void aLongMissingPacketListArrivesWhole()
    {
        Bootloader link;
        // No packet is sent, so all 200 are missing, but one answer names at most 127 of them.
        // That makes 2 + 2 * 127 = 256 bytes of data.
        link.peer.quickBurnSize = 200 * 256;
        link.peer.missingPerAnswer = 127;
        QuickBurnPacket missing(&link.memory, 0xFFFE, (Bytes{0}).data(), 1);
        QCOMPARE(link.worker().SendCommand(&missing, 4000), 0);
        Command *answer = link.worker().GetResponse();
        QCOMPARE(answer->GetDataSize(), uint64_t(2 + 2 * 127));
        QCOMPARE(int(answer->GetCommandData()[0]), 127);
        // The low byte of the last index, at offset 254. The list starts at packet 0, so entry 127
        // names packet 126.
        QCOMPARE(int(answer->GetCommandData()[2 + 2 * 126]), 126);
    }

    void quickBurnControlFaults_data()
    {
        QTest::addColumn<int>("faultKind");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("NACK") << int(Fault::Nack) << 1 << "SendCommand: got NACK error=1";
        QTest::newRow("another id") << int(Fault::Replace) << 1
                                    << "SendCommand: response command not match res[id,token]=[65534,0]  cmd[id]=[65535]";
        // Unlike the fixed 4 seconds of the acknowledged packets, this wait is the one given to
        // SendCommand: 20 + 3000 ms on the clock.
        QTest::newRow("silence") << int(Fault::Drop) << 3 << "SendCommand: Failed at wait for event with params. Result =3";
    }
    void quickBurnControlFaults()
    {
        QFETCH(int, faultKind);
        QFETCH(int, result);
        QFETCH(QString, line);
        Bootloader link;
        Fault f = fault(Fault::Kind(faultKind));
        // The bytes FE FF are the id 0xFFFE, 65534 in the log line, while the command sent is
        // 0xFFFF. The worker must turn down a well-formed answer that belongs to another control
        // index.
        f.bytes = SimLyraxPeer::buildApplication(3, 1, 0, {0xFF, 3, 0, 0xFE, 0xFF, 2});
        link.peer.addFault(f);
        QuickBurnPacket erase(&link.memory, 0xFFFF, (Bytes{0}).data(), 1);
        QCOMPARE(link.worker().SendCommand(&erase, 3000), result);
        QCOMPARE(link.logged(line), 1);
        if (result == 3)
            QCOMPARE(link.now(), qint64(3020));
    }
};

// The tests need no GUI. The .moc include below has to stay, because a class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLyraxBootloader)
#include "tst_lyraxbootloader.moc"
