// The Settings tab's region and channel buttons in the real window against the simulated unit and its radio behind
// the bridge: per unit profile, which dialog opens and with what, what the user's answer hands to the worker and what
// the radio then received, the console line and the usage event; the refusals without a unit or before the values
// were read; the region note and the range warning of the device view.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "ModelCatalogue.h"
#include "QuietPrompts.h"
#include "RequestBits.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimRadio.h"
#include "SimRadioModule.h"
#include "ModelDialogs.h"
#include "RegionDialogs.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

namespace {

using WindowTestSupport::RecordingPrompts; // built with kinds off: "title|text"

class Window : public updatesdialog
{
public:
    using updatesdialog::analytics;
    using updatesdialog::deviceInfoChanged_Range;
    using updatesdialog::deviceInfoChanged_Region;
    using updatesdialog::busyDialog;
    using updatesdialog::technicianMode;
};

using WindowTestSupport::named;
using WindowTestSupport::console;

// What the user does in the dialog that opens: returns the button to press ("applyButton" or "closeButton").
using Answer = std::function<const char *(QDialog &)>;

struct Seen
{
    QString dialogClass;
    QStringList items;   // of the dialog's combo box, or the list's row texts
    int current = -2;    // the combo's current index, or the count of checked rows
};

Seen look(QDialog &d)
{
    Seen s;
    s.dialogClass = QString::fromLatin1(d.metaObject()->className());
    if (auto *table = d.findChild<QTableWidget *>(QStringLiteral("FreqTable"))) {
        s.current = 0;
        for (int r = 0; r < table->rowCount(); ++r) {
            s.items << table->item(r, 0)->text();
            s.current += table->cellWidget(r, 1)->findChild<QCheckBox *>()->isChecked() ? 1 : 0;
        }
        return s;
    }
    for (QComboBox *box : d.findChildren<QComboBox *>()) {
        if (box->objectName() == QLatin1String("indoorComboBox"))
            continue;
        for (int i = 0; i < box->count(); ++i)
            s.items << box->itemText(i);
        s.current = box->currentIndex();
    }
    return s;
}

QCheckBox *rowBox(QDialog &d, int row)
{
    return named<QTableWidget>(d, "FreqTable")->cellWidget(row, 1)->findChild<QCheckBox *>();
}

SimProfile unitProfile(quint32 model)
{
    SimProfile p;
    p.modelId = model;
    p.serialNumber = model * 100000 + 7;
    p.controllerVersion = FwVersion3{2, 40, 0};
    if (model == 768)
        p.hwRevision = 2;
    return p;
}

SimRadioProfile radioProfile(quint32 model, quint8 region, quint8 bandwidth, const QByteArray &channels)
{
    SimRadioProfile r;
    r.side = 1;
    // Below 7.7: the usage event names the codes by the older table.
    r.version = {7, 6, 0};
    r.thirdGeneration = isThirdGenModel(model);
    r.cells.insert(1, QByteArray(1, char(region)));
    r.cells.insert(127, channels.leftJustified(28, '\0'));
    r.cells.insert(118, channels.leftJustified(28, '\0'));
    r.apiValues.insert(87, QByteArray(1, char(region)));
    r.apiValues.insert(93, QByteArray(1, char(bandwidth)));
    r.apiValues.insert(363, QByteArray(1, char(channels.size())) + channels);
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestRegionChannels : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<SimEnvironment> m_env;
    RecordingPrompts m_prompts{false};

    std::unique_ptr<Window> openWindow(const SimProfile &unit, const SimRadioProfile &radio,
                                       std::shared_ptr<SimController> *attached, bool channels = false)
    {
        *attached = std::make_shared<SimController>(unit);
        (*attached)->attachRadio(std::make_shared<SimRadio>(radio));
        m_env->bus().attach(*attached);
        auto window = std::make_unique<Window>();
        // The radio's values are read in the turns after the connection.
        if (!QTest::qWaitFor([&] {
                bool region = false;
                gCommsThread->isRegionRead(&region);
                bool block = !channels;
                if (channels)
                    gCommsThread->isChannelBlockRead(&block);
                return region && block && gCommsThread->getRadioVersions()[0] != 0;
            }, 20000))
            qWarning("the radio's values were not read");
        // The window has taken in what the worker reported meanwhile (the connection's line among it).
        if (!WorkerTurns::wait())
            qWarning("the worker did not turn");
        return window;
    }

    // Clicks the button, answers the dialog that opens, and returns what it showed.
    Seen press(Window &window, const char *button, const Answer &answer)
    {
        Seen seen;
        // Looks again until the dialog is up: the press may run the event loop before the dialog's own (a slow
        // build gets there first), and a press that opens no dialog leaves nothing to answer.
        QTimer answerer;
        answerer.setInterval(5);
        connect(&answerer, &QTimer::timeout, &window, [&] {
            auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!d)
                return;
            answerer.stop();
            seen = look(*d);
            named<QPushButton>(*d, answer(*d))->click();
        });
        answerer.start();
        named<QPushButton>(window, button)->click();
        answerer.stop();
        return seen;
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    void init()
    {
        WindowTestSupport::startCase(m_env, m_prompts, RecordingPrompts(false));
    }

    void cleanup() { WindowTestSupport::endCase(m_env); }

    // One row per (unit, button, answer): the dialog and what it showed, and what the radio holds afterwards.
    void settingReachesTheRadio_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("region");
        QTest::addColumn<int>("bandwidth");
        QTest::addColumn<QByteArray>("stored");   // the channel block the radio holds at the start
        QTest::addColumn<QString>("button");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("eventLabel");
        QTest::addColumn<QString>("line");        // console line after OK, empty when cancelled
        QTest::addColumn<int>("api");             // the radio API written, or -1 for a storage cell
        QTest::addColumn<int>("cell");
        QTest::addColumn<QByteArray>("received"); // empty: nothing may reach the radio

        const Answer ok = [](QDialog &) { return "applyButton"; };
        const Answer cancel = [](QDialog &) { return "closeButton"; };
        const QStringList countries{"USA", "Europe", "Japan"};
        const QStringList setB{"USA", "Europe", "Canada", "Japan Indoors", "Japan Outdoors", "Australia"};
        const QString regionLine = QStringLiteral("Vorn Settings - applying new Region Setting.");
        const QString channelLine = QStringLiteral("Vorn Settings - applying new Frequencies Setting.");
        const QByteArray none;

        QTest::newRow("2nd gen: region Japan outdoor, to Europe")
            << 912u << 7 << 0 << none << "selectRegionButton"
            << Answer([](QDialog &d) {
                   named<QComboBox>(d, "countryComboBox")->setCurrentIndex(1);
                   return "applyButton";
               })
            << "Configuration" << countries << 2 << "Japan" << regionLine << -1 << 1 << QByteArray(1, '\x03');
        QTest::newRow("2nd gen: region cancelled")
            << 912u << 4 << 0 << none << "selectRegionButton" << cancel << "Configuration" << countries << 0 << "USA"
            << QString() << -1 << 1 << none;
        QTest::newRow("3rd gen: region Canada kept")
            << 986u << 20 << 0 << none << "selectRegionButton" << ok << "apiconfiguration" << setB << 2 << "Canada"
            << regionLine << 88 << 0 << QByteArray(1, '\x14');
        QTest::newRow("1st gen: channels, 5190 stored, 5230 unchecked too")
            << 768u << 4 << 0 << QByteArray::fromHex("383c") << "selectFreqChannelsButton"
            << Answer([](QDialog &d) {
                   rowBox(d, 1)->setChecked(false);
                   return "applyButton";
               })
            << "ConfigFreqChannelsDialog"
            << QStringList{"5190 MHz", "5230 MHz", "5270 MHz    (DFS)", "5310 MHz    (DFS)", "5510 MHz    (DFS)",
                           "5550 MHz    (DFS)", "5670 MHz    (DFS)", "5755 MHz", "5795 MHz"}
            << 8 << "" << channelLine << -1 << 127 << QByteArray::fromHex("383c4044").leftJustified(28, '\0');
        QTest::newRow("3rd gen: channels, 20 MHz, 5180 unchecked")
            << 986u << 10 << 1 << none << "selectFreqChannelsButton"
            << Answer([](QDialog &d) {
                   rowBox(d, 0)->setChecked(false);
                   return "applyButton";
               })
            << "ConfigFreqChannelsDialog" << QStringList() << 24 << "" << channelLine << 359 << 0
            << QByteArray::fromHex("0158ca");
        // Model 906 always sends 40 MHz: a radio in 20 MHz is shown the 40 MHz view, and that is what goes out.
        QTest::newRow("3rd gen 906: channels, radio in 20 MHz, 5190 unchecked")
            << 906u << 10 << 1 << none << "selectFreqChannelsButton"
            << Answer([](QDialog &d) {
                   rowBox(d, 0)->setChecked(false);
                   return "applyButton";
               })
            << "ConfigFreqChannelsDialog" << QStringList() << 11 << "" << channelLine << 359 << 0
            << QByteArray::fromHex("0158ca20cb");
    }

