// How packages enter the window, end to end: chosen on disk, reloaded quietly from the cache when a unit shows up,
// and downloaded from an update server on 127.0.0.1 (the index, then the package), with every way a download can
// end. For each: what the user sees (message boxes through scripted prompts, console lines, labels), what the
// package record holds afterwards, and that the cache keeps its previous file unless a new package loaded.
#include "QuietPrompts.h"
#include "AnalyticsAcceptDialog.h"
#include "AnalyticsHit.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "HttpTestServer.h"
#include "ModelCatalogue.h"
#include "PackageFixtures.h"
#include "PlatformFacts.h"
#include "Prompts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Answers the open-file dialog with a path the test chooses and records every question.
class ScriptedPrompts : public QuietPrompts
{
public:
    // Left empty, openFileName hands back an empty path, which is how a test plays a user who
    // cancels the dialog.
    QString fileToChoose;
    QStringList fileDialogs;  // "caption|dir|filter"
    QStringList messages;     // "title|text"
    // Filled in step with messages, so the icon at an index belongs to the message at the same
    // index.
    QList<QMessageBox::Icon> icons;
    // Optional hook that lets a test look at the window at the very moment it asks. It runs before
    // the question is recorded, so messages does not yet hold the current one.
    std::function<void()> onMessage;

    // Replaces the modal box: it records the question and returns at once, so the code that asked
    // carries on without an event loop waiting for a click. The answer is Ok whatever buttons were
    // offered.
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        // Calling an empty std::function throws std::bad_function_call, and tests that need no
        // hook leave it empty.
        if (onMessage)
            onMessage();
        messages << title + QLatin1Char('|') + text;
        icons << icon;
        return QMessageBox::Ok;
    }
    // Returns without opening a dialog. A click on a load button therefore runs the whole load
    // before click() returns, and tests can check the outcome on the next line.
    QString openFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        fileDialogs << caption + QLatin1Char('|') + dir + QLatin1Char('|') + filter;
        return fileToChoose;
    }
};

// The using-declarations make inherited members public so that tests can call and read them
// directly. No behaviour is overridden, so the tests drive the real window.
class Window : public updatesdialog
{
public:
    using updatesdialog::analytics;
    using updatesdialog::downloadManager;
    using updatesdialog::downloadProgess;
    using updatesdialog::loadFirmwarePackage;
    using updatesdialog::packageLoaded;
    using updatesdialog::busyDialog;
    using updatesdialog::showPendingConsoleText;
};

using WindowTestSupport::named;
using WindowTestSupport::console;

// The console lines written after the console read before.
QStringList linesSince(const updatesdialog &window, const QString &before)
{
    // Works by position, so it needs a console that only grows: the text read before must still be
    // the start of the text now. With "a" before and "a\nb" now, the rest is "\nb"; skipping empty
    // parts drops the piece before the line break and leaves one line, "b".
    return console(window).mid(before.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Opens the store anew for each read, so it sees what the window has written rather than a copy
// held by the test. A missing key gives an empty string.
QString settingsValue(const QString &key)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    return settings.value(key).toString();
}

// Settings that the window or the package record read while being built must be written before
// that, so callers use this ahead of openWindow().
void setSetting(const QString &key, const QVariant &value)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    settings.setValue(key, value);
}

// The result of mkpath needs no check of its own: if the folder could not be made, open() fails
// and the function returns false. An existing file is truncated, and a short write also counts as
// failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Flattens a subtree depth first, parent before children, with two blanks per level in front of
// the item's own text. Blanks inside the text stay: " Rev B :" at depth 2 becomes four blanks plus
// its own one, five in all.
QStringList treeLines(const QTreeWidgetItem *item, int depth = 0)
{
    QStringList lines{QString(depth * 2, QLatin1Char(' ')) + item->text(0)};
    for (int i = 0; i < item->childCount(); ++i)
        lines += treeLines(item->child(i), depth + 1);
    return lines;
}

// kLoadTitle has to stay above the constants built from it, because objects at namespace scope in
// one file are initialised in the order they are written.
const QString kLoadTitle = QStringLiteral("Firmware File Load Status");
const QString kLoaded = kLoadTitle + QStringLiteral("|Successfully loaded firmware file.");
const QString kExtractFailed = kLoadTitle + QStringLiteral("|Error - Failed to extract firmware file!");
const QString kIndexFailed = kLoadTitle + QStringLiteral("|Error - failed to get info on extracted firmware file!");
const QString kDownloadFailed = QStringLiteral("Download Status|Failed to download firmware file");
// The console wording is spelled out separately because it is not the box text again: failures
// drop "Error - " and end in a full stop instead of an exclamation mark.
const QString kLoadedLine = QStringLiteral("Firmware File Load Status - Successfully loaded firmware file.");
const QString kExtractFailedLine = QStringLiteral("Firmware File Load Status - Failed to extract firmware file.");
const QString kIndexFailedLine =
    QStringLiteral("Firmware File Load Status - Failed to get info on extracted firmware file.");
const QString kAttemptLine = QStringLiteral("Download Status - Attempting to load latest firmware file from the Internet.");
const QString kDownloadFailedLine = QStringLiteral("Download Status - Failed to download firmware file from the Internet.");

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each function, so a row
// starts with its own server, simulated bus, data folder and package record. Windows are locals of
// the test functions and are gone before cleanup() takes the server and the bus away.
class TestPackageLoad : public QObject
{
    Q_OBJECT

private:
    // Holds the isolated settings for the whole run; init() resets their content between tests.
    QTemporaryDir m_home;
    // Filled once by initTestCase and shared by the tests, which only read from it. A test that
    // changed a file here would affect the ones after it.
    QTemporaryDir m_packages;
    std::unique_ptr<QTemporaryDir> m_data; // the application-data folder of one test
    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<HttpTestServer> m_server;
    // Registered by address in init(), so it is reset by assignment and stays the same object for
    // the whole run.
    ScriptedPrompts m_prompts;

    QString packagePath(const QString &name) const { return m_packages.filePath(name + QStringLiteral(".bin")); }
    QByteArray package(const QString &name) const { return PackageFixtures::read(packagePath(name)); }
    // True selects the cache file of the 4K/6 family, false that of the older one. This is the
    // reverse of the combo box index, where 0 is 4K/6 and 1 is older.
    static QString cacheFile(bool fourK6) { return updatesdialog::cachedPackageFile(fourK6); }

