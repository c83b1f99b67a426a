// The maintenance command line of the Status tab and the Screen Controls tab, in the real window against the
// simulated unit: what each typed text does (what the window shows, what the worker and the unit received), the
// single-file loads with their refusals, the uptime query, the model override, the refusal without a unit, the usage
// event of a text for the worker (posted to a collector on 127.0.0.1) and its size cap, and the screen-control keys
// with their refusal and results, pressed on the simulated radio behind each kind of controller and on a radio module
// attached by itself.
#include "AnalyticsAcceptDialog.h"
#include "AnalyticsHit.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "HttpTestServer.h"
#include "MaintenanceCommand.h"
#include "QuietPrompts.h"
#include "RequestBits.h"
#include "ModelCatalogue.h"
#include "SimController.h"
#include "HeldWorker.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadioModule.h"
#include "VornCommsThread.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Types the scripted texts into the message input, answers the file dialogs, and records every question.
class ScriptedPrompts : public QuietPrompts
{
public:
    // The value stays set after a prompt has used it, so a second prompt would get the same text
    // again. type() sets it before each click, and a test that wants a cancelled input resets it.
    std::optional<QString> nextInput; // nullopt: the input is cancelled
    QStringList inputs;               // "title|label|initial text"
    // Left empty, this stands for a file dialog closed without a choice, which is how the "cancel"
    // row of singleFileRefused works.
    QString fileToChoose;
    QStringList fileDialogs;          // "caption|dir|filter"
    QStringList messages;             // "title|text"
    // Grows in step with messages, one icon per message box. openWithRadio() and some tests clear
    // messages alone, so afterwards the two lists no longer match by index.
    QList<QMessageBox::Icon> icons;

    // Records the box and returns at once instead of showing it, so a click that ends in a message
    // box runs to its end without a nested event loop. The buttons offered are ignored and the
    // answer is Ok whatever was asked.
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        messages << title + QLatin1Char('|') + text;
        icons << icon;
        return QMessageBox::Ok;
    }
    // The path is handed back unchecked, so a test can "choose" a file that does not exist, a
    // folder or an empty file and see how the window itself copes.
    QString openFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        fileDialogs << caption + QLatin1Char('|') + dir + QLatin1Char('|') + filter;
        return fileToChoose;
    }
    // The prompt is recorded before the cancel check, so a cancelled input leaves its trace in
    // inputs too. On cancel *text is left as the caller passed it.
    bool textInput(QWidget *, const QString &title, const QString &label, const QString &initial,
                   QString *text) override
    {
        inputs << title + QLatin1Char('|') + label + QLatin1Char('|') + initial;
        if (!nextInput)
            return false;
        *text = *nextInput;
        return true;
    }
};

// Adds no behaviour: the using declarations make these members public here, so the tests read the
// dialog's state and rows directly while the code that runs is that of updatesdialog. The base
// class must keep them accessible to derived classes, or this stops compiling.
class Window : public updatesdialog
{
public:
    using updatesdialog::analytics;
    using updatesdialog::bleRow;
    using updatesdialog::corvelAppRow;
    using updatesdialog::corvelDualRow;
    using updatesdialog::corvelMacRow;
    using updatesdialog::corvelStorageRow;
    using updatesdialog::fpgaRow;
    using updatesdialog::frequenciesAlwaysCheckable;
    using updatesdialog::fx3Row;
    using updatesdialog::lastMessage;
    using updatesdialog::packageLoaded;
    using updatesdialog::busyDialog;
    using updatesdialog::selectFrequenciesEnabled;
    using updatesdialog::technicianMode;
    using updatesdialog::xmegaRow;
};

using WindowTestSupport::named;
using WindowTestSupport::console;

// The console lines written after the console read before.
QStringList linesSince(const updatesdialog &window, const QString &before)
{
    // Works by length, not by content: with "a\n" read before and "a\nb\nc\n" now, the first two
    // characters are dropped and "b" and "c" remain. This holds only while the console is appended
    // to; text removed from its front would shift the cut. Empty lines are dropped, so they cannot
    // be tested through this.
    return console(window).mid(before.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Reads through a QSettings object of its own, under the organisation, application and group that
// setSetting() writes. A key that was not stored gives an empty string.
QString settingsValue(const QString &key)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    return settings.value(key).toString();
}

// QSettings objects on the same location in one process share their values, so a window sees the
// change at once. The location is the temporary one set in initTestCase(); without that, this
// would write into the user's own settings.
void setSetting(const QString &key, const QVariant &value)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    settings.beginGroup(QStringLiteral("Settings"));
    settings.setValue(key, value);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // The byte count is compared as well as the opening, so a short write counts as a failure. The
    // file is closed when f goes out of scope, before the caller hands the path to the window.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Tells whether a text is waiting for the worker at this moment. The bit is part of a mask that
// holds other pending requests too, hence the masking.
bool workerHasMessage()
{
    return gCommsThread->pendingSettingsMask() & SettingBit::SendMessage;
}

// What the worker's interpreter writes for a text it received (it answers as a radio that does not respond until the
// radio module access is built).
QString workerLine(const QString &text)
{
    // Joined with + and not with arg(), so that a text such as "%1 %s" stands in the expected line
    // exactly as it was typed.
    return QStringLiteral("Send Message - \"") + text + QStringLiteral("\": failed to respond!");
}

// The worker's interpreter on a text whose command word it does not know.
QString workerUnknown(const QString &text)
{
    return QStringLiteral("Send Message - \"") + text + QStringLiteral("\": Unrecognized request!");
}

const QString kUnrecognized = QStringLiteral("\": Unrecognized request!");
// The message constants have the "title|text" form in which ScriptedPrompts records a box, so they
// compare directly with entries of messages.
const QString kNoComms = QStringLiteral("Vorn Send Message|Error - Cannot communicate with Vorn device!");
const QString kNoCommsLine = QStringLiteral("Send Message - Action request failed: no comms with Vorn device.");
const QString kTooLong = QStringLiteral("Vorn Send Message|Error - Message is too long!");
// The nineteen buttons as the unit's firmware numbers its menu keys: object name, console name, the key code the radio
// must receive.
struct ScreenKey
{
    const char *button;
    const char *name;
    // Each code fits the quint8 in which the simulated radio records a key. Zero is a real code
    // (Input 3), so it cannot be used to mean "no key".
    int code;
};
// Written out here and not taken from updatesdialog::screenControlKeys(), so that a wrong code in
// the window's own table makes the radio test fail instead of changing both sides at once.
const ScreenKey kScreenKeys[] = {
    {"irCmdSetupBtn", "Menu", 10},      {"irCmdStatusBtn", "Status", 127},  {"irCmdUpBtn", "Up", 16},
    {"irCmdLeftBtn", "Left", 4},        {"irCmdSelectBtn", "OK", 8},        {"irCmdRightBtn", "Right", 7},
    {"irCmdDownBtn", "Down", 31},       {"irCmdOpenBtn", "Source", 13},     {"irCmdEscBtn", "Exit", 11},
    {"irCmdAddBtn", "Add", 30},         {"irCmdDeleteBtn", "Delete", 2},    {"irCmdInput1Btn", "Input 1", 1},
    {"irCmdInput2Btn", "Input 2", 9},   {"irCmdInput3Btn", "Input 3", 0},   {"irCmdInput4Btn", "Input 4", 100},
    {"irCmdInput5Btn", "Input 5", 101}, {"irCmdInput6Btn", "Input 6", 102}, {"irCmdInput7Btn", "Input 7", 103},
    {"irCmdInput8Btn", "Input 8", 104},
};
const QString kControlFailed = QStringLiteral("Vorn Control|Error - Could not confirm screen control request!");

// The title differs by one letter from the one above: "Vorn Controls" when a key is refused before
// it is sent, "Vorn Control" when a sent key was not confirmed. The tests compare whole strings,
// so the two must not be merged.
const QString kControlsRefused = QStringLiteral("Vorn Controls|Error - Cannot communicate with Vorn device!");
const QString kControlsRefusedLine =
    QStringLiteral("Screen Controls - Action request failed: no comms with Vorn device.");

} // namespace