    void settingReachesTheRadio()
    {
        QFETCH(quint32, model);
        QFETCH(int, region);
        QFETCH(int, bandwidth);
        QFETCH(QByteArray, stored);
        QFETCH(QString, button);
        QFETCH(Answer, answer);
        QFETCH(QString, dialog);
        QFETCH(QStringList, items);
        QFETCH(int, current);
        QFETCH(QString, eventLabel);
        QFETCH(QString, line);
        QFETCH(int, api);
        QFETCH(int, cell);
        QFETCH(QByteArray, received);

        std::shared_ptr<SimController> unit;
        auto window = openWindow(unitProfile(model), radioProfile(model, quint8(region), quint8(bandwidth), stored),
                                 &unit, button == QLatin1String("selectFreqChannelsButton"));
        const QString before = console(*window);
        auto radio = unit->radio();
        radio->clearRequests();

        const Seen seen = press(*window, button.toLatin1().constData(), answer);

        QCOMPARE(seen.dialogClass, dialog);
        if (!items.isEmpty())
            QCOMPARE(seen.items, items);
        QCOMPARE(seen.current, current);
        QVERIFY2(m_prompts.messages.isEmpty(), qPrintable(m_prompts.messages.join(QLatin1Char('\n'))));
        const AnalyticsEvent &event = window->analytics->currentEvent;
        QCOMPARE(event.category, QStringLiteral("Configuration"));
        QCOMPARE(event.action, button == QLatin1String("selectRegionButton") ? QStringLiteral("Edit Region")
                                                                              : QStringLiteral("Edit Channels"));
        QCOMPARE(event.label, eventLabel);

        if (received.isEmpty()) {
            QVERIFY(!window->busyDialog()->isVisible());
            QCOMPARE(console(*window).mid(before.size()), QString());
            QVERIFY(WorkerTurns::wait()); // a request handed to the worker would have been served by then
            QCOMPARE(gCommsThread->pendingSettingsMask(), quint64(0));
            QVERIFY(radio->apiWrites().isEmpty());
            return;
        }
        QVERIFY(window->busyDialog()->isVisible());
        QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Applying changes..."));
        QCOMPARE(window->busyDialog()->windowTitle(), QStringLiteral("Vorn Settings"));
        QVERIFY(console(*window).mid(before.size()).contains(line));
        if (api >= 0) {
            QVERIFY(QTest::qWaitFor([&] { return radio->apiWritten(api) == received; }, 10000));
        } else {
            QVERIFY(QTest::qWaitFor(
                [&] { return radio->withProfile([&](SimRadioProfile &p) { return p.cells.value(cell); }) == received; },
                10000));
        }
        // The worker's result hides the busy dialog and shows the one box of the setting written.
        QVERIFY(QTest::qWaitFor([&] { return !window->busyDialog()->isVisible(); }, 10000));
        const QString title = button == QLatin1String("selectRegionButton") ? QStringLiteral("Vorn Region Setting")
                                                                             : QStringLiteral("Vorn Frequency Channels Setting");
        QVERIFY(QTest::qWaitFor([&] { return !m_prompts.messages.isEmpty(); }, 10000));
        QCOMPARE(m_prompts.messages,
                 QStringList{title + QStringLiteral("|Setting changed successfully. Your device will restart now.")});
    }