    // The update index the server hands out: the latest firmware of both families and the latest program.
    QByteArray updateIndex(const QString &programVersion = QStringLiteral("3.7.5"),
                           const QString &fourKUrl = QString(), const QString &olderUrl = QString()) const
    {
        // Wraps a version and a URL in the "latest" object that the firmware and program entries
        // share.
        auto latest = [](const QString &version, const QString &url) {
            return QJsonObject{{"latest", QJsonObject{{"version", version}, {"url", url}}}};
        };
        // An empty URL argument means the package on this test's own server, so a scenario
        // overrides just the address it is about. The URLs come from m_server, which must
        // therefore exist before the index is built.
        const QJsonObject root{
            {"vorn4k", QJsonObject{{"firmware", latest("4.2.0", fourKUrl.isEmpty() ? m_server->url("/fw/vorn4k.bin")
                                                                                   : fourKUrl)},
                                   {"vorn-manager-win", latest(programVersion, m_server->url("/setup.exe"))}}},
            {"vorn", QJsonObject{{"firmware", latest("2.5.0", olderUrl.isEmpty() ? m_server->url("/fw/vorn.bin")
                                                                                 : olderUrl)}}}};
        return QJsonDocument(root).toJson();
    }

    // Opening the window also sets off the start-up check against the update server. Whatever the
    // server should answer to that first request has to be set up before this call.
    std::unique_ptr<Window> openWindow()
    {
        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        return window;
    }

    // The start-up check of the program version has run its course.
    static void waitForStartupCheck(Window &window)
    {
        // The condition is also true before a check has begun, so tests that must prove the check
        // took place wait for its request at the server first.
        QTRY_VERIFY_WITH_TIMEOUT(window.downloadManager.status != DM_STATUS_RUNNING, 10000);
    }

    // Load from Web on the advanced page, for the family at that page's combo index.
    static void checkForUpdates(Window &window, int family)
    {
        // Page and family are set before the click because the choice is read when the button is
        // pressed. The download itself goes on in the event loop after this function returns, so
        // callers have to wait for its outcome.
        named<QStackedWidget>(window, "upgradeStackedWidget")->setCurrentIndex(0);
        named<QComboBox>(window, "s2_modelComboBox")->setCurrentIndex(family);
        named<QPushButton>(window, "checkUpdatesBtn")->click();
    }

    // The two texts differ from each other and from any package, so a check can tell an untouched
    // file from an overwritten one and also notice if the two were swapped.
    void seedCache()
    {
        QVERIFY(writeFile(cacheFile(true), "previous 4K/6 package"));
        QVERIFY(writeFile(cacheFile(false), "previous older package"));
    }

    // Only meaningful after seedCache(), whose exact texts it expects. It looks at both families,
    // since a failed download for one must not disturb the other either.
    void verifyCacheUntouched()
    {
        QCOMPARE(PackageFixtures::read(cacheFile(true)), QByteArray("previous 4K/6 package"));
        QCOMPARE(PackageFixtures::read(cacheFile(false)), QByteArray("previous older package"));
    }

private slots:
    void initTestCase()
    {
        // Comes first so that nothing in the run can read or write the settings of the person
        // running the tests.
        VORN_ISOLATE_SETTINGS(m_home.path());
        QVERIFY(m_packages.isValid());

        using namespace PackageFixtures;
        // Two supported-model entries for one model (its first revision and revisions B to C) and a second model
        // without a controller line.
        const QByteArray tree = index(
            "4.2.0", "Release notes.",
            {{"2302", QJsonObject{{"@", QJsonObject{{"xmega", component("2.30", "old.bin")},
                                                    {"fpga", component("1.10.0", "fpga.bin")}}},
                                  {"B-C", QJsonObject{{"xmega", component("2.41", "xmega.bin")},
                                                      {"fpga", component("1.12.0", "fpga.bin")}}}}},
             {"2312", QJsonObject{{"A", QJsonObject{{"fpga", component("1.12.0", "fpga.bin")}}}}}});
        // The index above also names old.bin, which is left out of the images on purpose: the
        // package tree has to show that component as having no file.
        const QList<QPair<QByteArray, QByteArray>> images{{"xmega.bin", "controller"}, {"fpga.bin", "video"}};
        const QByteArray older = index("2.5.0", "Older family.",
                                       {{"906", QJsonObject{{"C", QJsonObject{{"xmega", component("2.39", "xmega.bin")}}}}}});
        // Each package differs from a good one in a single respect, such as its passphrase, its
        // kind or a missing index, so a failed load points to one cause. The "-second" packages
        // use the reversed passphrase, the other one that the loader has to try for a family.
        QList<Package> packages{
            {"good4k.bin", QList<QPair<QByteArray, QByteArray>>{{"packageinfo.json", tree}} + images},
            {"good4k-second.bin", QList<QPair<QByteArray, QByteArray>>{{"packageinfo.json", tree}} + images,
             reversed(fourK6Passphrase())},
            {"goodOlder.bin", QList<QPair<QByteArray, QByteArray>>{{"packageinfo.json", older}} + images,
             olderPassphrase()},
            {"goodOlder-second.bin", QList<QPair<QByteArray, QByteArray>>{{"packageinfo.json", older}} + images,
             reversed(olderPassphrase())},
            {"notUpgrade.bin",
             QList<QPair<QByteArray, QByteArray>>{{"packageinfo.json", index("4.2.0", "x", {}, "firmware")}} + images},
            {"noIndex.bin", images},
            {"otherPassphrase.bin", QList<QPair<QByteArray, QByteArray>>{{"packageinfo.json", tree}} + images,
             QStringLiteral("zzzzzzz9")},
        };
        // make() reports trouble as text, so an empty string means that all packages were written.
        const QString error = make(m_packages.path(), packages);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Written directly rather than through make(), because it must not be a package at all. It
        // is large enough that it is not refused merely for being empty.
        QVERIFY(writeFile(packagePath(QStringLiteral("garbage")), QByteArray(4096, 'g')));
    }

