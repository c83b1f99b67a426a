// The main window's life: what its constructor leaves on screen and in the application, the worker thread it starts
// and stops, the busy dialog, the consent question at start and the remembered file-dialog directory.
#include "AnalyticsAcceptDialog.h"
#include "GoogleAnalytics.h"
#include "Prompts.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "VornCommsThread.h"
#include "FormLookup.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>
#include <QNetworkAccessManager>

#include <memory>

namespace {

// One logged message. The text is copied, because the handler only gets a reference that is good
// for the length of its call.
struct CapturedMessage
{
    QtMsgType type;
    QString text;
};

// A Qt message handler is a plain function with no object to carry state, so the captured messages
// go through globals. openWindow and consentAtStart each set the list before they install the
// handler.
QList<CapturedMessage> gMessages;
// The handler that was in place before a capture. It is null outside a capture, which is why
// captureMessage tests it before calling.
QtMessageHandler gPreviousHandler = nullptr;

// Records first, then passes the message on, so the test framework's own handler still prints and
// counts it as it would without the capture.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    gMessages.append({type, text});
    if (gPreviousHandler)
        gPreviousHandler(type, context, text);
}

// Picks the texts of warnings and worse, in the order they were logged; debug and info messages
// are left out.
QStringList warningsIn(const QList<CapturedMessage> &messages)
{
    QStringList warnings;
    for (const CapturedMessage &m : messages) {
        // The types are named one by one because their numeric order is not one of severity:
        // QtInfoMsg comes after QtFatalMsg, so a comparison with >= would take information for a
        // warning.
        if (m.type == QtWarningMsg || m.type == QtCriticalMsg || m.type == QtFatalMsg)
            warnings << m.text;
    }
    return warnings;
}

// Answers nothing and records every question, so a start-up that asks the user anything is caught.
class RecordingPrompts : public Prompts
{
public:
    // Titles, captions and addresses in the order they were asked. The recorder is shared by all
    // the tests, so init empties this before each one.
    QStringList asked;

    // NoButton stands for no choice at all, so code that asks here gets neither a yes nor a no.
    QMessageBox::StandardButton message(QMessageBox::Icon, QWidget *, const QString &title, const QString &,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        asked << title;
        return QMessageBox::NoButton;
    }
    // A null string is also what Qt's own file dialog returns when the user cancels, so the caller
    // takes its cancelled path.
    QString openFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        asked << caption;
        return QString();
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        asked << caption;
        return QString();
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &) override
    {
        asked << caption;
        return QString();
    }
    // Returns false as for a cancelled input and leaves the output string untouched.
    bool textInput(QWidget *, const QString &title, const QString &, const QString &, QString *) override
    {
        asked << title;
        return false;
    }
    // Recorded like a question, and reported as not opened, so no test starts a browser.
    bool openUrl(const QUrl &url) override
    {
        asked << url.toString();
        return false;
    }
};

// The window with its protected parts in reach of the tests.
class Window : public updatesdialog
{
public:
    using updatesdialog::analytics;
    using updatesdialog::downloadManager;
    using updatesdialog::busyBar;
    using updatesdialog::busyDialog;
    using updatesdialog::showBusy;
};


// Writes below the "Settings" group, so the key "EnableAnalytics" is stored as
// "Settings/EnableAnalytics". What the window reads while it is constructed has to be stored
// before openWindow is called.
void storeSetting(const QString &key, const QVariant &value)
{
    // The same organisation and application names as in init and cleanup: what is stored here is
    // wiped by them, and another pair of names would leak into later tests.
    QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    s.beginGroup(QStringLiteral("Settings"));
    s.setValue(key, value);
}

} // namespace

