// Pairing in the real window: the three remote requests of first-generation units against a simulated unit and its
// radio (the busy dialog, what the radio received, the console lines), their refusal without a unit, entering and
// leaving wired mode (and its refusal without a unit), and the instruction links of the connect-a-unit page with their
// dialogs, transcribed from their forms.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "PairInstructionsDialogs.h"
#include "QuietPrompts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimRadio.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

using WindowTestSupport::RecordingPrompts;

// The using-declaration puts the inherited busyDialog in the public section, so the tests can look
// at the dialog through the window. Nothing is overridden, so what runs is the behaviour of
// updatesdialog itself.
class Window : public updatesdialog
{
public:
    using updatesdialog::busyDialog;
};

using WindowTestSupport::named;
using WindowTestSupport::console;

// Passes the label's markup through a QTextDocument, so the tests compare the text a user would
// read and not the HTML it is stored as.
QString shownText(const QLabel *label)
{
    QTextDocument doc;
    doc.setHtml(label->text());
    // toRawText keeps no-break spaces, where toPlainText would turn them into ordinary ones and
    // the kNb2 parts of the expected texts would no longer match. In return it leaves Unicode
    // separators between blocks and lines, which the two replacements below turn into newlines:
    // two paragraphs "a" and "b" come out as "a\nb".
    QString raw = doc.toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return raw;
}

// Two no-break spaces, which HTML does not collapse as it does ordinary ones. Expected texts have
// to splice them in wherever a form uses them after a heading such as "Step 1:".
const QString kNb2 = QString(2, QChar(0x00a0));

// The wired list's length, read under the worker's lock as the window reads it.
int listSize()
{
    // A null list counts as 0, so callers cannot tell a missing list from an empty one. Only the
    // number leaves the lambda; the pointer is not kept beyond the call.
    return gCommsThread->withWiredDeviceList([](QList<ConnectedDevice> *l) { return l ? l->size() : 0; });
}

} // namespace

// Qt Test runs each private slot as a test, once per row of its _data slot where there is one.
// Tests that need a unit build a simulated one, put it on the bus before the window exists, and
// wait until gCommsThread reports it. They then click real buttons found by object name, and read
// the outcome from the window, the worker, the simulated radio and the recorded prompts. Those
// last three are filled from outside the window, so the order of waiting and checking matters.
class TestPairingWireless : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Null until init has run, since the tests reach the simulated bus through it.
    std::unique_ptr<SimEnvironment> m_env;
    // Collects the prompts as strings such as "w|title|text". Several tests compare the whole list
    // or require it to be empty, so an entry left over from an earlier row would fail them.
    RecordingPrompts m_prompts;