    // The order matters: the server must run before its URLs go into the index and the settings,
    // and the address must be in the settings before the package record is built.
    void init()
    {
        WindowTestSupport::resetSettings();
        PackageFixtures::storePassphrases();
        // The simulated bus installs facts of its own; the data folder goes on top of them, one per test.
        m_env = std::make_unique<SimEnvironment>();
        // A new folder for each test means that the package cache starts out empty unless the test
        // fills it.
        m_data = std::make_unique<QTemporaryDir>();
        WindowTestSupport::setAppDataFolder(m_data->path());
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->start());
        // The defaults describe a healthy server with a good package for each family. Tests
        // replace single routes to create their fault.
        m_server->setResponse("/json/", HttpTestServer::ok(updateIndex()));
        m_server->setResponse("/fw/vorn4k.bin", HttpTestServer::ok(package(QStringLiteral("good4k"))));
        m_server->setResponse("/fw/vorn.bin", HttpTestServer::ok(package(QStringLiteral("goodOlder"))));
        setSetting(QStringLiteral("UpdateServerBaseUrl"), m_server->baseUrl());
        // The record reads the server's address when it is built.
        gFirmwarePackageInfo = FirmwarePackageInfo();
        // Clears the recorded questions, the chosen file and the hook together, so no answer
        // scripted by one test reaches the next.
        m_prompts = ScriptedPrompts();
        Prompts::setInstance(&m_prompts);
    }

    // Qt Test calls this after a failed test too, so the global prompts pointer and the simulated
    // bus do not leak into the next one.
    void cleanup()
    {
        Prompts::setInstance(nullptr);
        m_env.reset(); // puts the system's facts back
        m_server.reset();
    }

    // The family column is the combo box index, 0 for 4K/6 and 1 for older. Since the test loads
    // good4k first, the version shown afterwards tells three outcomes apart: the new package,
    // nothing, or still 4.2.0 because the old one was left alone.
    void loadFromDisk_data()
    {
        QTest::addColumn<QString>("file");    // a package, or "deleted" for a file gone before it is read
        QTest::addColumn<int>("page");        // the page in view; its combo box chooses the family
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("message"); // "title|text"
        QTest::addColumn<QString>("line");    // console line, empty: none
        QTest::addColumn<QString>("version"); // shown afterwards

        QTest::newRow("4K/6, first passphrase") << "good4k" << 1 << 0 << kLoaded << kLoadedLine << "4.2.0";
        QTest::newRow("4K/6, second passphrase") << "good4k-second" << 1 << 0 << kLoaded << kLoadedLine << "4.2.0";
        QTest::newRow("older, first passphrase") << "goodOlder" << 1 << 1 << kLoaded << kLoadedLine << "2.5.0";
        QTest::newRow("older, second passphrase") << "goodOlder-second" << 1 << 1 << kLoaded << kLoadedLine
                                                  << "2.5.0";
        // The advanced page is page 0 and has its own combo box, so both the page and the family
        // differ from the wizard rows.
        QTest::newRow("advanced page's own family") << "goodOlder" << 0 << 1 << kLoaded << kLoadedLine << "2.5.0";
        // A sound package still fails when the wrong family is chosen, because only that family's
        // passphrases are tried on it.
        QTest::newRow("older package, 4K/6 chosen") << "goodOlder" << 1 << 0 << kExtractFailed << kExtractFailedLine
                                                    << "...not loaded...";
        QTest::newRow("4K/6 package, older chosen") << "good4k" << 0 << 1 << kExtractFailed << kExtractFailedLine
                                                    << "...not loaded...";
        QTest::newRow("neither passphrase") << "otherPassphrase" << 1 << 0 << kExtractFailed << kExtractFailedLine
                                            << "...not loaded...";
        QTest::newRow("not a package") << "garbage" << 1 << 0 << kExtractFailed << kExtractFailedLine
                                       << "...not loaded...";
        // This package can be extracted, so the failure comes one step later, when its index is
        // read, and has its own message.
        QTest::newRow("index not an upgrade") << "notUpgrade" << 1 << 0 << kIndexFailed << kIndexFailedLine
                                              << "...not loaded...";
        QTest::newRow("no index") << "noIndex" << 1 << 0 << kIndexFailed << kIndexFailedLine << "...not loaded...";
        // A missing file is noticed before the loaded package is dropped, which is why this row
        // alone fails and still shows 4.2.0. It also writes nothing to the console.
        QTest::newRow("deleted before reading")
            << "deleted" << 1 << 0 << "File Load Status|Error - Firmware file does not exist!" << "" << "4.2.0";
    }

    void loadFromDisk()
    {
        QFETCH(QString, file);
        QFETCH(int, page);
        QFETCH(int, family);
        QFETCH(QString, message);
        QFETCH(QString, line);
        QFETCH(QString, version);

        auto window = openWindow();
        // Something loaded before: a failed load must not leave it half in place.
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("good4k")), false, false));
        QVERIFY(!gFirmwarePackageInfo.entries.empty());
        const QString consoleBefore = console(*window);

        QString chosen = packagePath(file);
        // The temporary folder is deleted at the closing brace, so the path is well formed but
        // leads nowhere by the time the window tries to read it.
        if (file == QLatin1String("deleted")) {
            QTemporaryDir gone;
            chosen = gone.filePath(QStringLiteral("vanished/Vorn-4k_fw.bin"));
        }
        m_prompts.fileToChoose = chosen;
        named<QStackedWidget>(*window, "upgradeStackedWidget")->setCurrentIndex(page);
        // The combo box of the other page says the opposite, so reading the wrong one shows.
        named<QComboBox>(*window, page == 0 ? "s2_modelComboBox" : "s1_modelComboBox")->setCurrentIndex(family);
        // 1 - family turns 0 into 1 and 1 into 0.
        named<QComboBox>(*window, page == 0 ? "s1_modelComboBox" : "s2_modelComboBox")->setCurrentIndex(1 - family);
        named<QPushButton>(*window, page == 0 ? "updateFromFileBtn" : "s1_updateFromFileBtn")->click();

        // The middle part is empty because init() cleared the settings and no folder has been
        // remembered yet.
        QCOMPARE(m_prompts.fileDialogs,
                 QStringList{QStringLiteral("Open File||Binary Files (*.bin);;All Files (*.*)")});
        QCOMPARE(m_prompts.messages, QStringList{message});
        QCOMPARE(m_prompts.icons.first(), message == kLoaded ? QMessageBox::Information : QMessageBox::Warning);
        QCOMPARE(linesSince(*window, consoleBefore), line.isEmpty() ? QStringList() : QStringList{line});
        // The chosen file's folder is remembered even when the file is gone.
        QCOMPARE(settingsValue(QStringLiteral("PackageFileLocation")), QFileInfo(chosen).absolutePath());
        // Both pages show the version in a label of their own, and the two must agree whichever
        // page did the loading.
        QCOMPARE(named<QLabel>(*window, "fwVerLabel")->text(), version);
        QCOMPARE(named<QLabel>(*window, "s1_fwVerLabel")->text(), version);

        // Three outcomes follow from these two flags: loaded, untouched, or failed. Failed means
        // that the previous package was cleared and not put back, so the record, the tree and the
        // upgrade button must all say that nothing is there.
        const bool loaded = message == kLoaded;
        const bool untouched = file == QLatin1String("deleted");
        QCOMPARE(window->packageLoaded, loaded || untouched);
        QCOMPARE(gFirmwarePackageInfo.entries.empty(), !loaded && !untouched);
        QCOMPARE(gFirmwarePackageInfo.supportedModels.isEmpty(), !loaded && !untouched);
        QCOMPARE(named<QTreeWidget>(*window, "fwpackageTreeWidget")->topLevelItemCount(), loaded || untouched ? 1 : 0);
        QCOMPARE(named<QWidget>(*window, "upgradeBtn")->isEnabled(), loaded || untouched);
        if (!loaded && !untouched) {
            // Nothing of the previous package is left for an upgrade to pick up.
            for (const PackageComponentInfo *c : {&gFirmwarePackageInfo.xmega, &gFirmwarePackageInfo.fpga}) {
                QVERIFY(c->fileName.isEmpty());
                QVERIFY(c->packageVersion.isEmpty());
            }
            // isHidden() asks whether the button itself was hidden, so the answer does not depend
            // on the window being on screen.
            QVERIFY(named(*window, "s1_nextBtn")->isHidden());
        }
    }

    // Stores a folder first, which lets one click check two things: the dialog starts in the
    // remembered folder, and cancelling leaves that setting as it was.
    void cancelledFileDialogDoesNothing()
    {
        setSetting(QStringLiteral("PackageFileLocation"), m_packages.path());
        auto window = openWindow();
        const QString consoleBefore = console(*window);
        m_prompts.fileToChoose.clear();
        named<QPushButton>(*window, "s1_updateFromFileBtn")->click();
        QCOMPARE(m_prompts.fileDialogs, QStringList{QStringLiteral("Open File|") + m_packages.path() +
                                                    QStringLiteral("|Binary Files (*.bin);;All Files (*.*)")});
        QVERIFY(m_prompts.messages.isEmpty());
        QCOMPARE(console(*window), consoleBefore);
        QCOMPARE(settingsValue(QStringLiteral("PackageFileLocation")), m_packages.path());
    }

    void wizardLoadIsReported_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::newRow("consent given") << true;
        QTest::newRow("no consent") << false;
    }

    void wizardLoadIsReported()
    {
        QFETCH(bool, consent);
        // Consent, endpoint and property are stored before the window is opened, so its analytics
        // object finds them from the start. The endpoint is the local server, so no hit leaves the
        // machine.
        analyticsacceptDialog::saveEnableAnalytics(consent);
        setSetting(QStringLiteral("AnalyticsEndpoint"), m_server->baseUrl());
        setSetting(QStringLiteral("AnalyticsPropertyId"), QStringLiteral("UA-TEST-1"));
        m_server->setResponse("/collect", HttpTestServer::ok(QByteArray()));
        auto window = openWindow();
        waitForStartupCheck(*window);
        // Anything sent at start-up has to be answered first; otherwise the count taken after the
        // click could not be put down to the load.
        QTRY_COMPARE(window->analytics->repliesInFlight(), 0);
        m_prompts.fileToChoose = packagePath(QStringLiteral("good4k"));
        named<QPushButton>(*window, "s1_updateFromFileBtn")->click();
        // The load finishes within the click, and the in-flight count is read before the event
        // loop can take in a reply. That is why exactly 1 can be expected with consent.
        QCOMPARE(m_prompts.messages, QStringList{kLoaded});
        // An event is posted at once or not at all.
        QCOMPARE(window->analytics->repliesInFlight(), consent ? 1 : 0);
        if (consent) {
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/collect").size(), 1, 10000);
            AnalyticsHit::Fields fields;
            QVERIFY(AnalyticsHit::parse(m_server->requestsTo("/collect").first().body, &fields));
            QCOMPARE(fields.event.category, QStringLiteral("Firmware Upgrade"));
            QCOMPARE(fields.event.action, QStringLiteral("Load from PC"));
            QVERIFY(fields.event.label.isEmpty());
            QCOMPARE(fields.event.value, -1);
            // Brings the count back to 0, so that the same check after the second button proves
            // that nothing new was posted.
            QTRY_COMPARE_WITH_TIMEOUT(window->analytics->repliesInFlight(), 0, 10000);
        }
        // The advanced page's button loads alike but is not reported.
        named<QStackedWidget>(*window, "upgradeStackedWidget")->setCurrentIndex(0);
        named<QPushButton>(*window, "updateFromFileBtn")->click();
        QCOMPARE(m_prompts.messages, (QStringList{kLoaded, kLoaded}));
        QCOMPARE(window->analytics->repliesInFlight(), 0);
        QCOMPARE(m_server->requestsTo("/collect").size(), consent ? 1 : 0);
    }

    // The single "B-C" entry of the index has to turn into one item per revision, each with the
    // same controller line. Video processor lines sit directly under the model, and the second
    // model has no revision items as its entry names no controller.
    void packageTree()
    {
        auto window = openWindow();
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("good4k")), false, false));
        QTreeWidget *tree = named<QTreeWidget>(*window, "fwpackageTreeWidget");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QVERIFY(tree->topLevelItem(0)->isExpanded());
        // The names come from the program's own lookup, so the test pins the layout of the tree
        // and not the wording of model names.
        const QString m2302 = getModelName(2302);
        const QString m2312 = getModelName(2312);
        // Revision items first and ascending (B, C), everything else descending; the first revision's item
        // (" 1st rev: ", a lower-case "rev") sorts last. Each revision item holds the controller line.
        const QStringList expected{QStringLiteral("Supported Device Models:"),
                                   QStringLiteral("  ") + m2302,
                                   QStringLiteral("     Rev B :"),
                                   QStringLiteral("      ( Controller: 2.41 )"),
                                   QStringLiteral("     Rev C :"),
                                   QStringLiteral("      ( Controller: 2.41 )"),
                                   QStringLiteral("    ( Video Processor: 1.12.0 )"),
                                   QStringLiteral("    ( Video Processor: 1.10.0 )"),
                                   QStringLiteral("     1st rev: "),
                                   QStringLiteral("      ( Controller: 2.30 - No File! )"),
                                   QStringLiteral("  ") + m2312,
                                   QStringLiteral("    ( Video Processor: 1.12.0 )")};
        // In descending text order "(" comes before a blank, which puts both video lines above "
        // 1st rev: ", and 1.12.0 comes before 1.10.0. "No File!" appears because the package holds
        // no old.bin.
        QCOMPARE(treeLines(tree->topLevelItem(0)), expected);
    }

    // A quiet reload stays silent when the cache file is missing, cannot be opened or lacks an
    // index. Only an index that can be read but is of the wrong kind brings up a box.
    void quietReloadFromCache_data()
    {
        QTest::addColumn<QString>("cached"); // package in the 4K/6 cache file; empty: no file
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("version");
        QTest::newRow("good package: loaded without a word") << "good4k" << QStringList() << "4.2.0";
        QTest::newRow("no cache file") << "" << QStringList() << "...not loaded...";
        QTest::newRow("cannot be extracted: quiet") << "garbage" << QStringList() << "...not loaded...";
        QTest::newRow("index without an index entry: quiet") << "noIndex" << QStringList() << "...not loaded...";
        // The file opened: an index that is not an upgrade is reported even here.
        QTest::newRow("not an upgrade: reported") << "notUpgrade" << QStringList{kIndexFailed} << "...not loaded...";
    }

    void quietReloadFromCache()
    {
        QFETCH(QString, cached);
        QFETCH(QStringList, messages);
        QFETCH(QString, version);
        if (!cached.isEmpty())
            QVERIFY(writeFile(cacheFile(true), package(cached)));
        QVERIFY(writeFile(cacheFile(false), package(QStringLiteral("goodOlder")))); // another family's file: unused
        SimProfile revisionB; // 2302, fourth generation; the package has revisions 0 and B to C for it
        // Revision letters count from "@" as 0, so B is 2 and falls within the "B-C" entry of the
        // index.
        revisionB.hwRevision = 2;
        // The unit is on the bus before the window opens, and its appearance is what sets off the
        // reload; no button is pressed in this test.
        m_env->bus().attach(std::make_shared<SimController>(revisionB));
        auto window = openWindow();
        // A default FwVersion3 means that no version has been read from the unit yet. The label is
        // checked as well because the window learns of the unit later than the communication
        // thread does.
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->getControllerVersion() != FwVersion3{} &&
                                     named<QLabel>(*window, "deviceTypeLabel")->text() == getModelName(2302),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(*window, "fwVerLabel")->text(), version, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages, messages, 10000);
        QCOMPARE(window->packageLoaded, version != QLatin1String("...not loaded..."));
        QVERIFY(!console(*window).contains(kLoadedLine));
        // Proves that the entry matching the unit was picked: revision B gets 2.41, while the
        // first revision's entry would give 2.30.
        if (version == QLatin1String("4.2.0")) // chosen for the attached unit
            QCOMPARE(gFirmwarePackageInfo.xmega.packageVersion, QStringLiteral("2.41"));
    }

    void noLoadWhileUploadsArePending()
    {
        auto unit = std::make_shared<SimController>();
        // Starts with no permits, so the first acquire() blocks until the test releases one.
        QSemaphore gate;
        // Set from the handler and polled by the test, which may be on different threads, hence
        // atomic.
        std::atomic<bool> uploading{false};
        // However the test ends, the held upload is let go before the window waits for its worker.
        struct Release
        {
            QSemaphore &gate;
            // Releases far more permits than one upload needs, so repeated calls of the handler
            // would not block either.
            ~Release() { gate.release(100); }
        };
        // The video processor's upload start is held until the test lets it go: the upload stays pending.
        unit->setHandler(33, [&gate, &uploading](const QByteArray &) -> std::optional<QByteArray> {
            // Raised before the wait, so the test knows that the upload has reached the gate and
            // is being held there.
            uploading = true;
            gate.acquire();
            return QByteArray(1, '\1'); // refused: the upload ends there
        });
        m_env->bus().attach(unit);
        auto window = openWindow();
        // Must be declared after the window: locals are destroyed in reverse order, so the gate
        // opens first and the window's destructor then finds a worker that can finish.
        const Release release{gate};
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->getControllerVersion() != FwVersion3{}, 10000);
        QVERIFY(window->loadFirmwarePackage(package(QStringLiteral("good4k")), false, false));
        const PackageEntry *fpga = gFirmwarePackageInfo.findPackageEntry(QStringLiteral("fpga.bin"));
        QVERIFY(fpga);
        // The request takes the address of bytes inside the package record. Loading another
        // package would replace the record under the running upload, and that is why the window
        // has to refuse.
        gCommsThread->requestFpgaUpgrade(&fpga->data);
        QTRY_VERIFY_WITH_TIMEOUT(uploading, 10000);
        QVERIFY(gCommsThread->pendingUpgradeMask() != 0);

        m_prompts.fileToChoose = packagePath(QStringLiteral("goodOlder"));
        // Picks the family that fits goodOlder, so the load would succeed if the upload were not
        // pending. The refusal can have no other cause.
        named<QComboBox>(*window, "s1_modelComboBox")->setCurrentIndex(1);
        window->showPendingConsoleText(); // the upload's own lines, which may still wait for their turn, are in
        const QString consoleBefore = console(*window);
        named<QPushButton>(*window, "s1_updateFromFileBtn")->click();
        QCOMPARE(m_prompts.messages,
                 QStringList{kLoadTitle +
                             QStringLiteral("|Error - A firmware file cannot be loaded while an upgrade is in progress!")});
        QCOMPARE(m_prompts.icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
        QCOMPARE(linesSince(*window, consoleBefore),
                 QStringList{QStringLiteral("Firmware File Load Status - Not loaded: an upgrade is in progress.")});
        // The entry the worker was handed is still the same object with the same bytes.
        QCOMPARE(gFirmwarePackageInfo.findPackageEntry(QStringLiteral("fpga.bin")), fpga);
        QCOMPARE(fpga->data, QByteArray("video"));
        QCOMPARE(named<QLabel>(*window, "fwVerLabel")->text(), QStringLiteral("4.2.0"));

        // One permit is enough, as the handler then answers with a refusal and the upload ends
        // without sending data.
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(gCommsThread->pendingUpgradeMask(), quint64(0), 10000);
        m_prompts.messages.clear();
        // The same click with the same file now succeeds, which shows that the refusal lasts only
        // as long as the upload is pending.
        named<QPushButton>(*window, "s1_updateFromFileBtn")->click();
        QCOMPARE(m_prompts.messages, QStringList{kLoaded});
        QCOMPARE(named<QLabel>(*window, "fwVerLabel")->text(), QStringLiteral("2.5.0"));
    }

    void downloadProgress_data()
    {
        QTest::addColumn<qlonglong>("bytesRead");
        QTest::addColumn<qlonglong>("totalBytes");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0LL << 1000LL << 0 << "0.0%";
        // 3746 of 10000 is 37.46 percent: the bar takes the whole number 37, and the text rounds
        // to 37.5%.
        QTest::newRow("rounded to one decimal") << 3746LL << 10000LL << 37 << "37.5%";
        QTest::newRow("whole") << 1000LL << 1000LL << 100 << "100.0%";
        QTest::newRow("no total") << 500LL << 0LL << 0 << "0.0%";
        // Qt's network layer reports -1 when the server announces no length. Like a total of 0 it
        // cannot be divided by in a useful way, so the display stays at zero.
        QTest::newRow("unknown total") << 500LL << -1LL << 0 << "0.0%";
        // 1500 of 1000 would be 150 percent, so both the bar and the text are capped at 100.
        QTest::newRow("more than announced") << 1500LL << 1000LL << 100 << "100.0%";
        // Both numbers are beyond a signed 32-bit integer, so this row fails if the calculation
        // narrows them on the way.
        QTest::newRow("large") << 3000000000LL << 6000000000LL << 50 << "50.0%";
    }

    void downloadProgress()
    {
        QFETCH(qlonglong, bytesRead);
        QFETCH(qlonglong, totalBytes);
        QFETCH(int, value);
        QFETCH(QString, text);
        auto window = openWindow();
        // Calls the progress slot directly, without a transfer, so exact byte counts can be tried
        // that a real download would not deliver.
        window->downloadProgess(bytesRead, totalBytes);
        auto *bar = window->busyDialog()->findChild<QProgressBar *>();
        QVERIFY(bar);
        QCOMPARE(bar->value(), value);
        QCOMPARE(bar->maximum(), 100);
        QVERIFY(bar->isTextVisible());
        QCOMPARE(bar->text(), text);
    }

    // The rows fall into three groups: loaded, download failed, and downloaded but not
    // extractable. The last group matters for the cache, because the transfer itself succeeded and
    // the previous file must survive all the same.
    void download_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("family");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("version"); // shown afterwards
        QTest::addColumn<int>("cached");      // which cache file holds the download: 0 4K/6, 1 older, -1 none

        const QStringList failed{kDownloadFailed};
        QTest::newRow("4K/6 package") << "plain" << 0 << QStringList{kLoaded} << "4.2.0" << 0;
        QTest::newRow("older package") << "plain" << 1 << QStringList{kLoaded} << "2.5.0" << 1;
        QTest::newRow("relative redirect") << "relative redirect" << 0 << QStringList{kLoaded} << "4.2.0" << 0;
        QTest::newRow("chunked body") << "chunked" << 0 << QStringList{kLoaded} << "4.2.0" << 0;
        QTest::newRow("slow body") << "slow" << 0 << QStringList{kLoaded} << "4.2.0" << 0;
        QTest::newRow("package 404") << "package 404" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("package 500") << "package 500" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("index 500") << "index 500" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("index 404") << "index 404" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("truncated package") << "truncated" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("connection refused") << "refused" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("index not JSON") << "index not JSON" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("index without the path") << "index without path" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("index names itself") << "index names itself" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("redirect loop") << "redirect loop" << 0 << failed << "...not loaded..." << -1;
        QTest::newRow("not a package") << "garbage" << 0 << QStringList{kExtractFailed} << "...not loaded..." << -1;
        QTest::newRow("other family's package")
            << "wrong family" << 0 << QStringList{kExtractFailed} << "...not loaded..." << -1;
    }

    void download()
    {
        QFETCH(QString, scenario);
        QFETCH(int, family);
        QFETCH(QStringList, messages);
        QFETCH(QString, version);
        QFETCH(int, cached);

        HttpTestServer &s = *m_server;
        const QByteArray good4k = package(QStringLiteral("good4k"));
        if (scenario == QLatin1String("relative redirect")) {
            // The target is resolved against the folder of the requested path, so
            // "moved/vorn4k.bin" leads to /fw/moved/vorn4k.bin, the route set on the next line.
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::redirect("moved/vorn4k.bin"));
            s.setResponse("/fw/moved/vorn4k.bin", HttpTestServer::ok(good4k));
        } else if (scenario == QLatin1String("chunked")) {
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::chunked(good4k, 97));
        } else if (scenario == QLatin1String("slow")) {
            // A quarter of the size plus one byte gives at most four pieces; 1000 bytes would go
            // out as 251, 251, 251 and 247.
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::slow(good4k, good4k.size() / 4 + 1, 30));
        } else if (scenario == QLatin1String("package 404")) {
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::status(404, "gone"));
        } else if (scenario == QLatin1String("package 500")) {
            // The body is a perfectly good package, so only the status can make this fail. The
            // index 500 case does the same with a valid index.
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::status(500, good4k));
        } else if (scenario == QLatin1String("index 500")) {
            s.setResponse("/json/", HttpTestServer::status(500, updateIndex()));
        } else if (scenario == QLatin1String("index 404")) {
            s.removeRoute("/json/");
        } else if (scenario == QLatin1String("truncated")) {
            // Sends half the bytes but announces the full length, so the connection ends before
            // the promised amount has arrived.
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::truncated(good4k.left(good4k.size() / 2), good4k.size()));
        } else if (scenario == QLatin1String("refused")) {
            s.setResponse("/json/", HttpTestServer::ok(updateIndex("3.7.5", HttpTestServer::refusedUrl("/fw.bin"))));
        } else if (scenario == QLatin1String("index not JSON")) {
            s.setResponse("/json/", HttpTestServer::ok("<html>maintenance</html>"));
        } else if (scenario == QLatin1String("index without path")) {
            // Valid JSON with the right outer keys but no "latest" below them, which tests the
            // lookup and not the parser.
            s.setResponse("/json/", HttpTestServer::ok(R"({"vorn4k": {"firmware": {"previous": {"url": "x"}}}})"));
        } else if (scenario == QLatin1String("index names itself")) {
            // The package address is the index's own, so following it would fetch the index again
            // and again unless the window notices.
            s.setResponse("/json/", HttpTestServer::ok(updateIndex("3.7.5", s.url("/json/?v=2"))));
        } else if (scenario == QLatin1String("redirect loop")) {
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::redirect("/fw/vorn4k.bin"));
        } else if (scenario == QLatin1String("garbage")) {
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::ok(QByteArray(4096, 'g')));
        } else if (scenario == QLatin1String("wrong family")) {
            s.setResponse("/fw/vorn4k.bin", HttpTestServer::ok(package(QStringLiteral("goodOlder"))));
        }
        // Both cache files exist before the download, so the test can tell whether one was
        // replaced, kept or mixed up with the other.
        seedCache();

        auto window = openWindow();
        waitForStartupCheck(*window);
        // The start-up check has already asked for the index. Its request is dropped here, so that
        // the first one recorded below belongs to the user's check.
        s.clearRequests();
        const QString consoleBefore = console(*window);
        checkForUpdates(*window, family);
        // The busy dialog must be up right after the click, unless the download has already ended
        // and reported.
        QVERIFY(window->busyDialog()->isVisible() || !m_prompts.messages.isEmpty());
        // Waits for the number of messages and compares the texts afterwards, so a wrong message
        // fails at once with both lists shown instead of running into the timeout.
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages.size(), messages.size(), 10000);
        QCOMPARE(m_prompts.messages, messages);
        QVERIFY(!window->busyDialog()->isVisible());

        // The index was asked for with the program's name, at the fixed path.
        QVERIFY(!s.requests().isEmpty());
        QCOMPARE(s.requests().first().target, QByteArray("/json/?v=2"));
        QCOMPARE(s.requests().first().method, QByteArray("GET"));
        QCOMPARE(s.requests().first().header("User-Agent"), QByteArray("VornManager"));

        const QString last = messages == QStringList{kLoaded}         ? kLoadedLine
                             : messages == QStringList{kDownloadFailed} ? kDownloadFailedLine
                                                                        : kExtractFailedLine;
        // Exactly two lines, the attempt and its outcome. An outcome reported twice would show up
        // here as a third line.
        QCOMPARE(linesSince(*window, consoleBefore), (QStringList{kAttemptLine, last}));
        QCOMPARE(named<QLabel>(*window, "fwVerLabel")->text(), version);

        if (cached < 0) {
            verifyCacheUntouched();
        } else {
            // The index is turned into the flag: cached 0 gives cacheFile(true), the 4K/6 file,
            // and 1 gives cacheFile(false). The file of the other family must still hold its
            // seeded text.
            QCOMPARE(PackageFixtures::read(cacheFile(cached == 0)),
                     package(cached == 0 ? QStringLiteral("good4k") : QStringLiteral("goodOlder")));
            QCOMPARE(PackageFixtures::read(cacheFile(cached != 0)),
                     QByteArray(cached == 0 ? "previous older package" : "previous 4K/6 package"));
        }
    }

    // Leaves out seedCache() on purpose, because writeFile() would create the very folders that
    // the window has to make itself.
    void cacheFolderIsMade()
    {
        // No cache yet, not even its folders: the first download makes them.
        auto window = openWindow();
        waitForStartupCheck(*window);
        checkForUpdates(*window, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages, QStringList{kLoaded}, 10000);
        QCOMPARE(PackageFixtures::read(cacheFile(true)), package(QStringLiteral("good4k")));
        // Pins the location on disk: with another path, packages cached earlier would no longer be
        // found.
        QVERIFY(cacheFile(true).endsWith(QStringLiteral("/Marovin/vorn-4k_fw/Vorn-4k_fw.bin")));
        QVERIFY(cacheFile(false).endsWith(QStringLiteral("/Marovin/vorn_fw/Vorn_fw.bin")));
        QVERIFY(cacheFile(true).startsWith(platformFacts().appDataDir));
    }

    void cancelMidway_data()
    {
        QTest::addColumn<QByteArray>("stalledPath");
        QTest::newRow("index leg") << QByteArray("/json/");
        QTest::newRow("package leg") << QByteArray("/fw/vorn4k.bin");
    }

    // Cancels in either of the two requests that make up a download. The result must be the same
    // for the user whether the index or the package was on its way.
    void cancelMidway()
    {
        QFETCH(QByteArray, stalledPath);
        const QByteArray full = stalledPath == "/json/" ? updateIndex() : package(QStringLiteral("good4k"));
        seedCache();
        auto window = openWindow();
        // The start-up check uses the index route too, so it has to be over before that route is
        // made to stall.
        waitForStartupCheck(*window);
        // From here on the leg under test sends a fifth of its body, in two pieces far enough apart for the network
        // layer to report progress on each, and then waits for the client to give up.
        const QByteArray prefix = full.left(full.size() / 5);
        HttpTestServer::Response stalled = HttpTestServer::stall(prefix, full.size());
        // Half the prefix plus one byte splits it in two: a prefix of 200 bytes goes out as 101
        // and 99.
        stalled.pieceSize = prefix.size() / 2 + 1;
        stalled.pauseMs = 300;
        m_server->setResponse(stalledPath, stalled);
        const QString consoleBefore = console(*window);
        checkForUpdates(*window, 0);

        auto *bar = window->busyDialog()->findChild<QProgressBar *>();
        // Waits for real progress, so that the cancel hits a transfer whose first bytes have
        // arrived and not one still connecting.
        QTRY_VERIFY_WITH_TIMEOUT(bar->text() != QLatin1String("0.0%"), 10000);
        QCOMPARE(window->busyDialog()->labelText(),
                 stalledPath == "/json/" ? QStringLiteral("Checking for latest available firmware file...")
                                         : QStringLiteral("Downloading the latest firmware file..."));
        QCOMPARE(window->busyDialog()->windowTitle(), QStringLiteral("Status"));
        QVERIFY(window->busyDialog()->isVisible());

        // Starts as true, the failing value, so the check below also fails if the hook is not
        // called at all.
        bool busyShownWithWarning = true;
        m_prompts.onMessage = [&] { busyShownWithWarning = window->busyDialog()->isVisible(); };
        auto *cancel = window->busyDialog()->findChild<QPushButton *>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        QVERIFY(window->busyDialog()->isHidden()); // at once, before the download has ended
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages, QStringList{kDownloadFailed}, 10000);
        QVERIFY(!busyShownWithWarning);
        QCOMPARE(linesSince(*window, consoleBefore), (QStringList{kAttemptLine, kDownloadFailedLine}));
        // Shows that cancelling really ended the transfer, and did not just hide the dialog while
        // the stalled connection stayed open.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, 10000);
        verifyCacheUntouched();
        QVERIFY(!window->packageLoaded);
        QCOMPARE(named<QLabel>(*window, "fwVerLabel")->text(), QStringLiteral("...not loaded..."));
    }

    // Closing differs from cancelling: the transfer is dropped just the same, but there must be no
    // failure box, since the user has left the window it would belong to.
    void closingTheWindowDropsTheDownloadSilently()
    {
        auto window = openWindow();
        waitForStartupCheck(*window);
        const QByteArray full = package(QStringLiteral("good4k"));
        m_server->setResponse("/fw/vorn4k.bin", HttpTestServer::stall(full.left(100), full.size()));
        checkForUpdates(*window, 0);
        // The window may only be closed once the package request is at the server; earlier, there
        // would be no package transfer to drop.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/fw/vorn4k.bin").size(), 1, 10000);
        window->done(QDialog::Rejected);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, 10000);
        QTRY_VERIFY(window->downloadManager.status != DM_STATUS_RUNNING);
        QVERIFY(m_prompts.messages.isEmpty());
    }

    void firmwareCheckDuringTheStartupCheck()
    {
        // The start-up check hangs; the user's check for firmware must still get through.
        std::atomic<int> indexRequests{0};
        const QByteArray index = updateIndex();
        m_server->setHandler("/json/", [&indexRequests, index](const HttpTestServer::Request &) {
            // Counts and compares in one step: the first request gets 10 bytes and then silence,
            // and later ones get the whole index.
            return ++indexRequests == 1 ? HttpTestServer::stall(index.left(10), index.size())
                                        : HttpTestServer::ok(index);
        });
        auto window = openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(indexRequests.load(), 1, 10000);
        // Makes sure of the situation under test: the start-up check is still running when the
        // user's check begins.
        QCOMPARE(window->downloadManager.status, DM_STATUS_RUNNING);
        checkForUpdates(*window, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts.messages, QStringList{kLoaded}, 10000);
        QCOMPARE(PackageFixtures::read(cacheFile(true)), package(QStringLiteral("good4k")));
        QVERIFY(named(*window, "vornManageUpdateBtn")->isHidden());
    }

    void programVersionCheck_data()
    {
        QTest::addColumn<QString>("latest"); // this program is 3.7.5
        QTest::addColumn<bool>("offered");
        // Compared field by field as numbers 10 is above 7, while as text "10" would sort below
        // "7".
        QTest::newRow("3.10.0: newer as a number, older as text") << "3.10.0" << true;
        QTest::newRow("3.7.5: the same") << "3.7.5" << false;
        QTest::newRow("2.9.9: older") << "2.9.9" << false;
        QTest::newRow("3.7.6") << "3.7.6" << true;
        // Read as 4.0.0, which is above 3.7.5; in the same way the next row but one, "3.7", reads
        // as 3.7.0 and is below it.
        QTest::newRow("4: missing fields count 0") << "4" << true;
        QTest::newRow("3.7: missing field below 5") << "3.7" << false;
        QTest::newRow("3.7.5.1: only three fields count") << "3.7.5.1" << false;
        QTest::newRow("not in the index") << "" << false;
    }

    void programVersionCheck()
    {
        QFETCH(QString, latest);
        QFETCH(bool, offered);
        m_server->setResponse("/json/", HttpTestServer::ok(updateIndex(latest)));
        auto window = openWindow();
        // Waiting for the request first makes sure that the check has really started, so the
        // status read afterwards is its result and not the idle state.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/json/").size(), 1, 10000);
        waitForStartupCheck(*window);
        // Holds for the rows without an offer too: finding nothing newer is a finished check, not
        // a failed one.
        QCOMPARE(window->downloadManager.status, DM_STATUS_FINISHED);
        QCOMPARE(gFirmwarePackageInfo.latestVersion, latest);
        QCOMPARE(!named(*window, "vornManageUpdateBtn")->isHidden(), offered);
        // The check is silent: no busy dialog, no box, no console line.
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(m_prompts.messages.isEmpty());
        QVERIFY(!console(*window).contains(QStringLiteral("Download Status")));
    }

    void failedProgramVersionCheckIsSilent()
    {
        // The body offers 9.9.9, far above this program's version. If it were used in spite of the
        // error status, the update button would appear and the test would fail.
        m_server->setResponse("/json/", HttpTestServer::status(500, updateIndex("9.9.9")));
        auto window = openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/json/").size(), 1, 10000);
        waitForStartupCheck(*window);
        QCOMPARE(window->downloadManager.status, DM_STATUS_FAILED);
        QVERIFY(named(*window, "vornManageUpdateBtn")->isHidden());
        QVERIFY(m_prompts.messages.isEmpty());
        QVERIFY(!console(*window).contains(QStringLiteral("Download Status")));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPackageLoad)
#include "tst_packageload.moc"
