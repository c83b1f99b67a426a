// The firmware package container reader: the entry checksum, the zlib step, the header and entry passes on bytes
// written out here by hand, and whole packages made at test time by make_package.py (Python's zlib and its own
// checksum, encryption by the openssl command line), good and damaged, plus the passphrase settings.
#include "FirmwarePackage.h"
#include "PackageCipher.h"
#include "PackagePassphrases.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Same formula as the fixture script's pattern().
QByteArray pattern(int size, int seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return out;
}

// The example entry: attribute 0, name "x", data "abc", checksum 045001A2 stored low byte first.
const QByteArray kExampleEntry = hex("0300000000000178616263A2015004");

QByteArray header(char encryption, char compression)
{
    return QByteArray("MVFP", 4) + encryption + compression;
}

QString entryNames(const PackageEntryList &entries)
{
    QStringList names;
    for (const auto &e : entries)
        names << e->name;
    return names.join(QLatin1Char('|'));
}

// Same generator as the fixture script's noise(): bytes deflate cannot shrink.
QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        out[i] = char((x >> 16) & 0xFF);
    }
    return out;
}

struct FixtureEntry
{
    QByteArray name; // Latin-1 bytes
    int attribute = 0;
    QByteArray data;
    QJsonObject made; // how the script makes the data (pattern, noise, fill); written out in hex when empty
};

FixtureEntry patterned(const QByteArray &name, int attribute, int size, int seed)
{
    return {name, attribute, pattern(size, seed), QJsonObject{{"pattern", seed}, {"size", size}}};
}

FixtureEntry noisy(const QByteArray &name, int attribute, int size, int seed)
{
    return {name, attribute, noise(size, quint32(seed)), QJsonObject{{"noise", seed}, {"size", size}}};
}

FixtureEntry filled(const QByteArray &name, int attribute, int size, int byte)
{
    return {name, attribute, QByteArray(size, char(byte)), QJsonObject{{"fill", byte}, {"size", size}}};
}

FixtureEntry literal(const QByteArray &name, int attribute, const QByteArray &data)
{
    return {name, attribute, data, QJsonObject()};
}

qint64 bodySize(const QVector<FixtureEntry> &entries)
{
    qint64 size = 0;
    for (const auto &e : entries)
        size += 11 + e.name.size() + e.data.size();
    return size;
}

const QString kPassphrase = QStringLiteral("t3stpass");

struct Fixture
{
    QJsonObject recipe;             // everything but "file" and "entries"
    QVector<FixtureEntry> entries;
    QString readWith = kPassphrase;
    bool ok = false;
    int appended = 0;             // how many of the fixture's entries the read leaves in the list, in order
};

const QVector<FixtureEntry> &standardEntries()
{
    static const QVector<FixtureEntry> entries = {
        literal("packageinfo.json", 1, "{\"packageversion\":\"1.2.3\"}"),
        patterned("fx3\xE9.img", 0xFFFF, 70000, 3),
        literal("", 0x1234, QByteArray()),
        patterned("xmega.bin", 2, 4096, 5),
    };
    return entries;
}

QJsonObject obj(std::initializer_list<QPair<QString, QJsonValue>> fields) { return QJsonObject(fields); }

const QJsonObject kPlain;
const QJsonObject kZ = obj({{"compress", true}});
const QJsonObject kEnc = obj({{"encrypt", true}, {"passphrase", kPassphrase}});
const QJsonObject kEncZ = obj({{"encrypt", true}, {"compress", true}, {"passphrase", kPassphrase}});

QJsonObject with(QJsonObject base, std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    for (const auto &f : fields)
        base.insert(f.first, f.second);
    return base;
}

