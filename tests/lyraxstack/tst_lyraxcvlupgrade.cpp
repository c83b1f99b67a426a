// The CVL upgrade of the radio host stack against the simulated radio (application and bootloader) on the virtual
// clock: files laid out by hand, burned by quick burn or the legacy burn, the radio's flash compared byte for byte
// with the file's sections; every step's failure code; a radio pulled out at any point ends the upgrade without a
// hang, and the upgrade run again afterwards succeeds.

#include "LyraxPeerLink.h"

#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

struct Section
{
    uint8_t type;
    uint8_t board;
    Bytes image;
};

// The file as its layout says: header block of 256 bytes (byte 0, version 1..4, product id 5..20, byte 21, burn mode
// 22, count 23..26 little-endian, records of 15 bytes), then the images in record order.
Bytes cvlFile(const std::vector<Section> &sections, uint8_t productFirst = 'P', uint8_t burnMode = 2)
{
    Bytes f{0x5A, 1, 2, 3, 4};
    for (int i = 0; i < 16; ++i)
        f.push_back(i == 0 ? productFirst : uint8_t('a' + i));
    f.push_back(0x21);
    f.push_back(burnMode);
    const uint32_t count = uint32_t(sections.size());
    for (int i = 0; i < 4; ++i)
        f.push_back(uint8_t(count >> (8 * i)));
    for (const Section &s : sections) {
        const uint32_t size = uint32_t(s.image.size());
        Bytes r{s.type, s.board, 0, 0, 0, 0, 0, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                uint8_t(size >> 24), 0, 0, 0, 0};
        f.insert(f.end(), r.begin(), r.end());
    }
    f.resize(256, 0);
    for (const Section &s : sections)
        f.insert(f.end(), s.image.begin(), s.image.end());
    return f;
}

Bytes configDocument()
{
    const QByteArray d = "<Configuration>\n <Version>1.0.0.7</Version>\n <Signature>aa:bb</Signature>\n"
                         " <AppCell>\n  <id>4</id>\n  <data>9 8</data>\n </AppCell>\n</Configuration>\n";
    return Bytes(d.begin(), d.end());
}

struct Upgrade : LyraxPeerLink
{
    explicit Upgrade(Shape shape = LyraxPeerLink::Core) : LyraxPeerLink(shape) {}
    int32_t run(const Bytes &f)
    {
        file = f;
        return core ? core->business.CvlFirmwareUpgrade(&Upgrade::readThunk, &code)
                    : api.CvlFirmwareUpgrade(&Upgrade::readThunk, &code);
    }
    Bytes flashAt(size_t address, size_t n) const
    {
        return Bytes(peer.flash.begin() + qint64(address), peer.flash.begin() + qint64(address + n));
    }
    int commandsWithId(uint16_t id) const
    {
        return int(std::count_if(peer.commands.begin(), peer.commands.end(),
                                 [id](const SimLyraxPeer::Command &c) { return c.id == id; }));
    }
    static uint32_t readThunk(uint32_t offset, uint8_t *buffer, uint32_t count, void *context)
    {
        auto *self = static_cast<Upgrade *>(static_cast<LyraxPeerLink *>(context));
        ++self->reads;
        uint64_t end = std::min<uint64_t>(self->file.size(), self->fileEnd);
        if (offset < self->holeTo && self->holeFrom < end)
            end = offset >= self->holeFrom ? offset : self->holeFrom; // nothing from inside the hole
        const uint32_t n = offset >= end ? 0 : uint32_t(std::min<uint64_t>(count, end - offset));
        std::copy(self->file.begin() + offset, self->file.begin() + offset + n, buffer);
        return n;
    }
    Bytes file;
    uint64_t fileEnd = ~uint64_t(0);
    // Bytes from holeFrom up to holeTo cannot be read (a read error in the middle of the file).
    uint64_t holeFrom = ~uint64_t(0), holeTo = 0;
    uint32_t code = 77;
    uint64_t reads = 0;
};

const Bytes kMac = pattern(3000, 1);
const Bytes kApp = pattern(5000, 2);

