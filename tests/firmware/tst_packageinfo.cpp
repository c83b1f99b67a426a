// The package record: its two addresses from the settings (also when built before main), the "packageinfo.json"
// reader (package type, model lists, revision keys, summaries), the component selection for one unit, the entry
// lookup, and the update index reader, each with the inputs a broken or hostile index can bring.
#include "FirmwarePackageInfo.h"
#include "ModelCatalogue.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

// Built during static initialisation, as the program's own record is.
FirmwarePackageInfo gStaticRecord;

// QSettings finds its file by this organisation and application pair. The keys written under it
// reach the record only while the record's constructor resolves to the same file, so the pair must
// follow the program's own.
const QString kOrg = QStringLiteral("Marovin");
const QString kApp = QStringLiteral("VornManager");

// The list owns its entries through unique_ptr, so growth moves pointers and not the PackageEntry
// objects. findPackageEntry() below relies on this when it compares addresses.
void addEntry(FirmwarePackageInfo &record, const QString &name, const QByteArray &data)
{
    auto entry = std::make_unique<PackageEntry>();
    entry->name = name;
    entry->data = data;
    record.entries.push_back(std::move(entry));
}

// Names listed as "name" get data; "empty:name" gives an entry of that name without data.
void addEntries(FirmwarePackageInfo &record, const QStringList &names)
{
    for (const QString &n : names) {
        // The prefix is six characters long, so mid(6) turns "empty:x.bin" into an entry named
        // "x.bin" with no data.
        if (n.startsWith(QLatin1String("empty:")))
            addEntry(record, n.mid(6), QByteArray());
        else
            addEntry(record, n, QByteArray("image of ") + n.toUtf8());
    }
}

// "model:from-to" per supported entry, in list order.
QString supportedText(const FirmwarePackageInfo &record)
{
    QStringList out;
    // Revisions appear as numbers, counted from '@' as 0. Model 2101 with the key "A-C" therefore
    // reads "2101:1-3", and a record without supported models gives an empty string.
    for (const SupportedModelEntry &e : record.supportedModels)
        out << QStringLiteral("%1:%2-%3").arg(e.modelId).arg(e.revisionFrom).arg(e.revisionTo);
    return out.join(QLatin1Char(','));
}

// Every component, in component-table order, with its member.
const QList<QPair<QString, PackageComponentInfo FirmwarePackageInfo::*>> kComponents = {
    {"xmega", &FirmwarePackageInfo::xmega},
    {"fpga", &FirmwarePackageInfo::fpga},
    {"fx3", &FirmwarePackageInfo::fx3},
    {"corvelapp", &FirmwarePackageInfo::corvelapp},
    {"corvelmac", &FirmwarePackageInfo::corvelmac},
    {"corveldual", &FirmwarePackageInfo::corveldual},
    {"corvelstorage", &FirmwarePackageInfo::corvelstorage},
    {"corvelappupgradestorage", &FirmwarePackageInfo::corvelappupgradestorage},
    {"ble", &FirmwarePackageInfo::ble},
};

// "version|file" for each component, in component-table order.
QStringList selectionText(const FirmwarePackageInfo &record)
{
    // A cleared component reads "|", one with a version but no file name "1|", and one with a file
    // name but no version "|x.bin". The expected texts in selection_data() use the same form.
    QStringList out;
    for (const auto &c : kComponents)
        out << (record.*c.second).packageVersion + QLatin1Char('|') + (record.*c.second).fileName;
    return out;
}

// The expected selection: `others` for every component not named in `named`.
QStringList expectSelection(const QMap<QString, QString> &named, const QString &others)
{
    // The loop runs over the same table as selectionText(), so both lists line up by position. A
    // name in `named` that is not in the table is never looked up, and its component then silently
    // expects `others`.
    QStringList out;
    for (const auto &c : kComponents)
        out << named.value(c.first, others);
    return out;
}

// Fills every component with a value that neither a fresh record nor an index here would give.
// Afterwards "keep|keep.bin" means the component was not touched, while "|" means it was cleared
// by a match.
void presetSelection(FirmwarePackageInfo &record, const QString &version, const QString &file)
{
    for (const auto &c : kComponents) {
        (record.*c.second).packageVersion = version;
        (record.*c.second).fileName = file;
    }
}

// The argument is pasted in as raw JSON members after a comma. It must hold at least one member
// and no trailing comma, otherwise the whole text stops being valid JSON and the parse fails for
// an unrelated reason.
QByteArray upgradeIndex(const QByteArray &modelLists)
{
    return R"({"packagetype":"upgrade","packageversion":"6.1.0","packagedescription":"notes",)" + modelLists + "}";
}

// Follows the lookup QSettings uses on Unix: XDG_CONFIG_HOME when it is set, else .config in the
// home directory. addressesFromSettings() needs the real location in order to move a file there.
QString configDir()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
}

} // namespace

// Qt Test runs initTestCase() once before the tests, then each slot once per row of its _data()
// partner, with cleanup() after each run. The tests build their own records, so what they share is
// the settings store and gStaticRecord.
class TstPackageInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void addressesFromSettings_data();
    void addressesFromSettings();
    void freshRecordReplacesTheOldOne();

    void packageType_data();
    void packageType();
    void notAnIndex_data();
    void notAnIndex();
    void modelLists_data();
    void modelLists();
    void revisionKeys_data();
    void revisionKeys();
    void amplifyingIndexIsBounded();
    void summaries_data();
    void summaries();
    void modelSupport_data();
    void modelSupport();

    void findPackageEntry();
    void selection_data();
    void selection();

    void updateIndex_data();
    void updateIndex();
};