// Every package the tests read, by file name.
const std::map<QString, Fixture> &fixtures()
{
    static const std::map<QString, Fixture> all = [] {
        const auto &std4 = standardEntries();
        std::map<QString, Fixture> f;
        auto add = [&f](const char *name, Fixture fixture) { f[QString::fromLatin1(name)] = fixture; };
        const int n4 = std4.size();
        const quint32 lastLength = quint32(std4.last().data.size());

        // Good packages, every combination of the two flags.
        add("plain", {kPlain, std4, kPassphrase, true, n4});
        add("compressed", {kZ, std4, kPassphrase, true, n4});
        add("encrypted", {kEnc, std4, kPassphrase, true, n4});
        add("encrypted-compressed", {kEncZ, std4, kPassphrase, true, n4});
        add("zlib-trailing-bytes", {with(kEncZ, {{"zlib_trailing_hex", "deadbeef00"}}), std4, kPassphrase, true, n4});
        add("duplicate-names", {kEncZ, {literal("a", 1, "one"), literal("a", 2, "two")}, kPassphrase, true, 2});
        add("large", {kEncZ, {patterned("big", 7, 3 * 1024 * 1024 + 5, 9), literal("tail", 0, "z")}, kPassphrase,
                      true, 2});
        add("non-ascii-passphrase", {with(kEncZ, {{"passphrase", QStringLiteral("p\u00e4ss\u20ac")}}), std4,
                                     QStringLiteral("p\u00e4ss\u20ac"), true, n4});
        // A whole block of bad padding: the final step gives nothing and the list before it is complete. The read
        // goes on with what the update step produced, so this package is read.
        {
            QVector<FixtureEntry> aligned = {literal("a", 0, QByteArray(21, 'a'))}; // 11 + 1 + 20 = 32 bytes
            aligned[0].data.chop(1);
            Q_ASSERT(bodySize(aligned) % 16 == 0);
            add("bad-padding-whole-block", {with(kEnc, {{"bad_padding", true}}), aligned, kPassphrase, true, 1});
        }

        // Header.
        add("magic-other", {with(kEncZ, {{"magic", "MVFQ"}}), std4, kPassphrase, false, 0});
        add("magic-lower-case", {with(kEncZ, {{"magic", "mvfp"}}), std4, kPassphrase, false, 0});
        add("encryption-flag-2", {with(kEncZ, {{"enc_flag", 2}}), std4, kPassphrase, false, 0});
        add("encryption-flag-255", {with(kPlain, {{"enc_flag", 255}}), std4, kPassphrase, false, 0});
        add("compression-flag-2", {with(kEncZ, {{"comp_flag", 2}}), std4, kPassphrase, false, 0});
        add("compression-flag-128", {with(kPlain, {{"comp_flag", 128}}), std4, kPassphrase, false, 0});
        add("flags-say-plain-but-encrypted", {with(kEncZ, {{"enc_flag", 0}}), std4, kPassphrase, false, 0});

        // Cipher text.
        add("wrong-passphrase-compressed", {kEncZ, std4, QStringLiteral("t3stpasz"), false, 0});
        add("wrong-passphrase-plain", {kEnc, std4, QStringLiteral("ssapts3t"), false, 0});
        add("no-passphrase", {kEncZ, std4, QString(), false, 0});
        add("truncated-by-1", {with(kEncZ, {{"truncate", 1}}), std4, kPassphrase, false, 0});
        add("truncated-by-block", {with(kEncZ, {{"truncate", 16}}), std4, kPassphrase, false, 0});
        add("cipher-text-one-byte", {with(kEncZ, {{"truncate", 15}}), {}, kPassphrase, false, 0});
        add("bad-padding-compressed", {with(kEncZ, {{"bad_padding", true}}), std4, kPassphrase, false, 0});
        // Uncompressed: the last block carries the tail of the last entry, lost with the padding; more than the
        // 4 checksum bytes go, so the chain itself is broken.
        add("bad-padding-plain", {with(kEnc, {{"bad_padding", true}}), std4, kPassphrase, false, 0});

        // Compressed stream.
        add("corrupt-zlib", {with(kEncZ, {{"corrupt_zlib", true}}), std4, kPassphrase, false, 0});
        add("corrupt-zlib-unencrypted", {with(kZ, {{"corrupt_zlib", true}}), std4, kPassphrase, false, 0});

        // Empty packages.
        add("empty-compressed", {kZ, {}, kPassphrase, false, 0});
        add("empty-encrypted", {kEnc, {}, kPassphrase, false, 0});
        add("empty-encrypted-compressed", {kEncZ, {}, kPassphrase, false, 0});

        // Lengths.
        add("length-far-above-data", {with(kEncZ, {{"length_value", obj({{"index", 1}, {"value", 0x7FFFFFFF}})}}),
                                      std4, kPassphrase, false, 0});
        add("length-max", {with(kZ, {{"length_value", obj({{"index", 0}, {"value", qint64(0xFFFFFFFFu)}})}}), std4,
                           kPassphrase, false, 0});
        add("length-max-last", {with(kPlain, {{"length_value", obj({{"index", 3}, {"value", qint64(0xFFFFFFFFu)}})}}),
                                std4, kPassphrase, false, 0});
        // One byte past the end: the structure pass lets the last checksum field run short, the reading pass
        // stops at that entry, keeping the ones before it.
        add("last-length-past-end", {with(kEncZ, {{"length_value", obj({{"index", 3}, {"value", qint64(lastLength + 1)}})}}),
                                     std4, kPassphrase, false, n4 - 1});
        add("last-length-past-end-by-5", {with(kEncZ, {{"length_value", obj({{"index", 3}, {"value", qint64(lastLength + 5)}})}}),
                                          std4, kPassphrase, false, 0});
        add("stray-1-byte", {with(kEncZ, {{"trailing_hex", "00"}}), std4, kPassphrase, false, 0});
        add("stray-10-bytes", {with(kEncZ, {{"trailing_hex", "00000000000000000000"}}), std4, kPassphrase, false, 0});

        // Checksums: the entries before the bad one and the bad one itself stay in the list.
        add("checksum-first", {with(kEncZ, {{"bad_checksum", QJsonArray{0}}}), std4, kPassphrase, false, 1});
        add("checksum-middle", {with(kEncZ, {{"bad_checksum", QJsonArray{1}}}), std4, kPassphrase, false, 2});
        add("checksum-last", {with(kEncZ, {{"bad_checksum", QJsonArray{3}}}), std4, kPassphrase, false, n4});
        add("checksum-first-and-last", {with(kPlain, {{"bad_checksum", QJsonArray{0, 3}}}), std4, kPassphrase, false, 1});
        // A checksum fails, then the chain breaks: nothing is appended, though the failed entry came first.
        add("checksum-first-then-stray-byte", {with(kEncZ, {{"bad_checksum", QJsonArray{0}}, {"trailing_hex", "00"}}),
                                               std4, kPassphrase, false, 0});

        // The read passes the payload on in pieces of 256 KiB: packages that take several, whose big entry deflate
        // cannot shrink. The list is 63 + 1536 KiB + 4 bytes long, 3 more than whole blocks.
        const QVector<FixtureEntry> big = {literal("packageinfo.json", 1, "{}"),
                                           noisy("big.img", 5, 1536 * 1024 + 4, 11), literal("tail", 0, "z")};
        Q_ASSERT(bodySize(big) % 16 == 3);
        add("pieces-plain", {kPlain, big, kPassphrase, true, 3});
        add("pieces-compressed", {kZ, big, kPassphrase, true, 3});
        add("pieces-encrypted", {kEnc, big, kPassphrase, true, 3});
        add("pieces-encrypted-compressed", {kEncZ, big, kPassphrase, true, 3});
        add("pieces-wrong-passphrase", {kEncZ, big, QStringLiteral("t3stpasz"), false, 0});
        add("pieces-truncated-by-block", {with(kEncZ, {{"truncate", 16}}), big, kPassphrase, false, 0});
        add("pieces-bad-padding-compressed", {with(kEncZ, {{"bad_padding", true}}), big, kPassphrase, false, 0});
        // The bad final block is met after the whole list before it went by; it held the last 3 bytes of the last
        // checksum, so the chain holds and only the last entry is left out.
        add("pieces-bad-padding-plain", {with(kEnc, {{"bad_padding", true}}), big, kPassphrase, false, 2});
        add("pieces-checksum-first", {with(kEncZ, {{"bad_checksum", QJsonArray{0}}}), big, kPassphrase, false, 1});
        add("pieces-checksum-big", {with(kEnc, {{"bad_checksum", QJsonArray{1}}}), big, kPassphrase, false, 2});
        add("pieces-checksum-first-then-stray-byte",
            {with(kEnc, {{"bad_checksum", QJsonArray{0}}, {"trailing_hex", "00"}}), big, kPassphrase, false, 0});

        // The zlib stream ends early under valid padding: inside the big entry's data, in the Adler-32 trailer.
        add("zlib-cut-in-data", {with(kEncZ, {{"zlib_cut", 100000}}), big, kPassphrase, false, 0});
        add("zlib-cut-in-trailer", {with(kEncZ, {{"zlib_cut", 2}}), std4, kPassphrase, false, 0});
        add("zlib-cut-unencrypted", {with(kZ, {{"zlib_cut", 1}}), std4, kPassphrase, false, 0});
        // Data after the zlib stream whose last block is badly padded: never needed, so the package is read.
        add("zlib-trailing-block-bad-padding",
            {with(kEncZ, {{"zlib_trailing_size", 16}, {"bad_padding", true}}), std4, kPassphrase, true, n4});
        add("zlib-trailing-pieces-bad-padding",
            {with(kEncZ, {{"zlib_trailing_size", 300000}, {"bad_padding", true}}), std4, kPassphrase, true, n4});

        // 6 MiB from a few KiB of stream: more than the room an entry gets at first from a short stream.
        add("compressible-large-entry", {kEncZ, {filled("fill", 0, 6 * 1024 * 1024 + 3, 0xA5), literal("tail", 0, "z")},
                                         kPassphrase, true, 2});
        // A length below the size cap that the stream does not deliver.
        add("length-above-data-below-cap",
            {with(kEncZ, {{"length_value", obj({{"index", 1}, {"value", 64 * 1024 * 1024}})}}), std4, kPassphrase,
             false, 0});
        return f;
    }();
    return all;
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void checksum_data();
    void checksum();

    void uncompress_data();
    void uncompress();
    void uncompressLeavesInputAlone();

    void readBytes_data();
    void readBytes();
    void readAppendsWithoutClearing();
    void exampleEntryByteChanges();

    void cipher();

    void packages_data();
    void packages();

    void passphraseSettings();

private:
    QByteArray fixture(const QString &name) const;

    QTemporaryDir dir;
};