// MAC, application and configuration for board 1, around sections to pass over.
std::vector<Section> fullFile()
{
    return {{1, 2, pattern(700, 9)}, {0, 1, kMac}, {3, 1, pattern(100, 8)}, {1, 1, kApp}, {4, 1, configDocument()},
            {2, 1, pattern(50, 7)}};
}
} // namespace

class TestLyraxCvlUpgrade : public QObject
{
    Q_OBJECT

private slots:
    // The whole file, by each way of burning; the radio's flash holds the sections byte for byte.
    void wholeUpgrade_data()
    {
        QTest::addColumn<bool>("quick");
        QTest::addColumn<bool>("checksum");
        QTest::addColumn<int>("eraseStatus");
        QTest::newRow("quick burn, packets lost") << true << true << 2;
        QTest::newRow("quick burn, erase status 3") << true << true << 3;
        QTest::newRow("legacy, by checksum") << false << true << 2;
        QTest::newRow("legacy, by reading back") << false << false << 2;
    }
    void wholeUpgrade()
    {
        QFETCH(bool, quick);
        QFETCH(bool, checksum);
        QFETCH(int, eraseStatus);
        Upgrade link;
        link.peer.quickBurnSupported = quick;
        link.peer.checksumSupported = checksum;
        link.peer.eraseStatus = uint8_t(eraseStatus);
        link.peer.loseQuickBurnPackets({1, 7, 11});
        QCOMPARE(link.run(cvlFile(fullFile())), 0);
        QCOMPARE(link.code, 77u); // untouched on success
        QCOMPARE(link.flashAt(0x10000, kMac.size()), kMac);
        QCOMPARE(link.flashAt(0x20000, kApp.size()), kApp);
        QCOMPARE(link.flashAt(0x20000 + kApp.size(), 16), Bytes(16, 0xFF));
        QCOMPARE(link.peer.storageCells[4], (Bytes{9, 8}));
        QCOMPARE(link.peer.bootParams, (Bytes{1, 0, 0, 7, 0xAA, 0xBB, 0, 0}));
        QCOMPARE(link.peer.cvlVersionsWritten, (std::vector<Bytes>{{0xFF, 0xFF, 0xFF, 0xFF}, {1, 2, 3, 4}}));
        QCOMPARE(link.peer.productId, (Bytes{'P', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}));
        QCOMPARE(link.peer.burnModes, std::vector<uint8_t>{2});
        QVERIFY(link.peer.mode == SimLyraxPeer::Mode::Application);
        QCOMPARE(link.peer.bootSourceApp, uint8_t(0));
        // Progress climbs to 99 while reading the sections, then 100.
        const std::vector<uint8_t> &p = link.events.progress;
        QVERIFY(p.size() > 5);
        QVERIFY(std::is_sorted(p.begin(), p.end()) && std::adjacent_find(p.begin(), p.end()) == p.end());
        QCOMPARE(int(p.back()), 100);
        QCOMPARE(int(p[p.size() - 2]), 99);
        if (quick) {
            // High speed inside each quick burn only, low again after it.
            QCOMPARE(link.bauds, (std::vector<uint32_t>{921600, 115200, 921600, 115200}));
            QCOMPARE(link.peer.baudRates, (std::vector<uint8_t>{7, 7}));
            QCOMPARE(link.commandsWithId(3000), 2);
            QCOMPARE(link.logged("BurnImage: Start quick burn "), 2);
        } else {
            QVERIFY(link.bauds.empty());
            QCOMPARE(link.logged("BurnImage: Start Legacy burn "), 2);
            QCOMPARE(link.logged(checksum ? "FirmwareUpgradeApi::support fast burning" : "not support fast burning"), 2);
        }
        QVERIFY(link.now() < 10 * 60 * 1000);
    }

    // The facade runs the same upgrade under the stack lock; without a read callback it refuses at once.
    void throughTheFacade()
    {
        Upgrade link(LyraxPeerLink::Facade);
        QCOMPARE(link.api.CvlFirmwareUpgrade(nullptr, &link.code), 1);
        QVERIFY(link.written.empty());
        QCOMPARE(link.run(cvlFile(fullFile())), 0);
        QCOMPARE(link.code, 77u);
        QCOMPARE(link.flashAt(0x10000, kMac.size()), kMac);
        QCOMPARE(link.flashAt(0x20000, kApp.size()), kApp);
    }

