/*
 * Tests the analytics client from outside: events go to a local test server or to a host that
 * never resolves, and the tests then compare the bodies received, the cache file left on disk and
 * the stored settings. The other half checks the consent dialog, whose stored answer decides
 * whether the client may send at all. init() gives each test an empty settings store, its own data
 * folder, a fixed operating system and recording prompts, and cleanup() takes them away again.
 * Settings are written before a client is created, or are followed by reloadSettings() when it
 * already exists. Replies arrive only while the event loop runs, so the checks come after one of
 * the wait helpers.
 */
#include "QuietPrompts.h"
#include "AnalyticsAcceptDialog.h"
#include "AnalyticsCache.h"
#include "AnalyticsHit.h"
#include "GoogleAnalytics.h"
#include "PlatformFacts.h"
#include "Prompts.h"
#include "TinyHttpServer.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>
#include <memory>

// Lets QTest::addColumn() and QFETCH carry an event inside a QVariant.
Q_DECLARE_METATYPE(AnalyticsEvent)

namespace {

const QString kProperty = QStringLiteral("UA-TEST-1");
const QString kClientId = QStringLiteral("{00000000-0000-4000-8000-000000000001}");
// kClientId as it appears in a body: "{" becomes %7B and "}" becomes %7D, while the hyphens stay.
// Change both constants together.
const QByteArray kEncodedClientId = "%7B00000000-0000-4000-8000-000000000001%7D";
// Never resolves: the reserved top-level domain gives the host-not-found error at once.
const QString kLostCollector = QStringLiteral("http://collect.invalid");
constexpr int kWaitMs = 15000; // generous: a loaded machine may be slow to answer from 127.0.0.1

// Gives an invalid QVariant when the key is missing, which toString() turns into empty text. Use
// hasSetting() where a missing key and an empty value must be told apart.
QVariant setting(const QString &key)
{
    QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    s.beginGroup(QStringLiteral("Settings"));
    return s.value(key);
}

bool hasSetting(const QString &key)
{
    QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    s.beginGroup(QStringLiteral("Settings"));
    return s.contains(key);
}

// QSettings objects of one process that name the same store share their data, so a client sees the
// value at once, without waiting for it to reach the disk.
void setSetting(const QString &key, const QVariant &value)
{
    QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    s.beginGroup(QStringLiteral("Settings"));
    s.setValue(key, value);
}

void removeSetting(const QString &key)
{
    QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    s.beginGroup(QStringLiteral("Settings"));
    s.remove(key);
}

// Writes the address and the property together, since the client needs both before it counts as
// configured.
void useCollector(const QString &address, const QString &property = kProperty)
{
    setSetting(QStringLiteral("AnalyticsEndpoint"), address);
    setSetting(QStringLiteral("AnalyticsPropertyId"), property);
}

// The default of -1 stands for "no value" and an empty label for "no label"; the client leaves
// both fields out of the body.
AnalyticsEvent makeEvent(const QString &category, const QString &action, const QString &label = QString(),
                         qint32 value = -1)
{
    AnalyticsEvent e;
    e.category = category;
    e.action = action;
    e.label = label;
    e.value = value;
    return e;
}

// A body as the client writes it for the test's property and client id; the label tells lines apart.
QByteArray line(const QString &label)
{
    return AnalyticsHit::build(kProperty, kClientId, makeEvent(QStringLiteral("Test"), QStringLiteral("Line"), label));
}

// A body that does not parse becomes a visible entry instead of being skipped, so the comparison
// fails and shows the offending text.
QStringList labelsOf(const QList<QByteArray> &bodies)
{
    QStringList out;
    for (const QByteArray &b : bodies) {
        AnalyticsHit::Fields f;
        out << (AnalyticsHit::parse(b, &f) ? f.event.label : QStringLiteral("<not an event: %1>").arg(QString(b)));
    }
    return out;
}

// For comparisons where the order of arrival is open, because the requests travel on several
// connections at once.
QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

QList<QByteArray> sortedBytes(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// A missing file and an empty one both give an empty array. Tests that care about the difference
// ask QFile::exists() as well.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder has to exist already, so callers run mkpath() first. A failing check in here marks
// the test as failed but returns only from this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// Writes the cache file's format: a line feed behind each body, the last one included. An empty
// list gives an empty array, which is also what readFile() returns for a missing file.
QByteArray joinLines(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + '\n';
    return out;
}

// How a collector reads a form body: pairs split at "&" and the first "=", "+" as a space, escapes decoded.
QList<QPair<QString, QString>> formFields(const QByteArray &body)
{
    QList<QPair<QString, QString>> out;
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        auto decode = [](QByteArray s) {
            // The plus signs have to go before the escapes are decoded, because a %2B must come
            // out as a real plus. "C%2B%2B 100%25" gives "C++ 100%"; in the other order both
            // pluses would turn into spaces.
            s.replace('+', ' ');
            const QByteArray bytes = QByteArray::fromPercentEncoding(s);
            // The explicit size keeps the text behind a decoded %00, which would otherwise end the
            // string.
            return QString::fromUtf8(bytes.constData(), bytes.size());
        };
        // A pair without "=" still adds an entry, so a stray field makes the comparison fail
        // instead of going unnoticed.
        out.append({decode(pair.left(eq)), eq < 0 ? QString() : decode(pair.mid(eq + 1))});
    }
    return out;
}

// Runs the event loop until done() holds. Unlike QTest::qWaitFor it sleeps only while no event is due, so a
// round trip to the local server costs microseconds, not a polling period per hop.
template <typename Done>
bool waitUntil(Done done, int timeoutMs = kWaitMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;  // ends a wait in which nothing else happens
    // Without this timer the wait below could sleep for good when no event arrives, and the time
    // limit would not be looked at. It fires every 5 ms, so a timeout is noticed soon after it is
    // due.
    wake.start(5);
    // The condition is tested before any event is handled: if it holds at the start, the function
    // returns true without running the loop at all.
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // A direct processEvents() call does not by itself see to objects released with
        // deleteLater(), so their deletion is delivered here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Also true at once when nothing was posted, so a test that expects a request has to check what
// the server received.
bool waitIdle(const googleAnalytics &client)
{
    return waitUntil([&] { return client.repliesInFlight() == 0; });
}

// Stands in for the real message boxes and the browser, so no test blocks on a box or opens a
// page. It counts the boxes, answers them with Ok, keeps the addresses and reports them as opened.
class RecordingPrompts : public QuietPrompts
{
public:
    QList<QUrl> openedUrls;

    QMessageBox::StandardButton message(QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        ++messages;
        return QMessageBox::Ok;
    }
    bool openUrl(const QUrl &url) override
    {
        openedUrls.append(url);
        return true;
    }
    int messages = 0;
};

QString plainText(const QString &richText)
{
    QTextDocument doc;
    doc.setHtml(richText);
    return doc.toPlainText();
}

} // namespace

class TestAnalytics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // What one event looks like on the wire.
    void eventBody_data();
    void eventBody();
    void requestLine();
    void eventRecord();
    void clientId();
    void userAgentSystem_data();
    void userAgentSystem();
    void userAgentVersion_data();
    void userAgentVersion();

    // When nothing may leave the program.
    void withoutConsentNothingLeaves_data();
    void withoutConsentNothingLeaves();
    void consentWithdrawnWhileInFlight();
    void withoutCollectorNothingLeaves_data();
    void withoutCollectorNothingLeaves();