void TestPackage::initTestCase()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (python.isEmpty())
        QFAIL("python3 not found on PATH: it makes the package fixtures (scripts/install-deps installs it)");
    if (openssl.isEmpty())
        QFAIL("openssl command line not found on PATH: it encrypts the package fixtures "
              "(scripts/install-deps installs it)");
    QVERIFY(dir.isValid());

    QJsonArray recipes;
    for (const auto &[name, f] : fixtures()) {
        QJsonObject recipe = f.recipe;
        recipe.insert(QStringLiteral("file"), name + QStringLiteral(".bin"));
        QJsonArray entries;
        for (const auto &e : f.entries) {
            QJsonObject entry{{"name_hex", QString::fromLatin1(e.name.toHex())}, {"attribute", e.attribute}};
            if (!e.made.isEmpty())
                entry.insert("data", e.made);
            else
                entry.insert("data", QJsonObject{{"hex", QString::fromLatin1(e.data.toHex())}});
            entries.append(entry);
        }
        recipe.insert(QStringLiteral("entries"), entries);
        recipes.append(recipe);
    }
    QFile recipeFile(dir.filePath(QStringLiteral("recipes.json")));
    QVERIFY(recipeFile.open(QIODevice::WriteOnly));
    recipeFile.write(QJsonDocument(recipes).toJson());
    recipeFile.close();

    QProcess script;
    script.start(python, {QStringLiteral(VORN_PACKAGE_FIXTURE_SCRIPT), openssl, recipeFile.fileName(), dir.path()});
    QVERIFY2(script.waitForFinished(120000), "the fixture script did not finish");
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAllStandardError().constData());
}