    void refusals()
    {
        // No unit: both buttons say so and open nothing.
        auto window = std::make_unique<Window>();
        for (const char *button : {"selectRegionButton", "selectFreqChannelsButton"}) {
            m_prompts.messages.clear();
            const Seen seen = press(*window, button, [](QDialog &) { return "closeButton"; });
            QCOMPARE(seen.dialogClass, QString());
            QCOMPARE(m_prompts.messages, QStringList{"Vorn Settings|Error - Cannot communicate with Vorn device!"});
        }
        QCOMPARE(window->analytics->currentEvent.action, QString());
        QCOMPARE(gCommsThread->pendingSettingsMask(), quint64(0));
    }

    // A fourth-generation transmitter whose radio is not answering yet: the button says it cannot reach it.
    void fourthGenerationWithoutRadioVersion()
    {
        auto unit = std::make_shared<SimController>(unitProfile(2301));
        m_env->bus().attach(unit);
        auto window = std::make_unique<Window>();
        QVERIFY(QTest::qWaitFor([&] { return console(*window).contains(QLatin1String("Connected to")); }, 10000));
        const Seen seen = press(*window, "selectRegionButton", [](QDialog &) { return "closeButton"; });
        QCOMPARE(seen.dialogClass, QString());
        QCOMPARE(m_prompts.messages, QStringList{"Vorn Settings|Error - Cannot communicate with Vorn device!"});
    }

