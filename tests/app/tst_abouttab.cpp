// The About tab's values (version, build values, notice, licence), its Diagnostics button, the header's update button,
// and the usage events of tab changes and of the upgrade wizard's shortcuts, posted to a collector on 127.0.0.1.
#include "AnalyticsAcceptDialog.h"
#include "AnalyticsHit.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "HttpTestServer.h"
#include "QuietPrompts.h"
#include "SimEnvironment.h"
#include "WindowTestSupport.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>
#include <optional>

namespace {

// Keeps the window's prompts off the screen: a text question is answered from nextInput, and a
// link is noted in urls instead of reaching a browser.
class ScriptedPrompts : public QuietPrompts
{
public:
    // While unset, a text question counts as cancelled. A value is not used up by one question, so
    // later ones get the same text until a test changes it.
    std::optional<QString> nextInput;
    QStringList urls;

    bool textInput(QWidget *, const QString &, const QString &, const QString &, QString *text) override
    {
        if (!nextInput)
            return false;
        *text = *nextInput;
        return true;
    }
    bool openUrl(const QUrl &url) override
    {
        urls << url.toString();
        return true;
    }
};

// Makes inherited members public for the tests, which read the download state and the analytics
// object directly.
class Window : public updatesdialog
{
public:
    using updatesdialog::analytics;
    using updatesdialog::downloadManager;
};

using WindowTestSupport::named;

// The QSettings object lives only for this call, and its destructor writes the value out, so a
// window opened afterwards finds it.
void setSetting(const QString &key, const QVariant &value)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    settings.setValue(key, value);
}

QString label(const QWidget &window, const char *name)
{
    return named<QLabel>(window, name)->text();
}

} // namespace