// Qt Test runs each private slot as a test, once per row of the slot of the same name with _data,
// with init() and cleanup() around each row. A test makes its window as a local, so it is gone
// before cleanup() ends the environment. The worker (gCommsThread) and the loaded package
// (gFirmwarePackageInfo) are globals, and the tests count on finding them fresh at the start of a
// case.
class TestMaintenance : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole run, since the settings are redirected once. Values stored there
    // are therefore set by each test that depends on them.
    QTemporaryDir m_home;
    // Replaced in init(), which deletes the previous case's directory with its files; a path from
    // file() is good for one case.
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<SimEnvironment> m_env;
    // A member and not a local, because the environment is started with it in init() and uses it
    // until cleanup(). The tests compare its whole lists, so they need it to be empty when a case
    // starts.
    ScriptedPrompts m_prompts;
    SimLyraxTunnel *m_tunnel = nullptr; // the radio behind the last fourth-generation unit opened with one

    // radioAnswers: a fourth-generation unit's radio answers behind its tunnel (a receiver, as model 2302 is);
    // otherwise no radio answers.
    std::unique_ptr<Window> openWindow(std::shared_ptr<SimController> *attached = nullptr,
                                       const SimProfile &profile = SimProfile(), bool radioAnswers = false)
    {
        // Takes all three conditions: a unit, radioAnswers, and a fourth-generation model. A 906
        // profile with radioAnswers set still gets no tunnel, and m_tunnel stays null. The default
        // profile is model 2302, so openWindow(&unit, SimProfile(), true) does get one.
        const bool fourthGen = attached && radioAnswers && isFourthGenModel(profile.modelId);
        // Without a place to put a unit, nothing is attached and the window opens with no device,
        // which is what the refusal tests need.
        if (attached) {
            *attached = std::make_shared<SimController>(profile);
            m_tunnel = nullptr;
            if (fourthGen) {
                // The tunnel is attached before the controller goes on the bus. From the bus
                // attach on, the worker can open the unit, and a tunnel added later could miss its
                // first reads. For the same reason the board type is set here and not after the
                // window is up.
                m_tunnel = &SimLyraxTunnel::attachTo(**attached, m_env->clock());
                m_tunnel->withPeer([](SimLyraxPeer &radio) { radio.boardType = 2; });
            }
            m_env->bus().attach(*attached);
        }
        auto window = std::make_unique<Window>();
        // The worker's connection line is in the console before a test reads it, and the worker is past the radio's
        // first reads (the on-screen name is the last), so the link is free for the window's own queries.
        const auto ready = [&] {
            // isOsdNameRead() reports in two ways: its return value says whether the state could
            // be had, and nameRead carries the state. Both must be true, and nameRead starts false
            // so that a failed call cannot pass.
            bool nameRead = false;
            return console(*window).contains(QLatin1String("Connected to"))
                   && (!fourthGen || (gCommsThread->isOsdNameRead(&nameRead) && nameRead));
        };
        // qWaitFor() runs the event loop while it waits, which lets the worker's signals reach the
        // window. A timeout gives a warning only; the test goes on and fails at its own checks,
        // with this line in the log to explain why.
        if (attached && !QTest::qWaitFor(ready, 10000))
            qWarning("the simulated unit was not opened");
        return window;
    }

    // A unit whose radio answers: behind the controller's bridge (model, controller subtype), or a radio module
    // attached by itself (model 0). Returns once the radio's version was read, so that a key can be pressed.
    struct RadioUnit
    {
        // Null when the radio module is attached by itself; the tests check it before they look at
        // bridge commands or controller events.
        std::shared_ptr<SimController> controller;
        std::shared_ptr<SimRadioModule> module;
        // Set for both kinds of unit, so the tests count requests and keys here without asking how
        // the radio is reached.
        std::shared_ptr<SimRadio> radio;
    };
    // Goes through the states in the order the window needs: attach the unit, build the window,
    // wait for the radio's version, then for the rest of the first reads, and last make the Screen
    // Controls tab visible. When it returns, requests counted on the radio should be the test's
    // own, and messages is empty.
    std::unique_ptr<Window> openWithRadio(RadioUnit *unit, int model, int subtype, quint8 side)
    {
        SimRadioProfile radioProfile;
        // The rows use 1 for a transmitter and 2 for a receiver.
        radioProfile.side = side;
        // A third-generation transmitter's items are radio API values; read once, they are not asked again.
        radioProfile.apiValues.insert(93, QByteArray(1, '\0'));
        radioProfile.apiValues.insert(363, QByteArray::fromHex("0124283034"));
        radioProfile.apiValues.insert(346, QByteArray("VORN TX"));
        std::unique_ptr<Window> window;
        if (model == 0) {
            // The module makes its own radio, and unit->radio shares it. In the other branch the
            // radio is made first and attached to the controller.
            unit->module = std::make_shared<SimRadioModule>(radioProfile);
            unit->radio = unit->module->radioPtr();
            m_env->bus().attach(unit->module);
            // The question about the model may come up in a modal dialog, which blocks the code
            // that opened it. A timer still fires inside the dialog's own event loop, so it can
            // close the dialog from there. It belongs to the window and stops with it.
            window = std::make_unique<Window>();
            // Such a module does not say which model it belongs to: the user leaves the question.
            auto *dismiss = new QTimer(window.get());
            QObject::connect(dismiss, &QTimer::timeout, [] {
                // A progress dialog is left alone: the busy dialog is up while a request runs, and
                // rejecting it would disturb the very wait that the test looks at.
                auto *asking = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                if (asking && !qobject_cast<QProgressDialog *>(asking))
                    asking->reject();
            });
            dismiss->start(20);
        } else {
            SimProfile profile;
            profile.modelId = quint32(model);
            // The serial number starts with the model: 768 gives 768 * 100000 + 7 = 76800007. The
            // largest model used here, 987, gives 98700007, well inside 32 bits.
            profile.serialNumber = quint32(model) * 100000 + 7;
            profile.controllerSubtype = quint8(subtype);
            unit->controller = std::make_shared<SimController>(profile);
            unit->radio = std::make_shared<SimRadio>(radioProfile);
            // The radio is put behind the controller before the controller goes on the bus, so the
            // worker finds it at its first read.
            unit->controller->attachRadio(unit->radio);
            m_env->bus().attach(unit->controller);
            window = std::make_unique<Window>();
        }
        // The window refuses the keys while this version is unread, as screenControlsRefused
        // shows, so pressing before this point would test the refusal and not the key.
        if (!QTest::qWaitFor([] { return gCommsThread->getRadioVersions()[0] != 0; }, 10000))
            qWarning("the radio's version was not read");
        // The first reads go on after the version, the memory word last: a test counts only the key's own requests.
        if (!QTest::qWaitFor([&] { return unit->radio->count(29) > 0; }, 10000))
            qWarning("the radio's memory word was not read");
        // Whatever else the first reads ask for comes within the worker's next turns.
        if (!WorkerTurns::wait())
            qWarning("the worker did not turn");
        // The word flips the tab, so it must be typed once per window; a second time would hide it
        // again. The tab it shows is index 4, the same index that togglesFlipBack checks.
        type(*window, QStringLiteral("screencontrols"));
        named<QTabWidget>(*window, "vornOptionsTabs")->setCurrentIndex(4);
        // Drops the "Screen controls are now available!" box, so that a test can require an empty
        // list after its key presses.
        m_prompts.messages.clear();
        return window;
    }

    // Presses one button and waits for its result; the console lines it wrote. busyShown: "title|label" of the busy
    // dialog the press put up (empty when none).
    QString busyShown;
    // Click, look at the busy dialog, wait for it to close, then collect the lines. The order
    // matters: the dialog must be looked at before the event loop runs again, because the result
    // that closes it arrives there.
    QStringList press(Window &window, const char *button)
    {
        const QString before = console(window);
        named<QPushButton>(window, button)->click();
        busyShown = window.busyDialog()->isVisible()
                        ? window.busyDialog()->windowTitle() + QLatin1Char('|') + window.busyDialog()->labelText()
                        : QString();
        // A refused press puts up no dialog and passes here at once. A radio that does not answer
        // takes its time to be given up, hence the long limit.
        if (!QTest::qWaitFor([&] { return !window.busyDialog()->isVisible(); }, 30000))
            qWarning("no result for %s", button);
        // Lines about other matters may arrive during the wait, such as connection lines; the
        // filter keeps them out of the comparison.
        return linesSince(window, before).filter(QStringLiteral("Screen Controls"));
    }

    // Clicks the real button, so the text goes through the same prompt and handling as a user's.
    // When this returns, the window's own words are done, while a text for the worker is only
    // handed over; its line and result come later through the event loop.
    void type(Window &window, const QString &text)
    {
        m_prompts.nextInput = text;
        named<QPushButton>(window, "sendMessageBtn")->click();
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files->filePath(name);
        // Ends the whole run, because a test whose file could not be written would fail for a
        // reason that has nothing to do with the window.
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        // Comes before the first window and the first QSettings object of the run, so that neither
        // reads nor writes the user's real settings.
        VORN_ISOLATE_SETTINGS(m_home.path());
    }

    void init()
    {
        WindowTestSupport::startCase(m_env, m_prompts);
        m_files = std::make_unique<QTemporaryDir>();
    }

    // Qt Test calls this after a failed test as well, so a case that stopped half way does not
    // leave its environment to the next one.
    void cleanup() { WindowTestSupport::endCase(m_env); }

    // ---- The typed texts ----

    void parserTable_data()
    {
        QTest::addColumn<QString>("text"); // as the window hands it over: trimmed
        QTest::addColumn<int>("kind");
        // The place of the word in the list of load words, and -1 for a text that loads nothing.
        // The -1 is checked in each row, so a parser that leaves a stale index is caught.
        QTest::addColumn<int>("loadFile");
        QTest::addColumn<uint>("model");
        QTest::addColumn<int>("revision");

        using C = MaintenanceCommand;
        QTest::newRow("load word, any case") << "LoadFileFPGA" << int(C::LoadFile) << 1 << 0u << 0;
        QTest::newRow("each load word has its place") << "loadfileble" << int(C::LoadFile) << 7 << 0u << 0;
        // A load word counts only when it is the whole text. With anything after it the text is an
        // ordinary one and goes to the worker; typedTexts checks the same through the window.
        QTest::newRow("load word and more") << "loadfilefpga now" << int(C::ToWorker) << -1 << 0u << 0;
        // The word is recognised so far that it is kept from the worker, and is then answered as
        // unrecognized.
        QTest::newRow("setbledfu is known, does nothing") << "SetBleDfu" << int(C::Unrecognized) << -1 << 0u << 0;
        QTest::newRow("override") << "modelinfooverride=906,3" << int(C::ModelInfoOverrideOn) << -1 << 906u << 3;
        QTest::newRow("override key in any case, blanks") << " ModelInfoOverride =906,3" << int(C::ModelInfoOverrideOn)
                                                          << -1 << 906u << 3;
        // 259 is 256 + 3, so the low byte is 3. The model is unaffected, and the window's console
        // line reports the 3 as well, not the 259.
        QTest::newRow("revision keeps its low byte") << "modelinfooverride=906,259" << int(C::ModelInfoOverrideOn)
                                                     << -1 << 906u << 3;
        // 4294967295 is 2^32 - 1, the last number that fits; the row below with 4294967296 must be
        // refused and not wrap round to model 0.
        QTest::newRow("largest model") << "modelinfooverride=4294967295,0" << int(C::ModelInfoOverrideOn) << -1
                                       << 4294967295u << 0;
        QTest::newRow("off, blanks and capitals") << "modelinfooverride= OFF " << int(C::ModelInfoOverrideOff) << -1
                                                  << 0u << 0;
        // The value must fall into exactly two pieces at the comma. The wrong number of pieces
        // makes the text unrecognized, while two pieces that do not convert make it a bad number,
        // which has a more helpful line.
        QTest::newRow("one number") << "modelinfooverride=906" << int(C::Unrecognized) << -1 << 0u << 0;
        QTest::newRow("three numbers") << "modelinfooverride=1,2,3" << int(C::Unrecognized) << -1 << 0u << 0;
        QTest::newRow("empty value") << "modelinfooverride=" << int(C::Unrecognized) << -1 << 0u << 0;
        QTest::newRow("model not a number") << "modelinfooverride=abc,3" << int(C::ModelInfoOverrideBadNumber) << -1
                                            << 0u << 0;
        QTest::newRow("negative model") << "modelinfooverride=-906,3" << int(C::ModelInfoOverrideBadNumber) << -1
                                        << 0u << 0;
        QTest::newRow("model beyond 32 bits") << "modelinfooverride=4294967296,3"
                                              << int(C::ModelInfoOverrideBadNumber) << -1 << 0u << 0;
        QTest::newRow("hexadecimal is not decimal") << "modelinfooverride=0x10,3"
                                                    << int(C::ModelInfoOverrideBadNumber) << -1 << 0u << 0;
        // A lone comma gives two pieces, both empty: the count is right, so this is a bad number,
        // unlike the empty value above, which is a single piece.
        QTest::newRow("empty pieces") << "modelinfooverride=," << int(C::ModelInfoOverrideBadNumber) << -1 << 0u << 0;
        QTest::newRow("setmodelserial") << "setmodelserial=123" << int(C::Unrecognized) << -1 << 0u << 0;
        // The second equals sign means the text is no longer one key and one value, so even a
        // known key in front does not keep it from the worker.
        QTest::newRow("two equals signs") << "modelinfooverride=906,3=" << int(C::ToWorker) << -1 << 0u << 0;
        QTest::newRow("other key") << "storage=1" << int(C::ToWorker) << -1 << 0u << 0;
        QTest::newRow("empty") << "" << int(C::ToWorker) << -1 << 0u << 0;
        // One equals sign with nothing on either side: a key and a value, both empty, and an empty
        // key is as unknown as "storage".
        QTest::newRow("only an equals sign") << "=" << int(C::ToWorker) << -1 << 0u << 0;
    }

    void parserTable()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(int, loadFile);
        QFETCH(uint, model);
        QFETCH(int, revision);
        const MaintenanceCommand command = parseMaintenanceCommand(text);
        QCOMPARE(int(command.kind), kind);
        QCOMPARE(command.loadFile, loadFile);
        // Model and revision mean something only for this kind, so the zeros in the other rows are
        // fillers and are not compared.
        if (kind == MaintenanceCommand::ModelInfoOverrideOn) {
            QCOMPARE(command.model, model);
            QCOMPARE(int(command.revision), revision);
        }
    }

    void typedTexts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("lines");    // new console lines
        QTest::addColumn<QStringList>("messages"); // "title|text"
        QTest::addColumn<bool>("toWorker");

        auto line = [](const QString &word, const QString &rest) {
            return QStringLiteral("Send Message - \"") + word + QStringLiteral("\": ") + rest;
        };
        // A word the window knows is shown in the console in lower case and without its blanks; a
        // text it does not recognise is shown as it was typed, as the SetBleDfu row below has it.
        QTest::newRow("screen controls, blanks and capitals")
            << "  ScreenControls \t" << QStringList{line("screencontrols", "Screen controls are now available.")}
            << QStringList{"Manager Configuration|Screen controls are now available!"} << false;
        QTest::newRow("logs") << "capturelogs" << QStringList{line("capturelogs", "Logs capturing is now available.")}
                              << QStringList{"Manager Configuration|Logs capturing is now available!"} << false;
        QTest::newRow("frequencies always checkable")
            << "frequenciesalwayscheckable" << QStringList{line("frequenciesalwayscheckable", "Now turned on!")}
            << QStringList() << false;
        QTest::newRow("select frequencies") << "SELECTFREQUENCIES"
                                            << QStringList{line("selectfrequencies", "Now turned on!")}
                                            << QStringList() << false;
        QTest::newRow("set BLE DFU: the line only") << "SetBleDfu" << QStringList{line("SetBleDfu", "Unrecognized request!")}
                                                    << QStringList() << false;
        QTest::newRow("set model serial: the line only")
            << "setmodelserial=123" << QStringList{line("setmodelserial=123", "Unrecognized request!")}
            << QStringList() << false;
        // If the line were built by putting the text into a format, "%1" or "%s" would be replaced
        // or eat an argument. The row requires it to come out unchanged.
        QTest::newRow("unrecognized text with format characters")
            << "SetModelSerial=%1 %2 %s" << QStringList{line("SetModelSerial=%1 %2 %s", "Unrecognized request!")}
            << QStringList() << false;
        QTest::newRow("override with one number")
            << "modelinfooverride=906" << QStringList{line("modelinfooverride=906", "Unrecognized request!")}
            << QStringList() << false;
        QTest::newRow("override with three numbers")
            << "modelinfooverride=1,2,3" << QStringList{line("modelinfooverride=1,2,3", "Unrecognized request!")}
            << QStringList() << false;
        // Here the line names the key alone and not the whole text, in contrast to the rows with
        // the wrong number of pieces.
        QTest::newRow("override with a word")
            << "modelinfooverride=x,3"
            << QStringList{line("modelinfooverride",
                                "Model and HW-Rev must be unsigned decimal numbers, as in modelinfooverride=906,3!")}
            << QStringList() << false;
        QTest::newRow("technician mode: no line") << "enabletechnicianmode" << QStringList() << QStringList() << false;
        // No radio answers behind the unit in this test, so even a word the worker knows ends in
        // "failed to respond!".
        QTest::newRow("a device word") << "corvelside" << QStringList{workerLine("corvelside")} << QStringList()
                                       << true;
        QTest::newRow("text with blanks, trimmed") << "  hello there  " << QStringList{workerUnknown("hello there")}
                                                   << QStringList() << true;
        QTest::newRow("two equals signs") << "a=b=c" << QStringList{workerUnknown("a=b=c")} << QStringList() << true;
        QTest::newRow("other key") << "storage=5" << QStringList{workerUnknown("storage=5")} << QStringList() << true;
        QTest::newRow("load word and more") << "loadfilefpga x" << QStringList{workerUnknown("loadfilefpga x")}
                                            << QStringList() << true;
        // Blanks alone trim down to an empty text, and an empty text is still sent to the worker;
        // the window does not treat it as a cancelled input.
        QTest::newRow("empty") << "   " << QStringList{workerUnknown("")} << QStringList() << true;
        QTest::newRow("format characters stay text")
            << "%1 %s %n %d %%" << QStringList{workerUnknown("%1 %s %n %d %%")} << QStringList() << true;
        QTest::newRow("not ASCII") << QString::fromUtf8("Größe 日本") << QStringList{workerUnknown(QString::fromUtf8("Größe 日本"))}
                                   << QStringList() << true;
    }

    void typedTexts()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, messages);
        QFETCH(bool, toWorker);

        std::shared_ptr<SimController> unit;
        auto window = openWindow(&unit);
        const QString before = console(*window);
        // Command 78 is the uptime query, as the uptime test shows. Its count must be the same at
        // the end: none of these texts may reach the unit as that query.
        const int uptimeQueries = unit->commandCount(78);
        type(*window, typed);
        // What is kept for the next prompt is trimmed but has its capitals, unlike the word shown
        // in the console.
        QCOMPARE(window->lastMessage, typed.trimmed());
        if (toWorker) {
            // The busy dialog waits for the worker's result, which the interpreter's line comes with.
            QTRY_VERIFY_WITH_TIMEOUT(console(*window).contains(lines.last()), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 10000);
            QCOMPARE(window->busyDialog()->windowTitle(), QStringLiteral("Vorn Send Message"));
            QCOMPARE(window->busyDialog()->labelText(), QStringLiteral("Sending message..."));
        } else {
            // Read right after the click, before the event loop runs again, so a request made by
            // mistake would most likely still be pending here.
            QVERIFY(!workerHasMessage());
            QVERIFY(!window->busyDialog()->isVisible());
        }
        QCOMPARE(linesSince(*window, before), lines);
        QCOMPARE(m_prompts.messages, messages);
        // One prompt, and an empty initial text, since nothing was typed in this window before.
        QCOMPARE(m_prompts.inputs, QStringList{QStringLiteral("Enter Message|Message:|")});
        QCOMPARE(unit->commandCount(78), uptimeQueries);
    }

    // Texts typed in the window reach a fourth-generation unit's radio behind the controller's tunnel.
    void fourthGenerationTextsReachTheRadio()
    {
        std::shared_ptr<SimController> unit;
        auto window = openWindow(&unit, SimProfile(), true);
        QVERIFY(m_tunnel);
        const QString before = console(*window);
        // The second text is typed only when the busy dialog for the first is gone, so the two
        // requests follow one another on the link and the two lines have a fixed order.
        type(*window, QStringLiteral("apicmd 1007=04"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 20000);
        type(*window, QStringLiteral("apicmd 87"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(linesSince(*window, before),
                                  (QStringList{"Send Message - \"apicmd 1007=04\": successful response",
                                               "Send Message - \"apicmd 87\": successful response = 01"}),
                                  10000);
        // The console says what the worker believes; this looks at the radio itself. The value 04
        // given for item 1007 must be the last trace level it took. withPeer() lends the radio for
        // the length of the call.
        m_tunnel->withPeer([](SimLyraxPeer &radio) { QCOMPARE(radio.traceLevels.back(), uint8_t(4)); });
    }

    // A radio module attached by itself takes device texts too (its own interpreter); the uptime query, a controller
    // command, has nobody to answer it.
    void radioModuleAlone()
    {
        auto radio = std::make_shared<SimRadioModule>();
        m_env->bus().attach(radio);
        // Such a module does not say which model it belongs to: the window asks, and the user leaves the question.
        QTimer dismiss;
        // The same dismissal as in openWithRadio(), with the timer as a local. It is started
        // before the window is built, because the question can come up as soon as the module is
        // opened.
        QObject::connect(&dismiss, &QTimer::timeout, [] {
            auto *asking = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (asking && !qobject_cast<QProgressDialog *>(asking))
                asking->reject();
        });
        dismiss.start(20);
        auto window = std::make_unique<Window>();
        // Mode 2 must be reached first: the text typed below is then handled by the module's
        // interpreter and not by the one for a controller.
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->getUsbCommsMode() == 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(console(*window).contains(QLatin1String("Connected to")), 10000);
        type(*window, QStringLiteral("corvelside"));
        QTRY_VERIFY_WITH_TIMEOUT(console(*window).contains(QLatin1String("Send Message - \"corvelside\": successful response = TX")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 10000);
        QVERIFY(m_prompts.messages.isEmpty());
        const QString before = console(*window);
        type(*window, QStringLiteral("currentsystemuptime"));
        QCOMPARE(linesSince(*window, before), QStringList{QStringLiteral("Failed to get current system time")});
    }

    void inputKeepsLastText()
    {
        auto window = openWindow();
        type(*window, QStringLiteral("  selectfrequencies "));
        m_prompts.nextInput.reset(); // cancelled: nothing happens, the text stays
        const QString before = console(*window);
        named<QPushButton>(*window, "sendMessageBtn")->click();
        QCOMPARE(console(*window), before);
        // Guards against a cancelled prompt that runs the old text again: selectfrequencies is a
        // toggle, so a second run would have turned the flag off.
        QVERIFY(window->selectFrequenciesEnabled);
        type(*window, QStringLiteral("capturelogs"));
        // Three prompts were shown, the cancelled one included. The third still offers
        // "selectfrequencies", so the cancelled prompt neither cleared nor changed the kept text.
        QCOMPARE(m_prompts.inputs, (QStringList{"Enter Message|Message:|", "Enter Message|Message:|selectfrequencies",
                                                "Enter Message|Message:|selectfrequencies"}));
        QCOMPARE(window->lastMessage, QStringLiteral("capturelogs"));
    }

    void togglesFlipBack_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("tab"); // -1: a flag
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("screen controls")
            << "screencontrols" << 4
            << QStringList{"Send Message - \"screencontrols\": Screen controls are now available.",
                           "Send Message - \"screencontrols\": Screen controls are no longer available."}
            << QStringList{"Manager Configuration|Screen controls are now available!",
                           "Manager Configuration|Screen controls are no longer available!"};
        QTest::newRow("logs") << "CaptureLogs" << 8
                              << QStringList{"Send Message - \"capturelogs\": Logs capturing is now available.",
                                             "Send Message - \"capturelogs\": Logs capturing is no longer available."}
                              << QStringList{"Manager Configuration|Logs capturing is now available!",
                                             "Manager Configuration|Logs capturing is no longer available!"};
        QTest::newRow("frequencies always checkable")
            << "frequenciesalwayscheckable" << -1
            << QStringList{"Send Message - \"frequenciesalwayscheckable\": Now turned on!",
                           "Send Message - \"frequenciesalwayscheckable\": Now turned off!"}
            << QStringList();
        QTest::newRow("select frequencies") << "selectfrequencies" << -2
                                            << QStringList{"Send Message - \"selectfrequencies\": Now turned on!",
                                                           "Send Message - \"selectfrequencies\": Now turned off!"}
                                            << QStringList();
    }

    void togglesFlipBack()
    {
        QFETCH(QString, word);
        QFETCH(int, tab);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, messages);

        auto window = openWindow();
        QTabWidget *tabs = named<QTabWidget>(*window, "vornOptionsTabs");
        // Reads whatever the row switches: the visibility of a tab for an index of 0 or more,
        // frequenciesAlwaysCheckable for -1 and selectFrequenciesEnabled for -2. Reading it again
        // after each typing lets one test body serve both kinds.
        auto state = [&] {
            if (tab >= 0)
                return tabs->isTabVisible(tab);
            return tab == -1 ? window->frequenciesAlwaysCheckable : window->selectFrequenciesEnabled;
        };
        QVERIFY(!state());
        const QString before = console(*window);
        type(*window, word);
        QVERIFY(state());
        type(*window, word);
        QVERIFY(!state());
        QCOMPARE(linesSince(*window, before), lines);
        QCOMPARE(m_prompts.messages, messages);
        // Turning something off is told in the same way as turning it on, as information and not
        // as a warning. The two flag rows show no box, so the loop has nothing to check there.
        for (QMessageBox::Icon icon : m_prompts.icons)
            QCOMPARE(icon, QMessageBox::Information);
    }

    void softwareVersion()
    {
        auto window = openWindow();
        const QString before = console(*window);
        type(*window, QStringLiteral("softwareversion"));
        // The version file's own line end stays in the line (this build's file: 3.7.5, CR, LF).
        QString added = console(*window).mid(before.size());
        // The carriage return would stay at the end of the line after the split at the line feeds
        // and spoil the comparison. The extra line feed makes an empty line, which the split
        // drops.
        added.remove(QLatin1Char('\r'));
        QCOMPARE(added.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList{QStringLiteral("Send Message - \"softwareversion\": 3.7.5")});
        QVERIFY(m_prompts.messages.isEmpty());
    }

    void technicianMode_data()
    {
        QTest::addColumn<int>("model"); // 0: no unit
        QTest::addColumn<bool>("set");

        QTest::newRow("no unit") << 0 << true;
        QTest::newRow("second generation") << 906 << true;
        QTest::newRow("fourth-generation receiver") << 2302 << false;
        QTest::newRow("fourth-generation unit, side not known") << 2301 << false;
    }

    void technicianMode()
    {
        QFETCH(int, model);
        QFETCH(bool, set);

        std::shared_ptr<SimController> unit;
        SimProfile profile;
        profile.modelId = quint32(model);
        profile.serialNumber = quint32(model) * 100000u + 12;
        auto window = openWindow(model ? &unit : nullptr, profile);
        // The word is judged by the model known at that moment. Typed before the model was read,
        // it would be treated as if there were no unit, and the fourth-generation rows would turn
        // the mode on.
        if (model)
            QTRY_COMPARE_WITH_TIMEOUT(gCommsThread->getModelInfo().modelId, quint32(model), 10000);
        type(*window, QStringLiteral("EnableTechnicianMode"));
        QCOMPARE(window->technicianMode, set);
        QPushButton *region = named<QPushButton>(*window, "selectRegionButton");
        QCOMPARE(region->text(), QStringLiteral("Select Region..."));
        // Asked with isHidden(), because the window itself is not shown here and isVisible() would
        // be false for the button in each row. isHidden() tells whether the button itself was
        // hidden.
        QCOMPARE(!region->isHidden(), set);
    }

    void modelOverride()
    {
        std::shared_ptr<SimController> unit;
        auto window = openWindow(&unit);
        QTRY_COMPARE_WITH_TIMEOUT(gCommsThread->getModelInfo().modelId, 2302u, 10000);
        // Kept from before the override, to prove below that the controller type and subtype are
        // carried over and not cleared.
        const VornModelInfo read = gCommsThread->getModelInfo();
        const QString before = console(*window);

        type(*window, QStringLiteral("modelinfooverride=906,259"));
        VornModelInfo info = gCommsThread->getModelInfo();
        QCOMPARE(info.modelId, 906u);
        // The override makes up a serial number to go with the model: 906 * 100000 = 90600000.
        QCOMPARE(info.serialNumber, 90600000u);
        // 259 was typed; its low byte, 3, is what is kept.
        QCOMPARE(info.hwRevision, 3u);
        // The controller's own facts stay.
        QCOMPARE(info.controllerType, read.controllerType);
        QCOMPARE(info.controllerSubtype, read.controllerSubtype);
        // Shown at once, revision 3 as its letter.
        QVERIFY(named<QLabel>(*window, "serialNumLabel")->text().endsWith(QStringLiteral(" C")));
        // Held: the worker's next turns do not read it away.
        QVERIFY(WorkerTurns::wait());
        QCOMPARE(gCommsThread->getModelInfo().modelId, 906u);

        type(*window, QStringLiteral("modelinfooverride= Off"));
        QCOMPARE(linesSince(*window, before),
                 (QStringList{"Send Message - \"modelinfooverride\": Model info override enabled with Model=906 and "
                              "HW-Rev=3!",
                              "Send Message - \"modelinfooverride\": Model info override has been turned off!"}));
        QVERIFY(m_prompts.messages.isEmpty());
        QVERIFY(!workerHasMessage());

        // A number that does not convert changes nothing.
        type(*window, QStringLiteral("modelinfooverride=906,-3"));
        // Looks at the end of the console, line feed included, so the refusal must be the last
        // thing written and no "enabled" line may follow it.
        QVERIFY(console(*window).endsWith(QStringLiteral(
            "Send Message - \"modelinfooverride\": Model and HW-Rev must be unsigned decimal numbers, as in "
            "modelinfooverride=906,3!\n")));
    }

    // ---- Uptime ----

    void uptime_data()
    {
        QTest::addColumn<qulonglong>("ticks");
        QTest::addColumn<int>("extra");
        QTest::addColumn<QString>("line");

        QTest::newRow("0") << 0ull << 0 << "Current Device uptime is 0 minutes";
        // The uptime is the sum of both columns, here 58 + 1 = 59 minutes. The other rows leave
        // the second at 0, so this is the row that notices when it is not added.
        QTest::newRow("59") << 58ull << 1 << "Current Device uptime is 59 minutes";
        // At a full hour the minutes are left out altogether, and the word stays "hours" even for
        // one. Below an hour it is the hours that are left out, as in the rows above.
        QTest::newRow("60") << 60ull << 0 << "Current Device uptime is 1 hours";
        QTest::newRow("61") << 61ull << 0 << "Current Device uptime is 1 hours and 1 minutes";
        QTest::newRow("120") << 120ull << 0 << "Current Device uptime is 2 hours";
        QTest::newRow("1439") << 1439ull << 0 << "Current Device uptime is 23 hours and 59 minutes";
        // Only the low 32 bits of the tick count count: 2^32 + 90 is 90 minutes.
        QTest::newRow("beyond 32 bits") << 0x10000005Aull << 0 << "Current Device uptime is 1 hours and 30 minutes";
    }

    void uptime()
    {
        QFETCH(qulonglong, ticks);
        QFETCH(int, extra);
        QFETCH(QString, line);

        std::shared_ptr<SimController> unit;
        // Past the radio's first reads, the link is free for the window's query (a link busy for longer than a second is no answer).
        auto window = openWindow(&unit, SimProfile(), true);
        unit->setUptime(ticks, quint8(extra));
        const int queries = unit->commandCount(78);
        const QString before = console(*window);
        type(*window, QStringLiteral("CurrentSystemUptime"));
        // Compared without waiting: the window asks the unit itself during the click, so the line
        // is there when type() returns. No pending worker request and no message box go with it.
        QCOMPARE(linesSince(*window, before), QStringList{line});
        QCOMPARE(unit->commandCount(78), queries + 1);
        QVERIFY(m_prompts.messages.isEmpty());
        QVERIFY(!workerHasMessage());
    }

    void uptimeFails_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("no unit") << "none";
        QTest::newRow("unit silent") << "silent";
    }

    void uptimeFails()
    {
        QFETCH(QString, how);
        std::shared_ptr<SimController> unit;
        auto window = openWindow(how == QLatin1String("none") ? nullptr : &unit);
        // Set after the window is open, so the unit was opened normally and it is the query alone
        // that gets no answer.
        if (unit)
            unit->injectFault(78, 0, SimFault::silence());
        const QString before = console(*window);
        type(*window, QStringLiteral("currentsystemuptime"));
        QCOMPARE(linesSince(*window, before), QStringList{QStringLiteral("Failed to get current system time")});
    }

    // The worker holds the link past the query's second (a radio operation holds it for its whole run): the query
    // waits that second on the clock, then says it failed, without a word to the unit.
    void uptimeGivesUpAfterASecondOfABusyLink()
    {
        std::shared_ptr<SimController> unit;
        auto window = openWindow(&unit);
        // Keeps the worker inside an exchange with the unit, so it has the link in its hands. The
        // test goes on only when the worker is known to be there; otherwise the query could find
        // the link free and succeed.
        HeldWorker held(*unit);
        QVERIFY(held.waitUntilInside());
        // Should the query wait for the worker's exchange without end, this lets it go after two seconds, so the
        // test fails instead of hanging.
        std::atomic<bool> done{false};
        // Polls 200 times at 10 ms, which makes the two seconds, and stops early once done is set.
        // The flag is atomic because both threads use it. No check that can leave the test may
        // stand between here and join(): destroying a thread that was not joined ends the program.
        std::thread rescue([&] {
            for (int i = 0; i < 200 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held.release();
        });
        const int queries = unit->commandCount(78);
        const qint64 start = m_env->clock().monotonicMs();
        const QString before = console(*window);
        type(*window, QStringLiteral("currentsystemuptime"));
        const qint64 waited = m_env->clock().monotonicMs() - start;
        done = true;
        rescue.join();
        QCOMPARE(linesSince(*window, before), QStringList{QStringLiteral("Failed to get current system time")});
        QCOMPARE(unit->commandCount(78), queries);
        // The lower bound shows that the query did wait its second, the upper one that it gave up
        // then and was not let go by the rescue thread after two.
        QVERIFY2(waited >= 1000 && waited < 1500, qPrintable(QStringLiteral("the query waited %1 ms").arg(waited)));
    }

    // ---- Texts for the worker ----

    void refusedWithoutUnit()
    {
        HttpTestServer server;
        QVERIFY(server.start());
        server.setResponse("/collect", HttpTestServer::ok(QByteArray()));
        // Consent is given and a collector is listening, so the empty list of requests at the end
        // is due to the refusal and not to switched-off analytics. The settings are written before
        // the window is made, so that anything it sends from its start on goes to the local
        // server.
        analyticsacceptDialog::saveEnableAnalytics(true);
        setSetting(QStringLiteral("AnalyticsEndpoint"), server.baseUrl());
        setSetting(QStringLiteral("AnalyticsPropertyId"), QStringLiteral("UA-TEST-1"));
        auto window = openWindow();
        // Lets any request from the window's start finish first, so that the count of replies in
        // flight after the typed text speaks for that text alone.
        QTRY_COMPARE(window->analytics->repliesInFlight(), 0);
        const QString before = console(*window);
        type(*window, QStringLiteral("corvelside"));
        QCOMPARE(m_prompts.messages, QStringList{kNoComms});
        QCOMPARE(m_prompts.icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
        QCOMPARE(linesSince(*window, before), QStringList{kNoCommsLine});
        QVERIFY(!workerHasMessage());
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(window->analytics->repliesInFlight(), 0);

        // A unit attached later never runs it.
        auto unit = std::make_shared<SimController>();
        m_env->bus().attach(unit);
        QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->isDeviceOpen(), 10000);
        // A refused text that had been kept for later would run in the worker's first turns with
        // the new unit, so the test gives it that chance before it looks for the line.
        QVERIFY(WorkerTurns::wait());
        QVERIFY(!console(*window).contains(workerLine(QStringLiteral("corvelside"))));
        QCOMPARE(server.requestsTo("/collect").size(), 0);
    }

    void failedResult_data()
    {
        // A mask of request bits and not a single number, so one result can stand for several
        // requests at once.
        QTest::addColumn<qlonglong>("id");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("failed") << qlonglong(SettingBit::SendMessage) << false
                                << QStringList{"Vorn Send Message|Error - Could not confirm if message was received!"}
                                << QStringList();
        // Success is silent here: the worker's interpreter has already written its own line for
        // the text, and the window only closes the busy dialog.
        QTest::newRow("succeeded") << qlonglong(SettingBit::SendMessage) << true << QStringList() << QStringList();
        // A link that closed fails every pending request at once: that is not this request's own result, but the
        // settings' in general.
        QTest::newRow("several bits") << qlonglong(SettingBit::SendMessage | SettingBit::FanMode) << false
                                      << QStringList{"Vorn Settings|Error - Failed to apply settings!"}
                                      << QStringList{"Vorn Settings - Failed to apply Settings."};
    }

    void failedResult()
    {
        QFETCH(qlonglong, id);
        QFETCH(bool, succeeded);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, lines);
        auto window = openWindow();
        // No request was made, so the dialog is put up by hand; its closing is the sign that the
        // window has handled the result.
        window->busyDialog()->show();
        const QString before = console(*window);
        // Sends the window the worker's signal directly, which gives each outcome without having
        // to bring a unit into that state.
        emit gCommsThread->setFinished(succeeded, id);
        QTRY_VERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(m_prompts.messages, messages);
        QCOMPARE(linesSince(*window, before), lines);
    }

    void usageEvent_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::newRow("consent given") << true;
        QTest::newRow("no consent") << false;
    }

    void usageEvent()
    {
        QFETCH(bool, consent);
        HttpTestServer server;
        QVERIFY(server.start());
        server.setResponse("/collect", HttpTestServer::ok(QByteArray()));
        analyticsacceptDialog::saveEnableAnalytics(consent);
        setSetting(QStringLiteral("AnalyticsEndpoint"), server.baseUrl());
        setSetting(QStringLiteral("AnalyticsPropertyId"), QStringLiteral("UA-TEST-1"));
        std::shared_ptr<SimController> unit;
        auto window = openWindow(&unit);
        QTRY_COMPARE(window->analytics->repliesInFlight(), 0);

        // Window-side words send no event.
        type(*window, QStringLiteral("selectfrequencies"));
        // Chosen to break a careless encoding: "&" and "=" separate the fields of a posted body,
        // the blanks need encoding, and the umlaut and ß take two bytes each in UTF-8.
        const QString text = QString::fromUtf8("Größe & mehr=1");
        type(*window, QStringLiteral(" ") + text);
        // In the row without consent this is the point to wait for: the text has gone all the way
        // to the worker, so an event sent with it would have been started by now.
        QTRY_VERIFY_WITH_TIMEOUT(console(*window).contains(workerUnknown(text)), 10000);
        if (!consent) {
            QCOMPARE(window->analytics->repliesInFlight(), 0);
            QCOMPARE(server.requestsTo("/collect").size(), 0);
            return;
        }
        // Exactly one request, although two texts were typed, which shows that selectfrequencies
        // sent none.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/collect").size(), 1, 10000);
        AnalyticsHit::Fields fields;
        QVERIFY(AnalyticsHit::parse(server.requestsTo("/collect").first().body, &fields));
        QCOMPARE(fields.event.category, QStringLiteral("Status"));
        QCOMPARE(fields.event.action, QStringLiteral("Send Message"));
        QCOMPARE(fields.event.label, text);
        QCOMPARE(fields.event.value, -1);
    }

    // The event of a text for the worker is cached as one line that a later start must replay in one piece of at most
    // 511 bytes with its line feed: a longer text is refused, the longest that fits is sent whole.
    void longTextCap_data()
    {
        // The rows differ in what a character costs in the posted body. Percent-encoding leaves a
        // letter at one byte, makes "&" three ("%26") and "ß" six ("%C3%9F"), so a cap that
        // counted characters would be wrong for at least two of them.
        QTest::addColumn<QString>("unit"); // what the text is made of
        QTest::newRow("ASCII letters") << "a";
        QTest::newRow("characters encoded as three bytes each") << "&";
        QTest::newRow("two-byte UTF-8 characters") << QString::fromUtf8("ß");
    }

    void longTextCap()
    {
        QFETCH(QString, unit);
        HttpTestServer server;
        QVERIFY(server.start());
        server.setResponse("/collect", HttpTestServer::ok(QByteArray()));
        analyticsacceptDialog::saveEnableAnalytics(true);
        setSetting(QStringLiteral("AnalyticsEndpoint"), server.baseUrl());
        setSetting(QStringLiteral("AnalyticsPropertyId"), QStringLiteral("UA-TEST-1"));
        std::shared_ptr<SimController> device;
        auto window = openWindow(&device);
        QTRY_COMPARE(window->analytics->repliesInFlight(), 0);

        // The posted body of a one-character text tells how much each further character adds.
        type(*window, unit);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/collect").size(), 1, 10000);
        const int one = server.requestsTo("/collect").first().body.size();
        type(*window, unit + unit);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/collect").size(), 2, 10000);
        const int step = server.requestsTo("/collect").last().body.size() - one;
        QVERIFY(step >= 1);
        // The body for n characters takes one + (n - 1) * step bytes and may have 510, the line
        // feed being the 511th. With one = 150 and step = 3 this gives 1 + 360 / 3 = 121
        // characters and a body of exactly 510. The division rounds down, so a remainder leaves
        // the body a little shorter.
        const int longest = 1 + (510 - one) / step;

        // The short texts before must be finished, so that the busy dialog seen after the long one
        // belongs to the long one.
        QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 10000);
        const QString fits = unit.repeated(longest);
        type(*window, fits);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/collect").size(), 3, 10000);
        const QByteArray body = server.requestsTo("/collect").last().body;
        QVERIFY2(body.size() + 1 <= 511, qPrintable(QString::number(body.size())));
        AnalyticsHit::Fields fields;
        QVERIFY(AnalyticsHit::parse(body, &fields));
        QCOMPARE(fields.event.label, fits);
        QTRY_VERIFY_WITH_TIMEOUT(console(*window).contains(workerUnknown(fits)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->busyDialog()->isVisible(), 10000);
        QVERIFY(m_prompts.messages.isEmpty());

        // One more character: refused, nothing sent anywhere.
        const QString before = console(*window);
        // One character over the computed limit, so this fails both for a cap that is too generous
        // and, with the text above, for one that is too tight.
        type(*window, fits + unit);
        QCOMPARE(m_prompts.messages, QStringList{kTooLong});
        QCOMPARE(linesSince(*window, before),
                 QStringList{QStringLiteral("Send Message - Message not sent: it is too long.")});
        QVERIFY(!workerHasMessage());
        QVERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(window->analytics->repliesInFlight(), 0);
        // Still the three from before: the refusal comes ahead of the event as well as ahead of
        // the worker.
        QCOMPARE(server.requestsTo("/collect").size(), 3);
        // The text stays for the user to shorten.
        QCOMPARE(window->lastMessage, fits + unit);
    }

    // ---- Single-file loads ----

    void singleFileLoads_data()
    {
        // Each row gives the word, the dialog's filter and what the load leaves behind. The
        // version text is a fixed name per component, as a single file brings no version of its
        // own, and it also picks the component to check in the test below.
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("entryName"); // empty: the file's path
        QTest::addColumn<QString>("message");

        QTest::newRow("controller") << "loadfilexmega"
                                    << "LPC / MK22 (*.blt *.bin);;MK22 Files (*.blt);; LPC (*.bin);;All Files (*.*)"
                                    << "XMEGA" << "XMEGA" << "XMega File has loaded successfully!";
        QTest::newRow("video processor") << "LoadFileFPGA" << "FPGA Files (*.rpd);;All Files (*.*)" << "FPGA" << "FPGA"
                                         << "FPGA File has loaded successfully!";
        QTest::newRow("USB bridge") << "loadfilefx3" << "FX3 Files (*.img);;All Files (*.*)" << "FX3" << "FX3"
                                    << "FX3 File has loaded successfully!";
        QTest::newRow("radio application") << "loadfileapp" << "APP Files (*.hex);;All Files (*.*)" << "APP" << "APP"
                                           << "APP File has loaded successfully!";
        QTest::newRow("radio MAC") << "loadfilemac" << "MAC Files (*.alf);;All Files (*.*)" << "MAC" << "MAC"
                                   << "MAC File has loaded successfully!";
        QTest::newRow("combined radio") << "loadfileradio" << "CVL Files (*.cvl);;All Files (*.*)" << "CVL" << ""
                                        << "CVL File has loaded successfully!";
        QTest::newRow("radio storage") << "loadfilestorage" << "Storage Files (*.ini);;All Files (*.*)" << "STORAGE"
                                       << "STORAGE" << "STORAGE File has loaded successfully!";
        QTest::newRow("BLE") << "loadfileble" << "BLE Files (*.rpd);;All Files (*.*)" << "BLE" << "BLE"
                             << "BLE File has loaded successfully!";
    }

    void singleFileLoads()
    {
        QFETCH(QString, word);
        QFETCH(QString, filter);
        QFETCH(QString, version);
        QFETCH(QString, entryName);
        QFETCH(QString, message);

        auto window = openWindow();
        QVERIFY(!named<QPushButton>(*window, "upgradeBtn")->isEnabled());
        // The length is given because the bytes contain a zero, at which a plain C string would
        // end: 6 + 1 + 1 + 6 = 14. The zero and the 0xFF also show that the file is read as raw
        // bytes and not as text.
        const QByteArray image("image \x00\xff bytes", 14);
        // One name for all words, although it fits few of the filters: the word decides what the
        // file is, not its extension.
        const QString path = file(QStringLiteral("image.bin"), image);
        setSetting(QStringLiteral("PackageFileLocation"), QStringLiteral("/start/here"));
        m_prompts.fileToChoose = path;
        type(*window, word);

        QCOMPARE(m_prompts.fileDialogs, QStringList{QStringLiteral("Open File|/start/here|") + filter});
        QCOMPARE(m_prompts.messages, QStringList{QStringLiteral("Load Status|") + message});
        QCOMPARE(m_prompts.icons, QList<QMessageBox::Icon>{QMessageBox::Information});
        // The dialog started in the stored folder, and the folder of the chosen file has now taken
        // its place for the next time.
        QCOMPARE(settingsValue(QStringLiteral("PackageFileLocation")), m_files->path());

        FirmwarePackageInfo &record = gFirmwarePackageInfo;
        const QString name = entryName.isEmpty() ? path : entryName;
        QCOMPARE(int(record.entries.size()), 1);
        QCOMPARE(record.entries.front()->name, name);
        QCOMPARE(record.entries.front()->attribute, 0);
        QCOMPARE(record.entries.front()->data, image);
        // Ties the part of the loaded package to the table row that shows it, so that the checks
        // below are written once for the eight components.
        struct Component
        {
            const PackageComponentInfo *info;
            const ComponentRow *row;
        };
        const QHash<QString, Component> components{
            {"XMEGA", {&record.xmega, &window->xmegaRow()}},         {"FPGA", {&record.fpga, &window->fpgaRow()}},
            {"FX3", {&record.fx3, &window->fx3Row()}},               {"APP", {&record.corvelapp, &window->corvelAppRow()}},
            {"MAC", {&record.corvelmac, &window->corvelMacRow()}},   {"CVL", {&record.corveldual, &window->corvelDualRow()}},
            {"STORAGE", {&record.corvelstorage, &window->corvelStorageRow()}}, {"BLE", {&record.ble, &window->bleRow()}},
        };
        const Component c = components.value(version);
        QCOMPARE(c.info->packageVersion, version);
        QCOMPARE(c.info->fileName, name);
        QCOMPARE(c.row->newVersion->text(), version);
        if (c.row->upgrade)
            QVERIFY(c.row->upgrade->isEnabled());
        else
            QCOMPARE(version, QStringLiteral("BLE")); // the BLE row alone has no check box
        QVERIFY(named<QPushButton>(*window, "upgradeBtn")->isEnabled());
        QVERIFY(window->packageLoaded);
        // The USB Driver row shows for a hand-loaded bridge image even on a model without that part.
        QCOMPARE(named<QTableWidget>(*window, "tableWidget")->isRowHidden(2), version != QLatin1String("FX3"));
        QVERIFY(!workerHasMessage());
    }

    // A hand-loaded image is upgraded like one from a package: the unit flashes exactly its bytes.
    void handLoadedImageReachesTheUnit()
    {
        SimProfile profile;
        profile.modelId = 907;
        profile.serialNumber = 90700012;
        std::shared_ptr<SimController> unit;
        auto window = openWindow(&unit, profile);
        // The label shows the model once the unit was read. Loading before that would be a load
        // into a window that does not yet know its unit.
        QTRY_VERIFY_WITH_TIMEOUT(named<QLabel>(*window, "serialNumLabel")->text().startsWith(QStringLiteral("907")),
                                 10000);
        QByteArray image;
        // The mask keeps each byte at 127 or below. The i / 256 part makes the blocks differ: byte
        // 0 is 0, while byte 256 is (1792 + 1) & 127 = 1, so a block written twice or in the wrong
        // place would show. 3000 is no multiple of 256, which leaves a partly filled last block.
        for (int i = 0; i < 3000; ++i)
            image.append(char((i * 7 + i / 256) & 0x7F)); // no erased (0xFF) tail to drop
        m_prompts.fileToChoose = file(QStringLiteral("video.rpd"), image);
        type(*window, QStringLiteral("loadfilefpga"));
        QVERIFY(window->fpgaRow().upgrade->isEnabled());
        // A load makes the check box available; the test still ticks it, as a user would, before
        // it starts the upgrade.
        window->fpgaRow().upgrade->setChecked(true);
        named<QPushButton>(*window, "upgradeBtn")->click();
        const QString done = QStringLiteral("Upgrade Status|Firmware upgrade completed successfully.");
        QTRY_VERIFY_WITH_TIMEOUT(m_prompts.messages.contains(done), 20000);
        QCOMPARE(unit->flashedImage(SimComponent::VideoProcessor), image);
    }

    void reloadReplacesOrAdds()
    {
        auto window = openWindow();
        // Loaded twice by its word: the one entry takes the new bytes.
        m_prompts.fileToChoose = file(QStringLiteral("a.img"), "first");
        type(*window, QStringLiteral("loadfilefx3"));
        m_prompts.fileToChoose = file(QStringLiteral("b.img"), "second");
        type(*window, QStringLiteral("loadfilefx3"));
        FirmwarePackageInfo &record = gFirmwarePackageInfo;
        // The record knows the entry by the name "FX3" and not by the path, so a.img and b.img end
        // up in the same place.
        QCOMPARE(int(record.entries.size()), 1);
        QCOMPARE(record.entries.front()->data, QByteArray("second"));

        // Combined radio files are known by their paths: two files, two entries, the second chosen.
        const QString one = file(QStringLiteral("one.cvl"), "radio one");
        const QString two = file(QStringLiteral("two.cvl"), "radio two");
        m_prompts.fileToChoose = one;
        type(*window, QStringLiteral("loadfileradio"));
        m_prompts.fileToChoose = two;
        type(*window, QStringLiteral("loadfileradio"));
        // The FX3 entry from above and the two radio files. The first radio file stays in the
        // record even though the component now points to the second.
        QCOMPARE(int(record.entries.size()), 3);
        QCOMPARE(record.findPackageEntry(one)->data, QByteArray("radio one"));
        QCOMPARE(record.findPackageEntry(two)->data, QByteArray("radio two"));
        QCOMPARE(record.corveldual.fileName, two);
    }

    void singleFileRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("messages");
        // The folder is stored as soon as a file is chosen, before the file is looked at, so a
        // refused file changes it too. Only a dialog left without a choice keeps the old one.
        QTest::addColumn<bool>("directoryStored");

        QTest::newRow("no file chosen") << "cancel" << QStringList() << false;
        QTest::newRow("missing") << "missing" << QStringList{"File Load Status|Error - File does not exist!"} << true;
        QTest::newRow("cannot be read (a folder)")
            << "folder" << QStringList{"File Load Status|Error - File could not be read!"} << true;
        QTest::newRow("empty") << "empty" << QStringList{"File Load Status|Error - File is empty!"} << true;
        QTest::newRow("larger than any image")
            << "huge" << QStringList{"File Load Status|Error - File is too large!"} << true;
    }

    void singleFileRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, messages);
        QFETCH(bool, directoryStored);

        auto window = openWindow();
        // A package's entry of the same name is there before: it keeps its bytes.
        FirmwarePackageInfo &record = gFirmwarePackageInfo;
        // Placed by hand in the record under the name that loadfilefpga uses. A loader that
        // cleared or replaced the entry before it had checked the file would lose these bytes.
        auto entry = std::make_unique<PackageEntry>();
        entry->name = QStringLiteral("FPGA");
        entry->data = "from the package";
        record.entries.push_back(std::move(entry));
        record.fpga.packageVersion = QStringLiteral("1.13.0");
        record.fpga.fileName = QStringLiteral("FPGA");

        QString chosen;
        if (kind == QLatin1String("missing")) {
            // The folder of this path does not exist either, yet its name is what gets stored.
            chosen = m_files->filePath(QStringLiteral("gone/image.rpd"));
        } else if (kind == QLatin1String("folder")) {
            chosen = m_files->filePath(QStringLiteral("folder.rpd"));
            QVERIFY(QDir().mkpath(chosen));
        } else if (kind == QLatin1String("empty")) {
            chosen = file(QStringLiteral("empty.rpd"), QByteArray());
        } else if (kind == QLatin1String("huge")) {
            chosen = m_files->filePath(QStringLiteral("huge.rpd"));
            QFile f(chosen);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte more than 64 MiB, 67108865 bytes. Setting the size alone is enough to have
            // the file refused without writing that much.
            QVERIFY(f.resize(qint64(64) * 1024 * 1024 + 1)); // sparse: nothing is written
        }
        m_prompts.fileToChoose = chosen;
        setSetting(QStringLiteral("PackageFileLocation"), QStringLiteral("/before"));
        const QString before = console(*window);
        type(*window, QStringLiteral("loadfilefpga"));

        QCOMPARE(m_prompts.messages, messages);
        for (QMessageBox::Icon icon : m_prompts.icons)
            QCOMPARE(icon, QMessageBox::Warning);
        // absolutePath() works on the text of the path and does not need the file, so the expected
        // folder can be had for the file that is not there as well.
        QCOMPARE(settingsValue(QStringLiteral("PackageFileLocation")),
                 directoryStored ? QFileInfo(chosen).absolutePath() : QStringLiteral("/before"));
        QCOMPARE(int(record.entries.size()), 1);
        QCOMPARE(record.entries.front()->data, QByteArray("from the package"));
        QCOMPARE(record.fpga.packageVersion, QStringLiteral("1.13.0"));
        QVERIFY(!window->packageLoaded);
        QVERIFY(!named<QPushButton>(*window, "upgradeBtn")->isEnabled());
        // A refused load is told in its message box alone; the console gets no line.
        QCOMPARE(console(*window), before);
    }

    void singleFileRefusedDuringUpgrade()
    {
        std::shared_ptr<SimController> unit;
        auto window = openWindow(&unit);
        // With the worker held inside an exchange, the upgrade requested below stays pending while
        // the file is loaded, and the outcome does not depend on how fast the worker is.
        HeldWorker held(*unit);
        QVERIFY(held.waitUntilInside());
        const QByteArray image(256, '\x11');
        gCommsThread->requestFpgaUpgrade(&image);
        QVERIFY(gCommsThread->pendingUpgradeMask() != 0);
        m_prompts.fileToChoose = file(QStringLiteral("image.rpd"), "new image");
        type(*window, QStringLiteral("loadfilefpga"));
        QCOMPARE(m_prompts.messages,
                 QStringList{"File Load Status|Error - A file cannot be loaded while an upgrade is in progress!"});
        // The refusal comes before the file dialog, so the user is not asked for a file that would
        // then be turned down. The record, from which an upgrade takes its images, is untouched.
        QVERIFY(m_prompts.fileDialogs.isEmpty());
        QVERIFY(gFirmwarePackageInfo.entries.empty());
        QVERIFY(gFirmwarePackageInfo.fpga.fileName.isEmpty());
    }

    // ---- Screen controls ----

    void screenControlKeys()
    {
        // Button, console name and key code, as the unit's firmware numbers its keys.
        const QList<std::tuple<QString, QString, int>> expected{
            {"irCmdSetupBtn", "Menu", 10},     {"irCmdStatusBtn", "Status", 127}, {"irCmdUpBtn", "Up", 16},
            {"irCmdLeftBtn", "Left", 4},       {"irCmdSelectBtn", "OK", 8},       {"irCmdRightBtn", "Right", 7},
            {"irCmdDownBtn", "Down", 31},      {"irCmdOpenBtn", "Source", 13},    {"irCmdEscBtn", "Exit", 11},
            {"irCmdAddBtn", "Add", 30},        {"irCmdDeleteBtn", "Delete", 2},   {"irCmdInput1Btn", "Input 1", 1},
            {"irCmdInput2Btn", "Input 2", 9},  {"irCmdInput3Btn", "Input 3", 0},  {"irCmdInput4Btn", "Input 4", 100},
            {"irCmdInput5Btn", "Input 5", 101}, {"irCmdInput6Btn", "Input 6", 102}, {"irCmdInput7Btn", "Input 7", 103},
            {"irCmdInput8Btn", "Input 8", 104},
        };
        const QVector<updatesdialog::ScreenControlKey> &keys = updatesdialog::screenControlKeys();
        // Checked before the loop, because QCOMPARE leaves the test on a mismatch and the loop
        // indexes both lists with one counter. The order is compared too, not just the contents.
        QCOMPARE(keys.size(), expected.size());
        for (int i = 0; i < keys.size(); ++i) {
            QCOMPARE(QString::fromLatin1(keys[i].button), std::get<0>(expected[i]));
            QCOMPARE(QString::fromLatin1(keys[i].name), std::get<1>(expected[i]));
            QCOMPARE(int(keys[i].code), std::get<2>(expected[i]));
        }
    }

    void screenControlsRefused_data()
    {
        QTest::addColumn<bool>("unit");
        QTest::newRow("no unit") << false;
        // A unit whose radio never answers: its version stays unread and no key can be pressed through it.
        QTest::newRow("unit without a radio version read") << true;
    }

    void screenControlsRefused()
    {
        QFETCH(bool, unit);
        std::shared_ptr<SimController> device;
        auto window = openWindow(unit ? &device : nullptr);
        type(*window, QStringLiteral("screencontrols"));
        named<QTabWidget>(*window, "vornOptionsTabs")->setCurrentIndex(4);
        // Removes the message that came with showing the tab, so that the count of refusals at the
        // end is exact.
        m_prompts.messages.clear();
        for (const updatesdialog::ScreenControlKey &key : updatesdialog::screenControlKeys()) {
            const QString before = console(*window);
            named<QPushButton>(*window, key.button)->click();
            QCOMPARE(linesSince(*window, before),
                     (QStringList{QStringLiteral("Screen Controls - \"%1\" button clicked.").arg(QLatin1String(key.name)),
                                  kControlsRefusedLine}));
            QVERIFY(!window->busyDialog()->isVisible());
            // The refusal must leave no request behind, or the key would be pressed later, once a
            // radio answers.
            QVERIFY(!(gCommsThread->pendingSettingsMask() & SettingBit::ScreenControl));
        }
        // One refusal for each of the 19 buttons, the same text each time; a button that was not
        // connected would make the list shorter.
        QCOMPARE(m_prompts.messages, QStringList(QVector<QString>(19, kControlsRefused).toList()));
        if (device) {
            // Command 49 opens the controller's bridge to the radio, as the "c49" event in the
            // test below shows.
            QCOMPARE(device->commandCount(49), 0); // the radio bridge was never opened for a key
        }
    }

    void screenControlsReachTheRadio_data()
    {
        QTest::addColumn<int>("model"); // 0: a radio module attached by itself
        QTest::addColumn<int>("subtype");
        QTest::addColumn<int>("side");
        // Goes with the subtype in these rows: 5 is a controller that wants the bridge commands, 0
        // one that does not. The test checks this against the simulated controller before it
        // presses anything.
        QTest::addColumn<bool>("bracket"); // the controller is put into bridge mode around each key

        QTest::newRow("first generation 768 transmitter, controller wants the bridge commands") << 768 << 5 << 1 << true;
        QTest::newRow("second generation 912 receiver, controller needs no bridge commands") << 912 << 0 << 2 << false;
        QTest::newRow("third generation 987 receiver, controller wants the bridge commands") << 987 << 5 << 2 << true;
        QTest::newRow("third generation 906 transmitter, controller needs no bridge commands") << 906 << 0 << 1 << false;
        QTest::newRow("radio module attached by itself") << 0 << 0 << 1 << false;
    }

    // Every button presses exactly its key on the radio, once, and the window says the press succeeded.
    void screenControlsReachTheRadio()
    {
        QFETCH(int, model);
        QFETCH(int, subtype);
        QFETCH(int, side);
        QFETCH(bool, bracket);
        RadioUnit unit;
        auto window = openWithRadio(&unit, model, subtype, quint8(side));
        QVERIFY2(gCommsThread->getRadioVersions()[0] != 0, "the radio's version was not read");
        if (unit.controller)
            QCOMPARE(unit.controller->needsBridgeCommands(), bracket);
        for (const ScreenKey &key : kScreenKeys) {
            // Cleared before each key, so the checks below can compare whole lists and notice a
            // second press or a stray request, not just the presence of the right one.
            unit.radio->clearRequests();
            if (unit.controller)
                unit.controller->clearEvents();
            QCOMPARE(press(*window, key.button),
                     (QStringList{QStringLiteral("Screen Controls - \"%1\" button clicked.").arg(QLatin1String(key.name)),
                                  QStringLiteral("Screen Controls - Action request succeeded.")}));
            QCOMPARE(busyShown, QStringLiteral("Vorn Controls|Sending control command..."));
            QCOMPARE(unit.radio->keys(), QVector<quint8>{quint8(key.code)});
            // Operation 32 is the key press. Nothing else may go to the radio with it, neither a
            // repeat nor a read.
            QCOMPARE(unit.radio->ops(), QVector<quint8>{32});
            if (unit.controller) {
                // The bridge is opened for the key and closed after it, or not touched at all.
                const QStringList bridgeEvents =
                    unit.controller->events().filter(QRegularExpression(QStringLiteral("^(c49|c50|r\\d+)$")));
                // The events are kept in order, so this also says that the key lies between the
                // opening (c49) and the closing (c50). Without bracketing the list must hold the
                // radio request alone.
                const QStringList expected = bracket ? QStringList{"c49", "r32", "c50"} : QStringList{"r32"};
                QCOMPARE(bridgeEvents, expected);
                QVERIFY(!unit.controller->bridgeOpen());
            }
        }
        QVERIFY(m_prompts.messages.isEmpty());
        // The simulated parts note what was wrong in the requests they received, so a key that
        // worked by a malformed request still fails the test here.
        QVERIFY2(unit.radio->protocolErrors().isEmpty(), qPrintable(unit.radio->protocolErrors().join('\n')));
        if (unit.controller)
            QVERIFY2(unit.controller->protocolErrors().isEmpty(),
                     qPrintable(unit.controller->protocolErrors().join('\n')));
    }

    void screenControlRadioFails_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("subtype");
        QTest::addColumn<int>("fault");
        // Two kinds of fault on three kinds of unit make six rows. The fault travels as an int
        // because the column is one, and is turned back into its kind in the test.
        for (const auto &fault : {std::make_pair("silent", int(SimRadioFault::Silence)),
                                  std::make_pair("refusing", int(SimRadioFault::NakFirst))}) {
            QTest::addRow("%s radio behind a bracketing controller", fault.first) << 987 << 5 << fault.second;
            QTest::addRow("%s radio behind a controller without bracket", fault.first) << 912 << 0 << fault.second;
            QTest::addRow("%s radio module attached by itself", fault.first) << 0 << 0 << fault.second;
        }
    }

    // A key the radio does not confirm is reported as failed; the link stays usable and the next key goes through.
    void screenControlRadioFails()
    {
        QFETCH(int, model);
        QFETCH(int, subtype);
        QFETCH(int, fault);
        RadioUnit unit;
        auto window = openWithRadio(&unit, model, subtype, 1);
        QVERIFY2(gCommsThread->getRadioVersions()[0] != 0, "the radio's version was not read");
        unit.radio->clearRequests();
        // Set after openWithRadio() has finished its reads and on operation 32, so the fault meets
        // the key and nothing before it.
        unit.radio->injectFault(32, 1, SimRadioFault{SimRadioFault::Kind(fault)});
        QCOMPARE(press(*window, "irCmdInput3Btn"),
                 (QStringList{"Screen Controls - \"Input 3\" button clicked.",
                              "Screen Controls - Action request could not be confirmed."}));
        QCOMPARE(m_prompts.messages, QStringList{kControlFailed});
        // The key went out once and was not repeated. A radio may have acted on a key although its
        // answer was lost, and a second try would then press it twice.
        QCOMPARE(unit.radio->count(32), 1);
        if (unit.controller) {
            QVERIFY(!unit.controller->bridgeOpen());
            // Each opening of the bridge has its closing, the failed key's included; a controller
            // without bracketing passes with equal counts as well. A bridge left open would stand
            // in the way of the next key.
            QCOMPARE(unit.controller->commandCount(50), unit.controller->commandCount(49));
        }

        m_prompts.messages.clear();
        QCOMPARE(press(*window, "irCmdStatusBtn"),
                 (QStringList{"Screen Controls - \"Status\" button clicked.",
                              "Screen Controls - Action request succeeded."}));
        QVERIFY(m_prompts.messages.isEmpty());
        // The last key the radio took is Status, code 127, so the success shown in the window
        // belongs to the second press and not to a late answer to the first.
        QCOMPARE(unit.radio->keys().last(), quint8(127));
    }

    void screenControlResults_data()
    {
        QTest::addColumn<qlonglong>("id");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("succeeded") << qlonglong(SettingBit::ScreenControl) << true
                                   << QStringList{"Screen Controls - Action request succeeded."} << QStringList();
        QTest::newRow("failed") << qlonglong(SettingBit::ScreenControl) << false
                                << QStringList{"Screen Controls - Action request could not be confirmed."}
                                << QStringList{"Vorn Control|Error - Could not confirm screen control request!"};
        // A failure for several requests together is reported as one about the settings in
        // general, even though the screen control bit is among them. The handler must therefore
        // compare the whole mask and not test for the bit.
        QTest::newRow("several bits") << qlonglong(SettingBit::ScreenControl | SettingBit::SendMessage) << false
                                      << QStringList{"Vorn Settings - Failed to apply Settings."}
                                      << QStringList{"Vorn Settings|Error - Failed to apply settings!"};
    }

    void screenControlResults()
    {
        QFETCH(qlonglong, id);
        QFETCH(bool, succeeded);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, messages);
        auto window = openWindow();
        // Shown by hand for the same reason as in failedResult(): only the window's handling of
        // the worker's signal is under test here.
        window->busyDialog()->show();
        const QString before = console(*window);
        emit gCommsThread->setFinished(succeeded, id);
        QTRY_VERIFY(!window->busyDialog()->isVisible());
        QCOMPARE(linesSince(*window, before), lines);
        QCOMPARE(m_prompts.messages, messages);
    }
};

// Makes the application object for widgets and runs the slots. The moc output is included after it
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