// This comparison holds only here, before the first test. Later tests write the address keys, and
// a record built then would differ from the one built during static initialisation.
void TstPackageInfo::initTestCase()
{
    // The record built before main read the same settings that are in force now (nothing has changed them yet).
    const FirmwarePackageInfo now;
    QCOMPARE(gStaticRecord.updateIndexUrl, now.updateIndexUrl);
    QCOMPARE(gStaticRecord.downloadsPageUrl, now.downloadsPageUrl);
    QCOMPARE(gStaticRecord.deviceModelName, QStringLiteral("...not connected..."));
    // Under CTest every test's home points the update check at a host that cannot resolve.
    if (QDir::homePath().contains(QLatin1String("/test-home/")))
        QCOMPARE(gStaticRecord.updateIndexUrl, QStringLiteral("http://updates.invalid/json/?v=2"));
}

// Runs after each data row as well, also when the row failed, so an address written by one row
// cannot reach the next. Removing a key that was never set does nothing.
void TstPackageInfo::cleanup()
{
    QSettings settings(kOrg, kApp);
    settings.beginGroup(QStringLiteral("Settings"));
    settings.remove(QStringLiteral("UpdateServerBaseUrl"));
    settings.remove(QStringLiteral("WebSiteBaseUrl"));
}

void TstPackageInfo::addressesFromSettings_data()
{
    // The columns are QVariant and not QString so that a row can tell a key that is absent (an
    // invalid variant) from one that is present but empty.
    QTest::addColumn<QVariant>("updateBase");  // invalid: not set
    QTest::addColumn<QVariant>("websiteBase"); // invalid: not set
    QTest::addColumn<QString>("indexUrl");
    QTest::addColumn<QString>("downloadsUrl");

    QTest::newRow("defaults") << QVariant() << QVariant() << "https://www.marovin.com/json/?v=2"
                              << "https://www.marovin.com/pages/downloads#vorn6";
    QTest::newRow("set") << QVariant("http://127.0.0.1:8080") << QVariant("http://site.example")
                         << "http://127.0.0.1:8080/json/?v=2" << "http://site.example/pages/downloads#vorn6";
    QTest::newRow("trailing slashes and blanks trimmed")
        << QVariant(" http://u.example/// ") << QVariant("http://s.example/")
        << "http://u.example/json/?v=2" << "http://s.example/pages/downloads#vorn6";
    QTest::newRow("empty means default") << QVariant("") << QVariant("  ") << "https://www.marovin.com/json/?v=2"
                                         << "https://www.marovin.com/pages/downloads#vorn6";
    // Trimming " // " leaves "//", and taking off the trailing slashes leaves nothing. The test
    // for empty must therefore come after both steps, or the address would be a bare path without
    // a host.
    QTest::newRow("slashes alone mean default") << QVariant(" // ") << QVariant("/")
                                                << "https://www.marovin.com/json/?v=2"
                                                << "https://www.marovin.com/pages/downloads#vorn6";
}

void TstPackageInfo::addressesFromSettings()
{
    QFETCH(QVariant, updateBase);
    QFETCH(QVariant, websiteBase);
    QFETCH(QString, indexUrl);
    QFETCH(QString, downloadsUrl);

    // The suite's own organisation-wide settings file stands in for "not set" otherwise; move it aside.
    const QString orgFile = configDir() + QStringLiteral("/Marovin.conf");
    const QString aside = orgFile + QStringLiteral(".aside");
    // True only when the file existed and the rename worked. QFile::rename does not overwrite, so
    // a leftover ".aside" file makes it return false and the guard below then leaves both files
    // alone.
    const bool movedAside = QFile::exists(orgFile) && QFile::rename(orgFile, aside);
    // A failing QCOMPARE returns from the function at once. The guard puts the file back on that
    // way out too, so the following rows and tests see the same settings as before.
    const auto restore = qScopeGuard([&] {
        if (movedAside)
            QFile::rename(aside, orgFile);
    });

    {
        // The block ends the life of this QSettings, which writes its pending keys out, before the
        // record below is constructed and reads them.
        QSettings settings(kOrg, kApp);
        settings.beginGroup(QStringLiteral("Settings"));
        // An invalid variant writes nothing, which leaves the key absent. An empty string or
        // blanks are valid variants and do get stored.
        if (updateBase.isValid())
            settings.setValue(QStringLiteral("UpdateServerBaseUrl"), updateBase);
        if (websiteBase.isValid())
            settings.setValue(QStringLiteral("WebSiteBaseUrl"), websiteBase);
    }
    const FirmwarePackageInfo record;
    QCOMPARE(record.updateIndexUrl, indexUrl);
    QCOMPARE(record.downloadsPageUrl, downloadsUrl);
}

// Assigning a newly built record is the way to start over: entries, package texts and component
// fields all return to their initial values, and the addresses are read again.
void TstPackageInfo::freshRecordReplacesTheOldOne()
{
    FirmwarePackageInfo record;
    addEntry(record, QStringLiteral("packageinfo.json"), "{}");
    record.packageVersion = QStringLiteral("6.1.0");
    record.xmega.fileName = QStringLiteral("x.bin");
    record.setRetrieving();
    {
        // The address changes after `record` was constructed, so the new value checked below can
        // come only from the constructor of the record assigned to it.
        QSettings settings(kOrg, kApp);
        settings.beginGroup(QStringLiteral("Settings"));
        settings.setValue(QStringLiteral("UpdateServerBaseUrl"), QStringLiteral("http://127.0.0.1:1"));
    }

    record = FirmwarePackageInfo();
    QCOMPARE(record.updateIndexUrl, QStringLiteral("http://127.0.0.1:1/json/?v=2"));
    QVERIFY(record.entries.empty());
    QVERIFY(record.packageVersion.isEmpty());
    QVERIFY(record.xmega.fileName.isEmpty());
    QCOMPARE(record.deviceSerialText, QStringLiteral("...not connected..."));
    QCOMPARE(record.corvelstorage.installedVersion, QStringLiteral("N/A"));
}