QByteArray TestPackage::fixture(const QString &name) const
{
    QFile file(dir.filePath(name + QStringLiteral(".bin")));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void TestPackage::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("expected");

    QTest::newRow("nothing") << QByteArray() << 0u;
    QTest::newRow("abc") << QByteArray("abc") << 0x024A0126u;
    QTest::newRow("example entry without its checksum") << kExampleEntry.left(11) << 0x045001A2u;
    QTest::newRow("eleven zero bytes") << QByteArray(11, '\0') << 0u;
    // Both sums wrap many times; values from an independent implementation.
    QTest::newRow("100000 x FF") << QByteArray(100000, '\xFF') << 0x9AB01960u;
    QByteArray ramp;
    for (int i = 0; i < 256 * 300; ++i)
        ramp.append(char(i));
    QTest::newRow("ramp 0..255 x 300") << ramp << 0xCE006A00u;
}

void TestPackage::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, expected);
    QCOMPARE(FirmwarePackage::checksum(bytes), expected);
}

void TestPackage::uncompress_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    // Streams made with Python's zlib.compress.
    const QByteArray hello = hex("789ccb48cdc9c95728484cce4e4c4f0500231b0501");
    const QByteArray zeros = hex("78daedc13101000000c2a0f54f6d0d0fa00000000000000000000000000000000000000000000000"
                                 "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                 "00000000000000000000000000000000000000000000000000000000000000000080570386af0001");
    const qint64 big = FirmwarePackage::MaxUncompressedSize;

    QTest::newRow("stream") << hello << big << true << QByteArray("hello package");
    QTest::newRow("bytes after the stream ignored") << hello + "trailing" << big << true << QByteArray("hello package");
    QTest::newRow("empty stream gives empty bytes") << hex("789c030000000001") << big << true << QByteArray("");
    QTest::newRow("100000 zeros") << zeros << big << true << QByteArray(100000, '\0');
    QTest::newRow("exactly at the cap") << zeros << qint64(100000) << true << QByteArray(100000, '\0');
    QTest::newRow("one byte over the cap") << zeros << qint64(99999) << false << QByteArray();
    QTest::newRow("far over the cap") << zeros << qint64(1000) << false << QByteArray();
    QTest::newRow("cap zero, empty stream") << hex("789c030000000001") << qint64(0) << true << QByteArray("");
    QTest::newRow("truncated") << hello.left(hello.size() - 3) << big << false << QByteArray();
    QTest::newRow("adler-32 wrong") << hello.left(hello.size() - 1) + "\x02" << big << false << QByteArray();
    QTest::newRow("header only") << hello.left(2) << big << false << QByteArray();
    QTest::newRow("nothing") << QByteArray() << big << false << QByteArray();
    QTest::newRow("not zlib") << QByteArray("MVFP this is not a zlib stream") << big << false << QByteArray();
    // The 4-byte size prefix of Qt's own format is not part of this stream.
    QTest::newRow("qCompress-style size prefix") << hex("0000000d") + hello << big << false << QByteArray();
}