    // Events kept while the collector cannot be found, and sent again.
    void lostEventsKeptAndSentAtNextStart();
    void lostCollectorNeverLookedUp();
    void replyOutcomes_data();
    void replyOutcomes();
    void replayKeepsOnlyUndelivered_data();
    void replayKeepsOnlyUndelivered();
    void replayRunsOnce();
    void replayOutlastsTabChangeAndNewLosses();
    void deliveredLinesLeaveFileAtExit();
    void cacheFileBadInput_data();
    void cacheFileBadInput();
    void cacheBounds();
    void cacheFileCannotBeOpened();
    void appendToCacheFile();

    // The consent dialog.
    void consentForm_data();
    void consentForm();
    void consentWindow();
    void consentOk_data();
    void consentOk();
    void consentClosedByTitleBar();
    void privacyLink_data();
    void privacyLink();
    void readEnableAnalytics_data();
    void readEnableAnalytics();

private:
    // Asked anew at each call instead of being stored, because init() sets another application
    // data folder for each test.
    QString cachePath() const { return AnalyticsCache::defaultPath(); }
    // Sends one event to the given collector and waits until its reply has been handled.
    bool sendThrough(googleAnalytics &client, const QString &collector, const QString &label);

    // One server serves the whole run, so its port stays the same; init() clears what it has
    // recorded.
    TinyHttpServer m_server;
    RecordingPrompts m_prompts;
    // Held by pointer so that each test can get a new folder. Destroying the object deletes the
    // folder with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs once before all tests. If the server cannot listen, the failure here makes Qt Test skip the
// rest.
void TestAnalytics::initTestCase()
{
    QVERIFY(m_server.start());
}

// Runs before each test function and before each row of its data, so no row sees what the one
// before it stored.
void TestAnalytics::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Starts from the real facts and replaces only what the tests depend on. The fixed name and
    // version make the user agent predictable: "debian; 12" in requestLine().
    PlatformFacts facts = PlatformFacts::system();
    facts.appDataDir = m_dir->path() + QStringLiteral("/Marovin/");
    facts.osName = QStringLiteral("debian");
    facts.osVersion = QStringLiteral("12");
    setPlatformFacts(facts);
    // Without this, a consent or client id stored by one test would still be there for the next.
    QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
    m_server.reset();
    m_prompts.openedUrls.clear();
    m_prompts.messages = 0;
    Prompts::setInstance(&m_prompts);
}

// Runs after a failed test too, which is why the shared state is undone here and not at the end of
// each test.
void TestAnalytics::cleanup()
{
    Prompts::setInstance(nullptr);
    QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
    resetPlatformFacts();
    m_dir.reset();
}

// The client already exists at this point, so it has to reload the settings before it sees the new
// collector.
bool TestAnalytics::sendThrough(googleAnalytics &client, const QString &collector, const QString &label)
{
    useCollector(collector);
    client.reloadSettings();
    client.sendEvent(makeEvent(QStringLiteral("Test"), QStringLiteral("Line"), label));
    // Answers the test server keeps back stay in flight; everything else must have been handled.
    return waitUntil([&] { return client.repliesInFlight() == m_server.heldCount(); });
}

// ---------------------------------------------------------------------------------------------------------------

void TestAnalytics::eventBody_data()
{
    // Each row gives an event and the end of the body it must produce; the fixed beginning is
    // added in eventBody().
    QTest::addColumn<AnalyticsEvent>("event");
    QTest::addColumn<QByteArray>("tail");  // the body after "...&t=event&"

    QTest::newRow("no label, no value: six fields")
        << makeEvent("Firmware Upgrade", "Upgrade") << QByteArray("ec=Firmware Upgrade&ea=Upgrade");
    QTest::newRow("label; spaces stay spaces")
        << makeEvent("Top Level Info", "Active Tab", "Settings")
        << QByteArray("ec=Top Level Info&ea=Active Tab&el=Settings");
    // Zero is a real value, unlike -1, so the field has to appear.
    QTest::newRow("value 0 is sent") << makeEvent("Firmware Upgrade", "Error", "Xmega", 0)
                                     << QByteArray("ec=Firmware Upgrade&ea=Error&el=Xmega&ev=0");
    QTest::newRow("value without label") << makeEvent("Firmware Upgrade", "Error", QString(), 57)
                                         << QByteArray("ec=Firmware Upgrade&ea=Error&ev=57");
    // The smallest 32-bit number. Only -1 is reserved, so other negative values are sent.
    QTest::newRow("negative and extreme values")
        << makeEvent("C", "A", "L", std::numeric_limits<qint32>::min())
        << QByteArray("ec=C&ea=A&el=L&ev=-2147483648");
    QTest::newRow("parentheses stay plain") << makeEvent("Configuration", "Edit Region", "FCC (5GHz only)")
                                            << QByteArray("ec=Configuration&ea=Edit Region&el=FCC (5GHz only)");
    // "&" becomes %26 and "=" becomes %3D, so the whole text stays inside the one label field and
    // cannot set a value or another property.
    QTest::newRow("field separators cannot add fields")
        << makeEvent("Status", "Send Message", "x&ev=1&tid=UA-EVIL=2")
        << QByteArray("ec=Status&ea=Send Message&el=x%26ev%3D1%26tid%3DUA-EVIL%3D2");
    // The text holds "%26" literally. Its percent sign is escaped itself, giving %2526, so
    // decoding once returns "%26" and not "&".
    QTest::newRow("plus, percent and hash keep their meaning")
        << makeEvent("Status", "Send Message", "C++ 100% %26 #1")
        << QByteArray("ec=Status&ea=Send Message&el=C%2B%2B 100%25 %2526 %231");
    // The cache keeps one body per line. A raw line feed in a label would break the body into two
    // lines that no longer parse.
    QTest::newRow("line breaks cannot split a cache line")
        << makeEvent("Status", "Send Message", "one\ntwo\r\nthree")
        << QByteArray("ec=Status&ea=Send Message&el=one%0Atwo%0D%0Athree");
    // The NUL is added as a QChar, because a terminator inside an ordinary C string would end the
    // text there.
    QTest::newRow("control characters, NUL among them, as escapes")
        << makeEvent("Status", "Send Message", QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(1) + QStringLiteral("c"))
        << QByteArray("ec=Status&ea=Send Message&el=a%00b%01c");
    QTest::newRow("non-ASCII as UTF-8 escapes")
        << makeEvent(QString::fromUtf8("Grüße"), "A", QString::fromUtf8("€ 中"))
        << QByteArray("ec=Gr%C3%BC%C3%9Fe&ea=A&el=%E2%82%AC %E4%B8%AD");
}

// Checks one event in three ways: the exact bytes, the fields a form decoder would find, and the
// event that the client's own parser reads back.
void TestAnalytics::eventBody()
{
    QFETCH(AnalyticsEvent, event);
    QFETCH(QByteArray, tail);
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(m_server.baseUrl());
    // Stored before the client is created, so that it takes this id and the expected body can be
    // written down beforehand.
    setSetting(QStringLiteral("AnalyticsClientID"), kClientId);

    googleAnalytics client;
    client.sendEvent(event);
    QVERIFY(waitIdle(client));

    const QByteArray expected = "v=1&tid=UA-TEST-1&cid=" + kEncodedClientId + "&t=event&" + tail;
    // Comparing the whole list also proves that exactly one request was sent.
    QCOMPARE(m_server.bodies(), QList<QByteArray>{expected});

    // A collector decoding the form finds exactly the fields of the event, with the texts as they were.
    QList<QPair<QString, QString>> fields = {{"v", "1"}, {"tid", kProperty}, {"cid", kClientId}, {"t", "event"},
                                             {"ec", event.category}, {"ea", event.action}};
    // The optional fields follow the same rule as makeEvent(): an empty label and the value -1
    // must be absent, not present and empty.
    if (!event.label.isEmpty())
        fields.append({"el", event.label});
    if (event.value != -1)
        fields.append({"ev", QString::number(event.value)});
    QCOMPARE(formFields(m_server.bodies().value(0)), fields);

    AnalyticsHit::Fields parsed;
    QVERIFY(AnalyticsHit::parse(expected, &parsed));
    // The cache depends on this round trip: a body that is written must be accepted when it is
    // read back.
    QCOMPARE(parsed.event, event);
}