// Each test function, and each row of a data-driven one, runs between init and cleanup with empty
// settings, a new simulated environment and recorded prompts. The tests hold their window in a
// local variable, so it is destroyed before cleanup takes the environment away.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Replaced in init and released in cleanup; it has to outlive the window of the test, whose
    // worker uses the simulated bus.
    std::unique_ptr<SimEnvironment> m_env;
    // A member and not a local, since Prompts is given its address for the whole length of a test.
    RecordingPrompts m_prompts;
    // A copy taken by openWindow at the end of construction, so a later capture into gMessages
    // does not disturb it.
    QList<CapturedMessage> m_constructionMessages;

    // Builds the window the way main does, with every message of the construction kept for the tests.
    std::unique_ptr<Window> openWindow()
    {
        gMessages.clear();
        // Installed only around the constructor: messages from showing or using the window are not
        // part of the capture.
        gPreviousHandler = qInstallMessageHandler(captureMessage);
        auto window = std::make_unique<Window>();
        // The earlier handler goes back in before the saved pointer is cleared; in the other order
        // it would be lost and Qt's default handler installed in its place.
        qInstallMessageHandler(gPreviousHandler);
        gPreviousHandler = nullptr;
        m_constructionMessages = gMessages;
        // Set while the window is still hidden, since changing the flags of a visible window hides
        // it. windowFrameAndSize checks these flags.
        window->setWindowFlags(mainWindowFlags());
        return window;
    }

    // Shows a tooltip on the widget and returns the tooltip as drawn; a new tooltip label each time.
    static QImage toolTipImage(QWidget *owner, const QString &text)
    {
        QToolTip::hideText();
        // A null receiver delivers the waiting deferred deletes of every object. A label already
        // due for deletion is then gone before the next one is shown, and the search below cannot
        // pick it up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QToolTip::showText(owner->mapToGlobal(QPoint(5, 5)), text, owner);
        // Stays null if no visible tooltip label is found; the caller has to check for that.
        QImage image;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            // Qt offers no public access to its tooltip label, so it is found among the top-level
            // widgets by the object name Qt gives it. The conversion to RGB32 puts every grab into
            // one format without transparency, so that two images can be compared directly.
            if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        }
        QToolTip::hideText();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return image;
    }

    // Shortens the lookup of a form's widget by object name; without a type argument it yields a
    // plain QWidget. Callers that rely on the widget verify the pointer first.
    template <typename T = QWidget>
    static T *named(const QWidget &window, const char *name)
    {
        return formChild<T>(window, name);
    }