    // Which sections are burned and what happens around them.
    void sectionChoices()
    {
        {
            // Nothing for this board: the version is still invalidated and rewritten, the radio restarted.
            Upgrade link;
            QCOMPARE(link.run(cvlFile({{0, 2, kMac}, {1, 2, kApp}, {4, 3, configDocument()}, {2, 2, {}}})), 0);
            QCOMPARE(link.peer.cvlVersionsWritten.size(), size_t(2));
            QCOMPARE(link.commandsWithId(255), 1);
            QCOMPARE(link.commandsWithId(225), 0);
            QVERIFY(link.peer.bootPackets.empty());
            QCOMPARE(link.flashAt(0x10000, 16), Bytes(16, 0xFF));
            QCOMPARE(int(link.events.progress.back()), 100);
        }
        {
            // A configuration first: the radio is only asked whether it runs its application; no product id for
            // a header whose byte 5 is 0xFF.
            Upgrade link;
            QCOMPARE(link.run(cvlFile({{4, 1, configDocument()}, {2, 1, {}}, {3, 1, {}}, {2, 2, {}}}, 0xFF)), 0);
            QCOMPARE(link.commandsWithId(225), 0);
            QVERIFY(link.peer.bootPackets.empty());
            QVERIFY(link.peer.productId.empty());
            QCOMPARE(link.peer.storageCells[4], (Bytes{9, 8}));
        }
        {
            // A radio already in a bootloader that refuses the mode question: boot sources and a reboot, then the
            // burn as usual; at the end it is brought back to its application.
            Upgrade link;
            link.peer.mode = SimLyraxPeer::Mode::Bootloader;
            link.peer.bootloaderAnswersIsBootloader = false;
            QCOMPARE(link.run(cvlFile(fullFile())), 0);
            QCOMPARE(link.flashAt(0x10000, kMac.size()), kMac);
            QCOMPARE(link.flashAt(0x20000, kApp.size()), kApp);
            QCOMPARE(link.peer.storageCells[4], (Bytes{9, 8}));
            QVERIFY(link.peer.mode == SimLyraxPeer::Mode::Application);
        }
        {
            // A radio that never comes up in its bootloader: five pings 4 s apart, then code 24.
            Upgrade link;
            link.peer.handlers[255] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::answer({}); };
            QCOMPARE(link.run(cvlFile(fullFile())), 3);
            QCOMPARE(link.code, 24u);
            QCOMPARE(link.logged("FirmwareUpgradeWithReader: bootloader does not respond"), 1);
            QCOMPARE(link.logged("BurnImageQuick: failed to set bootloader mode"), 1);
            QVERIFY(link.now() >= 5 * 8000 && link.now() < 5 * 8000 + 60000);
        }
        {
            // Type 5 for this board.
            Upgrade link;
            QCOMPARE(link.run(cvlFile({{5, 1, pattern(10, 1)}, {2, 1, {}}, {3, 1, {}}, {2, 2, {}}})), 1);
            QCOMPARE(link.code, 24u);
            QVERIFY(link.peer.cvlVersionsWritten.empty()); // refused before the version is invalidated
        }
        {
            // A radio that refuses the invalidation is upgraded all the same.
            Upgrade link;
            link.peer.handlers[1001] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::nack(1); };
            QCOMPARE(link.run(cvlFile(fullFile())), 1); // ... and refuses the final version too: code 28
            QCOMPARE(link.code, 28u);
            QCOMPARE(link.flashAt(0x20000, kApp.size()), kApp);
            QCOMPARE(link.logged("CvlFirmwareUpgrade: failed to set cvl version result=1"), 1);
        }
    }

    // Each step that fails ends the upgrade with its code.
    void stepCodes_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("line");
        QTest::newRow("header cut") << 0 << 1 << 21u << "CvlFirmwareUpgrade: cannot parse cvl header";
        QTest::newRow("invalidation unanswered") << 1 << 3 << 22u << "failed to set cvl version result=3";
        QTest::newRow("board type unanswered") << 2 << 3 << 23u << "CvlFirmwareUpgrade   : cannot get device type";
        // A file that ends before its sections do is refused whole, before anything is sent.
        QTest::newRow("file ends in a passed-over section")
            << 3 << 1 << 21u << "the sections end at byte 9252, beyond the file";
        QTest::newRow("file ends in a burned section")
            << 4 << 1 << 21u << "the sections end at byte 9252, beyond the file";
        QTest::newRow("read error in a passed-over section")
            << 15 << 2 << 25u << "CvlFirmwareUpgrade: cannot read file";
        QTest::newRow("read error in a burned section") << 16 << 1 << 24u << "Send Image Data command failed!";
        QTest::newRow("table CRC wrong") << 5 << 1 << 24u << "BurnImage: failed to read flash lookup table";
        QTest::newRow("no MAC region") << 6 << 1 << 24u << "BurnImage: failed to get information from flash lookup table";
        QTest::newRow("checksum wrong three times") << 7 << 1 << 24u << "BurnImage: failed to to write data to flash ";
        QTest::newRow("missing list unanswered") << 8 << 1 << 24u << "BurnImageQuick: Failed to send missed messages";
        QTest::newRow("missing list unanswered once") << 9 << 0 << 77u << "";
        QTest::newRow("missing list answered without data") << 14 << 1 << 24u
                                                             << "BurnImageQuick: Failed to send missed messages";
        QTest::newRow("start refused twice") << 10 << 1 << 24u << "BurnImageQuick: Failed to set started upgrade state";
        QTest::newRow("no high speed") << 11 << 0 << 77u << "BurnImage: Can't change UART to high speed";
        QTest::newRow("version not written") << 12 << 3 << 28u << "";
        QTest::newRow("bad configuration") << 13 << 1 << 24u << "BurnConfig: xml parser error";
    }
    void stepCodes()
    {
        QFETCH(int, fault);
        QFETCH(int, result);
        QFETCH(uint, code);
        QFETCH(QString, line);
        Upgrade link;
        std::vector<Section> sections = fullFile();
        Bytes file = cvlFile(sections);
        switch (fault) {
        case 0: link.fileEnd = 200; break;
        case 1:
            link.peer.handlers[1001] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::silence(); };
            break;
        case 2:
            link.peer.handlers[122] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::silence(); };
            break;
        case 3: link.fileEnd = 256 + 300; break;
        case 4: link.fileEnd = 256 + 700 + 1000; break;
        case 5:
            link.peer.quickBurnSupported = false;
            link.peer.flash[0x209] ^= 1;
            break;
        case 6:
            link.peer.quickBurnSupported = false;
            link.peer.installLookupTable({{SimLyraxPeer::RegionApplication, 0x20000, 0x10000}});
            break;
        case 7:
            link.peer.quickBurnSupported = false;
            link.peer.checksumMismatches = 4;
            break;
        case 8: link.peer.silentMissingLists = 3; break;
        case 9: link.peer.silentMissingLists = 1; break;
        case 14: link.peer.missingListBytes.assign(8, 0); break;
        case 15:
            link.holeFrom = 256 + 300;
            link.holeTo = 256 + 301;
            break;
        case 16:
            link.holeFrom = 256 + 700 + 1000;
            link.holeTo = 256 + 700 + 1001;
            break;
        case 10:
            link.peer.handlers[3000] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::nack(1); };
            break;
        case 11: link.peer.baudRateAnswered = false; break;
        case 12: {
            // The count lives with the handler: the handler outlives this block.
            auto calls = std::make_shared<int>(0);
            link.peer.handlers[1001] = [calls](const SimLyraxPeer::Command &) {
                return ++*calls == 1 ? SimLyraxPeer::Reply::answer({}) : SimLyraxPeer::Reply::silence();
            };
            break;
        }
        case 13: {
            const QByteArray bad = "<C><Version>1.2.3.4</Version><a b=c></C>";
            sections[4].image = Bytes(bad.begin(), bad.end());
            file = cvlFile(sections);
            break;
        }
        }
        QCOMPARE(link.run(file), result);
        QCOMPARE(link.code, uint32_t(code));
        if (!line.isEmpty())
            QCOMPARE(link.logged(line), fault == 11 ? 2 : 1); // once for each image
        if (code == 21)
            QVERIFY(link.written.empty());
        if (code == 21 || code == 23) // the version is invalidated only once the file and the board are known
            QVERIFY(link.peer.cvlVersionsWritten.empty());
        if (fault == 5)
            QCOMPARE(std::count_if(link.peer.bootPackets.begin(), link.peer.bootPackets.end(),
                                   [](const SimLyraxPeer::BootPacket &p) { return p.id == 18; }),
                     qint64(0)); // nothing erased
        if (result == 0) {
            QCOMPARE(link.flashAt(0x10000, kMac.size()), kMac);
            QCOMPARE(link.flashAt(0x20000, kApp.size()), kApp);
        }
        if (fault == 11)
            QCOMPARE(link.bauds, (std::vector<uint32_t>{115200, 115200}));
        QVERIFY(link.now() < 10 * 60 * 1000);
    }

    // A file that cannot be installed whole is refused before anything is erased or written: the radio keeps its
    // flash, its version and its application, whichever way it would have been burned. What the file alone shows
    // (every section inside the file) fails with code 21 before anything is sent; a section for this board of an
    // unknown type, or without a byte, fails with code 24 once the board type is read, before the version is
    // invalidated.
    void damagedFileTouchesNothing_data()
    {
        QTest::addColumn<bool>("quick");
        QTest::addColumn<int>("damage");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("line");
        for (const bool quick : {true, false}) {
            const char *burn = quick ? "quick" : "legacy";
            QTest::addRow("%s, 1000 of the application's 5000 bytes", burn)
                << quick << 0 << 21u << "the sections end at byte 9252, beyond the file";
            QTest::addRow("%s, the last byte missing", burn)
                << quick << 1 << 21u << "the sections end at byte 9252, beyond the file";
            QTest::addRow("%s, a section of type 5 for this board after the images", burn)
                << quick << 2 << 24u << "CvlFirmwareUpgrade: section 6 has the unknown type 5";
            QTest::addRow("%s, an empty application image for this board", burn)
                << quick << 3 << 24u << "CvlFirmwareUpgrade: section 3 is empty";
            QTest::addRow("%s, an empty configuration for this board", burn)
                << quick << 4 << 24u << "CvlFirmwareUpgrade: section 4 is empty";
        }
    }
    void damagedFileTouchesNothing()
    {
        QFETCH(bool, quick);
        QFETCH(int, damage);
        QFETCH(uint, code);
        QFETCH(QString, line);
        Upgrade link;
        link.peer.quickBurnSupported = quick;
        const Bytes flashBefore = link.peer.flash;
        std::vector<Section> sections = fullFile();
        if (damage == 2)
            sections.push_back({5, 1, pattern(10, 3)});
        if (damage == 3 || damage == 4)
            sections[size_t(damage)].image.clear();
        const Bytes file = cvlFile(sections);
        if (damage == 0)
            link.fileEnd = 256 + 700 + 3000 + 100 + 1000;
        if (damage == 1)
            link.fileEnd = file.size() - 1;
        QCOMPARE(link.run(file), 1);
        QCOMPARE(link.code, uint32_t(code));
        QCOMPARE(link.logged(line), 1);
        QCOMPARE(link.logged("CvlFirmwareUpgrade: cannot parse cvl header"), code == 21 ? 1 : 0);
        // Nothing erased or written: at most the board type was asked.
        QVERIFY(link.peer.flash == flashBefore);
        QCOMPARE(link.peer.cvlVersion, (Bytes{7, 8, 13}));
        QVERIFY(link.peer.cvlVersionsWritten.empty());
        QVERIFY(link.peer.bootPackets.empty());
        QVERIFY(link.peer.quickBurnIndexes.empty());
        QCOMPARE(link.peer.commandIds(), code == 21 ? std::vector<uint16_t>{} : std::vector<uint16_t>{122});
        QVERIFY(link.peer.mode == SimLyraxPeer::Mode::Application);
        QCOMPARE(link.peer.restarts, 0);
    }

    // A section larger than 0xFFFB packets of 256 bytes cannot be burned (its packet indexes would reach the control
    // indexes): the file is refused with code 21 before anything is sent, whichever board the section is for. The
    // largest size that fits is let through.
    void sectionTooLargeForThePacketIndexes()
    {
        const uint32_t largest = 0xFFFB * 256;
        for (const uint8_t board : {uint8_t(1), uint8_t(2)}) {
            // The record says one byte more than fits; the file need not hold it for the size to be refused.
            Bytes file = cvlFile({{0, 1, kMac}, {1, board, {}}, {2, 1, {}}, {2, 2, {}}});
            for (int i = 0; i < 4; ++i)
                file[27 + 15 + 7 + i] = uint8_t((largest + 1) >> (8 * i));
            Upgrade link;
            QCOMPARE(link.run(file), 1);
            QCOMPARE(link.code, 21u);
            QCOMPARE(link.logged(QString("CvlFirmwareUpgrade: section 1 of %1 bytes is too large").arg(largest + 1)),
                     1);
            QVERIFY(link.written.empty());
            QCOMPARE(link.flashAt(0x10000, 16), Bytes(16, 0xFF));
        }
        // Exactly 0xFFFB packets, for another board: passed over, and the MAC for this board burned.
        Upgrade fits;
        QCOMPARE(fits.run(cvlFile({{0, 1, kMac}, {1, 2, Bytes(largest, 0x5A)}, {2, 1, {}}, {2, 2, {}}})), 0);
        QCOMPARE(fits.code, 77u);
        QCOMPARE(fits.flashAt(0x10000, kMac.size()), kMac);
    }

    // The radio pulled out after any number of packets: the upgrade ends with the code of the step it was in (or
    // succeeds when only the final restart was left), never hangs; plugged in again, the same file burns whole.
    void pulledOutAndBurnedAgain_data()
    {
        QTest::addColumn<bool>("quick");
        QTest::newRow("quick") << true;
        QTest::newRow("legacy") << false;
    }
    void pulledOutAndBurnedAgain()
    {
        QFETCH(bool, quick);
        const Bytes file = cvlFile(fullFile());
        size_t packets = 0;
        {
            Upgrade clean;
            clean.peer.quickBurnSupported = quick;
            QCOMPARE(clean.run(file), 0);
            packets = clean.peer.commands.size() + clean.peer.bootPackets.size() + clean.peer.quickBurnIndexes.size();
        }
        QVERIFY(packets > 50);
        const size_t step = std::max<size_t>(1, packets / 12);
        for (size_t cut = 0; cut < packets + step; cut += step) {
            Upgrade link;
            link.peer.quickBurnSupported = quick;
            link.peer.unplugAfter(int(cut));
            const int32_t result = link.run(file);
            const qint64 took = link.now();
            QVERIFY2(took < 30 * 60 * 1000, qPrintable(QString("cut %1 took %2 ms").arg(cut).arg(took)));
            if (result != 0) {
                QVERIFY2(link.code == 22 || link.code == 23 || link.code == 24 || link.code == 26 || link.code == 28,
                         qPrintable(QString("cut %1 code %2").arg(cut).arg(link.code)));
            } else {
                QCOMPARE(link.code, 77u);
            }
            if (!link.peer.unplugged)
                continue;
            link.peer.plugIn();
            link.code = 77;
            link.events.progress.clear();
            QCOMPARE(link.run(file), 0);
            QCOMPARE(link.flashAt(0x10000, kMac.size()), kMac);
            QCOMPARE(link.flashAt(0x20000, kApp.size()), kApp);
            QCOMPARE(link.peer.storageCells[4], (Bytes{9, 8}));
            QCOMPARE(link.peer.cvlVersion, (Bytes{1, 2, 3}));
        }
    }
};

QTEST_GUILESS_MAIN(TestLyraxCvlUpgrade)
#include "tst_lyraxcvlupgrade.moc"