// Checks the request around the body: method, path, headers and length.
void TestAnalytics::requestLine()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    // Only scheme, host and port of the setting count; the path is always the collector's.
    useCollector(m_server.baseUrl() + QStringLiteral("/elsewhere/?q=1#frag"));
    googleAnalytics client;
    QCOMPARE(client.collectionEndpoint(), QUrl(m_server.baseUrl() + QStringLiteral("/collect")));
    client.sendEvent(makeEvent("Color Management", "Sync"));
    QVERIFY(waitIdle(client));

    QCOMPARE(m_server.requests().size(), 1);
    const TinyHttpServer::Request &r = m_server.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QByteArray("/collect"));
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
    // The version numbers are spelled out here, so a change to what the client reports needs a
    // change to this text. The locale comes from the machine that runs the test.
    QCOMPARE(QString::fromUtf8(r.headers.value("user-agent")),
             QStringLiteral("VornManager/3.7.5 (debian; 12; %1) GAnalytics/1.0 (Qt/5.15.2)")
                 .arg(QLocale::system().name()));
    QCOMPARE(r.headers.value("content-length").toInt(), r.body.size());
    // A line end belongs to the cache file, not to the body on the wire.
    QVERIFY(!r.body.endsWith('\n'));
}

// Covers the public event record of the client: its empty state, clearing it, and that sending
// does not depend on it afterwards.
void TestAnalytics::eventRecord()
{
    googleAnalytics client;
    QCOMPARE(client.currentEvent, AnalyticsEvent());
    QCOMPARE(client.currentEvent.value, -1);
    // A new client starts with the flag set; the replay tests show it cleared once the kept events
    // have been dealt with.
    QVERIFY(client.flushing);

    client.currentEvent = makeEvent("Firmware Upgrade", "Error", "FPGA", 42);
    client.clearEvent();
    QVERIFY(client.currentEvent.category.isEmpty());
    QVERIFY(client.currentEvent.action.isEmpty());
    QVERIFY(client.currentEvent.label.isEmpty());
    QCOMPARE(client.currentEvent.value, -1);

    // The client sends the copy it was handed; the window may refill its record at once.
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(m_server.baseUrl());
    client.reloadSettings();
    client.currentEvent = makeEvent("Color Management", "Add Preset", "3D");
    client.sendEvent(client.currentEvent);
    client.currentEvent.label = QStringLiteral("changed");
    QVERIFY(waitIdle(client));
    QCOMPARE(labelsOf(m_server.bodies()), QStringList{"3D"});
}

// The id is created on demand, stored, and used again by later clients. The inner blocks destroy
// each client, so the second one can know the id only from the settings.
void TestAnalytics::clientId()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(m_server.baseUrl());
    QVERIFY(!hasSetting(QStringLiteral("AnalyticsClientID")));
    {
        googleAnalytics client;
        client.sendEvent(makeEvent("Test", "First"));
        client.sendEvent(makeEvent("Test", "Second"));
        QVERIFY(waitIdle(client));
    }
    {
        googleAnalytics nextStart;
        nextStart.sendEvent(makeEvent("Test", "Third"));
        QVERIFY(waitIdle(nextStart));
    }
    const QString stored = setting(QStringLiteral("AnalyticsClientID")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"))
                 .match(stored)
                 .hasMatch(),
             qPrintable(stored));
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    QCOMPARE(stored.size(), 38);
    QCOMPARE(m_server.requests().size(), 3);
    for (const QByteArray &body : m_server.bodies()) {
        AnalyticsHit::Fields f;
        QVERIFY(AnalyticsHit::parse(body, &f));
        // All three bodies carry the stored id, both those of the client that created it and that
        // of the client after it.
        QCOMPARE(f.clientId, stored);
    }

    // An id already stored is used as it is.
    setSetting(QStringLiteral("AnalyticsClientID"), QStringLiteral("kept-id"));
    googleAnalytics client;
    QCOMPARE(client.getClientId(), QStringLiteral("kept-id"));
    // The text is filled beforehand to show that the call empties it when no id is stored, instead
    // of leaving it alone.
    QString out = QStringLiteral("x");
    removeSetting(QStringLiteral("AnalyticsClientID"));
    client.getStoredClientId(out);
    QVERIFY(out.isEmpty());
}

void TestAnalytics::userAgentSystem_data()
{
    QTest::addColumn<QString>("osName");
    QTest::addColumn<QString>("osVersion");
    QTest::addColumn<QString>("expected");

    // Known Windows versions get a name of their own. Versions 10 and 11 are expected as
    // "unknown", other systems pass name and version through, and empty facts turn into "unknown"
    // one by one.
    QTest::newRow("Windows 2000") << "windows" << "2000" << "Windows; Win 2000";
    QTest::newRow("Windows XP") << "windows" << "XP" << "Windows; Win XP";
    QTest::newRow("Windows Server 2003") << "windows" << "2003" << "Windows; Win Server 2003";
    QTest::newRow("Windows Vista") << "windows" << "Vista" << "Windows; Win Vista";
    QTest::newRow("Windows 7") << "windows" << "7" << "Windows; Win 7";
    QTest::newRow("Windows 8") << "windows" << "8" << "Windows; Win 8";
    QTest::newRow("Windows 8.1") << "windows" << "8.1" << "Windows; Win 8.1";
    QTest::newRow("Windows 10") << "windows" << "10" << "Windows; unknown";
    QTest::newRow("Windows 11") << "windows" << "11" << "Windows; unknown";
    QTest::newRow("Debian") << "debian" << "12" << "debian; 12";
    QTest::newRow("nothing known") << "" << "" << "unknown; unknown";
}

void TestAnalytics::userAgentSystem()
{
    QFETCH(QString, osName);
    QFETCH(QString, osVersion);
    QFETCH(QString, expected);
    // Changes only the two facts of the row and keeps the test folder set by init(). The facts are
    // set before the client is created.
    PlatformFacts facts = platformFacts();
    facts.osName = osName;
    facts.osVersion = osVersion;
    setPlatformFacts(facts);

    googleAnalytics client;
    QCOMPARE(client.getOsVersion(), expected);
    QCOMPARE(client.getUserAgent(), QStringLiteral("VornManager/3.7.5 (%1; %2) GAnalytics/1.0 (Qt/5.15.2)")
                                        .arg(expected, QLocale::system().name()));
}

void TestAnalytics::userAgentVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("with line end") << "3.7.5\r\n" << "3.7.5";
    QTest::newRow("two parts") << "3.7" << "3.7";
    QTest::newRow("four parts") << "10.2.0.1" << "10.2.0";
    QTest::newRow("white space only") << " \r\n\t" << "";
    QTest::newRow("empty parts dropped") << "3..7.5." << "3.7.5";
    QTest::newRow("empty") << "" << "";
}

void TestAnalytics::userAgentVersion()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(googleAnalytics::shortVersion(text), expected);
}

// ---------------------------------------------------------------------------------------------------------------

void TestAnalytics::withoutConsentNothingLeaves_data()
{
    // A null string means that no key is written at all, which is a different case from a stored
    // "0".
    QTest::addColumn<QString>("stored");  // null: no choice stored
    QTest::newRow("never asked") << QString();
    QTest::newRow("declined") << QStringLiteral("0");
    QTest::newRow("declined as false") << QStringLiteral("false");
}