void TestPackage::uncompress()
{
    QFETCH(QByteArray, in);
    QFETCH(qint64, cap);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);

    QByteArray out("previous");
    FirmwarePackage::uncompress(in, out, cap);
    QCOMPARE(!out.isNull(), ok);
    QCOMPARE(out, expected);
}

void TestPackage::uncompressLeavesInputAlone()
{
    const QByteArray original = hex("789ccb48cdc9c95728484cce4e4c4f0500231b0501");
    QByteArray in = original;
    QByteArray out;
    FirmwarePackage::uncompress(in, out);
    QCOMPARE(in, original);
    QCOMPARE(out, QByteArray("hello package"));
}

// Packages written out byte by byte here.
void TestPackage::readBytes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("names"); // names of the appended entries, joined with '|'

    const QByteArray plain = header(0, 0);
    const QByteArray second = hex("02000000341203") + QByteArray("t\xE9\xFF") + "hi";
    const QByteArray secondEntry = second + [&] {
        quint32 a = 0, b = 0; // the checksum written out plainly
        for (char c : second) {
            a = (a + quint8(c)) % 65536;
            b = (b + a) % 65536;
        }
        const quint32 sum = b << 16 | a;
        QByteArray le(4, '\0');
        for (int i = 0; i < 4; ++i)
            le[i] = char(sum >> (8 * i));
        return le;
    }();
    QByteArray badSecond = secondEntry;
    badSecond[badSecond.size() - 4] = char(badSecond.at(badSecond.size() - 4) ^ 1);

    QTest::newRow("header only") << plain << false << "";
    QTest::newRow("one payload byte") << plain + '\0' << false << "";
    QTest::newRow("five bytes") << QByteArray("MVFP\0", 5) << false << "";
    QTest::newRow("nothing") << QByteArray() << false << "";
    QTest::newRow("eleven zero bytes are one entry") << plain + QByteArray(11, '\0') << true << "";
    QTest::newRow("example entry") << plain + kExampleEntry << true << "x";
    QTest::newRow("lower-case magic") << QByteArray("mvfp\0\0", 6) + kExampleEntry << false << "";
    QTest::newRow("encryption flag 2") << header(2, 0) + kExampleEntry << false << "";
    QTest::newRow("compression flag 2") << header(0, 2) + kExampleEntry << false << "";
    QTest::newRow("Latin-1 name, two entries") << plain + kExampleEntry + secondEntry << true << "x|t\u00e9\u00ff";
    QTest::newRow("three entries, second bad") << plain + kExampleEntry + badSecond + kExampleEntry << false
                                               << "x|t\u00e9\u00ff";
    QTest::newRow("N raised to 4") << plain + hex("04") + kExampleEntry.mid(1) << false << "";
    QTest::newRow("N = 2^32 - 1") << plain + hex("ffffffff") + kExampleEntry.mid(4) << false << "";
    QTest::newRow("N = 2^32 - 1, second entry") << plain + kExampleEntry + hex("ffffffff") + kExampleEntry.mid(4)
                                                << false << "";
    QTest::newRow("L = 255 past the end") << plain + hex("000000000000ff") + QByteArray(10, 'n')
                                          << false << "";
    QTest::newRow("checksum field one byte short") << plain + kExampleEntry + kExampleEntry.left(14) << false << "x";
    QTest::newRow("checksum field four bytes short") << plain + kExampleEntry + kExampleEntry.left(11) << false << "x";
    QTest::newRow("checksum field five bytes short") << plain + kExampleEntry + kExampleEntry.left(10) << false << "";
    for (int stray = 1; stray <= 10; ++stray)
        QTest::addRow("%d stray bytes", stray) << plain + kExampleEntry + QByteArray(stray, '\0') << false << "";
    QTest::newRow("11 stray zero bytes are an entry") << plain + kExampleEntry + QByteArray(11, '\0') << true << "x|";
}