void TstPackageInfo::packageType_data()
{
    QTest::addColumn<QByteArray>("typeMember"); // the "packagetype" member as JSON, or empty for none
    QTest::addColumn<bool>("accepted");
    // Holds what packageType should contain after the parse. It is set for refused indexes too, as
    // the text stood in the index or empty when it was no string.
    QTest::addColumn<QString>("typeRead");

    QTest::newRow("lower case") << QByteArray(R"("packagetype":"upgrade",)") << true << "upgrade";
    // The word is compared without regard to case but stored as written, so "UPGRADE" is accepted
    // and stays in capitals.
    QTest::newRow("capitals") << QByteArray(R"("packagetype":"UPGRADE",)") << true << "UPGRADE";
    QTest::newRow("mixed") << QByteArray(R"("packagetype":"UpGrade",)") << true << "UpGrade";
    // Nothing is trimmed before the comparison, so one blank on either side is enough for a
    // refusal.
    QTest::newRow("leading space") << QByteArray(R"("packagetype":" upgrade",)") << false << " upgrade";
    QTest::newRow("trailing space") << QByteArray(R"("packagetype":"upgrade ",)") << false << "upgrade ";
    QTest::newRow("other word") << QByteArray(R"("packagetype":"recovery",)") << false << "recovery";
    QTest::newRow("missing") << QByteArray() << false << "";
    // A JSON value that is no string reads as an empty string, so a number, an object and null all
    // end up like a missing member.
    QTest::newRow("number") << QByteArray(R"("packagetype":1,)") << false << "";
    QTest::newRow("object") << QByteArray(R"("packagetype":{"a":"upgrade"},)") << false << "";
    QTest::newRow("null") << QByteArray(R"("packagetype":null,)") << false << "";
}

// A good index and two marker texts come first, so that the second parse shows what a refusal
// changes: packageType is overwritten and the supported models are emptied, while version and
// description keep their old values.
void TstPackageInfo::packageType()
{
    QFETCH(QByteArray, typeMember);
    QFETCH(bool, accepted);
    QFETCH(QString, typeRead);

    FirmwarePackageInfo record;
    // A previous package's supported models must not survive a refused index.
    QVERIFY(record.parsePackageInfo(upgradeIndex(R"("2101":{"A":{}})")));
    QCOMPARE(supportedText(record), QStringLiteral("2101:1-1"));
    record.packageVersion = QStringLiteral("old");
    record.packageDescription = QStringLiteral("old notes");

    // typeMember brings its own trailing comma, so the row without a type still gives valid JSON
    // and is refused for the missing type and not for its syntax.
    const QByteArray json = "{" + typeMember + R"("packageversion":"7.0","packagedescription":"new notes",)"
        + R"("2102":{"B":{}}})";
    QCOMPARE(record.parsePackageInfo(json), accepted);
    QCOMPARE(record.packageType, typeRead);
    if (accepted) {
        QCOMPARE(record.packageVersion, QStringLiteral("7.0"));
        QCOMPARE(record.packageDescription, QStringLiteral("new notes"));
        QCOMPARE(supportedText(record), QStringLiteral("2102:2-2"));
    } else {
        QCOMPARE(record.packageVersion, QStringLiteral("old"));
        QCOMPARE(record.packageDescription, QStringLiteral("old notes"));
        QVERIFY(record.supportedModels.isEmpty());
    }
}

void TstPackageInfo::notAnIndex_data()
{
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("packagetype=upgrade");
    // The element inside is a complete index, yet it is refused because the root itself has to be
    // an object.
    QTest::newRow("array root") << QByteArray(R"([{"packagetype":"upgrade","2101":{"A":{}}}])");
    QTest::newRow("string root") << QByteArray(R"("upgrade")");
    QTest::newRow("cut short") << QByteArray(R"({"packagetype":"upgrade","2101":{"A":{"xmega":{"version":"1")");
    // The nul is added as a single character because a QByteArray built from a C string ends at
    // the first nul, which would cut the rest of the index off unnoticed.
    QTest::newRow("nul bytes") << QByteArray("{\"packagetype\":\"upgrade\"") + '\0' + QByteArray(",\"2101\":{\"A\":{}}}");
    // 100000 open brackets go past the depth Qt's JSON parser accepts. It reports an error there
    // instead of recursing on.
    QTest::newRow("deep nesting") << QByteArray(100000, '[');
    QTest::newRow("invalid utf-8") << QByteArray("{\"packagetype\":\"upgr\xff\xfe\"}");
}

// Nothing that is not an index object is read, selected from, or crashes the reader.
void TstPackageInfo::notAnIndex()
{
    QFETCH(QByteArray, json);

    FirmwarePackageInfo record;
    addEntries(record, {"x.bin"});
    // The good index fills supportedModels first. Without it the list would be empty anyway, and
    // the check after the refused parse would prove nothing.
    QVERIFY(record.parsePackageInfo(upgradeIndex(R"("2101":{"A":{}})")));
    QVERIFY(!record.parsePackageInfo(json));
    QVERIFY(record.supportedModels.isEmpty());

    presetSelection(record, QStringLiteral("keep"), QStringLiteral("keep.bin"));
    // Selection returns true even for bytes that are no index. With no match found it clears
    // nothing, so the preset values must all still be there.
    QVERIFY(record.selectComponentsForDevice(json, 2101, 1));
    QCOMPARE(selectionText(record), expectSelection({}, QStringLiteral("keep|keep.bin")));
}