// Without a yes the client must neither send nor write: no request, no replay, no new line in the
// cache file and no client id.
void TestAnalytics::withoutConsentNothingLeaves()
{
    QFETCH(QString, stored);
    if (!stored.isNull())
        setSetting(QStringLiteral("EnableAnalytics"), stored);
    const QByteArray kept = joinLines({line("kept")});
    QDir().mkpath(AnalyticsCache::defaultFolder());
    writeFile(cachePath(), kept);

    googleAnalytics client;
    // The reachable collector would show a request that slipped out; the lost one would show an
    // event that slipped into the cache file.
    for (const QString &collector : {m_server.baseUrl(), kLostCollector}) {
        useCollector(collector);
        client.reloadSettings();
        client.sendEvent(makeEvent("Top Level Info", "Active Tab", "Status"));
        QCOMPARE(client.repliesInFlight(), 0);
        QVERIFY(!client.sendCachedEvents());
        QCOMPARE(client.repliesInFlight(), 0);
        QVERIFY(!client.appendToCacheFile(line("appended")));
    }
    // Not even an id is created before the user has agreed.
    QVERIFY(!hasSetting(QStringLiteral("AnalyticsClientID")));
    QCOMPARE(readFile(cachePath()), kept);

    // The same client does reach the collector once the user agrees: silence above was the consent, not the link.
    analyticsacceptDialog::saveEnableAnalytics(true);
    QVERIFY(sendThrough(client, m_server.baseUrl(), QStringLiteral("marker")));
    QCOMPARE(labelsOf(m_server.bodies()), QStringList{"marker"});
}

// Consent has to be checked again when a reply fails, not only when the event is sent.
void TestAnalytics::consentWithdrawnWhileInFlight()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(kLostCollector);
    googleAnalytics client;
    client.sendEvent(makeEvent("Test", "Line", "posted with consent"));
    // The reply can finish only in the event loop, which has not run yet, so the event is certain
    // to be in flight when the consent is withdrawn.
    QCOMPARE(client.repliesInFlight(), 1);
    // The user says no before the collector turns out to be unreachable: the event is not kept.
    analyticsacceptDialog::saveEnableAnalytics(false);
    QVERIFY(waitIdle(client));
    QVERIFY(!QFile::exists(cachePath()));
}

void TestAnalytics::withoutCollectorNothingLeaves_data()
{
    QTest::addColumn<QString>("address");  // "<server>" stands for the test's own collector
    QTest::addColumn<QString>("property");

    // Null values leave both settings unwritten, while the rows below store empty or unusable
    // ones. A property made of spaces counts as none.
    QTest::newRow("defaults: nothing configured") << QString() << QString();
    QTest::newRow("no property") << "<server>" << "";
    QTest::newRow("blank property") << "<server>" << "  ";
    QTest::newRow("no address") << "" << kProperty;
    QTest::newRow("not a web address") << "ftp://127.0.0.1:21" << kProperty;
    QTest::newRow("no host") << "http://" << kProperty;
    QTest::newRow("not an address") << "collector" << kProperty;
}

// With consent but no usable collector, events are dropped rather than cached, and lines kept
// earlier stay in the file for a start that is configured.
void TestAnalytics::withoutCollectorNothingLeaves()
{
    QFETCH(QString, address);
    QFETCH(QString, property);
    analyticsacceptDialog::saveEnableAnalytics(true);
    if (!address.isNull())
        useCollector(QString(address).replace(QLatin1String("<server>"), m_server.baseUrl()), property);
    QDir().mkpath(AnalyticsCache::defaultFolder());
    writeFile(cachePath(), joinLines({line("kept")}));

    googleAnalytics client;
    QVERIFY(!client.isConfigured());
    client.sendEvent(makeEvent("Status", "Send Message", "x"));
    QVERIFY(!client.sendCachedEvents());
    QCOMPARE(client.repliesInFlight(), 0);
    QVERIFY(m_server.requests().isEmpty());
    QCOMPARE(readFile(cachePath()), joinLines({line("kept")}));
}

// ---------------------------------------------------------------------------------------------------------------

void TestAnalytics::lostEventsKeptAndSentAtNextStart()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    setSetting(QStringLiteral("AnalyticsClientID"), kClientId);
    useCollector(kLostCollector);
    {
        googleAnalytics client;
        client.sendEvent(makeEvent("Test", "Line", "first"));
        client.sendEvent(makeEvent("Test", "Line", "second"));
        QVERIFY(waitIdle(client));
        // The file holds the events in the order in which they were sent, one per line.
        QCOMPARE(readFile(cachePath()), joinLines({line("first"), line("second")}));
    }

    useCollector(m_server.baseUrl());
    googleAnalytics nextStart;
    QVERIFY(nextStart.flushing);
    QVERIFY(nextStart.sendCachedEvents());
    QVERIFY(waitIdle(nextStart));
    // Each kept body goes out as it was posted the first time, without its line end.
    QCOMPARE(sortedBytes(m_server.bodies()), sortedBytes({line("first"), line("second")}));
    QVERIFY(!QFile::exists(cachePath()));
    // Cleared once the replay is complete.
    QVERIFY(!nextStart.flushing);
}

// A collector under ".invalid" is lost without asking anyone: with every request sent through a proxy (the test
// collector), the event still takes the host-not-found path into the file and nothing reaches the proxy.
void TestAnalytics::lostCollectorNeverLookedUp()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    setSetting(QStringLiteral("AnalyticsClientID"), kClientId);
    useCollector(kLostCollector);
    // This proxy applies to the whole process, so it has to be taken away again before the test
    // can end.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), QUrl(m_server.baseUrl()).port()));
    // The result is only remembered here and checked after the proxy is gone. A QVERIFY that
    // failed in between would return at once and leave the proxy in place for the tests that
    // follow.
    bool idle = false;
    {
        googleAnalytics client;
        client.sendEvent(makeEvent("Test", "Line", "lost"));
        idle = waitIdle(client);
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QVERIFY(idle);
    QVERIFY(m_server.requests().isEmpty());
    QCOMPARE(readFile(cachePath()), joinLines({line("lost")}));
}

void TestAnalytics::replyOutcomes_data()
{
    // Steps, each "<outcome>:<label>": 200/500/drop send through the test collector answering so, "lost" sends to a
    // host that is never found, "hold" leaves the answer open, "release<status>" answers the held ones.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("cached");

    QTest::newRow("lost events are kept in order") << QStringList{"lost:A", "lost:B"} << QStringList{"A", "B"};
    QTest::newRow("delivered events are not kept") << QStringList{"200:A", "lost:B"} << QStringList{"B"};
    // A failed event waits in memory, and the next loss writes both: A fails with 500, B is lost,
    // and the file then holds A and B.
    QTest::newRow("a failure is kept by the next loss") << QStringList{"500:A", "lost:B"} << QStringList{"A", "B"};
    QTest::newRow("a dropped connection is a failure") << QStringList{"drop:A", "lost:B"}
                                                       << QStringList{"A", "B"};
    // A is waiting when S is delivered; that success discards it, so the loss of B writes B alone.
    QTest::newRow("a success forgets earlier failures")
        << QStringList{"500:A", "200:S", "lost:B"} << QStringList{"B"};
    // Only a host that is not found causes a write. A server that answers with an error leaves no
    // file by itself.
    QTest::newRow("a failure alone is not kept") << QStringList{"500:A"} << QStringList{};
    QTest::newRow("an event in flight is not kept by another's loss")
        << QStringList{"hold:A", "lost:B", "release200:"} << QStringList{"B"};
    // B is lost and written while A is still open. A then fails and waits in memory, and the loss
    // of C writes A and C behind B, which gives B, A, C.
    QTest::newRow("an event in flight that then fails waits for the next loss")
        << QStringList{"hold:A", "lost:B", "release500:", "lost:C"} << QStringList{"B", "A", "C"};
}