class TestAboutTab : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<HttpTestServer> m_server;
    ScriptedPrompts m_prompts;

    // Needs init to have run, since it waits on m_server. A time-out only warns, and the test's
    // own checks then decide the result.
    std::unique_ptr<Window> openWindow()
    {
        auto window = std::make_unique<Window>();
        window->show();
        // The start-up program check and any replay have had their answers.
        if (!QTest::qWaitFor(
                [&] {
                    // Both halves are needed: before the request goes out the status is not
                    // running either, and once the server has logged the request the window may
                    // still be working on the answer.
                    return !m_server->requestsTo("/json/").isEmpty()
                           && window->downloadManager.status != DM_STATUS_RUNNING;
                },
                10000))
            qWarning("the start-up check did not end");
        // Posts from the start must have ended here, or they could be counted among the events a
        // test causes later.
        if (!QTest::qWaitFor([&] { return window->analytics->repliesInFlight() == 0; }, 10000))
            qWarning("analytics replies still in flight");
        return window;
    }

    // The events the collector received, as (category, action, label).
    QStringList events() const
    {
        QStringList out;
        for (const HttpTestServer::Request &r : m_server->requestsTo("/collect")) {
            AnalyticsHit::Fields fields;
            // A body that does not parse stays in the list as a line of its own, so a comparison
            // fails and shows it instead of passing over it.
            if (!AnalyticsHit::parse(r.body, &fields))
                out << QStringLiteral("not an event: ") + QString::fromLatin1(r.body);
            else
                out << fields.event.category + QLatin1Char('|') + fields.event.action + QLatin1Char('|')
                           + fields.event.label;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first init, which clears the program's settings.
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    void init()
    {
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
        m_env = std::make_unique<SimEnvironment>();
        m_server = std::make_unique<HttpTestServer>();
        QVERIFY(m_server->start());
        m_server->setResponse("/collect", HttpTestServer::ok(QByteArray()));
        // The update check and the usage events share one server; the tests tell them apart by
        // path, "/json/" and "/collect".
        setSetting(QStringLiteral("UpdateServerBaseUrl"), m_server->baseUrl());
        setSetting(QStringLiteral("WebSiteBaseUrl"), QStringLiteral("https://www.example.test"));
        setSetting(QStringLiteral("AnalyticsEndpoint"), m_server->baseUrl());
        setSetting(QStringLiteral("AnalyticsPropertyId"), QStringLiteral("UA-TEST-1"));
        // Cases start with a stored refusal; one that wants events must store consent before it
        // opens its window.
        analyticsacceptDialog::saveEnableAnalytics(false);
        // Must follow the two base URLs above; built earlier, it would miss this case's server
        // address.
        gFirmwarePackageInfo = FirmwarePackageInfo(); // reads the two addresses
        // Assigned in place, so links and input of the previous case are dropped while the object
        // keeps its address.
        m_prompts = ScriptedPrompts();
        Prompts::setInstance(&m_prompts);
    }

    // Each test's window is a local variable and is already destroyed here, so nothing of it
    // outlives the prompts, the server or the simulated bus.
    void cleanup()
    {
        Prompts::setInstance(nullptr);
        m_server.reset();
        m_env.reset();
    }

    void versionText_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("shown");

        QTest::newRow("this build's file") << QByteArray("3.7.5\r\n") << "3.7.5";
        QTest::newRow("two parts") << QByteArray("3.7") << "3.7";
        QTest::newRow("four parts") << QByteArray("10.2.0.1") << "10.2.0";
        QTest::newRow("blanks around") << QByteArray("  3.7.5 \n\n") << "3.7.5";
        QTest::newRow("only white space") << QByteArray(" \t\r\n") << "";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("one part") << QByteArray("12") << "12";
        // Empty parts count towards the three: "3..5.9" splits into 3, nothing, 5 and 9, and the
        // first three joined again are "3..5".
        QTest::newRow("empty parts stay") << QByteArray("3..5.9") << "3..5";
    }

    void versionText()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, shown);
        QCOMPARE(updatesdialog::aboutVersionText(file), shown);
    }

    void buildValue()
    {
        QCOMPARE(updatesdialog::aboutBuildValue(nullptr), QStringLiteral("NA"));
        QCOMPARE(updatesdialog::aboutBuildValue(""), QStringLiteral("NA"));
        QCOMPARE(updatesdialog::aboutBuildValue("12"), QStringLiteral("12"));
        QCOMPARE(updatesdialog::aboutBuildValue("vorn-manager-release"), QStringLiteral("vorn-manager-release"));
    }

    void aboutTabShowsItsValues()
    {
        auto window = openWindow();
        QCOMPARE(named<QGroupBox>(*window, "aboutGroupBox")->title(), QStringLiteral("Vorn Manager Info"));
        // Written out by hand, so a new program version means changing this line too.
        QCOMPARE(label(*window, "aboutVersionLabel"), QStringLiteral("3.7.5"));
        QVERIFY(label(*window, "aboutCopyrightLabel").contains(QStringLiteral("Marovin")));
        // Each build value is the build's own or "NA"; none is left empty.
        QVERIFY(!label(*window, "aboutVersionLabel_Branch").isEmpty());
        QVERIFY(!label(*window, "aboutVersionLabel_BuildNumber").isEmpty());
        const QString commit = label(*window, "aboutVersionLabel_CommitHash");
        // Only a full hash of 40 lower-case hex digits passes; a shortened one fails.
        QVERIFY2(commit == QLatin1String("NA") || QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(commit).hasMatch(),
                 qPrintable(commit));
        // The licence as the source tree holds it.
        QFile licence(QStringLiteral(VORN_SOURCE_DIR "/resources/LICENSE.TXT"));
        QVERIFY(licence.open(QIODevice::ReadOnly));
        const QString expected = QString::fromUtf8(licence.readAll());
        // Keeps an empty or cut-off licence file from matching an equally empty text browser.
        QVERIFY(expected.size() > 100);
        QCOMPARE(named<QTextBrowser>(*window, "licenseTextBrowser")->toPlainText(), expected);
    }

    void buttonsLeadOut()
    {
        // The update server knows a newer program: the start-up check shows the header's button.
        const QJsonObject latest{{"latest", QJsonObject{{"version", "3.8.0"}, {"url", m_server->url("/setup.exe")}}}};
        // Set before the window opens, because the check runs at start-up; 3.8.0 is newer than the
        // 3.7.5 shown on the tab.
        m_server->setResponse("/json/", HttpTestServer::ok(QJsonDocument(QJsonObject{
                                                                {"vorn4k", QJsonObject{{"vorn-manager-win", latest}}}})
                                                                .toJson()));
        auto window = openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(named<QPushButton>(*window, "vornManageUpdateBtn")->isVisible(), 10000);
        named<QPushButton>(*window, "vornManageUpdateBtn")->click();
        // The address is the WebSiteBaseUrl stored in init plus a fixed path. Comparing the whole
        // list also proves that one click opens one link.
        QCOMPARE(m_prompts.urls, QStringList{QStringLiteral("https://www.example.test/pages/downloads#vorn6")});

        auto *consent = window->findChild<analyticsacceptDialog *>();
        QVERIFY(consent);
        // Hidden at first, as init has stored a choice already.
        QVERIFY(!consent->isVisible());
        named<QPushButton>(*window, "aboutDiagnosticsBtn")->click();
        QVERIFY(consent->isVisible());
        QVERIFY(consent->isModal() || consent->windowModality() != Qt::NonModal);
    }

    void navigationEvents_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::newRow("consent given") << true;
        QTest::newRow("no consent") << false;
    }

    void navigationEvents()
    {
        QFETCH(bool, consent);
        analyticsacceptDialog::saveEnableAnalytics(consent);
        auto window = openWindow();
        QCOMPARE(events(), QStringList()); // the start sends no tab event
        QTabWidget *tabs = named<QTabWidget>(*window, "vornOptionsTabs");
        QStackedWidget *pages = named<QStackedWidget>(*window, "upgradeStackedWidget");

        // The first tab change ends the replay state, with or without consent.
        window->analytics->flushing = true;
        // The flag was set by hand just above, so finding it cleared shows that the tab change did
        // it.
        tabs->setCurrentIndex(1);
        QVERIFY(!window->analytics->flushing);
        // A tab shown by the maintenance line keeps its index and is named by its title.
        m_prompts.nextInput = QStringLiteral("capturelogs");
        // The button asks for a text and receives nextInput; index 8 must then be reported as
        // "Logs".
        named<QPushButton>(*window, "sendMessageBtn")->click();
        tabs->setCurrentIndex(8);
        tabs->setCurrentIndex(3);

        // Changing the page by code adds no event to the expected list; the button's click does,
        // and it also leads back to page 0.
        pages->setCurrentIndex(1);
        named<QPushButton>(*window, "s1_advancedUpgradeOptionsBtn")->click();
        QCOMPARE(pages->currentIndex(), 0);
        pages->setCurrentIndex(2);
        named<QPushButton>(*window, "s2_advancedUpgradeOptionsBtn")->click();
        QCOMPARE(pages->currentIndex(), 0);

        // Load from Web asks the update server for the index, and is reported after the request went out.
        const int indexRequests = m_server->requestsTo("/json/").size();
        pages->setCurrentIndex(1);
        // The start-up check has already asked for "/json/", hence the count taken beforehand and
        // the comparison with one more.
        named<QPushButton>(*window, "s1_checkUpdatesBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/json/").size(), indexRequests + 1, 10000);

        // Tabs 1, 8 and 3 give the first three entries. An event without a label ends in a bare
        // bar.
        const QStringList expected{"Top Level Info|Active Tab|Settings", "Top Level Info|Active Tab|Logs",
                                   "Top Level Info|Active Tab|Upgrade", "Firmware Upgrade|Advanced Tab|",
                                   "Firmware Upgrade|Advanced Tab|", "Firmware Upgrade|Load from Web|"};
        if (consent) {
            // Waits for the number of posts only; their content is compared below, once all six
            // have arrived.
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/collect").size(), expected.size(), 10000);
            // Posts may overtake each other on their connections: compare as a set of events.
            QStringList got = events();
            QStringList want = expected;
            got.sort();
            want.sort();
            QCOMPARE(got, want);
        } else {
            // A post leaves as its event happens, and the collector has it before the post ends: with none in flight
            // and none received, none was made.
            QCOMPARE(window->analytics->repliesInFlight(), 0);
            QCOMPARE(events(), QStringList());
        }
    }
};

QTEST_MAIN(TestAboutTab)
#include "tst_abouttab.moc"