private slots:
    // Runs once, ahead of the first init, so the temporary settings directory is in place before
    // any window is constructed.
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    // Qt Test calls this before every data row, not just once per test function, so rows do not
    // build on each other's state.
    void init()
    {
        WindowTestSupport::startCase(m_env, m_prompts);
    }

    // Also runs after a failed row. A failing check returns from the test function, so its local
    // window is already destroyed when the environment is ended here.
    void cleanup() { WindowTestSupport::endCase(m_env); }

    // Each row pairs a model with the page it must bring up and a button on it. The 768 row
    // expects one pair mode command and no keys; the 705 and 769 rows expect the reverse.
    void requests_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("busyLabel");
        QTest::addColumn<int>("pairModes"); // what the radio received
        // Tells only whether any key reached the radio, not which one. The scan and select rows of
        // one model therefore differ only in their button, busy label and console line.
        QTest::addColumn<bool>("keysPressed");
        QTest::addColumn<QString>("doneLine");
        QTest::newRow("768 start pair mode") << 768 << 1 << "pairingStartRegistrationBtn"
                                             << "Sending 'Start Pair Mode' command..." << 1 << false
                                             << "Start Pair Mode - Action request succeeded.";
        QTest::newRow("705 scan") << 705 << 0 << "pairingScanForTxBtn" << "Sending 'Scanning for TX' command..." << 0
                                  << true << "Scanning for Tx - Action request succeeded.";
        QTest::newRow("705 OK selects") << 705 << 0 << "pairingSelectTxBtn"
                                        << "Sending 'Select TX for Pairing' command..." << 0 << true
                                        << "Select TX for Pairing - Action request succeeded.";
        QTest::newRow("769 scan") << 769 << 4 << "pairingScanForTx2KBtn" << "Sending 'Scanning for TX' command..." << 0
                                  << true << "Scanning for Tx - Action request succeeded.";
        QTest::newRow("769 OK selects") << 769 << 4 << "pairingSelectTx2KBtn"
                                        << "Sending 'Select TX for Pairing' command..." << 0 << true
                                        << "Select TX for Pairing - Action request succeeded.";
    }

    // Follows one request from the click to the radio: the busy dialog at once, then the success
    // line in the console, then the dialog gone and the radio's counters as the row expects.
    void requests()
    {
        QFETCH(int, model);
        QFETCH(int, page);
        QFETCH(QString, button);
        QFETCH(QString, busyLabel);
        QFETCH(int, pairModes);
        QFETCH(bool, keysPressed);
        QFETCH(QString, doneLine);

        SimProfile profile;
        profile.modelId = quint32(model);
        // Gives each model its own serial number: 768 becomes 76800007 and 705 becomes 70500007.
        profile.serialNumber = quint32(model) * 100000 + 7;
        auto unit = std::make_shared<SimController>(profile);
        SimRadioProfile radioProfile;
        // Only the 768 unit gets side 0; the 705 and 769 units get side 1.
        radioProfile.side = model == 768 ? 0 : 1;
        auto radio = std::make_shared<SimRadio>(radioProfile);
        // The radio goes into the unit before the unit goes onto the bus, so whoever finds the
        // unit there finds its radio too. The test keeps its own shared pointer to read the
        // radio's counters at the end.
        unit->attachRadio(radio);
        m_env->bus().attach(unit);
        Window window;
        // The unit is read outside this function's flow, so the click has to wait for three
        // things: the device is open, the model is the one of this row, and the first radio
        // version is no longer zero. The last shows that the radio has been read as well.
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->isDeviceOpen() && gCommsThread->getModelInfo().modelId == quint32(model)
                                     && gCommsThread->getRadioVersions()[0] != 0,
                                 20000);
        auto *stack = named<QStackedWidget>(window, QStringLiteral("pairingStackedWidget"));
        // The page may change only once the window has handled its events, hence a retrying
        // comparison.
        QTRY_COMPARE(stack->currentIndex(), page);

        named<QPushButton>(window, button)->click();
        // The busy dialog comes up at once, before the worker has served the request.
        QVERIFY(window.busyDialog()->isVisible());
        QCOMPARE(window.busyDialog()->windowTitle(), QStringLiteral("Vorn Controls"));
        QCOMPARE(window.busyDialog()->labelText(), busyLabel);
        // The retry loop keeps the event loop turning, which lets the worker's result reach the
        // console. A plain check here would run before the request is served.
        QTRY_VERIFY_WITH_TIMEOUT(console(window).contains(doneLine), 20000);
        QTRY_VERIFY(!window.busyDialog()->isVisible());
        // Read only after the success line has appeared; before that the radio might not have
        // received anything yet.
        QCOMPARE(radio->pairModeCount(), pairModes);
        QCOMPARE(!radio->keys().isEmpty(), keysPressed);
        // Only warnings, the entries marked "w|", fail the test. Other recorded prompts are
        // tolerated here.
        QVERIFY(m_prompts.messages.isEmpty() || !m_prompts.messages.join(QLatin1Char('\n')).contains(QLatin1String("w|")));
        QCOMPARE(stack->currentIndex(), page); // a request never changes the page
    }

    // All five buttons exist in the window whatever page is showing, and click() works on a button
    // that is enabled but not visible. The rows therefore need no unit to bring up the right page.
    void refusedWithoutUnit_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");
        QTest::newRow("start") << "pairingStartRegistrationBtn" << "Start Pair Mode"
                               << "Start Pair Mode - Action request failed : no comms with Vorn device.";
        QTest::newRow("scan") << "pairingScanForTxBtn" << "Scan for TX"
                              << "Scan for TX - Action request failed : no comms with Vorn device.";
        QTest::newRow("select") << "pairingSelectTxBtn" << "Select TX for Pairing"
                                << "Select TX for Pairing - Action request failed : no comms with Vorn device.";
        QTest::newRow("2K scan") << "pairingScanForTx2KBtn" << "Scan for TX"
                                 << "Scan for TX - Action request failed : no comms with Vorn device.";
        QTest::newRow("2K select") << "pairingSelectTx2KBtn" << "Select TX for Pairing"
                                   << "Select TX for Pairing - Action request failed : no comms with Vorn device.";
    }

    // Nothing is attached and nothing is waited for: the warning, the console line and the missing
    // busy dialog are checked straight after the click, so the refusal must happen within the
    // click itself.
    void refusedWithoutUnit()
    {
        QFETCH(QString, button);
        QFETCH(QString, title);
        QFETCH(QString, line);
        Window window;
        named<QPushButton>(window, button)->click();
        // Comparing the whole list also proves that there was exactly one prompt. For the "start"
        // row it is "w|Start Pair Mode|Error - Cannot communicate with Vorn device!".
        QCOMPARE(m_prompts.messages,
                 QStringList{QStringLiteral("w|") + title + QStringLiteral("|Error - Cannot communicate with Vorn device!")});
        QVERIFY(console(window).contains(line));
        QVERIFY(!window.busyDialog()->isVisible());
    }

    // The two rows cover both "Wired Pairing" buttons, and with them both outcomes after the stop:
    // a list with one unit and an empty list.
    void wiredModeEnteredAndLeft_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("listed"); // the first reads entered the unit in the wired list
        QTest::newRow("3rd generation") << 1906 << 8 << "wiredPairingModeButton" << true;
        // Its radio does not answer here, so its region is never read and the list stays empty.
        QTest::newRow("4th generation, region unread") << 2302 << 11 << "wiredPairingModeButton_2" << false;
    }

    // Enters wired mode, checks the page, the tabs and the action given to the worker, then
    // cancels and checks that all three are back. Last it checks whether the buttons come back,
    // which depends on the wired list.
    void wiredModeEnteredAndLeft()
    {
        QFETCH(int, model);
        QFETCH(int, page);
        QFETCH(QString, button);
        QFETCH(bool, listed);
        SimProfile profile;
        profile.modelId = quint32(model);
        profile.serialNumber = quint32(model) * 100000 + 7;
        auto unit = std::make_shared<SimController>(profile);
        // Only the listed row gets a radio that answers. Without one the unit is still opened and
        // recognised by its model, which is all the wait below asks for.
        if (listed) {
            SimRadioProfile radioProfile;
            radioProfile.thirdGeneration = true;
            radioProfile.version = {3, 51, 3};
            unit->attachRadio(std::make_shared<SimRadio>(radioProfile));
        }
        m_env->bus().attach(unit);
        Window window;
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->isDeviceOpen() && gCommsThread->getModelInfo().modelId == quint32(model),
                                 20000);
        // The entry can arrive later than the model number. Clicking before it is there would make
        // the final check of the buttons depend on timing.
        if (listed)
            QTRY_COMPARE_WITH_TIMEOUT(listSize(), 1, 20000);
        auto *stack = named<QStackedWidget>(window, QStringLiteral("pairingStackedWidget"));
        auto *tabs = named<QTabWidget>(window, QStringLiteral("vornOptionsTabs"));
        QTRY_COMPARE(stack->currentIndex(), page);

        named<QPushButton>(window, button)->click();
        QCOMPARE(stack->currentIndex(), 9);
        // isHidden reports whether the widget itself was hidden, while isVisible would also be
        // false when the window or another ancestor is not shown.
        QVERIFY(!named(window, QStringLiteral("scanningConnectedDevicesLabel"))->isHidden());
        QVERIFY(named(window, QStringLiteral("pairingConnectedDevicesLabel"))->isHidden());
        QVERIFY(!named(window, QStringLiteral("startWiredPairingButton"))->isEnabled());
        QVERIFY(tabs->isTabEnabled(0));
        // The loop starts at 1 because the first tab, checked just above, is the one that stays
        // usable during wired mode.
        for (int i = 1; i < tabs->count(); ++i)
            QVERIFY(!tabs->isTabEnabled(i));
        // Starts at a value that neither check expects, so a call that wrote nothing could not
        // pass for a real answer.
        int action = -1;
        gCommsThread->getWiredPairingAction(&action);
        QCOMPARE(action, 1);

        // Back: the choice page again, every tab enabled, the worker told to stop.
        named<QPushButton>(window, QStringLiteral("cancelWiredPairingButton"))->click();
        QCOMPARE(stack->currentIndex(), page);
        // From 0 this time: leaving wired mode has to give back every tab, including the one that
        // was never locked.
        for (int i = 0; i < tabs->count(); ++i)
            QVERIFY(tabs->isTabEnabled(i));
        gCommsThread->getWiredPairingAction(&action);
        QCOMPARE(action, 0);
        // Both "Wired Pairing" buttons wait for the stop's status, which enables them when the list holds a unit.
        QVERIFY(!named(window, QStringLiteral("wiredPairingModeButton"))->isEnabled());
        QVERIFY(!named(window, QStringLiteral("wiredPairingModeButton_2"))->isEnabled());
        // In the unlisted row the buttons are already disabled, so the comparisons below would
        // pass at once. Waiting for the pending bit to clear makes them test the state after the
        // stop and not the one before it.
        QTRY_VERIFY_WITH_TIMEOUT(!(gCommsThread->pendingSettingsMask() & 0x200000000ULL), 20000);
        // Delivers what is already queued for the window, so a status posted as the bit cleared
        // can act on the buttons before they are compared.
        QCoreApplication::processEvents();
        QTRY_COMPARE(named(window, QStringLiteral("wiredPairingModeButton"))->isEnabled(), listed);
        QTRY_COMPARE(named(window, QStringLiteral("wiredPairingModeButton_2"))->isEnabled(), listed);
        QVERIFY(m_prompts.messages.isEmpty());
    }

    void wiredModeRefusedWithoutUnit_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("3rd generation page") << "wiredPairingModeButton";
        QTest::newRow("4th generation page") << "wiredPairingModeButton_2";
    }

    // Either button must give the same single warning and leave everything as it was: page 6, all
    // tabs enabled and the worker's action at 0.
    void wiredModeRefusedWithoutUnit()
    {
        QFETCH(QString, button);
        Window window;
        auto *stack = named<QStackedWidget>(window, QStringLiteral("pairingStackedWidget"));
        auto *tabs = named<QTabWidget>(window, QStringLiteral("vornOptionsTabs"));
        named<QPushButton>(window, button)->click();
        QCOMPARE(m_prompts.messages,
                 QStringList{QStringLiteral("w|Wired Pairing Status|Error - Cannot communicate with Vorn device!")});
        QCOMPARE(stack->currentIndex(), 6);
        for (int i = 0; i < tabs->count(); ++i)
            QVERIFY(tabs->isTabEnabled(i));
        int action = -1;
        gCommsThread->getWiredPairingAction(&action);
        // A refused click must not reach the worker; a 1 here would mean wired mode was requested
        // although the window stayed on its page.
        QCOMPARE(action, 0);
    }

    // Covers the links on the page shown without a unit. Two open separate instruction dialogs and
    // leave the page alone, while the third changes the page.
    void instructionLinks()
    {
        Window window;
        auto *stack = named<QStackedWidget>(window, QStringLiteral("pairingStackedWidget"));
        QCOMPARE(stack->currentIndex(), 6);
        for (const char *link : {"usbConnectAndPowerLabel_gen2", "usbConnectAndPowerLabel_gen3"}) {
            // Emitting the signal stands in for a click on the link. The argument is arbitrary, so
            // the test also shows that the link's target does not decide what opens.
            emit named<QLabel>(window, QLatin1String(link))->linkActivated(QStringLiteral("ignored"));
            emit named<QLabel>(window, QLatin1String(link))->linkActivated(QStringLiteral("ignored"));
        }
        // The search goes through the window's children, so it counts hidden dialogs too, and a
        // second instance could not go unnoticed.
        const QList<gen2PairInstructionsDialog *> gen2 = window.findChildren<gen2PairInstructionsDialog *>();
        const QList<gen3PairInstructionsDialog *> gen3 = window.findChildren<gen3PairInstructionsDialog *>();
        QCOMPARE(gen2.size(), 1); // twice: the same dialog again
        QCOMPARE(gen3.size(), 1);
        QVERIFY(gen2.first()->isVisible() && !gen2.first()->isModal());
        QVERIFY(gen3.first()->isVisible() && !gen3.first()->isModal());
        // Both dialogs have a button named applyButton, so the lookup starts from the dialog and
        // not from the window.
        named<QPushButton>(*gen2.first(), QStringLiteral("applyButton"))->click();
        QVERIFY(!gen2.first()->isVisible());
        named<QPushButton>(*gen3.first(), QStringLiteral("applyButton"))->click();
        QVERIFY(!gen3.first()->isVisible());
        QCOMPARE(stack->currentIndex(), 6);

        // The fourth-generation link: its choice page with Unpair All although nothing is attached; back hides itself.
        emit named<QLabel>(window, QStringLiteral("usbConnectAndPowerLabel_gen4"))->linkActivated(QStringLiteral("x"));
        // The same page that the 2302 unit brings up in the wired mode test, reached here by the
        // link alone.
        QCOMPARE(stack->currentIndex(), 11);
        QVERIFY(!named(window, QStringLiteral("unpairAllButton"))->isHidden());
        QVERIFY(!named(window, QStringLiteral("goBackToNoConnectedPagePairingButton_2"))->isHidden());
        named<QPushButton>(window, QStringLiteral("goBackToNoConnectedPagePairingButton_2"))->click();
        QCOMPARE(stack->currentIndex(), 6);
        // The back button hides itself on use, but "Unpair All" on the same page must stay shown.
        QVERIFY(named(window, QStringLiteral("goBackToNoConnectedPagePairingButton_2"))->isHidden());
        QVERIFY(!named(window, QStringLiteral("unpairAllButton"))->isHidden());
        QVERIFY(m_prompts.messages.isEmpty());
    }

    // One row per widget, with its place and its text. Geometry is relative to the parent, so the
    // labels inside a group box count from the box's corner and not the dialog's.
    void instructionDialogs_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text"); // title of a group box, text of a label or button; "-" not checked
        const QString adding = QStringLiteral("\"Adding VornXXXX, press OK to continue\"");
        // Keeps the rows short by turning the plain names into the QString columns; the order is
        // tag, dialog, widget, rectangle, text.
        auto row = [](const char *tag, const char *d, const char *w, QRect g, const QString &t) {
            QTest::newRow(tag) << QString::fromLatin1(d) << QString::fromLatin1(w) << g << t;
        };
        row("2 box", "gen2", "pairingTxGroupBox_3", QRect(20, 10, 561, 391),
            QStringLiteral("Pairing Instructions for Vorn Dax 300/600/2000 (2nd Generation):"));
        row("2 note", "gen2", "pairingWarningLabel_4", QRect(10, 20, 551, 61),
            QStringLiteral("NOTE:") + kNb2
                + QStringLiteral("Before starting the pairing process, please confirm that both the transmitter and the "
                                 "receiver have the same Region Settings, Frequency Selections, and Transmission Modes "
                                 "(Vorn DAX 2000 must be set to Unicast for pairing)."));
        row("2 steps", "gen2", "rxPairingInstructionsLabel_2", QRect(10, 100, 431, 281),
            QStringLiteral("Step 1:") + kNb2
                + QStringLiteral("Connect a monitor to the receiver's video output; and power on the transmitter and "
                                 "receiver.\n\nStep 2:") + kNb2
                + QStringLiteral("Use the Menu joystick on the receiver to start the pairing process.\n\nStep 3:") + kNb2
                + QStringLiteral("Confirm that \"Please Activate Registration on Transmitter Unit\" is displayed on the "
                                 "receiver's output. If not, power cycle the receiver and try again.\n\nStep 4:") + kNb2
                + QStringLiteral("On the transmitter, use a paper clip (or similar) to press the Pair Mode button. After "
                                 "a few seconds, the receiver should display ") + adding
                + QStringLiteral(". If not, power cycle the receiver and the transmitter and try again.\n\nStep 5:") + kNb2
                + QStringLiteral("Use the Menu joystick to select 'OK' to pair to the transmitter. This process takes up "
                                 "to a minute. If pairing fails, power cycle the receiver and the transmitter and try "
                                 "again.\n\n"));
        // The empty text marks a picture row: instructionDialogs then checks the label's pixmap
        // instead of its wording.
        row("2 picture", "gen2", "txPairHdmiImageLabel_2", QRect(450, 75, 101, 301), QString());
        row("2 OK", "gen2", "applyButton", QRect(250, 410, 114, 32), QStringLiteral("OK"));
        row("3 box", "gen3", "pairingTxGroupBox_4", QRect(20, 10, 561, 491),
            QStringLiteral("Pairing Instructions for Vorn Dax 500/100/3000 (3rd Generation):"));
        row("3 note", "gen3", "pairingWarningLabel_6", QRect(10, 20, 551, 61),
            QStringLiteral("NOTE:") + kNb2
                + QStringLiteral("Before starting the pairing process, please confirm that both the transmitter and the "
                                 "receiver have the same Region Settings and Frequencies Selected."));
        row("3 intro", "gen3", "rxPairingInstructionsLabel_5", QRect(10, 60, 491, 131),
            QStringLiteral("\nThere are two device pairing methods available for 3rd generation Vorn devices:\n\nWired "
                           "Pairing : Devices are paired over USB by connecting all of them to this computer "
                           "(Recommended). \n\nWireless Pairing : Devices are paired over a wireless link. The following "
                           "steps are required:"));
        row("3 steps", "gen3", "rxPairingInstructionsLabel_4", QRect(10, 190, 421, 291),
            QStringLiteral("Step 1: Connect a monitor to the receiver's video output and power on both the transmitter "
                           "and receiver.\n\nStep 2: Use the Menu joystick on the receiver to enter the menu and select "
                           "'Pairing' to start the pairing process.\n\nStep 3: Confirm that \"Please Activate Pairing on "
                           "TX\" is displayed on the receiver's front panel or OSD.\n\nStep 4: Use a paper clip to "
                           "depress the transmitter's reset button for one second, or with the transmitter connected to "
                           "the Vorn Manager, click on the Pair Mode button below. After a few seconds, the receiver's "
                           "front panel or OSD should display \"Pairing: VornXXXX\". If not, power cycle the receiver and "
                           "the transmitter and try again.\n\nStep 5: Use the Menu joystick on the receiver to select "
                           "'OK' to pair to the transmitter. This process takes up to a minute. If pairing fails, power "
                           "cycle the receiver and the transmitter and try again.\n"));
        row("3 picture", "gen3", "txPairHdmiImageLabel_6", QRect(453, 173, 101, 301), QString());
        row("3 OK", "gen3", "applyButton", QRect(230, 510, 114, 32), QStringLiteral("OK"));
    }

    // Builds the dialog without showing it, so the geometry read is what its constructor set up.
    // Any dialog name other than "gen2" builds the third-generation one.
    void instructionDialogs()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, widget);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        std::unique_ptr<QDialog> d;
        if (dialog == QLatin1String("gen2"))
            d = std::make_unique<gen2PairInstructionsDialog>();
        else
            d = std::make_unique<gen3PairInstructionsDialog>();
        QWidget *w = named(*d, widget);
        QCOMPARE(w->geometry(), geometry);
        // The widget's real type decides what the text column is compared with: the title of a
        // group box, the caption of a button, or the rendered text of a label.
        if (auto *box = qobject_cast<QGroupBox *>(w)) {
            QCOMPARE(box->title(), text);
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            QCOMPARE(button->text(), text);
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            if (text.isEmpty()) {
                // The picture, drawn at the size the form gives it.
                const QPixmap picture = label->pixmap(Qt::ReturnByValue);
                QVERIFY(!picture.isNull());
                // The pixmap must already have the label's size, for example 101 by 301, so it is
                // not enough that some picture is set.
                QCOMPARE(picture.size(), geometry.size());
            } else {
                QCOMPARE(shownText(label), text);
                // The long instructions have to wrap to fit the fixed width of their label.
                QVERIFY(label->wordWrap());
            }
        }
    }

    // Checks the dialogs as windows. Where minimum and maximum equal the size, as for gen2 and
    // reconnect, the user cannot resize them, which the fixed widget positions rely on.
    void instructionDialogWindows()
    {
        gen2PairInstructionsDialog gen2;
        QCOMPARE(gen2.size(), QSize(600, 451));
        QCOMPARE(gen2.minimumSize(), QSize(600, 451));
        QCOMPARE(gen2.maximumSize(), QSize(600, 451));
        QCOMPARE(gen2.windowTitle(), QStringLiteral("Pairing Instructions"));
        gen3PairInstructionsDialog gen3;
        QCOMPARE(gen3.size(), QSize(603, 551));
        QCOMPARE(gen3.windowTitle(), QStringLiteral("Dialog"));
        reconnectUSBcableDialog reconnect;
        QCOMPARE(reconnect.objectName(), QStringLiteral("reconnectUSBcableDialog"));
        QCOMPARE(reconnect.size(), QSize(352, 141));
        QCOMPARE(reconnect.minimumSize(), QSize(352, 141));
        QCOMPARE(reconnect.maximumSize(), QSize(352, 141));
        QCOMPARE(reconnect.windowTitle(), QStringLiteral("User Action Required"));
        QCOMPARE(named(reconnect, QStringLiteral("ActionGroupBox"))->geometry(), QRect(20, 20, 311, 101));
        auto *label = named<QLabel>(reconnect, QStringLiteral("InstructionsLabel"));
        QCOMPARE(label->geometry(), QRect(20, 0, 281, 101));
        QCOMPARE(shownText(label), QStringLiteral("Step 1:\n") + kNb2
                                       + QStringLiteral("*Disconnect the USB cable attached to the device.\n\nStep 2:\n")
                                       + kNb2 + QStringLiteral("*Reconnect the USB cable attached to the device."));
        // This dialog offers no button at all, unlike the two instruction dialogs with their OK
        // button.
        QVERIFY(reconnect.findChildren<QPushButton *>().isEmpty());
    }
};

// Supplies main with a QApplication and runs the slots. The class is declared in a .cpp file, so
// its generated moc code has to be included below for Q_OBJECT to link.
QTEST_MAIN(TestPairingWireless)
#include "tst_pairingwireless.moc"