// Plays the steps of a row against one client, so what the client remembers from one step reaches
// the next.
void TestAnalytics::replyOutcomes()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, cached);
    analyticsacceptDialog::saveEnableAnalytics(true);
    googleAnalytics client;

    for (const QString &step : steps) {
        const QString outcome = step.section(QLatin1Char(':'), 0, 0);
        const QString label = step.section(QLatin1Char(':'), 1);
        if (outcome == QLatin1String("lost")) {
            QVERIFY(sendThrough(client, kLostCollector, label));
        } else if (outcome.startsWith(QLatin1String("release"))) {
            // The seven letters of "release" are skipped: "release500:" gives status 500 and an
            // empty label.
            m_server.releaseHeld(outcome.mid(7).toInt());
            QVERIFY(waitIdle(client));
        } else if (outcome == QLatin1String("hold")) {
            m_server.answerAll(TinyHttpServer::kHold);
            useCollector(m_server.baseUrl());
            client.reloadSettings();
            client.sendEvent(makeEvent("Test", "Line", label));
            // Goes on only when the request has reached the server, so that a later release finds
            // it.
            QVERIFY(waitUntil([&] { return m_server.heldCount() == 1; }));
        } else {
            m_server.answerAll(outcome == QLatin1String("drop") ? TinyHttpServer::kDrop : outcome.toInt());
            QVERIFY(sendThrough(client, m_server.baseUrl(), label));
        }
    }
    QCOMPARE(labelsOf(AnalyticsCache(cachePath()).read().lines), cached);
    // Reading a missing file gives no lines, just like an empty one, so the test also asks whether
    // the file exists: with nothing to keep there must be none.
    QCOMPARE(QFile::exists(cachePath()), !cached.isEmpty());
}

void TestAnalytics::replayKeepsOnlyUndelivered_data()
{
    QTest::addColumn<int>("failure");  // how the collector refuses line B
    QTest::newRow("server error") << 500;
    QTest::newRow("not found") << 404;
    // Only a success status counts as delivered; a redirect leaves the line in the file.
    QTest::newRow("redirect is not delivery") << 302;
    QTest::newRow("connection dropped") << int(TinyHttpServer::kDrop);
}

// Three kept lines are replayed and the collector refuses the middle one. The file must shrink to
// that line, and the next start must send nothing else.
void TestAnalytics::replayKeepsOnlyUndelivered()
{
    QFETCH(int, failure);
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(m_server.baseUrl());
    QDir().mkpath(AnalyticsCache::defaultFolder());
    writeFile(cachePath(), joinLines({line("A"), line("B"), line("C")}));
    // Decides by the body and not by counting requests, because the lines may arrive in any order
    // and B may arrive twice.
    m_server.setPolicy([failure](const TinyHttpServer::Request &r) { return r.body == line("B") ? failure : 200; });
    {
        googleAnalytics client;
        QVERIFY(client.sendCachedEvents());
        QVERIFY(waitIdle(client));
        // Qt's network access resends a request once when the connection closes unanswered, so B may come twice.
        const QStringList labels = labelsOf(m_server.bodies());
        QCOMPARE(labels.count("A"), 1);
        QCOMPARE(labels.count("C"), 1);
        QVERIFY(labels.contains("B"));
        QCOMPARE(readFile(cachePath()), joinLines({line("B")}));
        QVERIFY(!client.flushing);
    }
    // Forgets the recorded requests and answers 200 again, so the second start is judged alone.
    m_server.reset();
    googleAnalytics nextStart;
    QVERIFY(nextStart.sendCachedEvents());
    QVERIFY(waitIdle(nextStart));
    // Only the line that was not delivered goes out again.
    QCOMPARE(labelsOf(m_server.bodies()), QStringList{"B"});
    QVERIFY(!QFile::exists(cachePath()));
}

void TestAnalytics::replayRunsOnce()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(m_server.baseUrl());
    QDir().mkpath(AnalyticsCache::defaultFolder());
    writeFile(cachePath(), joinLines({line("A"), line("B")}));
    // Keeping the answers back holds the first replay open, so the second call is sure to fall
    // into it.
    m_server.answerAll(TinyHttpServer::kHold);

    googleAnalytics client;
    QVERIFY(client.sendCachedEvents());
    QVERIFY(waitUntil([&] { return m_server.heldCount() == 2; }));
    // It still returns true, meaning that a replay is under way, while the number in flight stays
    // at two.
    QVERIFY(client.sendCachedEvents());  // a second call while the first replay runs sends nothing more
    QCOMPARE(client.repliesInFlight(), 2);
    m_server.releaseHeld(200);
    QVERIFY(waitIdle(client));
    QCOMPARE(m_server.requests().size(), 2);
    QVERIFY(!QFile::exists(cachePath()));

    // Once the replay is over there is nothing left to send.
    QVERIFY(!client.sendCachedEvents());
    QCOMPARE(client.repliesInFlight(), 0);
}

// Three things overlap here: a replay that is open, the flag being cleared from outside, and a new
// loss that writes to the same file. None may cost or repeat a line.
void TestAnalytics::replayOutlastsTabChangeAndNewLosses()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    setSetting(QStringLiteral("AnalyticsClientID"), kClientId);
    useCollector(m_server.baseUrl());
    QDir().mkpath(AnalyticsCache::defaultFolder());
    writeFile(cachePath(), joinLines({line("old1"), line("old2")}));
    m_server.answerAll(TinyHttpServer::kHold);

    googleAnalytics client;
    QVERIFY(client.sendCachedEvents());
    QVERIFY(waitUntil([&] { return m_server.heldCount() == 2; }));
    // The flag is public and other code may clear it, so the client must not rely on it to know
    // whether its replay is still running.
    client.flushing = false;  // the window's tab change
    // A new event lost while the replay is still open is kept at once, beside the lines being replayed.
    useCollector(kLostCollector);
    client.reloadSettings();
    client.sendEvent(makeEvent("Test", "Line", "new"));
    // Three replies are open after sendEvent(). The lost one ends first, which leaves the two that
    // the server holds.
    QVERIFY(waitUntil([&] { return client.repliesInFlight() == 2; }));
    QCOMPARE(readFile(cachePath()), joinLines({line("old1"), line("old2"), line("new")}));

    // An empty policy makes the server answer 200 from here on.
    m_server.setPolicy(nullptr);
    m_server.releaseHeld(200);
    QVERIFY(waitIdle(client));
    // The end of the replay takes out the two delivered lines only. Deleting the file or writing
    // back the old contents would lose the new event or bring back old ones.
    QCOMPARE(readFile(cachePath()), joinLines({line("new")}));
}

// Destroying the client while a reply is open must still leave the file correct: A is out because
// it was delivered, and B stays for the next start.
void TestAnalytics::deliveredLinesLeaveFileAtExit()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(m_server.baseUrl());
    QDir().mkpath(AnalyticsCache::defaultFolder());
    writeFile(cachePath(), joinLines({line("A"), line("B")}));
    m_server.setPolicy([](const TinyHttpServer::Request &r) { return r.body == line("A") ? 200 : TinyHttpServer::kHold; });
    {
        googleAnalytics client;
        QVERIFY(client.sendCachedEvents());
        // A answered, and B with the server (the two go on connections of their own: either may arrive first).
        QVERIFY(waitUntil([&] { return client.repliesInFlight() == 1 && m_server.heldCount() == 1; }));
        QCOMPARE(m_server.heldCount(), 1);
    }  // the program ends while B is still unanswered
    QCOMPARE(readFile(cachePath()), joinLines({line("B")}));
}

