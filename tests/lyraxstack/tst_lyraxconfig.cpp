// The configuration burner against the simulated radio's application: a laid-out document checked with xmllint and
// read by Python's ElementTree gives the cells and boot parameters the radio must hold; the reading rules of the
// documents made for this reader (and their odd corners) by hand; every failure with its code and line.

#include "LyraxPeerLink.h"

#include "ConfigurationBurner.h"
#include "ImageReader.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {
using Reply = SimLyraxPeer::Reply;

Bytes bytesOf(const QByteArray &a)
{
    return Bytes(a.begin(), a.end());
}

struct Config : LyraxPeerLink
{
    Config() : LyraxPeerLink(LyraxPeerLink::Core) {}
    int32_t burn(const QByteArray &document, uint64_t cut = ~uint64_t(0))
    {
        ImageReader reader(bytesOf(document), 256);
        reader.end = cut == ~uint64_t(0) ? cut : 256 + cut;
        const int32_t r = ConfigurationBurner::BurnConfig(&core->appWorker, &memory, &reader,
                                                          uint32_t(document.size()), callbacks.log);
        read = reader.offset - 256;
        return r;
    }
    QString cells() const
    {
        QStringList out;
        for (const auto &c : peer.storageCells)
            out << QString("%1:%2").arg(c.first).arg(QString(QByteArray(reinterpret_cast<const char *>(c.second.data()),
                                                                         int(c.second.size())).toHex()));
        return out.join(' ');
    }
    uint64_t read = 0;
};

const QByteArray kHead = "<C>\n <Version>1.2.3.4</Version>\n";
} // namespace