private slots:
    // Runs before every test function and every data row. The prompts are replaced here, ahead of
    // any window, because the constructor may already ask something.
    void init()
    {
        // Cleared here as well as in cleanup: a run that was broken off may have left values
        // behind, and a stored answer changes what the window does at start.
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
        m_env = std::make_unique<SimEnvironment>();
        m_prompts.asked.clear();
        Prompts::setInstance(&m_prompts);
    }

    // Runs after a failed or skipped test too, so the recorder is detached and the settings are
    // wiped whatever the outcome.
    void cleanup()
    {
        Prompts::setInstance(nullptr);
        m_env.reset();
        QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
    }

    void constructsWithoutWarningsOrQuestions()
    {
        auto window = openWindow();
        const QStringList warnings = warningsIn(m_constructionMessages);
        // All the warnings are joined into the failure message, one to a line, so a single run
        // shows the whole list.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        QVERIFY(m_prompts.asked.isEmpty());
    }

    void workerRunsWhileTheWindowLives()
    {
        // Holds only if the window of the test before took its worker with it; otherwise the
        // checks below would look at a stale worker.
        QCOMPARE(gCommsThread, nullptr);
        auto window = openWindow();
        // Kept in a local because the global is null again once the window is gone.
        VornCommsThread *worker = gCommsThread;
        QVERIFY(worker);
        QThread *thread = worker->thread();
        // The worker object must have been moved to a thread of its own; thread() tells where its
        // slots run, not where it was made.
        QVERIFY(thread != QThread::currentThread());
        QTRY_VERIFY_WITH_TIMEOUT(thread->isRunning(), 10000);

        // The spies have to be in place before the window goes. Afterwards both pointers dangle,
        // and only the spies may still be read.
        QSignalSpy finished(thread, &QThread::finished);
        QSignalSpy threadGone(thread, &QObject::destroyed);
        QSignalSpy workerGone(worker, &QObject::destroyed);
        // No event loop runs between this line and the counts, so the window's destructor has to
        // stop the thread, wait for it and delete both objects before it returns.
        window.reset();
        QCOMPARE(finished.count(), 1);     // ended by the stop request, not torn down running
        QCOMPARE(threadGone.count(), 1);
        QCOMPARE(workerGone.count(), 1);
        QCOMPARE(gCommsThread, nullptr);
    }

    void workerFindsAUnitAttachedBeforeStart()
    {
        // The worker gets the window's lists before its thread starts: the unit's first reads fill them in.
        m_env->bus().attach(std::make_shared<SimController>());
        auto window = openWindow();
        // Connecting and reading the identity take separate turns of the worker.
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->isDeviceOpen(), 10000);
        // 2302 is the model id expected from a SimController in its default state. An open device
        // alone does not prove that it was read, hence the second wait.
        QTRY_COMPARE_WITH_TIMEOUT(gCommsThread->getModelInfo().modelId, 2302u, 10000);
    }

    void workerConsoleLinesReachTheStatusView()
    {
        auto unit = std::make_shared<SimController>();
        m_env->bus().attach(unit);
        auto window = openWindow();
        auto *console = named<QTextBrowser>(*window, "debugOutputTextBrowser");
        QVERIFY(console);
        // The upgrade is requested only once the device is open, so the request meets a connected
        // unit.
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->isDeviceOpen(), 10000);

        // Filler content: the test waits for the first status line and does not look at how the
        // upgrade ends.
        const QByteArray image(600, 'u');
        gCommsThread->requestFx3Upgrade(&image);
        // Written on the worker thread, shown on the GUI thread.
        QTRY_VERIFY_WITH_TIMEOUT(console->toPlainText().contains(QStringLiteral("Upgrade Status - starting")), 10000);
    }

    void consoleKeepsTheLastLinesFromALineStart()
    {
        auto window = openWindow();
        auto *console = named<QTextBrowser>(*window, "debugOutputTextBrowser");
        QVERIFY(console);

        window->appendDebugOutput(QStringLiteral("first\n"));
        window->appendDebugOutput(QStringLiteral("second\n"));
        // Each text brings its own line break, and nothing is added or lost between two calls.
        QCOMPARE(window->consoleText(), QStringLiteral("first\nsecond\n"));

        // 99-character lines: the 10000-character tail starts inside a line, which is dropped whole.
        QString line;
        for (int i = 0; i < 150; ++i) {
            // Three digits, 95 letters and the line break make 99 characters. The 150 lines come
            // to 14850, well past the limit of 10000, and the number at the start tells which
            // lines survived.
            line = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')) + QString(95, QLatin1Char('x'))
                   + QLatin1Char('\n');
            window->appendDebugOutput(line);
        }
        const QString shown = window->consoleText();
        QVERIFY(shown.size() <= 10000);
        // Not more than one line may be lost to the trimming: the size must be above 10000 - 99 =
        // 9901. Of the multiples of 99 only 9999 lies within both bounds, which is 101 lines, from
        // 049 to 149.
        QVERIFY(shown.size() > 10000 - line.size());
        QVERIFY(shown.endsWith(QStringLiteral("149") + QString(95, QLatin1Char('x')) + QLatin1Char('\n')));
        QVERIFY(!shown.contains(QStringLiteral("first")));
        QCOMPARE(shown.size() % 99, 0); // only whole lines are left
        // Without the multiline option, ^ matches only at the very start of the text, so this
        // shows that the first line kept still has its number.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{3}x")).match(shown).hasMatch());
        // The view follows the newest line.
        QCOMPARE(console->verticalScrollBar()->value(), console->verticalScrollBar()->maximum());
    }

    void windowFrameAndSize()
    {
        auto window = openWindow();
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
        QVERIFY(window->isWindow());
        // The equal minimum and maximum fix the size, so the user cannot resize the window.
        QCOMPARE(window->minimumSize(), QSize(650, 609));
        QCOMPARE(window->maximumSize(), QSize(650, 609));
        QCOMPARE(window->windowTitle(), QStringLiteral("Vorn Manager"));
    }

    // Checks the application-wide attribute and then the flags of each dialog, since a dialog that
    // sets its own flags could bring the help button back.
    void noDialogOffersContextHelp()
    {
        auto window = openWindow();
        QVERIFY(QApplication::testAttribute(Qt::AA_DisableWindowContextHelpButton));
        // The window's own dialogs are made on first use; here they are all made.
        QVERIFY(window->modelSelectionDialog());
        QVERIFY(window->resetDirectionsDialog());
        QVERIFY(window->originalModelDialog());
        QVERIFY(window->freqChannelsDialog());
        QVERIFY(window->regionDialog());
        QVERIFY(window->apiRegionDialog());
        QVERIFY(window->txNameDialog());
        QVERIFY(window->fanModeDialog());
        QVERIFY(window->audioPhaseDialog());
        QVERIFY(window->qualityModeDialog());
        QVERIFY(window->apiQualityModeDialog());
        QVERIFY(window->broadcastModeDialog());
        QVERIFY(window->reconnectCableDialog());
        QVERIFY(window->gen2PairingDialog());
        QVERIFY(window->gen3PairingDialog());
        QVERIFY(window->presetsDialog());
        QVERIFY(window->busyDialog());
        QVERIFY(window->pairingBusyDialog());
        const QList<QDialog *> dialogs = window->findChildren<QDialog *>();
        // A lower bound, so another dialog does not break the test, while one that is not a child
        // of the window brings the count down and is noticed.
        QVERIFY(dialogs.size() >= 19); // sixteen long-lived dialogs, the consent dialog and the two progress dialogs
        for (QDialog *dialog : dialogs)
            QVERIFY2(!dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint),
                     dialog->metaObject()->className());
    }

    void applicationLook_data()
    {
        // The role travels as an int and is cast back to a ColorRole in applicationLook.
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("Window") << int(QPalette::Window) << QColor(53, 53, 53);
        QTest::newRow("WindowText") << int(QPalette::WindowText) << QColor(Qt::white);
        QTest::newRow("Base") << int(QPalette::Base) << QColor(25, 25, 25);
        QTest::newRow("AlternateBase") << int(QPalette::AlternateBase) << QColor(53, 53, 53);
        QTest::newRow("ToolTipBase") << int(QPalette::ToolTipBase) << QColor(Qt::white);
        QTest::newRow("ToolTipText") << int(QPalette::ToolTipText) << QColor(Qt::white);
        QTest::newRow("Text") << int(QPalette::Text) << QColor(Qt::white);
        QTest::newRow("Button") << int(QPalette::Button) << QColor(53, 53, 53);
        // The one text role of the dimmed group that is not white, so its limits in
        // applicationLook differ from the others.
        QTest::newRow("ButtonText") << int(QPalette::ButtonText) << QColor(204, 229, 229);
        QTest::newRow("BrightText") << int(QPalette::BrightText) << QColor(Qt::red);
        QTest::newRow("Link") << int(QPalette::Link) << QColor(42, 130, 218);
        QTest::newRow("Highlight") << int(QPalette::Highlight) << QColor(102, 255, 255);
        QTest::newRow("HighlightedText") << int(QPalette::HighlightedText) << QColor(Qt::black);
    }

    void applicationLook()
    {
        QFETCH(int, role);
        QFETCH(QColor, colour);
        // The palette belongs to the application and not to the window, so it is read only after
        // the constructor has had its chance to set it.
        auto window = openWindow();
        const QPalette palette = QApplication::palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            QCOMPARE(palette.color(group, QPalette::ColorRole(role)), colour);
        const QColor disabled = palette.color(QPalette::Disabled, QPalette::ColorRole(role));
        // Only these three roles are expected to dim. Tooltip, bright and highlighted text must
        // keep their colour in the disabled group, like the surfaces.
        const bool text = role == QPalette::Text || role == QPalette::ButtonText || role == QPalette::WindowText;
        if (!text) {
            QCOMPARE(disabled, colour);
        } else {
            // Dimmed: nearer the window's grey than the enabled text, yet still apart from it.
            const int surface = qGray(QColor(53, 53, 53).rgb());
            // With the surface at grey 53, white text (255) must dim to something between 94 and
            // 214. ButtonText (204, 229, 229) has a grey of 220, so its range is 94 to 179.
            QVERIFY2(qGray(disabled.rgb()) < qGray(colour.rgb()) - 40, qPrintable(disabled.name()));
            QVERIFY2(qGray(disabled.rgb()) > surface + 40, qPrintable(disabled.name()));
        }
        // The style is known by its class name because the class itself is not in Qt's public
        // headers.
        QCOMPARE(QLatin1String(QApplication::style()->metaObject()->className()), QLatin1String("QFusionStyle"));
    }

    void disabledLook_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tab"); // the tab of vornOptionsTabs drawn, else -1
        QTest::newRow("Pair Devices") << "startWiredPairingButton" << -1;
        QTest::newRow("Start Upgrade!") << "upgradeBtn" << -1;
        QTest::newRow("tick box") << "loadLutUploadCheckBox" << -1;
        // Here a single tab is disabled and not the whole tab widget.
        QTest::newRow("Settings tab") << "vornOptionsTabs" << 1;
    }

    // A control drawn enabled and then disabled: the disabled one's lettering is dimmer, so that it does not look as
    // if a click would do something.
    void disabledLook()
    {
        QFETCH(QString, name);
        QFETCH(int, tab);
        auto window = openWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The temporary byte array lives until the end of this statement, which is as long as the
        // pointer into it is needed.
        QWidget *control = named(*window, name.toLatin1().constData());
        QVERIFY(control);
        // Sets the state and grabs the result in one step. For a tab, only that tab's rectangle of
        // the tab bar is taken, so its enabled neighbours do not add their bright lettering. A row
        // with a tab number must therefore name a QTabWidget.
        auto draw = [&](bool enabled) {
            if (tab >= 0) {
                auto *tabs = qobject_cast<QTabWidget *>(control);
                tabs->setTabEnabled(tab, enabled);
                return tabs->tabBar()->grab(tabs->tabBar()->tabRect(tab)).toImage();
            }
            control->setEnabled(enabled);
            return control->grab().toImage();
        };
        // The brightest pixel inside the frame: the lettering, light on the dark surface.
        auto ink = [](const QImage &image) {
            int brightest = 0;
            // Four pixels are left out on each side, so a light frame does not count as lettering.
            // An image of eight pixels or less in either direction would give 0.
            for (int y = 4; y < image.height() - 4; ++y) {
                for (int x = 4; x < image.width() - 4; ++x)
                    brightest = std::max(brightest, qGray(image.pixel(x, y)));
            }
            return brightest;
        };
        const QImage enabled = draw(true);
        const QImage disabled = draw(false);
        // Images of different size are never equal, so without this check the next one could pass
        // for the wrong reason.
        QCOMPARE(disabled.size(), enabled.size());
        QVERIFY(disabled != enabled);
        // The peak has to drop by more than 40 of 255 grey levels, a difference that can be seen
        // and not just measured.
        QVERIFY2(ink(disabled) < ink(enabled) - 40,
                 qPrintable(QStringLiteral("%1 against %2").arg(ink(disabled)).arg(ink(enabled))));
    }

    // The tooltip looks as the application style sheet "QToolTip { color: #ffffff; background-color: #2a82da;
    // border: 1px solid white; }" makes it look, pixel for pixel, on a widget with a style sheet of its own and on
    // one without; the application itself carries no style sheet, so no window is put under one for the tooltip.
    void toolTipLook()
    {
        auto window = openWindow();
        window->show();
        QVERIFY(qApp->styleSheet().isEmpty());
        const QString text = QStringLiteral("Load the package from a file");
        // Two widgets, since a widget's own style sheet can reach the tooltip shown for it: one of
        // these has such a sheet and the other has none.
        for (const char *name : {"checkUpdatesBtn", "fwVerLabel"}) {
            QWidget *owner = named(*window, name);
            QVERIFY(owner);
            const QImage tip = toolTipImage(owner, text);
            QVERIFY(!tip.isNull());
            // A white line round a blue field with white text.
            QCOMPARE(tip.pixelColor(0, 0), QColor(Qt::white));
            QCOMPARE(tip.pixelColor(tip.width() - 1, tip.height() - 1), QColor(Qt::white));
            // One pixel in from the corner is already the background, so the border is exactly one
            // pixel wide here.
            QCOMPARE(tip.pixelColor(1, 1), QColor(0x2a, 0x82, 0xda));
            QCOMPARE(tip.pixelColor(tip.width() - 2, tip.height() - 2), QColor(0x2a, 0x82, 0xda));
            bool whiteText = false;
            for (int y = 2; y < tip.height() - 2 && !whiteText; ++y) {
                // The search starts two pixels in, so the white border cannot be taken for text.
                for (int x = 2; x < tip.width() - 2 && !whiteText; ++x)
                    whiteText = tip.pixelColor(x, y) == QColor(Qt::white);
            }
            QVERIFY(whiteText);

            // The same tooltip under the application style sheet, with the window's own tooltip look taken away.
            delete qApp->findChild<QObject *>(QStringLiteral("vornToolTipLook"), Qt::FindDirectChildrenOnly);
            // Set only after the window's tooltip look is deleted, so the reference image comes
            // from the style sheet alone.
            qApp->setStyleSheet(
                QStringLiteral("QToolTip { color: #ffffff; background-color: #2a82da; border: 1px solid white; }"));
            const QImage reference = toolTipImage(owner, text);
            // Cleared before the comparison, because a failing QCOMPARE leaves the function at
            // once and the sheet would stay on for the tests that follow.
            qApp->setStyleSheet(QString());
            QCOMPARE(tip, reference);
            // The old window goes before the new one is made. Assigning openWindow() directly
            // would construct the second while the first still lives, with two workers and one
            // global pointer to them. The owner pointer dangles from here on and is looked up
            // again in the next round.
            window.reset();
            window = openWindow(); // brings the window's tooltip look back
            window->show();
        }
    }

    // The window's first paint waits for no network code: the start-up update check (and the analytics replay with
    // it) goes out after it, and no network access manager has been made by then.
    void networkWaitsForTheFirstPaint()
    {
        // Analytics is switched on and given an endpoint, so the replay really has something to
        // do; with it off, the test would show nothing about the replay. Names under .invalid are
        // reserved and do not resolve.
        storeSetting(QStringLiteral("EnableAnalytics"), QStringLiteral("1"));
        storeSetting(QStringLiteral("AnalyticsEndpoint"), QStringLiteral("http://collector.invalid"));
        storeSetting(QStringLiteral("AnalyticsPropertyId"), QStringLiteral("UA-0-0"));
        auto window = openWindow();
        // Counts afresh on every call, through all levels of children of both objects that could
        // make a network access manager.
        auto managers = [&window] {
            return window->downloadManager.findChildren<QNetworkAccessManager *>().size()
                   + window->analytics->findChildren<QNetworkAccessManager *>().size();
        };
        QCOMPARE(window->downloadManager.status, DM_STATUS_IDLE);
        QCOMPARE(managers(), 0);

        // Watches for the first paint event of the window. It needs no Q_OBJECT, as it only
        // overrides a virtual function and has no signals or slots.
        struct PaintWatch : QObject
        {
            std::function<void()> onFirstPaint;
            bool seen = false;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // An event filter runs before the window itself handles the event, so the callback
                // sees the state from before anything is drawn.
                if (!seen && event->type() == QEvent::Paint) {
                    seen = true;
                    onFirstPaint();
                }
                // The event is let through, so the window paints as usual.
                return false;
            }
        } watch;
        // Both start with values that fail the checks below, so a callback that never ran cannot
        // pass for a good result.
        DM_STATUS statusAtPaint = DM_STATUS_FINISHED;
        int managersAtPaint = -1;
        // The state is sampled inside the paint event. Read after the wait below, it could already
        // show the check under way, because the event loop keeps running until the wait notices
        // the paint.
        watch.onFirstPaint = [&] {
            statusAtPaint = window->downloadManager.status;
            managersAtPaint = managers();
        };
        window->installEventFilter(&watch);
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(watch.seen, 10000);
        QCOMPARE(statusAtPaint, DM_STATUS_IDLE);
        QCOMPARE(managersAtPaint, 0);
        // Then the check goes out.
        QTRY_VERIFY_WITH_TIMEOUT(window->downloadManager.status != DM_STATUS_IDLE, 10000);
        window->removeEventFilter(&watch);
    }

    void hiddenTabs()
    {
        auto window = openWindow();
        auto *tabs = named<QTabWidget>(*window, "vornOptionsTabs");
        QVERIFY(tabs);
        const QSet<int> hidden{4, 5, 8};
        // Makes sure that index 8 exists; with fewer tabs the loop would end early and never test
        // it.
        QVERIFY(tabs->count() > 8);
        for (int i = 0; i < tabs->count(); ++i)
            QCOMPARE(tabs->isTabVisible(i), !hidden.contains(i));
    }

    void startVisibility_data()
    {
        // The object name serves as the row name too, so a failure names the widget directly.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        // Whatever the attached unit or the maintenance line may show later starts hidden.
        for (const char *name :
             {"vornManageUpdateBtn", "unpairAllButton", "recoveryUpgradeBtn", "recoveryUpgradeBtn_2",
              "goBackToNoConnectedPagePairingButton", "goBackToNoConnectedPagePairingButton_2",
              "unpairAllButton_ThirdGen", "rxPairingInstructionsLabel_unpairAll", "pairedDevicesButton",
              "editPresetsAddBtn", "editPresetsModifyBtn", "editPresetsDeleteBtn", "editPresetsUpBtn",
              "editPresetsDownBtn", "editPresetsResetBtn", "editPresetsLoadBtn", "editPresetsApplyBtn",
              "loadLutUploadBtn", "editPresets1DLutsBtn", "editPresets3DLutsBtn", "editPresetsTableWidget_1D",
              "loadLutGroupBox", "editPresetsGroupBox", "controlLutGroupBox", "selectRegionButton",
              "selectFreqChannelsButton", "setTxNameButton", "setAudioPhaseButton", "setHighQualityModeButton",
              "setBroadcastModeButton", "selectFanModeButton", "origVornComboBox"})
            QTest::newRow(name) << QString::fromLatin1(name) << false;
        // These, by contrast, must not be hidden by the constructor.
        for (const char *name : {"loadLutOnBtn", "loadLutOffBtn", "loadLutSplitBtn", "colorProcessingLabel",
                                 "deviceTypeTitleLabel", "deviceTypeLabel", "serialNumTitleLabel", "serialNumLabel"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
    }

    void startVisibility()
    {
        QFETCH(QString, name);
        QFETCH(bool, shown);
        auto window = openWindow();
        QWidget *w = formChild(*window, name);
        if (!w)
            QSKIP("not in the form yet");
        // The window is never shown in this test, so isVisible() would be false for every widget.
        // isHidden() tells whether the widget itself was hidden, whatever its parents are.
        QCOMPARE(w->isHidden(), !shown);
    }

    void startTexts()
    {
        auto window = openWindow();
        QCOMPARE(named<QLabel>(*window, "warningStatusLabel")->text(), QString());
        QCOMPARE(named<QLabel>(*window, "colorProcessingLabel")->text(),
                 QStringLiteral("<html><head/><body><p><span style=\" color:#FFFFFF;\">Color processing is available "
                                "on 2nd, 3rd, and 4th generation Vorn Rx Devices.</span></p></body></html>"));
        QCOMPARE(named<QGroupBox>(*window, "vornInfoGroupBox")->title(), QStringLiteral("Vorn Device Type:"));
        QCOMPARE(named(*window, "recoveryUpgradeBtn")->geometry(), QRect(430, 370, 151, 31));
        // The wizard's lies in a box of 581 x 311: kept in the box's button row, where it can be seen.
        QWidget *wizardRecovery = named(*window, "recoveryUpgradeBtn_2");
        QCOMPARE(wizardRecovery->geometry(), QRect(215, 265, 151, 31));
        // The right edge lies at 215 + 151 = 366 and the lower one at 265 + 31 = 296, both within
        // the box.
        QVERIFY(wizardRecovery->parentWidget()->rect().contains(wizardRecovery->geometry()));
    }

    void tableHeaders_data()
    {
        QTest::addColumn<QString>("name");
        // One width for each column, from the left; tableHeaders leaves out the last one if that
        // section stretches.
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<bool>("focusable");
        QTest::newRow("3D presets") << QStringLiteral("editPresetsTableWidget") << QList<int>{200, 70, 180} << true;
        QTest::newRow("1D presets") << QStringLiteral("editPresetsTableWidget_1D") << QList<int>{200, 70, 180}
                                    << true;
        QTest::newRow("wired pairing") << QStringLiteral("connectedDevicesTableWidget")
                                       << QList<int>{160, 100, 120, 60, 100} << false;
    }

    void tableHeaders()
    {
        QFETCH(QString, name);
        QFETCH(QList<int>, widths);
        QFETCH(bool, focusable);
        auto window = openWindow();
        auto *table = formChild<QTableWidget>(*window, name);
        if (!table)
            QSKIP("not in the form yet");
        QHeaderView *header = table->horizontalHeader();
        QCOMPARE(header->height(), 25);
        QCOMPARE(header->minimumHeight(), 25);
        QCOMPARE(header->maximumHeight(), 25);
        QVERIFY(header->font().bold());
        // A last section that stretches takes what the view leaves it.
        const int fixedSections = header->stretchLastSection() ? widths.size() - 1 : widths.size();
        for (int i = 0; i < fixedSections; ++i)
            QCOMPARE(header->sectionSize(i), widths[i]);
        QVERIFY(!table->tabKeyNavigation());
        // Only the tables marked as not focusable are tied to these two settings; nothing is
        // asserted about them for the others.
        if (!focusable) {
            QCOMPARE(table->focusPolicy(), Qt::NoFocus);
            QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
        }
    }

    void progressDialogsWaitForARequest()
    {
        auto window = openWindow();
        // With the window on screen, a hidden parent cannot be the reason why the dialogs are not
        // visible.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Both are made on first use, as here.
        QVERIFY(window->busyDialog() && window->pairingBusyDialog());
        const QList<QProgressDialog *> dialogs = window->findChildren<QProgressDialog *>();
        // An exact count: a third progress dialog would have to be added to the expectations here
        // and in noDialogOffersContextHelp.
        QCOMPARE(dialogs.size(), 2);
        for (QProgressDialog *dialog : dialogs) {
            QVERIFY(!dialog->isVisible());
            // Nothing will show it on its own: the timer a progress dialog starts when it is made is stopped.
            for (const QTimer *timer : dialog->findChildren<QTimer *>())
                QVERIFY(!timer->isActive());
            QCOMPARE(dialog->minimum(), 0);
            QCOMPARE(dialog->maximum(), 100);
            QCOMPARE(dialog->minimumWidth(), 420);
            // With both off, reaching the maximum of 100 neither closes the dialog nor sets it
            // back; that is left to the code that drives it.
            QVERIFY(!dialog->autoClose());
            QVERIFY(!dialog->autoReset());
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            QCOMPARE(dialog->minimumDuration(), 0);
            QCOMPARE(dialog->labelText(), QString());
            auto *cancel = dialog->findChild<QPushButton *>();
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
            QCOMPARE(dialog->findChildren<QProgressBar *>().size(), 1);
        }
    }

    void busyPresentation()
    {
        auto window = openWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // From here the dialog differs from its idle state in progressDialogsWaitForARequest: the
        // Cancel button is gone and the range of 100 gives way to an indeterminate bar.
        window->showBusy(QStringLiteral("Vorn Settings"), QStringLiteral("Applying Trace Level..."));

        QProgressDialog &dialog = *window->busyDialog();
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Vorn Settings"));
        QCOMPARE(dialog.labelText(), QStringLiteral("Applying Trace Level..."));
        const Qt::WindowFlags flags = dialog.windowFlags();
        // Qt::Dialog shares bits with the other window types, so the type is masked out and
        // compared as a whole.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        // This hint turns off the default title bar buttons; only with it does leaving out the
        // close button count.
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(dialog.findChild<QPushButton *>() == nullptr); // no way out but the result
        QProgressBar *bar = window->busyBar();
        QCOMPARE(dialog.findChild<QProgressBar *>(), bar);
        // A progress bar whose minimum and maximum are both 0 shows a moving busy indicator in
        // place of a percentage.
        QCOMPARE(bar->maximum(), 0); // indeterminate
        QVERIFY(!bar->isTextVisible());
        QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    }

    void consentAtStart_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("replays");
        // An invalid QVariant marks the case in which the key is not written at all, which is
        // different from a stored "0".
        QTest::newRow("nothing stored") << QVariant() << true << false;
        QTest::newRow("stored yes") << QVariant(QStringLiteral("1")) << false << true;
        QTest::newRow("stored no") << QVariant(QStringLiteral("0")) << false << false;
    }

    void consentAtStart()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, asks);
        QFETCH(bool, replays);
        if (stored.isValid())
            storeSetting(QStringLiteral("EnableAnalytics"), stored);
        // A collector that is never reached, so that a replay gets as far as looking for kept events.
        storeSetting(QStringLiteral("AnalyticsEndpoint"), QStringLiteral("http://collector.invalid"));
        storeSetting(QStringLiteral("AnalyticsPropertyId"), QStringLiteral("UA-0-0"));

        auto window = openWindow();
        // The dialog exists in all three cases, and only its visibility tells whether the question
        // is asked.
        auto *consent = window->findChild<analyticsacceptDialog *>();
        QVERIFY(consent);
        QCOMPARE(consent->isVisible(), asks);
        // While the question is open, nothing is accepted yet: with nothing stored, the dialog is
        // visible and this is still false.
        QCOMPARE(consent->accepted, replays);

        // The replay goes out with the start-up update check, once the event loop runs: until that check has
        // started, every message is kept.
        gMessages = m_constructionMessages;
        gPreviousHandler = qInstallMessageHandler(captureMessage);
        QTRY_VERIFY_WITH_TIMEOUT(window->downloadManager.status != DM_STATUS_IDLE, 10000);
        qInstallMessageHandler(gPreviousHandler);
        gPreviousHandler = nullptr;
        bool lookedForKeptEvents = false;
        // This message is the trace a replay leaves when it looks for kept events. With analytics
        // refused or undecided, it must not appear.
        for (const CapturedMessage &m : qAsConst(gMessages))
            lookedForKeptEvents |= m.text.startsWith(QLatin1String("Can't open file"));
        QCOMPARE(lookedForKeptEvents, replays);
    }

    // Uses the two static functions without a window, so nothing but the settings can affect the
    // result.
    void packageFileLocation()
    {
        QString directory = QStringLiteral("/unchanged");
        updatesdialog::loadPackageFileLocation(directory);
        QCOMPARE(directory, QStringLiteral("/unchanged")); // absent: the caller's own start stays

        updatesdialog::savePackageFileLocation(QStringLiteral("/data/packages/vorn"));
        // Emptied first, so the value compared below can only come from the settings.
        directory.clear();
        updatesdialog::loadPackageFileLocation(directory);
        QCOMPARE(directory, QStringLiteral("/data/packages/vorn"));

        // Reads the entry by its full key, apart from the load function. Renaming the key in both
        // functions alike would pass the round trip, but would lose the directory users have
        // already stored.
        QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
        QCOMPARE(s.value(QStringLiteral("Settings/PackageFileLocation")).toString(),
                 QStringLiteral("/data/packages/vorn"));
    }

    void compiledInResources()
    {
        auto window = openWindow();
        QFile version(QStringLiteral(":/myresources/VERSION_VORN"));
        QVERIFY(version.open(QIODevice::ReadOnly));
        // Compared byte for byte, including the carriage return, so the expected text has to
        // change along with the resource at every new version.
        QCOMPARE(version.readAll(), QByteArray("3.7.5\r\n"));
        QFile licence(QStringLiteral(":/myresources/LICENSE.TXT"));
        QVERIFY(licence.open(QIODevice::ReadOnly));
        // Only asks for some content beyond white space, so the wording of the licence can change
        // freely.
        QVERIFY(!licence.readAll().trimmed().isEmpty());
    }
};

// With Qt Widgets included, this macro makes a QApplication, which the windows need, and runs the
// private slots as tests. The moc file is included below because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