void TestPackage::readBytes()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, ok);
    QFETCH(QString, names);

    // Exactly sized copy, so a read past the end lands outside the allocation.
    QByteArray exact(file.constData(), file.size());
    PackageEntryList entries;
    QCOMPARE(FirmwarePackage::read(QStringLiteral("unused"), exact, entries), ok);
    QCOMPARE(entryNames(entries), names);
    if (names.startsWith(QLatin1Char('x'))) {
        QCOMPARE(entries.front()->attribute, 0);
        QCOMPARE(entries.front()->data, QByteArray("abc"));
    }
    if (entries.size() >= 2 && entries[1]->name.startsWith(QLatin1Char('t'))) {
        QCOMPARE(entries[1]->attribute, 0x1234);
        QCOMPARE(entries[1]->data, QByteArray("hi"));
    }
}

void TestPackage::readAppendsWithoutClearing()
{
    PackageEntryList entries;
    entries.push_back(std::make_unique<PackageEntry>());
    entries.front()->name = QStringLiteral("loaded by hand");
    const PackageEntry *kept = entries.front().get();

    QVERIFY(FirmwarePackage::read(QString(), header(0, 0) + kExampleEntry + kExampleEntry, entries));
    QCOMPARE(entryNames(entries), QStringLiteral("loaded by hand|x|x"));
    QCOMPARE(entries.front().get(), kept);

    QVERIFY(!FirmwarePackage::read(QString(), header(0, 0) + QByteArray(3, '\0'), entries));
    QCOMPARE(entries.size(), size_t(3));
}

// Changing any byte of the attribute, name or data of the example entry: false, the entry appended.
void TestPackage::exampleEntryByteChanges()
{
    for (int at = 4; at < 11; ++at) {
        if (at == 6)
            continue; // the name length: a structural change, covered by the length rows
        QByteArray entry = kExampleEntry;
        entry[at] = char(entry.at(at) ^ 0x10);
        PackageEntryList entries;
        QVERIFY2(!FirmwarePackage::read(QString(), header(0, 0) + entry, entries), qPrintable(QString::number(at)));
        QCOMPARE(entries.size(), size_t(1));
    }
}

void TestPackage::cipher()
{
    PackageCipher unset;
    QByteArray out("x");
    unset.decrypt(QByteArray(32, 'a'), out);
    QVERIFY(out.isEmpty());

    PackageCipher empty;
    QVERIFY(!empty.initFromPassphrase(QByteArray(), nullptr, 1));
    QVERIFY(!empty.isReady());

    // The same cipher decrypts twice from a fresh start (the fixture's payload starts after the header).
    const QByteArray file = fixture(QStringLiteral("encrypted"));
    QVERIFY(file.size() > 6);
    PackageCipher cipher;
    QVERIFY(cipher.initFromPassphrase(kPassphrase.toUtf8(), nullptr, 1));
    QVERIFY(!cipher.initFromPassphrase(kPassphrase.toUtf8(), nullptr, 1)); // set up once
    QByteArray first, second;
    cipher.decrypt(file.mid(6), first);
    cipher.decrypt(file.mid(6), second);
    QCOMPARE(first.size(), int(bodySize(standardEntries())));
    QCOMPARE(second, first);
    QVERIFY(FirmwarePackage::countEntries(first));
}