// Rows pair the content of a cache file with the lines that must survive. Many of them put a good
// line B behind the bad one, to show that a bad line is dropped alone and does not end the
// reading.
void TestAnalytics::cacheFileBadInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("kept");  // labels of the lines worth sending, in file order

    const QByteArray a = line("A");
    const QByteArray b = line("B");
    // A valid beginning up to the hit type, so that a row built on it is wrong only in the part it
    // adds.
    const QByteArray head = "v=1&tid=UA-TEST-1&cid=" + kEncodedClientId + "&t=event";

    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("blank lines") << QByteArray("\n\r\n\n") << QStringList{};
    QTest::newRow("windows line ends") << QByteArray(a + "\r\n" + b + "\r\n") << QStringList{"A", "B"};
    QTest::newRow("last line without line end") << QByteArray(a + "\n" + b) << QStringList{"A", "B"};
    // Repeated lines are separate events, so nothing may filter out duplicates.
    QTest::newRow("same event twice is two events") << QByteArray(a + "\n" + a + "\n") << QStringList{"A", "A"};
    QTest::newRow("extra field") << QByteArray(a + "&x=1\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("fields out of order")
        << QByteArray("tid=UA-TEST-1&v=1&cid=c&t=event&ec=C&ea=A\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("other protocol version") << QByteArray(QByteArray(a).replace("v=1&", "v=2&") + "\n" + b + "\n")
                                            << QStringList{"B"};
    QTest::newRow("other hit type") << QByteArray(QByteArray(a).replace("t=event", "t=pageview") + "\n" + b + "\n")
                                    << QStringList{"B"};
    QTest::newRow("empty property") << QByteArray("v=1&tid=&cid=c&t=event&ec=C&ea=A\n" + b + "\n")
                                    << QStringList{"B"};
    QTest::newRow("missing action") << QByteArray(head + "&ec=C\n" + b + "\n") << QStringList{"B"};
    // An event without a label has no label field at all, so an empty one cannot have come from
    // this client.
    QTest::newRow("empty label field") << QByteArray(head + "&ec=C&ea=A&el=\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("value not a number") << QByteArray(head + "&ec=C&ea=A&ev=12a\n" + b + "\n")
                                        << QStringList{"B"};
    // -1 is the mark for "no value", so a written body never contains it.
    QTest::newRow("value -1 is never sent") << QByteArray(head + "&ec=C&ea=A&ev=-1\n" + b + "\n")
                                            << QStringList{"B"};
    // 2147483648 is one more than the largest signed 32-bit number, 2147483647.
    QTest::newRow("value beyond 32 bits") << QByteArray(head + "&ec=C&ea=A&ev=2147483648\n" + b + "\n")
                                          << QStringList{"B"};
    QTest::newRow("value with leading zero") << QByteArray(head + "&ec=C&ea=A&ev=007\n" + b + "\n")
                                             << QStringList{"B"};
    QTest::newRow("broken escape") << QByteArray(head + "&ec=C&ea=A&el=%zz\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("cut escape") << QByteArray(head + "&ec=C&ea=A&el=%4\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("escape that is not UTF-8") << QByteArray(head + "&ec=C&ea=A&el=%FF\n" + b + "\n")
                                              << QStringList{"B"};
    // C0 AF is a two-byte spelling of "/", which UTF-8 allows only as the single byte 2F.
    QTest::newRow("overlong UTF-8") << QByteArray(head + "&ec=C&ea=A&el=%C0%AF\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("raw byte outside ASCII") << QByteArray(head + "&ec=C&ea=A&el=\xc3\xa9\n" + b + "\n")
                                            << QStringList{"B"};
    QTest::newRow("raw plus") << QByteArray(head + "&ec=C&ea=A&el=a+b\n" + b + "\n") << QStringList{"B"};
    // Escapes this program never writes: it writes upper-case hex and leaves plain characters plain.
    QTest::newRow("lower-case escape") << QByteArray(head + "&ec=C&ea=A&el=%c3%a9\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("escaped plain letter") << QByteArray(head + "&ec=C&ea=A&el=%41\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("escaped space") << QByteArray(head + "&ec=C&ea=A&el=x%20y\n" + b + "\n") << QStringList{"B"};
    QTest::newRow("escaped protocol version")
        << QByteArray(QByteArray(a).replace("v=1&", "v=%31&") + "\n" + b + "\n") << QStringList{"B"};
    // The length is given because the text starts with a NUL and would otherwise count as empty.
    QTest::newRow("NUL and binary garbage") << QByteArray(a + "\n" + QByteArray("\0\x01\xff\xfe", 4) + "\n" + b)
                                            << QStringList{"A", "B"};
    QTest::newRow("half a line from an interrupted write")
        << QByteArray(a + "\n" + b.left(b.size() / 2) + "\n" + b + "\n") << QStringList{"A", "B"};
    // The label alone has the maximum length of a line, so the fields before it push the line over
    // the limit.
    QTest::newRow("line too long between good ones")
        << QByteArray(a + "\n" + head + "&ec=C&ea=A&el=" + QByteArray(AnalyticsCache::kMaxLineBytes, 'x') + "\n"
                      + b + "\n")
        << QStringList{"A", "B"};
    QTest::newRow("not text at all") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << QStringList{};
}

// Runs two starts on each file. The first shows which lines are considered worth sending, the
// second that those lines were kept whole and are removed once they have been delivered.
void TestAnalytics::cacheFileBadInput()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, kept);
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(m_server.baseUrl());
    QDir().mkpath(AnalyticsCache::defaultFolder());
    writeFile(cachePath(), content);

    // First start: the collector refuses everything. What is left is exactly the lines worth sending, whole.
    m_server.answerAll(500);
    {
        googleAnalytics client;
        // True even when no line is usable, because the file could be opened. The second start
        // returns false in that case, since the file is gone by then.
        QVERIFY(client.sendCachedEvents());
        QVERIFY(waitIdle(client));
        // Sorted because the order of arrival is open; the file itself is compared in its original
        // order further down.
        QCOMPARE(sorted(labelsOf(m_server.bodies())), sorted(kept));
    }
    QList<QByteArray> keptLines;
    for (const QString &label : kept)
        keptLines.append(line(label));
    QCOMPARE(readFile(cachePath()), joinLines(keptLines));
    QCOMPARE(QFile::exists(cachePath()), !kept.isEmpty());

    // Next start: the collector takes them; each goes out once more and the file is gone.
    m_server.reset();
    googleAnalytics nextStart;
    QCOMPARE(nextStart.sendCachedEvents(), !kept.isEmpty());
    QVERIFY(waitIdle(nextStart));
    QCOMPARE(sorted(labelsOf(m_server.bodies())), sorted(kept));
    QVERIFY(!QFile::exists(cachePath()));
}

// Tests the cache class directly, without a client: the limits on lines, on bytes and on the
// length of one line.
void TestAnalytics::cacheBounds()
{
    QDir().mkpath(AnalyticsCache::defaultFolder());
    AnalyticsCache cache(cachePath());

    // Too many lines: the newest are kept.
    QList<QByteArray> many;
    // Five lines too many, numbered from 0, so 0 to 4 are dropped and the list that is read starts
    // at number 5.
    for (int i = 0; i < AnalyticsCache::kMaxLines + 5; ++i)
        many.append(line(QString::number(i)));
    writeFile(cachePath(), joinLines(many));
    AnalyticsCache::Contents c = cache.read();
    QCOMPARE(c.lines, many.mid(5));
    QCOMPARE(c.dropped, 5);

    // Appending past the bound drops the oldest and the file stays within it.
    QVERIFY(cache.append({line("newest")}));
    c = cache.read();
    QCOMPARE(c.lines.size(), AnalyticsCache::kMaxLines);
    QCOMPARE(c.lines.first(), many.value(6));
    QCOMPARE(c.lines.last(), line("newest"));
    QCOMPARE(c.dropped, 0);

    // Too many bytes: long lines fill the byte bound first; a file larger than it is read only at its end.
    const QString longLabel(AnalyticsCache::kMaxLineBytes - line(QString()).size() - 40, QLatin1Char('x'));
    QList<QByteArray> big;
    for (int i = 0; i < 200; ++i)
        big.append(line(QString::number(i) + longLabel));
    QVERIFY(big.first().size() <= AnalyticsCache::kMaxLineBytes);
    writeFile(cachePath(), joinLines(big));
    // Makes sure that the 200 lines really exceed the byte limit; otherwise the checks below would
    // prove nothing.
    QVERIFY(QFileInfo(cachePath()).size() > AnalyticsCache::kMaxFileBytes);
    c = cache.read();
    // Whole lines that fit, each counted with its line feed. If the limit were 1000 bytes and a
    // line took 299 + 1, the division would give 3, and the cut fourth line would be dropped.
    const int fit = AnalyticsCache::kMaxFileBytes / (big.last().size() + 1);
    QCOMPARE(c.lines, big.mid(big.size() - fit));
    QVERIFY(cache.append({line("small")}));
    QVERIFY(QFileInfo(cachePath()).size() <= AnalyticsCache::kMaxFileBytes);
    QCOMPARE(cache.read().lines.last(), line("small"));

    // A body longer than a line may be is never written.
    QVERIFY(cache.write({}));
    // The call succeeds although one of its two lines is left out: an overlong body does not hold
    // back the others.
    QVERIFY(cache.append({line(QString(AnalyticsCache::kMaxLineBytes, QLatin1Char('y'))), line("ok")}));
    QCOMPARE(readFile(cachePath()), joinLines({line("ok")}));
}

// Covers a cache file that is missing or cannot be opened. The client must report it, send nothing
// and go on working.
void TestAnalytics::cacheFileCannotBeOpened()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    useCollector(m_server.baseUrl());
    googleAnalytics client;
    QVERIFY(QDir(AnalyticsCache::defaultFolder()).exists());  // made by the constructor
    QCOMPARE(client.cacheFilePath(), cachePath());

    // No file yet.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Can't open file %1\n").arg(cachePath())));
    QVERIFY(!client.sendCachedEvents());
    QVERIFY(!client.flushing);

    // Something that is not a file stands in its place: nothing is sent, nothing is written, nothing breaks.
    QVERIFY(QDir().mkpath(cachePath()));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Can't open file %1\n").arg(cachePath())));
    QVERIFY(!client.sendCachedEvents());
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Can't open file %1\n").arg(cachePath())));
    QVERIFY(!client.appendToCacheFile(line("A")));
    useCollector(kLostCollector);
    client.reloadSettings();
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Can't open file %1\n").arg(cachePath())));
    // The lost event cannot be written either. That costs the event and one message, but the reply
    // must still be finished.
    client.sendEvent(makeEvent("Test", "Line", "lost"));
    QVERIFY(waitIdle(client));
    QVERIFY(QFileInfo(cachePath()).isDir());
    QVERIFY(m_server.requests().isEmpty());
}

void TestAnalytics::appendToCacheFile()
{
    analyticsacceptDialog::saveEnableAnalytics(true);
    googleAnalytics client;
    // One call may bring several lines, each checked by itself.
    QVERIFY(client.appendToCacheFile(line("A") + "\n" + line("B") + "\n"));
    // Text that is not an event body is not kept; the rest of the same call is.
    QVERIFY(client.appendToCacheFile("v=1&tid=x&cid=y&t=event&ec=C&ea=A&ev=1&ev=2\n" + line("C") + "\r\n"));
    // The carriage return behind C is gone: lines are stored with a bare line feed, whatever
    // ending they came with.
    QCOMPARE(readFile(cachePath()), joinLines({line("A"), line("B"), line("C")}));
}

// ---------------------------------------------------------------------------------------------------------------

void TestAnalytics::consentForm_data()
{
    // One row per widget, found by its object name. Names, positions and sizes are compared
    // exactly, so a change to the layout needs a change here too.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");  // as shown
    QTest::addColumn<int>("pointSize"); // -1: the Arial labels, sized by their style sheet

    QTest::newRow("Ok button") << "analyticsapplyButton" << "QPushButton" << QRect(340, 80, 75, 23) << "Ok" << 10;
    QTest::newRow("check box") << "analyticscheckBox" << "QCheckBox" << QRect(22, 80, 141, 21)
                               << "Automatically Send" << 10;
    QTest::newRow("text") << "pairingWarningLabel" << "QLabel" << QRect(20, 14, 411, 51)
                          << "Help Marovin improve its products and services by automatically sending anonymous "
                             "diagnostic and usage data. Diagnostic data may include system and location information."
                          << -1;
    QTest::newRow("privacy link") << "pairingWarningLabel_2" << "QLabel" << QRect(140, 120, 171, 31)
                                  << "About Diagnostics & Privacy" << -1;
}

void TestAnalytics::consentForm()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pointSize);

    // The parent is declared first, so the dialog is destroyed before it and is not deleted twice.
    QWidget window;
    analyticsacceptDialog dialog(&window);
    QWidget *w = dialog.findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(w->geometry(), geometry);
    // The button and the check box share this branch, as both are QAbstractButton; whatever is
    // left has to be a label.
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        QCOMPARE(button->text(), text);
        QCOMPARE(button->font().pointSize(), pointSize);
    } else {
        auto *label = qobject_cast<QLabel *>(w);
        QVERIFY(label);
        // The label holds rich text, so the markup is removed before the words are compared.
        QCOMPARE(plainText(label->text()).trimmed(), text);
        // This is the family that was asked for, not the font found for it, so Arial need not be
        // installed.
        QCOMPARE(label->font().family(), QStringLiteral("Arial"));
        QCOMPARE(label->styleSheet(), QStringLiteral("font-size: 12px; font-family: \"Arial\";"));
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QVERIFY(label->wordWrap());
        QCOMPARE(label->textFormat(), Qt::RichText);
    }
}