void TstPackageInfo::modelLists_data()
{
    QTest::addColumn<QByteArray>("modelLists");
    QTest::addColumn<QString>("supported");

    QTest::newRow("one id") << QByteArray(R"("2101":{"B":{}})") << "2101:2-2";
    QTest::newRow("two ids share the revisions") << QByteArray(R"("2101,2102":{"B":{}})") << "2101:2-2,2102:2-2";
    // parsePackageInfo() keeps only ids that isListedModel() knows. The rest of the key still
    // counts, so 2101 is listed although 99999 is not.
    QTest::newRow("unlisted id passed over") << QByteArray(R"("2101,99999":{"B":{}})") << "2101:2-2";
    // Inside the raw string \t stays a JSON escape, which the parser turns into a tab. The second
    // id therefore has white space of two kinds around it.
    QTest::newRow("white space around ids") << QByteArray(R"(" 2101 ,\t2102 ":{"B":{}})") << "2101:2-2,2102:2-2";
    // Only plain decimal text counts as an id. 0x835 is 2101 in hexadecimal and would show up as a
    // second 2101 entry if the conversion guessed the base.
    QTest::newRow("empty and text parts skipped")
        << QByteArray(R"("2101,,abc,21 02,0x835,2102.0,2102":{"B":{}})") << "2101:2-2,2102:2-2";
    // Ids are not made unique: each occurrence adds an entry. amplifyingIndexIsBounded() builds on
    // this.
    QTest::newRow("id listed twice") << QByteArray(R"("2101,2101":{"B":{}})") << "2101:2-2,2101:2-2";
    // A QJsonObject walks its keys in sorted order, here "2101", "2102", "2102,2101". That gives A
    // for 2101, then C for 2102, then B for 2102 and 2101 in the order the last key names them.
    QTest::newRow("ascending key order, ids as written")
        << QByteArray(R"("2102":{"C":{}},"2102,2101":{"B":{}},"2101":{"A":{}})")
        << "2101:1-1,2102:3-3,2102:2-2,2101:2-2";
    QTest::newRow("null value skipped") << QByteArray(R"("2101":null,"2102":{"A":{}})") << "2102:1-1";
    // These values have no revision keys to offer, so their ids add nothing, and reading goes on
    // to 2112 instead of stopping.
    QTest::newRow("non-object values read as empty")
        << QByteArray(R"("2101":"A","2102":["A"],"2111":5,"2112":{"A":{}})") << "2112:1-1";
    // The parsed object holds one value per key and the later one replaces the earlier, so only C,
    // which is 3, is left.
    QTest::newRow("repeated key: the last counts") << QByteArray(R"("2101":{"A":{}},"2101":{"C":{}})") << "2101:3-3";
    QTest::newRow("no model lists") << QByteArray(R"("other":{"A":{}})") << "";
    // 4294969397 is 2 to the power of 32 plus 2101. If it wrapped to 32 bits it would turn into
    // 2101 and the list would show that model twice.
    QTest::newRow("out-of-range number") << QByteArray(R"("4294969397,2101":{"A":{}})") << "2101:1-1";
}

void TstPackageInfo::modelLists()
{
    QFETCH(QByteArray, modelLists);
    QFETCH(QString, supported);

    // The rows depend on the model catalogue. Should it ever change for these ids, this line fails
    // first and points at the cause, before the comparison of the lists does.
    QVERIFY(isListedModel(2101) && isListedModel(2102) && !isListedModel(99999));
    FirmwarePackageInfo record;
    QVERIFY(record.parsePackageInfo(upgradeIndex(modelLists)));
    QCOMPARE(supportedText(record), supported);
    QCOMPARE(record.packageVersion, QStringLiteral("6.1.0"));
    QCOMPARE(record.packageDescription, QStringLiteral("notes"));
}