void TestPackage::packages_data()
{
    QTest::addColumn<QString>("name");
    for (const auto &[name, f] : fixtures())
        QTest::newRow(qPrintable(name)) << name;
}

void TestPackage::packages()
{
    QFETCH(QString, name);
    const Fixture &f = fixtures().at(name);
    const QByteArray file = fixture(name);
    QVERIFY2(file.size() >= 6, "fixture missing");

    PackageEntryList entries;
    QCOMPARE(FirmwarePackage::read(f.readWith, file, entries), f.ok);
    QCOMPARE(int(entries.size()), f.appended);
    for (int i = 0; i < f.appended; ++i) {
        const PackageEntry &got = *entries[size_t(i)];
        const FixtureEntry &want = f.entries[i];
        QCOMPARE(got.name, QString::fromLatin1(want.name));
        QCOMPARE(got.attribute, want.attribute);
        QCOMPARE(got.data, want.data);
    }

    // Entry data outlives the list (the worker keeps copies of its images while a package is read again).
    std::vector<QByteArray> kept;
    for (const auto &e : entries)
        kept.push_back(e->data);
    entries.clear();
    for (int i = 0; i < f.appended; ++i)
        QCOMPARE(kept[size_t(i)], f.entries[i].data);
}

void TestPackage::passphraseSettings()
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    settings.remove(QString());

    // Nothing configured: no passphrases, and an encrypted package is not opened with an empty one.
    QVERIFY(!PackagePassphrases::load(PackageFamily::FourK6).isConfigured());
    QVERIFY(PackagePassphrases::load(PackageFamily::Older).second.isEmpty());
    PackageEntryList entries;
    QVERIFY(!FirmwarePackage::read(PackagePassphrases::load(PackageFamily::FourK6).first,
                                   fixture(QStringLiteral("encrypted-compressed")), entries));
    QVERIFY(entries.empty());

    QCOMPARE(PackagePassphrases::settingsKey(PackageFamily::FourK6, 0), QStringLiteral("PackagePassphrase4K6"));
    QCOMPARE(PackagePassphrases::settingsKey(PackageFamily::FourK6, 1), QStringLiteral("PackagePassphrase4K6Second"));
    QCOMPARE(PackagePassphrases::settingsKey(PackageFamily::Older, 0), QStringLiteral("PackagePassphraseOlder"));
    QCOMPARE(PackagePassphrases::settingsKey(PackageFamily::Older, 1), QStringLiteral("PackagePassphraseOlderSecond"));

    // Only the first set: the second is it backwards.
    settings.setValue(QStringLiteral("PackagePassphrase4K6"), QStringLiteral("ssapts3t"));
    settings.sync();
    PackagePassphrasePair pair = PackagePassphrases::load(PackageFamily::FourK6);
    QCOMPARE(pair.first, QStringLiteral("ssapts3t"));
    QCOMPARE(pair.second, kPassphrase);
    QVERIFY(!PackagePassphrases::load(PackageFamily::Older).isConfigured());
    // The loader's order: first passphrase, then the second after emptying the list.
    QVERIFY(!FirmwarePackage::read(pair.first, fixture(QStringLiteral("encrypted-compressed")), entries));
    entries.clear();
    QVERIFY(FirmwarePackage::read(pair.second, fixture(QStringLiteral("encrypted-compressed")), entries));
    QCOMPARE(int(entries.size()), standardEntries().size());

    // Both set explicitly: taken as written.
    settings.setValue(QStringLiteral("PackagePassphraseOlder"), QStringLiteral("abcdefg"));
    settings.setValue(QStringLiteral("PackagePassphraseOlderSecond"), QStringLiteral("other"));
    settings.sync();
    pair = PackagePassphrases::load(PackageFamily::Older);
    QCOMPARE(pair.first, QStringLiteral("abcdefg"));
    QCOMPARE(pair.second, QStringLiteral("other"));

    // A second without a first does not count.
    settings.remove(QStringLiteral("PackagePassphraseOlder"));
    settings.sync();
    QVERIFY(!PackagePassphrases::load(PackageFamily::Older).isConfigured());
    settings.remove(QString());
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