    // The newest units' region dialog, with a radio module attached by itself named a fourth-generation model: the
    // Japan list outside technician mode (radio 7.8.12: code 16 stays 16), the full list in it (16 has no item there:
    // "USA").
    void newestUnitsRegionDialog()
    {
        SimRadioProfile radio = radioProfile(2301, 16, 0, QByteArray());
        radio.version = {7, 8, 12};
        radio.restartMs = 200;
        auto module = std::make_shared<SimRadioModule>(radio);
        m_env->bus().attach(module);
        auto window = std::make_unique<Window>();
        auto *timer = new QTimer(window->modelSelectionDialog());
        connect(timer, &QTimer::timeout, window->modelSelectionDialog(), [&] {
            if (window->modelSelectionDialog()->isVisible()) {
                window->modelSelectionDialog()->setSelectedModelCode(10);
                window->modelSelectionDialog()->accept();
            }
        });
        timer->start(5);
        QVERIFY(QTest::qWaitFor([&] {
            bool region = false;
            gCommsThread->isRegionRead(&region);
            return region && gCommsThread->getRadioVersions()[1] == 8;
        }, 20000));
        VornModelInfo named = gCommsThread->getModelInfo();
        named.modelId = 2301;
        gCommsThread->setModelInfo(named, true); // as the maintenance line's model override does

        const Seen japan = press(*window, "selectRegionButton", [](QDialog &) { return "applyButton"; });
        QCOMPARE(japan.dialogClass, QStringLiteral("lyraxconfiguration"));
        QCOMPARE(japan.items, (QStringList{"Japan Indoor", "Japan Outdoor"}));
        QCOMPARE(japan.current, 0);
        QCOMPARE(window->analytics->currentEvent.label, QStringLiteral("Japan Indoor"));
        QVERIFY(QTest::qWaitFor([&] { return !window->busyDialog()->isVisible(); }, 10000));
        QCOMPARE(module->radioPtr()->apiWrites().size(), 0);
        QVERIFY(module->radioPtr()->withProfile([](SimRadioProfile &p) { return p.cells.value(1); })
                == QByteArray(1, '\x10'));
        // Made for one click only.
        QVERIFY(window->findChildren<lyraxconfiguration *>().isEmpty());

        // The radio restarts after the write and is read again.
        QVERIFY(QTest::qWaitFor([&] {
            bool region = false;
            gCommsThread->isRegionRead(&region);
            return region && gCommsThread->isDeviceOpen() && gCommsThread->getRadioVersions()[1] == 8;
        }, 20000));
        named = gCommsThread->getModelInfo();
        named.modelId = 2301;
        gCommsThread->setModelInfo(named, true);
        window->technicianMode = true;
        const Seen full = press(*window, "selectRegionButton", [](QDialog &) { return "closeButton"; });
        QCOMPARE(full.items.size(), 12);
        QCOMPARE(full.current, 0);
        // The one box is the written region's result; the closed dialog sends nothing and shows nothing.
        QCOMPARE(m_prompts.messages,
                 QStringList{QStringLiteral("Vorn Region Setting|Setting changed successfully. Your device will restart now.")});
    }