void TestAnalytics::consentWindow()
{
    QWidget window;
    analyticsacceptDialog dialog(&window);
    QCOMPARE(dialog.objectName(), QStringLiteral("analyticsacceptDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Marovin Diagnostics"));
    QCOMPARE(dialog.size(), QSize(444, 154));
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QVERIFY(!dialog.isVisible());
    // The box is ticked from the start, but that is only a suggestion: accepted stays false until
    // the user presses Ok.
    QVERIFY(!dialog.accepted);
    QVERIFY(dialog.findChild<QCheckBox *>(QStringLiteral("analyticscheckBox"))->isChecked());

    const QString intro = dialog.findChild<QLabel *>(QStringLiteral("pairingWarningLabel"))->text();
    QVERIFY(intro.contains(QLatin1String("#ffffff"), Qt::CaseInsensitive));
    // Accepts several spellings of bold, as only the look of the word matters and not the exact
    // markup.
    QVERIFY(QRegularExpression(QStringLiteral("font-weight:\\s*(600|700|bold)[^>]*>Marovin<")).match(intro).hasMatch());
    const QString link = dialog.findChild<QLabel *>(QStringLiteral("pairingWarningLabel_2"))->text();
    QVERIFY(link.contains(QLatin1String("#66ffff"), Qt::CaseInsensitive));
    QVERIFY(link.contains(QLatin1String("underline")));
    QVERIFY(link.contains(QStringLiteral("href=\"%1\"").arg(analyticsacceptDialog::privacyPageUrl())));

    // Shown the way the window shows it: the call returns at once and nothing is stored by showing.
    window.show();
    // setVisible() does not wait for an answer, unlike exec(), so the test can go on and inspect
    // the open dialog.
    dialog.setVisible(true);
    QVERIFY(dialog.isVisible());
    QVERIFY(!hasSetting(QStringLiteral("EnableAnalytics")));
}