class TestLyraxConfig : public QObject
{
    Q_OBJECT

private slots:
    void laidOutDocumentAsElementTreeReadsIt()
    {
        const QString fixture = QStringLiteral(VORN_CONFIG_FIXTURES "/laidout.xml");
        QProcess lint;
        lint.start("xmllint", {"--noout", fixture});
        QVERIFY(lint.waitForFinished(30000));
        QCOMPARE(lint.exitCode(), 0);
        QProcess python;
        python.start("/usr/bin/python3", {QStringLiteral(VORN_CONFIG_FIXTURES "/config_cells.py"), fixture});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        QStringList want = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(want.size() == 5);
        const QByteArray boot = QByteArray::fromHex(want.takeLast().mid(5).toLatin1());

        QFile file(fixture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray document = file.readAll();
        Config link;
        QCOMPARE(link.burn(document), 0);
        QCOMPARE(link.read, uint64_t(document.size()));
        QCOMPARE(int(link.peer.storageCells.size()), want.size());
        for (const QString &line : want) {
            const QStringList parts = line.split(':');
            const uint16_t id = uint16_t(parts[1].toUInt());
            QVERIFY2(link.peer.storageCells.count(id), qPrintable(line));
            QCOMPARE(link.peer.storageCells[id], bytesOf(QByteArray::fromHex(parts[2].toLatin1())));
        }
        QCOMPARE(link.peer.bootParams, bytesOf(boot));
        QCOMPARE(link.peer.partialRestores, 1);
        QCOMPARE(link.peer.bootParamsApplied, 1);
        // Restore first; each cell written, then read back; then 502 and 1003.
        QCOMPARE(link.peer.commands.front().id, uint16_t(211));
        QCOMPARE(link.peer.commands.back().id, uint16_t(1003));
        QCOMPARE(int(link.peer.commands.size()), 1 + 2 * 4 + 2);
    }

    // Cell data texts, worked out by hand from the reading rule: hexadecimal form when an x is anywhere; the next
    // value is searched from where the last one's parse began.
    void cellData_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("hex") << QByteArray("0x01 0x02 0xff") << true << QByteArray::fromHex("0102ff");
        QTest::newRow("decimal") << QByteArray("1 2 255") << true << QByteArray::fromHex("0102ff");
        QTest::newRow("decimal then hex") << QByteArray("1 0x2") << false << QByteArray();
        QTest::newRow("two blanks, decimal") << QByteArray("1  2") << true << QByteArray::fromHex("010202");
        QTest::newRow("two blanks, hex") << QByteArray("0x1  0x2") << false << QByteArray();
        QTest::newRow("two leading blanks") << QByteArray("  5") << true << QByteArray::fromHex("050505");
        QTest::newRow("low bytes") << QByteArray("-1 256 -256") << true << QByteArray::fromHex("ff0000");
        QTest::newRow("capital X, any second character") << QByteArray("0X1F 0y2a") << true << QByteArray::fromHex("1f2a");
        QTest::newRow("trailing blank") << QByteArray("7 ") << true << QByteArray::fromHex("07");
        QTest::newRow("hex without digits") << QByteArray("0x") << false << QByteArray();
        QTest::newRow("empty") << QByteArray("") << false << QByteArray();
        QTest::newRow("word") << QByteArray("abc") << false << QByteArray();
    }
    void cellData()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        TrackedMemory memory;
        {
            ByteBuffer out(&memory);
            QCOMPARE(ConfigurationBurner::ParseCellData(text.constData(), &out), ok);
            if (ok)
                QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), int(out.size())), bytes);
        }
        QVERIFY(memory.live.empty());
    }

    // Whole documents, by hand: result, cells the radio holds, boot parameters (empty: not applied), a log line.
    void documents_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("cells");
        QTest::addColumn<QByteArray>("boot");
        QTest::addColumn<QString>("line");
        const QByteArray cell = " <AppCell>\n  <id>4</id>\n  <data>9 8</data>\n </AppCell>\n";
        QTest::newRow("one cell") << kHead + cell + "</C>" << 0 << "4:0908" << QByteArray::fromHex("0102030400000000")
                                  << "";
        QTest::newRow("data before the version")
            << "<C>\n" + cell + "<Version>1.2.3.4</Version></C>" << 1 << "" << QByteArray()
            << "SetStorageCell: unknown version";
        QTest::newRow("version 0.0.0.0") << "<C><Version>0.0.0.0</Version>\n" + cell + "</C>" << 1 << ""
                                         << QByteArray() << "SetStorageCell: unknown version";
        QTest::newRow("bad version") << QByteArray("<C><Version>1.2.3</Version></C>") << 1 << "" << QByteArray()
                                     << "ConfigurationBurner: bad configuration version";
        QTest::newRow("version numbers cut to a byte")
            << QByteArray("<C><Version>257.2.3.4</Version></C>") << 0 << "" << QByteArray::fromHex("0102030400000000")
            << "";
        // A compact cell first: no text after <AppCell>, so no mark; the same cell after a laid-out one is written.
        const QByteArray compact = "<AppCell><id>6</id><data>1</data></AppCell>";
        QTest::newRow("compact first cell") << kHead + compact + "</C>" << 0 << "" << QByteArray::fromHex("0102030400000000")
                                            << "";
        QTest::newRow("compact cell after a laid-out one")
            << kHead + cell + compact + "</C>" << 0 << "4:0908 6:01" << QByteArray::fromHex("0102030400000000") << "";
        // An AppCell closed right after its start tag clears the mark and the id.
        QTest::newRow("empty cell clears the mark")
            << kHead + cell + "<AppCell></AppCell><data>5</data>" + compact + "</C>" << 0 << "4:0908"
            << QByteArray::fromHex("0102030400000000") << "";
        QTest::newRow("id stays selected")
            << kHead + " <AppCell>\n  <id>4</id>\n  <data>1</data>\n  <data>2</data>\n </AppCell></C>" << 0 << "4:02"
            << QByteArray::fromHex("0102030400000000") << "";
        QTest::newRow("leading blanks repeat") << kHead + " <AppCell>\n  <id>4</id>\n  <data>  7</data></AppCell></C>"
                                               << 0 << "4:070707" << QByteArray::fromHex("0102030400000000") << "";
        QTest::newRow("five signature values")
            << kHead + "<Signature>1:2:3:4:5</Signature></C>" << 1 << "" << QByteArray() << "SetSignature: signature is too big";
        QTest::newRow("signature a1 and a colon")
            << kHead + "<Signature>a1:</Signature></C>" << 0 << "" << QByteArray::fromHex("01020304a1000000") << "";
        QTest::newRow("signature of two bytes")
            << kHead + "<Signature>1f:2e</Signature></C>" << 0 << "" << QByteArray::fromHex("010203041f2e0000") << "";
        // Four bytes are all a signature holds: a second Signature element starts again instead of writing past them.
        QTest::newRow("second signature replaces the first")
            << kHead + "<Signature>1:2:3:4</Signature><Signature>5:6</Signature></C>" << 0 << ""
            << QByteArray::fromHex("0102030405060000") << "";
        QTest::newRow("bad signature") << kHead + "<Signature>:1</Signature></C>" << 1 << "" << QByteArray()
                                       << "SetSignature: invalid signature";
        QTest::newRow("side rx") << kHead + "<Side>rx</Side></C>" << 1 << "" << QByteArray()
                                 << "BurnConfig: failed to set element value";
        QTest::newRow("side TX") << kHead + "<Side>TX</Side></C>" << 0 << "" << QByteArray::fromHex("0102030400000000")
                                 << "";
        QTest::newRow("bad data") << kHead + " <AppCell>\n  <id>4</id>\n  <data>1 0x2</data></AppCell></C>" << 1 << ""
                                  << QByteArray() << "SetStorageCell: unrecognized data format";
        QTest::newRow("xml error") << kHead + "<a x=1></C>" << 1 << "" << QByteArray() << "BurnConfig: xml parser error";
        // A 16-bit id is all the command carries: 70000 would land in cell 4464.
        QTest::newRow("cell id above 16 bits")
            << kHead + " <AppCell>\n  <id>70000</id>\n  <data>1</data></AppCell></C>" << 1 << "" << QByteArray()
            << "SetStorageCell: cell id 70000 out of range";
    }
    void documents()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, result);
        QFETCH(QString, cells);
        QFETCH(QByteArray, boot);
        QFETCH(QString, line);
        Config link;
        QCOMPARE(link.burn(document), result);
        QCOMPARE(link.cells(), cells);
        QCOMPARE(link.peer.bootParams, bytesOf(boot));
        if (!line.isEmpty())
            QCOMPARE(link.logged(line), 1);
    }

    // The radio's side of a cell: a read-back that differs is verified with 204 when the radio knows it. A radio
    // that refuses 204 or leaves it unanswered does not know it; a link that breaks as 204 is written fails the burn.
    void readBackAndVerify_data()
    {
        // 0 refused, 1 answers the written bytes and more, 2 answers others, 3 no answer, 4 the link takes 204 short
        QTest::addColumn<int>("verify");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("verify unknown") << 0 << 0 << "VerifyStorageCellbyId is not supported by FW version.";
        QTest::newRow("verify agrees") << 1 << 0 << "VerifyStorageCellbyId is supported by FW and found mismatch.";
        QTest::newRow("verify differs") << 2 << 1 << "VerifyStorageCellbyId failed, cell has wrong value.";
        QTest::newRow("verify unanswered") << 3 << 0 << "VerifyStorageCellbyId is not supported by FW version.";
        QTest::newRow("link breaks at the verify")
            << 4 << 2 << "SetStorageCell: VerifyStorageCellbyId failed with code=2";
    }
    void readBackAndVerify()
    {
        QFETCH(int, verify);
        QFETCH(int, result);
        QFETCH(QString, line);
        Config link;
        link.peer.handlers[98] = [&link, verify](const SimLyraxPeer::Command &) {
            if (verify == 4)
                link.takeFewer = 1; // every write after the read-back's
            return Reply::answer({9});
        };
        link.peer.handlers[204] = [verify](const SimLyraxPeer::Command &) {
            return verify == 0   ? Reply::nack(2)
                   : verify == 3 ? Reply::silence()
                                 : Reply::answer(verify == 1 ? Bytes{9, 8, 0} : Bytes{9});
        };
        QCOMPARE(link.burn(kHead + " <AppCell>\n  <id>4</id>\n  <data>9 8</data></AppCell></C>"), result);
        QCOMPARE(link.logged(line), 1);
        QCOMPARE(link.peer.bootParamsApplied, result == 0 ? 1 : 0);
    }

    // Commands that fail end the burn with their code; a file that ends early with 1.
    void commandFailures()
    {
        const QByteArray doc = kHead + " <AppCell>\n  <id>4</id>\n  <data>9</data></AppCell></C>";
        struct Case
        {
            uint16_t command;
            int result;
            const char *line;
        } cases[] = {
            {211, 1, "BurnConfig: failed to perform partial storage restore"},
            {97, 1, "SetStorageCell: SetStorageCellbyId failed with code=1"},
            {98, 3, "SetStorageCell: GetStorageCellbyId failed with code=3"},
            {502, 1, "Cannot apply boot params"},
            {1003, 1, ""},
        };
        for (const Case &c : cases) {
            Config link;
            const bool silent = c.result == 3;
            link.peer.handlers[c.command] = [silent](const SimLyraxPeer::Command &) {
                return silent ? Reply::silence() : Reply::nack(4);
            };
            QCOMPARE(link.burn(doc), c.result);
            if (*c.line)
                QCOMPARE(link.logged(c.line), 1);
            if (c.command == 211)
                QVERIFY(link.peer.storageCells.empty());
        }
        Config link;
        QCOMPARE(link.burn(doc, 20), 1);
        QCOMPARE(link.logged("BurnConfig: failed to read firmware"), 1);
        QCOMPARE(link.read, uint64_t(20));
        QCOMPARE(link.peer.bootParamsApplied, 0);
    }
};

QTEST_GUILESS_MAIN(TestLyraxConfig)
#include "tst_lyraxconfig.moc"