    // The region note, by technician mode, side and code (a second-generation TX and a third-generation unit).
    void regionNote_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("region");
        QTest::addColumn<bool>("technician");
        QTest::addColumn<bool>("note");
        QTest::newRow("2nd gen TX, 7") << 912u << 1 << 7 << true << false;
        QTest::newRow("2nd gen TX, 10") << 912u << 1 << 10 << true << true;
        QTest::newRow("2nd gen TX, 10, technician mode off") << 912u << 1 << 10 << false << false;
        QTest::newRow("2nd gen RX, 10") << 912u << 2 << 10 << true << false;
        QTest::newRow("3rd gen TX, 5") << 986u << 1 << 5 << true << false;
        QTest::newRow("3rd gen TX, 0") << 986u << 1 << 0 << true << true;
    }

    void regionNote()
    {
        QFETCH(quint32, model);
        QFETCH(int, side);
        QFETCH(int, region);
        QFETCH(bool, technician);
        QFETCH(bool, note);
        SimRadioProfile radio = radioProfile(model, quint8(region), 0, QByteArray());
        radio.side = quint8(side);
        std::shared_ptr<SimController> unit;
        auto window = openWindow(unitProfile(model), radio, &unit);
        window->technicianMode = technician;
        QVERIFY(QTest::qWaitFor([&] { return gCommsThread->getRadioSide() == side; }, 10000));
        // As the maintenance line does after switching technician mode on: the region is looked at again.
        window->deviceInfoChanged(qlonglong(DeviceInfoBit::Region));
        const QString expected = note ? QStringLiteral("WARNING: The Region Setting is invalid! Please go to the "
                                                       "Settings Tab to select and set the Region. ")
                                      : QString();
        auto *line = named<QLabel>(*window, "warningStatusLabel");
        QCOMPARE(line->text(), expected);
        // Later reports name other items only (a transmitter's audio phase comes with every turn): the verdict on
        // the region stays until the region is read again.
        window->deviceInfoChanged(qlonglong(DeviceInfoBit::RadioSide | DeviceInfoBit::AudioPhase));
        QCOMPARE(line->text(), expected);
        if (side == 1) {
            // And the worker's own: its next report that does not name the region, taken after the window's slot
            // (both queued, in the order the worker sent them).
            bool withoutRegion = false;
            QObject watcher;
            connect(gCommsThread, &VornCommsThread::deviceInfoChanged, &watcher,
                    [&withoutRegion](qlonglong bits) { withoutRegion |= !(bits & qlonglong(DeviceInfoBit::Region)); },
                    Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(withoutRegion, 10000);
        }
        QCOMPARE(line->text(), expected);
    }

    // A region read again replaces the kept verdict: the unit set to a valid region loses the warning, while the
    // audio phase sentence, read once, stays with the reports that follow.
    void regionWarningGoesWhenTheRegionIsReadAgain()
    {
        SimProfile profile = unitProfile(912);
        profile.audioPhase = 5;
        std::shared_ptr<SimController> unit;
        auto window = openWindow(profile, radioProfile(912, 10, 0, QByteArray()), &unit);
        window->technicianMode = true;
        QVERIFY(QTest::qWaitFor([&] { return gCommsThread->getRadioSide() == 1; }, 10000));
        window->deviceInfoChanged(qlonglong(DeviceInfoBit::Region));
        const QString region = QStringLiteral("The Region Setting is invalid! Please go to the Settings Tab to select "
                                              "and set the Region. ");
        const QString audio = QStringLiteral("The Audio Phase Detection Setting is invalid! Please go to the Settings "
                                             "Tab to select and set the Audio Phase Detection Mode. ");
        auto *line = named<QLabel>(*window, "warningStatusLabel");
        QTRY_COMPARE_WITH_TIMEOUT(line->text(), QStringLiteral("WARNING: ") + region + audio, 10000);

        gCommsThread->requestRegion(7, false);
        QTRY_COMPARE_WITH_TIMEOUT(line->text(), QStringLiteral("WARNING: ") + audio, 20000);
        quint8 code = 0;
        QVERIFY(gCommsThread->getRegion(&code));
        QCOMPARE(code, quint8(7));
    }
};

QTEST_MAIN(TestRegionChannels)
#include "tst_regionchannels.moc"