void TestAnalytics::consentOk_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("stored");
    QTest::newRow("agree") << true << "1";
    QTest::newRow("decline") << false << "0";
}

void TestAnalytics::consentOk()
{
    QFETCH(bool, ticked);
    QFETCH(QString, stored);
    QDir().mkpath(AnalyticsCache::defaultFolder());
    writeFile(cachePath(), joinLines({line("kept")}));
    useCollector(m_server.baseUrl());
    // Created before the user decides, so that the event sent further down shows whether a running
    // client follows the new choice.
    googleAnalytics client;

    QWidget window;
    window.show();
    analyticsacceptDialog dialog(&window);
    dialog.setVisible(true);
    dialog.findChild<QCheckBox *>(QStringLiteral("analyticscheckBox"))->setChecked(ticked);
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("analyticsapplyButton")), Qt::LeftButton);

    QCOMPARE(dialog.accepted, ticked);
    QVERIFY(!dialog.isVisible());
    // Ok gives this result for a no as well, so a caller has to read the choice from accepted or
    // from the settings, not from the dialog's result.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(setting(QStringLiteral("EnableAnalytics")).toString(), stored);
    // A no also drops what earlier runs kept for sending.
    QCOMPARE(QFile::exists(cachePath()), ticked);

    // The choice counts from the next event on, without a restart.
    client.sendEvent(makeEvent("Test", "Line", "after"));
    // After a no nothing was posted, so this returns at once and the list of bodies stays empty.
    QVERIFY(waitIdle(client));
    QCOMPARE(labelsOf(m_server.bodies()), ticked ? QStringList{"after"} : QStringList{});

    // At the next start the stored choice is read back.
    analyticsacceptDialog nextStart(&window);
    QVERIFY(analyticsacceptDialog::readEnableAnalytics(&nextStart.accepted));
    QCOMPARE(nextStart.accepted, ticked);
}

// Closing the window is no answer: nothing is stored, and a choice made earlier stays as it was.
void TestAnalytics::consentClosedByTitleBar()
{
    QWidget window;
    window.show();
    analyticsacceptDialog dialog(&window);
    dialog.setVisible(true);
    QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.accepted);
    QVERIFY(!hasSetting(QStringLiteral("EnableAnalytics")));
    // Set to true beforehand to show that the function leaves the variable alone when no choice is
    // stored.
    bool out = true;
    QVERIFY(!analyticsacceptDialog::readEnableAnalytics(&out));
    QVERIFY(out);

    // Shown again from the About tab after a yes: closing keeps the yes and the box keeps its state.
    dialog.setVisible(true);
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("analyticsapplyButton")), Qt::LeftButton);
    QVERIFY(dialog.accepted);
    // Unticking without pressing Ok must have no effect on the stored choice.
    dialog.findChild<QCheckBox *>(QStringLiteral("analyticscheckBox"))->setChecked(false);
    dialog.setVisible(true);
    QVERIFY(dialog.close());
    QVERIFY(dialog.accepted);
    QCOMPARE(setting(QStringLiteral("EnableAnalytics")).toString(), QStringLiteral("1"));
    QVERIFY(!dialog.findChild<QCheckBox *>(QStringLiteral("analyticscheckBox"))->isChecked());
}

void TestAnalytics::privacyLink_data()
{
    QTest::addColumn<QString>("webSite");  // null: not set
    QTest::addColumn<QString>("link");     // null: the label's own link
    QTest::addColumn<QString>("opened");   // empty: nothing opened

    QTest::newRow("default site") << QString() << QString() << "https://www.marovin.com/pages/privacy";
    // The slash at the end of the configured address must not appear twice in the result.
    QTest::newRow("configured site") << "http://vendor.example/" << QString() << "http://vendor.example/pages/privacy";
    // Nothing is left of this value once blanks and slashes are taken off, so it counts as not
    // set.
    QTest::newRow("slashes alone: default site") << " / " << QString() << "https://www.marovin.com/pages/privacy";
    // Only web addresses are passed on; a link to a local file opens nothing.
    QTest::newRow("not a web page") << QString() << "file:///etc/passwd" << "";
}

void TestAnalytics::privacyLink()
{
    QFETCH(QString, webSite);
    QFETCH(QString, link);
    QFETCH(QString, opened);
    if (!webSite.isNull())
        setSetting(QStringLiteral("WebSiteBaseUrl"), webSite);

    QWidget window;
    window.show();
    analyticsacceptDialog dialog(&window);
    dialog.setVisible(true);
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("pairingWarningLabel_2"));
    if (link.isNull()) {
        // Takes the address out of the label's own markup, so the test follows the link a user
        // would really see.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).match(label->text());
        QVERIFY(m.hasMatch());
        link = m.captured(1);
    }
    // Emits the signal itself instead of clicking, so the test does not depend on where the font
    // places the link.
    emit label->linkActivated(link);

    QCOMPARE(m_prompts.openedUrls, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
    QVERIFY(dialog.isVisible());
    QVERIFY(!hasSetting(QStringLiteral("EnableAnalytics")));
    // A link that is refused is ignored quietly, without a message box.
    QCOMPARE(m_prompts.messages, 0);
}

void TestAnalytics::readEnableAnalytics_data()
{
    // An invalid value means that the key is missing. An empty text is a stored answer and counts
    // as no, and any text besides empty, "0" and "false" counts as yes.
    QTest::addColumn<QVariant>("stored");  // invalid: no key
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("yes");

    QTest::newRow("no key") << QVariant() << false << false;
    QTest::newRow("1") << QVariant("1") << true << true;
    QTest::newRow("0") << QVariant("0") << true << false;
    QTest::newRow("empty") << QVariant("") << true << false;
    QTest::newRow("false") << QVariant("false") << true << false;
    QTest::newRow("FALSE") << QVariant("FALSE") << true << false;
    QTest::newRow("true") << QVariant("true") << true << true;
    QTest::newRow("any other text") << QVariant("yes please") << true << true;
    QTest::newRow("2") << QVariant("2") << true << true;
}

void TestAnalytics::readEnableAnalytics()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, exists);
    QFETCH(bool, yes);
    if (stored.isValid())
        setSetting(QStringLiteral("EnableAnalytics"), stored);

    // Both starting values are needed: with only one, a variable that was left alone could not be
    // told from one that was set to the same value.
    for (const bool before : {false, true}) {
        bool out = before;
        QCOMPARE(analyticsacceptDialog::readEnableAnalytics(&out), exists);
        QCOMPARE(out, exists ? yes : before);
    }
    // A null pointer is allowed and asks only whether a choice has been stored.
    QCOMPARE(analyticsacceptDialog::readEnableAnalytics(nullptr), exists);
}

// Provides main() with an application object and runs the private slots above. The moc output is
// included below because the test class is declared in a source file and not in a header.
QTEST_MAIN(TestAnalytics)
#include "tst_analytics.moc"