void TstPackageInfo::revisionKeys_data()
{
    QTest::addColumn<QByteArray>("revisions"); // members of the revision object of model 2101
    QTest::addColumn<QString>("supported");

    // A revision is the distance of the capital letter from '@': '@' is 0, 'A' is 1 and 'Z' is 26.
    QTest::newRow("at sign is 0") << QByteArray(R"("@":{})") << "2101:0-0";
    QTest::newRow("Z is 26") << QByteArray(R"("Z":{})") << "2101:26-26";
    QTest::newRow("lower case") << QByteArray(R"("a":{},"z":{})") << "2101:1-1,2101:26-26";
    QTest::newRow("range") << QByteArray(R"("A-C":{})") << "2101:1-3";
    // In a key of three characters the first and the last give the range and the middle one may be
    // anything. "@?Z" sorts before "a+c", so 0-26 is listed first.
    QTest::newRow("middle not examined") << QByteArray(R"("a+c":{},"@?Z":{})") << "2101:0-26,2101:1-3";
    // The ends are not swapped. A range of 3-1 is listed, but no revision can lie in it, which
    // modelSupport() checks.
    QTest::newRow("range stored as written") << QByteArray(R"("C-A":{})") << "2101:3-1";
    // Only keys of one or three characters name revisions. Other lengths, the empty key included,
    // are passed over without refusing the index.
    QTest::newRow("two and four characters ignored") << QByteArray(R"("AB":{},"A--C":{},"":{})") << "";
    // '?' and '[' lie directly outside '@' to 'Z', and '`' and '{' directly outside the small
    // letters. One bad end drops the whole key, so "A-[" does not become a range that starts at 1.
    QTest::newRow("neighbours of the letters ignored")
        << QByteArray(R"("?":{},"[":{},"`":{},"{":{},"1":{},"A-[":{},"?-C":{})") << "";
    // Judged by their capitals: dotless i is I, long s is S; A with diaeresis stays outside @..Z.
    QTest::newRow("other letters by their capitals")
        << QByteArray("\"\xc4\xb1\":{},\"\xc3\x84\":{},\"\xc5\xbf\":{}") << "2101:9-9,2101:19-19";
    // Keys sort by character code: "@", "A", "A-C", "B", "b". "B" and "b" are different keys of
    // the same revision, so 2-2 appears twice.
    QTest::newRow("ascending order") << QByteArray(R"("b":{},"B":{},"A-C":{},"@":{},"A":{})")
                                     << "2101:0-0,2101:1-1,2101:1-3,2101:2-2,2101:2-2";
    // A revision key counts whatever its value is, unlike a model key, which is skipped when its
    // value is null.
    QTest::newRow("other values still listed") << QByteArray(R"("A":null,"B":"x")") << "2101:1-1,2101:2-2";
}

void TstPackageInfo::revisionKeys()
{
    QFETCH(QByteArray, revisions);
    QFETCH(QString, supported);

    FirmwarePackageInfo record;
    QVERIFY(record.parsePackageInfo(upgradeIndex("\"2101\":{" + revisions + "}")));
    QCOMPARE(supportedText(record), supported);
}

// Ids repeat into one entry per occurrence and the middle character of a range key is free, so a small index can ask
// for millions of entries; what is read stays bounded.
void TstPackageInfo::amplifyingIndexIsBounded()
{
    // One key names the model 2000 times and its object has 2000 revision keys, so the index asks
    // for 2000 times 2000, or four million, entries.
    QByteArray ids = "2101";
    for (int i = 1; i < 2000; ++i)
        ids += ",2101";
    QByteArray revisions;
    for (int i = 0; i < 2000; ++i) {
        if (!revisions.isEmpty())
            revisions += ',';
        // The middle character differs from key to key, starting at U+0100, because equal keys
        // would merge into one when parsed. Each key still means A to C, revisions 1 to 3.
        revisions += "\"A" + QString(QChar(0x100 + i)).toUtf8() + "C\":{\"xmega\":{\"version\":\"1\",\"filename\":\"x\"}}";
    }
    const QByteArray index = upgradeIndex("\"" + ids + "\":{" + revisions + "}");

    FirmwarePackageInfo record;
    QVERIFY(record.parsePackageInfo(index));
    // The reader stops at 4096 entries and still accepts the index. The entries it keeps all cover
    // 1 to 3, so revision 2 of model 2101 is supported.
    QCOMPARE(record.supportedModels.size(), 4096);
    QVERIFY(record.isModelSupported(2101, 2));

    // The unit still gets its controller from it.
    auto entry = std::make_unique<PackageEntry>();
    entry->name = QStringLiteral("x");
    entry->data = "image";
    record.entries.push_back(std::move(entry));
    // Selection walks the index it is given and does not use supportedModels, so the limit on that
    // list is no limit on finding the unit's components.
    QVERIFY(record.selectComponentsForDevice(index, 2101, 2));
    QCOMPARE(record.xmega.packageVersion, QStringLiteral("1"));
}

void TstPackageInfo::summaries_data()
{
    QTest::addColumn<QByteArray>("components");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("controller with file")
        << QByteArray(R"("xmega":{"version":"2.19.0","filename":"x.bin"})") << QStringList{"x.bin"}
        << QStringList{"( Controller: 2.19.0 )"};
    QTest::newRow("controller without file")
        << QByteArray(R"("xmega":{"version":"2.19.0","filename":"x.bin"})") << QStringList{}
        << QStringList{"( Controller: 2.19.0 - No File! )"};
    QTest::newRow("entry without data is no file")
        << QByteArray(R"("fpga":{"version":"1.2","filename":"f.bin"})") << QStringList{"empty:f.bin"}
        << QStringList{"( Video Processor: 1.2 - No File! )"};
    QTest::newRow("names compared exactly")
        << QByteArray(R"("fx3":{"version":"3","filename":"U.BIN"})") << QStringList{"u.bin"}
        << QStringList{"( USB Driver: 3 - No File! )"};
    // The members are written in reverse, and sorted by key "ble" would come first, yet the lines
    // must follow the component table. File "9" is left out on purpose, so the last line also
    // shows the missing-file text.
    QTest::newRow("every component in table order, whatever the key order")
        << QByteArray(R"("ble":{"version":"9","filename":"9"},"corvelappupgradestorage":{"version":"8","filename":"8"},)"
                      R"("corvelstorage":{"version":"7","filename":"7"},"corveldual":{"version":"6","filename":"6"},)"
                      R"("corvelmac":{"version":"5","filename":"5"},"corvelapp":{"version":"4","filename":"4"},)"
                      R"("fx3":{"version":"3","filename":"3"},"fpga":{"version":"2","filename":"2"},)"
                      R"("xmega":{"version":"1","filename":"1"})")
        << QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}
        << QStringList{"( Controller: 1 )", "( Video Processor: 2 )", "( USB Driver: 3 )", "( Radio 1: 4 )",
                       "( Radio 2: 5 )", "( Radio: 6 )", "( Storage: 7 )", "( Radio 1 Storage: 8 )",
                       "( BLE: 9 - No File! )"};
    // A line needs a component object with a non-empty version string. Here the version is
    // missing, empty or a number, "ble" is no object, and "other" is no known component. The
    // existing x.bin does not help any of them.
    QTest::newRow("no version, no line")
        << QByteArray(R"("xmega":{"filename":"x.bin"},"fpga":{"version":"","filename":"x.bin"},)"
                      R"("fx3":{"version":3,"filename":"x.bin"},"ble":"1.0","other":{"version":"1"})")
        << QStringList{"x.bin"} << QStringList{};
    // The array reads as an empty file name, which matches no entry, so the file counts as missing
    // although a.bin is there.
    QTest::newRow("file name not a string")
        << QByteArray(R"("corvelapp":{"version":"4.0","filename":["a.bin"]})") << QStringList{"a.bin"}
        << QStringList{"( Radio 1: 4.0 - No File! )"};
    QTest::newRow("a path-like file name is only a name")
        << QByteArray(R"("corvelmac":{"version":"5.0","filename":"../../etc/passwd"})") << QStringList{}
        << QStringList{"( Radio 2: 5.0 - No File! )"};
}

void TstPackageInfo::summaries()
{
    QFETCH(QByteArray, components);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);

    FirmwarePackageInfo record;
    addEntries(record, files);
    // Both ids share one revision object, so the same components are summarised for two entries
    // and each must carry the full set of lines.
    QVERIFY(record.parsePackageInfo(upgradeIndex("\"2101,2102\":{\"A\":{" + components + "}}")));
    // The entry is listed even when it has no line; both ids of the key get the same lines.
    QCOMPARE(supportedText(record), QStringLiteral("2101:1-1,2102:1-1"));
    QCOMPARE(record.supportedModels.at(0).componentSummary, lines);
    QCOMPARE(record.supportedModels.at(1).componentSummary, lines);
}

void TstPackageInfo::modelSupport_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("revision");
    QTest::addColumn<bool>("supported");

    // The index for these rows gives 2101 the range 1 to 3, and both ends belong to it: 1 and 3
    // match, 0 and 4 do not.
    QTest::newRow("first of range") << 2101 << 1 << true;
    QTest::newRow("last of range") << 2101 << 3 << true;
    QTest::newRow("below range") << 2101 << 0 << false;
    QTest::newRow("above range") << 2101 << 4 << false;
    QTest::newRow("at sign") << 2102 << 0 << true;
    QTest::newRow("Z") << 2102 << 26 << true;
    // 27 would be '[', the character after 'Z', which is not accepted as a key. No index can
    // therefore name this revision.
    QTest::newRow("27 matches no key") << 2102 << 27 << false;
    QTest::newRow("255") << 2102 << 255 << false;
    // The key "C-A" is stored as 3 to 1, and 2 is not at least 3, so the test for the lower end
    // already fails.
    QTest::newRow("backwards range matches nothing") << 2111 << 2 << false;
    QTest::newRow("other model") << 2112 << 1 << false;
}

void TstPackageInfo::modelSupport()
{
    QFETCH(int, model);
    QFETCH(int, revision);
    QFETCH(bool, supported);

    FirmwarePackageInfo record;
    QVERIFY(record.parsePackageInfo(
        upgradeIndex(R"("2101":{"A-C":{}},"2102":{"@":{},"Z":{}},"2111":{"C-A":{}})")));
    // The column is an int, while a revision is a quint8. The rows stay within 0 to 255, so the
    // cast does not change a value.
    QCOMPARE(record.isModelSupported(model, quint8(revision)), supported);
}

// The lookup returns the first entry that has exactly this name and also has data, or null. The
// five entries are set up so that position, missing data and spelling each decide one of the
// checks.
void TstPackageInfo::findPackageEntry()
{
    FirmwarePackageInfo record;
    QVERIFY(!record.findPackageEntry(QStringLiteral("packageinfo.json")));
    addEntry(record, QStringLiteral("packageinfo.json"), QByteArray());
    addEntry(record, QStringLiteral("a.bin"), "first");
    addEntry(record, QStringLiteral("a.bin"), "second");
    addEntry(record, QStringLiteral("b.bin"), QByteArray());
    addEntry(record, QStringLiteral("b.bin"), "filled");

    // An index without data is not found at all.
    QVERIFY(!record.findPackageEntry(QStringLiteral("packageinfo.json")));
    QCOMPARE(record.findPackageEntry(QStringLiteral("a.bin")), record.entries.at(1).get());
    // Position 3 has the same name but no data and is passed over, so the result is the filled
    // entry at position 4.
    QCOMPARE(record.findPackageEntry(QStringLiteral("b.bin")), record.entries.at(4).get());
    QVERIFY(!record.findPackageEntry(QStringLiteral("A.bin")));
    QVERIFY(!record.findPackageEntry(QStringLiteral("a.bin ")));
    QVERIFY(!record.findPackageEntry(QString()));

    // Entries keep their addresses while the list grows (the worker holds them during an upload).
    PackageEntry *held = record.findPackageEntry(QStringLiteral("a.bin"));
    // A hundred more entries make the list reallocate its storage. The pointer held from before
    // must still find its entry, with its data unchanged.
    for (int i = 0; i < 100; ++i)
        addEntry(record, QStringLiteral("more%1").arg(i), "x");
    QCOMPARE(record.findPackageEntry(QStringLiteral("a.bin")), held);
    QCOMPARE(held->data, QByteArray("first"));
}

// Many rows use the keys "2101" and "2101,2102". The shorter sorts first, so a unit of model 2101
// meets them as an earlier and a later match, which shows when a component is settled and when it
// stays open.
void TstPackageInfo::selection_data()
{
    QTest::addColumn<QByteArray>("modelLists");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QStringList>("selected"); // "version|file" per component in table order

    const QString keep = QStringLiteral("keep|keep.bin");
    const QString empty = QStringLiteral("|");

    // The controller is taken only with its file; the video processor already with a version.
    QTest::newRow("controller waits for a file, the others settle on a version")
        << QByteArray(R"("2101":{"A":{"xmega":{"version":"1","filename":"gone.bin"},)"
                      R"("fpga":{"version":"1","filename":"gone.bin"}}},)"
                      R"("2101,2102":{"A":{"xmega":{"version":"2","filename":"x.bin"},)"
                      R"("fpga":{"version":"2","filename":"f.bin"}}})")
        << QStringList{"x.bin", "f.bin"} << 2101 << 1
        << expectSelection({{"xmega", "2|x.bin"}, {"fpga", "1|gone.bin"}}, empty);
    // The first match has no version, but its file u.bin exists, and that is enough to settle the
    // component. The version stays empty and the later match with version 9 is not used.
    QTest::newRow("a found file settles even without a version")
        << QByteArray(R"("2101":{"A":{"fx3":{"filename":"u.bin"}}},)"
                      R"("2101,2102":{"A":{"fx3":{"version":"9","filename":"u9.bin"}}})")
        << QStringList{"u.bin", "u9.bin"} << 2101 << 1 << expectSelection({{"fx3", "|u.bin"}}, empty);
    QTest::newRow("a later match cannot undo a settled component")
        << QByteArray(R"("2101":{"A":{"xmega":{"version":"1","filename":"x1.bin"}}},)"
                      R"("2101,2102":{"A":{"xmega":{"version":"2","filename":"x2.bin"}}})")
        << QStringList{"x1.bin", "x2.bin"} << 2101 << 1 << expectSelection({{"xmega", "1|x1.bin"}}, empty);
    // "2101,2102" sorts before "2102" although it is written second, so its "early" entry settles
    // the video processor first.
    QTest::newRow("key order decides, not the order written")
        << QByteArray(R"("2102":{"B":{"fpga":{"version":"late","filename":"f.bin"}}},)"
                      R"("2101,2102":{"B":{"fpga":{"version":"early","filename":"f.bin"}}})")
        << QStringList{"f.bin"} << 2102 << 2 << expectSelection({{"fpga", "early|f.bin"}}, empty);
    // "A-C" sorts before "B" and covers revision 2, so only its components are read. The video
    // processor under "B" is not used and ends up cleared, because a match did take place.
    QTest::newRow("the first covering revision key decides")
        << QByteArray(R"("2101":{"B":{"fpga":{"version":"b","filename":"f.bin"}},)"
                      R"("A-C":{"xmega":{"version":"ac","filename":"x.bin"}}})")
        << QStringList{"x.bin", "f.bin"} << 2101 << 2 << expectSelection({{"xmega", "ac|x.bin"}}, empty);
    // An empty file name finds no entry, so the first match leaves the controller cleared but
    // still open. The second one has its file and fills it.
    QTest::newRow("an empty controller match is cleared, then filled later")
        << QByteArray(R"("2101":{"A":{"xmega":{"version":"1","filename":""}}},)"
                      R"("2101,2102":{"A":{"xmega":{"version":"2","filename":"x.bin"}}})")
        << QStringList{"x.bin"} << 2101 << 1 << expectSelection({{"xmega", "2|x.bin"}}, empty);
    // Revision 1 is not covered by "B", so there is no match at all. Components are cleared only
    // on a match, hence the preset values remain.
    QTest::newRow("no match keeps what was there")
        << QByteArray(R"("2101":{"B":{"xmega":{"version":"1","filename":"x.bin"}}})") << QStringList{"x.bin"}
        << 2101 << 1 << expectSelection({}, keep);
    // "@-Z" reaches from 0 to 26 and "[" is no valid key, so nothing covers 27, not even the
    // widest range.
    QTest::newRow("revision 27 matches no key")
        << QByteArray(R"("2101":{"@-Z":{"xmega":{"version":"1","filename":"x.bin"}},"[":{}})")
        << QStringList{"x.bin"} << 2101 << 27 << expectSelection({}, keep);
    QTest::newRow("backwards range matches nothing")
        << QByteArray(R"("2101":{"C-A":{"xmega":{"version":"1","filename":"x.bin"}}})") << QStringList{"x.bin"}
        << 2101 << 2 << expectSelection({}, keep);
    // "@" covers revision 0 alone and is passed over, and "a" counts as 1. No file exists, but the
    // video processor settles on its version.
    QTest::newRow("lower case key and at sign")
        << QByteArray(R"("2101":{"@":{"fpga":{"version":"0","filename":"f0"}},"a":{"fpga":{"version":"1","filename":"f1"}}})")
        << QStringList{} << 2101 << 1 << expectSelection({{"fpga", "1|f1"}}, empty);
    // The catalogue check belongs to parsePackageInfo(). Selection compares the id with the unit's
    // model only, after the blanks around it are removed.
    QTest::newRow("unlisted model still selects")
        << QByteArray(R"(" 99999 ":{"A":{"ble":{"version":"1","filename":"b.bin"}}})") << QStringList{"b.bin"}
        << 99999 << 1 << expectSelection({{"ble", "1|b.bin"}}, empty);
    // The trailing comma makes "2101," a different key, so the two do not merge when parsed. Its
    // empty second part is ignored and the id still matches.
    QTest::newRow("null value skipped")
        << QByteArray(R"("2101":null,"2101,":{"A":{"ble":{"version":"1","filename":"b.bin"}}})")
        << QStringList{"b.bin"} << 2101 << 1 << expectSelection({{"ble", "1|b.bin"}}, empty);
    // Both fail for lack of data: the controller needs a file with contents, and the video
    // processor has neither that nor a version to settle on. The match clears them both.
    QTest::newRow("entry without data is no file")
        << QByteArray(R"("2101":{"A":{"xmega":{"version":"1","filename":"x.bin"},)"
                      R"("fpga":{"version":"","filename":"f.bin"}}})")
        << QStringList{"empty:x.bin", "empty:f.bin"} << 2101 << 1 << expectSelection({}, empty);
    // Each field is read on its own. The numeric version is lost and a.bin does not exist, so
    // "corvelapp" is empty, while "corvelmac" keeps version 5 without a file name. The string
    // given for "corveldual" has no fields at all.
    QTest::newRow("non-string fields read as empty")
        << QByteArray(R"("2101":{"A":{"corvelapp":{"version":4,"filename":"a.bin"},)"
                      R"("corvelmac":{"version":"5","filename":5},"corveldual":"6"}})")
        << QStringList{} << 2101 << 1 << expectSelection({{"corvelmac", "5|"}}, empty);
    // Each component has its own digit as version and file name, so a value stored in the wrong
    // member shows up at once in the comparison.
    QTest::newRow("every component")
        << QByteArray(R"("2101":{"A":{"ble":{"version":"9","filename":"9"},)"
                      R"("corvelappupgradestorage":{"version":"8","filename":"8"},)"
                      R"("corvelstorage":{"version":"7","filename":"7"},"corveldual":{"version":"6","filename":"6"},)"
                      R"("corvelmac":{"version":"5","filename":"5"},"corvelapp":{"version":"4","filename":"4"},)"
                      R"("fx3":{"version":"3","filename":"3"},"fpga":{"version":"2","filename":"2"},)"
                      R"("xmega":{"version":"1","filename":"1"}}})")
        << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"} << 2101 << 1
        << QStringList{"1|1", "2|2", "3|3", "4|4", "5|5", "6|6", "7|7", "8|8", "9|9"};
}

void TstPackageInfo::selection()
{
    QFETCH(QByteArray, modelLists);
    QFETCH(QStringList, files);
    QFETCH(int, model);
    QFETCH(int, revision);
    QFETCH(QStringList, selected);

    FirmwarePackageInfo record;
    addEntries(record, files);
    presetSelection(record, QStringLiteral("keep"), QStringLiteral("keep.bin"));
    const QString before = record.packageVersion;
    // The result is true for rows without any match too, so it says nothing about whether a
    // component was found. The comparison of the texts below does that.
    QVERIFY(record.selectComponentsForDevice(upgradeIndex(modelLists), model, quint8(revision)));
    QCOMPARE(selectionText(record), selected);
    // Selection reads the index only for the unit; the package's own texts are the index reader's.
    QCOMPARE(record.packageVersion, before);
    QVERIFY(record.supportedModels.isEmpty());
}

void TstPackageInfo::updateIndex_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("package");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");

    // The "vorn" product also has a "vorn-manager-win" section, with an address that must never
    // come back: the program's versions are to be read from "vorn4k".
    const QByteArray index = R"({
        "vorn": {"qsguide": {"latest": {"version": "1.0", "url": "http://h/qs.pdf"}},
                 "firmware": {"latest": {"version": "5.2.1", "url": "http://h/vorn_fw.bin"}, "older": []},
                 "vorn-manager-win": {"latest": {"version": "0.0.1", "url": "http://h/wrong-product"}}},
        "vorn4k": {"firmware": {"latest": {"version": "6.3.0", "url": "https://h/vorn4k_fw.bin", "size": 5}},
                   "vorn-manager-win": {"latest": {"version": "3.10.0", "url": "https://h/setup.exe"}},
                   "vorn-manager-osx": {"latest": {"version": "3.9.2", "url": "https://h/setup.dmg"}}},
        "other": 1})";

    QTest::newRow("quick start guide") << index << int(DM_PACKAGE_QSGUIDE) << "1.0" << "http://h/qs.pdf";
    QTest::newRow("older firmware") << index << int(DM_PACKAGE_FIRMWARE) << "5.2.1" << "http://h/vorn_fw.bin";
    QTest::newRow("4K/6 firmware") << index << int(DM_PACKAGE_FIRMWARE_4K) << "6.3.0" << "https://h/vorn4k_fw.bin";
    QTest::newRow("program, Windows") << index << int(DM_PACKAGE_MANAGER_WIN) << "3.10.0" << "https://h/setup.exe";
    QTest::newRow("program, macOS") << index << int(DM_PACKAGE_MANAGER_OSX) << "3.9.2" << "https://h/setup.dmg";
    // 5 and -1 name no known package. They must give empty texts and not fall through to one of
    // the sections.
    QTest::newRow("unknown package") << index << 5 << "" << "";
    QTest::newRow("negative package") << index << -1 << "" << "";

    // The plain 2 in the rows from here on selects the firmware section of "vorn4k", as the rows
    // that still return a version or an address show.
    QTest::newRow("not JSON") << QByteArray("<html>502 Bad Gateway</html>") << 2 << "" << "";
    QTest::newRow("empty") << QByteArray() << 2 << "" << "";
    QTest::newRow("array root") << QByteArray(R"([{"vorn4k":{}}])") << 2 << "" << "";
    // The firmware of the other product is present, but it must not stand in for the missing one.
    QTest::newRow("product missing") << QByteArray(R"({"vorn":{"firmware":{"latest":{"version":"1"}}}})") << 2
                                     << "" << "";
    QTest::newRow("product not an object") << QByteArray(R"({"vorn4k":"firmware"})") << 2 << "" << "";
    QTest::newRow("section not an object") << QByteArray(R"({"vorn4k":{"firmware":[1,2]}})") << 2 << "" << "";
    QTest::newRow("latest not an object") << QByteArray(R"({"vorn4k":{"firmware":{"latest":"6.3.0"}}})") << 2
                                          << "" << "";
    // Version and address are read independently. The number gives an empty version, and the
    // address is still returned.
    QTest::newRow("fields not strings")
        << QByteArray(R"({"vorn4k":{"firmware":{"latest":{"version":6.3,"url":"http://h/f.bin"}}}})") << 2 << ""
        << "http://h/f.bin";
    QTest::newRow("url missing") << QByteArray(R"({"vorn4k":{"firmware":{"latest":{"version":"6.3.0"}}}})") << 2
                                 << "6.3.0" << "";
    // The version was already complete when the text broke off, but a document that does not parse
    // as a whole gives nothing.
    QTest::newRow("cut short") << QByteArray(R"({"vorn4k":{"firmware":{"latest":{"version":"6.3.0","url":"h)") << 2
                               << "" << "";
    QTest::newRow("deep nesting") << QByteArray(100000, '{') << 2 << "" << "";
}

void TstPackageInfo::updateIndex()
{
    QFETCH(QByteArray, json);
    QFETCH(int, package);
    QFETCH(QString, version);
    QFETCH(QString, url);

    FirmwarePackageInfo record;
    // A previous check's results never stand in for this one's.
    record.latestVersion = QStringLiteral("9.9.9");
    record.latestUrl = QStringLiteral("http://stale.example/");
    // The return value is true for any input, a text that is no JSON included, so a failed read
    // shows only as empty texts. The cast lets rows pass numbers that no enumerator has.
    QVERIFY(record.parseUpdateIndex(json, DM_PACKAGE(package)));
    QCOMPARE(record.latestVersion, version);
    QCOMPARE(record.latestUrl, url);
}

// The macro creates a QCoreApplication, so no display is needed. gStaticRecord is constructed
// before that, which means the record's constructor has to work without an application object.
QTEST_GUILESS_MAIN(TstPackageInfo)
#include "tst_packageinfo.moc"
