// A test-only program: the real main window, built the way the product's main builds it, with one simulated unit on
// a simulated USB bus instead of real hardware. For looking at the window by hand, for screenshots and for timing
// start-up. Not installed and not part of the product.
#include "AnalyticsAcceptDialog.h"
#include "Clock.h"
#include "ConfigFreqChannelsDialog.h"
#include "FirmwarePackageInfo.h"
#include "HidBackend.h"
#include "ModelCatalogue.h"
#include "ModelDialogs.h"
#include "ResetDirectionsDialog.h"
#include "PlatformFacts.h"
#include "ProgramExit.h"
#include "PairInstructionsDialogs.h"
#include "Prompts.h"
#include "RegionDialogs.h"
#include "SettingDialogs.h"
#include "SimBus.h"
#include "SimController.h"
#include "SimFlash.h"
#include "SimHidBus.h"
#include "SimLpcBootloader.h"
#include "SimLyraxTunnel.h"
#include "SimRadioModule.h"
#include "SimXmegaDfu.h"
#include "UsbBackend.h"
#include "updatesdialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <memory>

namespace {

// Set before anything else so that a start-up measurement includes the application object's own construction.
QElapsedTimer gSinceStart;

bool hasFlag(int argc, char *argv[], const char *flag)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    }
    return false;
}

// The value after a flag given as two words ("--home DIR"), or null.
const char *flagValue(int argc, char *argv[], const char *flag)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

bool parseVersion(const QString &text, FwVersion3 *out)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    quint8 v[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint n = parts[i].toUInt(&ok);
        if (!ok || n > 255)
            return false;
        v[i] = quint8(n);
    }
    *out = FwVersion3{v[0], v[1], v[2]};
    return true;
}

bool parseUInt(const QString &text, quint32 max, quint32 *out)
{
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok, 0); // 0x... accepted
    if (!ok || n > max)
        return false;
    *out = quint32(n);
    return true;
}

// The BLE version travels as a 16-bit value: "0x0102" as it is, or "1.2" for high byte 1, low byte 2.
bool parseBleVersion(const QString &text, quint16 *out)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    quint32 hi = 0, lo = 0;
    if (parts.size() == 2 && parseUInt(parts[0], 255, &hi) && parseUInt(parts[1], 255, &lo)) {
        *out = quint16(hi << 8 | lo);
        return true;
    }
    quint32 n = 0;
    if (parts.size() == 1 && parseUInt(text, 0xFFFF, &n)) {
        *out = quint16(n);
        return true;
    }
    return false;
}

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "vorn_simwindow: %s\n", qPrintable(message));
    std::exit(2);
}

// Reports the first time the window has been painted: the moment a user would see it.
class FirstPaintWatch : public QObject
{
public:
    explicit FirstPaintWatch(std::function<void()> painted) : m_painted(std::move(painted)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint) {
            m_seen = true;
            // After the paint event has been handled, so the frame is complete.
            QTimer::singleShot(0, this, m_painted);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_painted;
    bool m_seen = false;
};

// Answers the file dialog of a package load with the chosen file and reports every message box on stderr instead of
// waiting for a click, so that a scripted run never stops on a question. Installed only around the load.
class PackageLoadPrompts : public Prompts
{
public:
    explicit PackageLoadPrompts(QString path) : m_path(std::move(path)) {}

    QMessageBox::StandardButton message(QMessageBox::Icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton defaultButton) override
    {
        std::fprintf(stderr, "vorn_simwindow: message \"%s\": %s\n", qPrintable(title), qPrintable(text));
        return defaultButton == QMessageBox::NoButton ? QMessageBox::Ok : defaultButton;
    }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return m_path; }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    QString existingDirectory(QWidget *, const QString &, const QString &) override { return QString(); }
    bool textInput(QWidget *, const QString &, const QString &, const QString &, QString *) override { return false; }
    bool openUrl(const QUrl &) override { return false; }

private:
    QString m_path;
};

// Types the given text into the maintenance command input, answers no file dialog, and reports every message box on
// stderr instead of waiting for a click. Installed only around one press of "Send Message...".
class TypedMessagePrompts : public Prompts
{
public:
    explicit TypedMessagePrompts(QString text) : m_text(std::move(text)) {}

    QMessageBox::StandardButton message(QMessageBox::Icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton defaultButton) override
    {
        std::fprintf(stderr, "vorn_simwindow: message \"%s\": %s\n", qPrintable(title), qPrintable(text));
        return defaultButton == QMessageBox::NoButton ? QMessageBox::Ok : defaultButton;
    }
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    QString existingDirectory(QWidget *, const QString &, const QString &) override { return QString(); }
    bool textInput(QWidget *, const QString &, const QString &, const QString &, QString *text) override
    {
        *text = m_text;
        return true;
    }
    bool openUrl(const QUrl &) override { return false; }

private:
    QString m_text;
};

// A tab of the main window by object name ("upgradeTab"), title ("Upgrade") or index; -1 when there is none.
int findTab(QTabWidget *tabs, const QString &which)
{
    bool isNumber = false;
    const int index = which.toInt(&isNumber);
    if (isNumber)
        return index >= 0 && index < tabs->count() ? index : -1;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->objectName() == which || tabs->tabText(i).remove(QLatin1Char('&')) == which)
            return i;
    }
    return -1;
}

// Shows the chosen tab and stacked page (the page's tab too, when no tab is chosen). False when one is unknown.
bool choosePlace(updatesdialog &window, const QString &tab, const QString &page)
{
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("vornOptionsTabs"));
    if (!tabs)
        return false;
    if (!page.isEmpty()) {
        QWidget *w = window.formWidget(page); // builds the page if it is not yet
        auto *stack = w ? qobject_cast<QStackedWidget *>(w->parentWidget()) : nullptr;
        if (!stack)
            return false;
        stack->setCurrentWidget(w);
        for (int i = 0; tab.isEmpty() && i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(stack))
                tabs->setCurrentIndex(i);
        }
    }
    if (!tab.isEmpty()) {
        const int index = findTab(tabs, tab);
        if (index < 0)
            return false;
        tabs->setCurrentIndex(index);
    }
    return true;
}

// The upgrade tab's component table row of that name as the table shows it ("Controller", "Radio 1", ...; case and
// the colon do not matter) or of that index; -1 when there is none.
int componentRow(QTableWidget *table, const QString &which)
{
    bool isNumber = false;
    const int index = which.toInt(&isNumber);
    if (isNumber)
        return index >= 0 && index < table->rowCount() ? index : -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *name = table->item(row, 0);
        if (name && name->text().remove(QLatin1Char(':')).trimmed().compare(which.trimmed(), Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

QTableWidget *componentTable(updatesdialog &window)
{
    return qobject_cast<QTableWidget *>(window.formWidget(QStringLiteral("tableWidget")));
}

QCheckBox *componentBox(updatesdialog &window, const QString &which)
{
    QTableWidget *table = componentTable(window);
    const int row = table ? componentRow(table, which) : -1;
    QWidget *cell = row >= 0 ? table->cellWidget(row, 3) : nullptr;
    return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

// A widget a scripted step names: inside a dialog that shows first (the dialog in front is where a user's next press
// goes), then on the main window's form.
QWidget *findTarget(updatesdialog &window, const QString &name)
{
    for (QDialog *dialog : window.findChildren<QDialog *>()) {
        if (!dialog->isVisible())
            continue;
        if (dialog->objectName() == name)
            return dialog;
        if (auto *w = dialog->findChild<QWidget *>(name))
            return w;
    }
    return window.formWidget(name);
}

// Why a user could not press w now (empty when they could). Its tab is brought forward first, as a user would,
// when that tab is shown and enabled and no dialog holds the window.
QString unreachable(updatesdialog &window, QWidget *w)
{
    QWidget *modal = QApplication::activeModalWidget();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("vornOptionsTabs"));
    for (int i = 0; tabs && !modal && i < tabs->count(); ++i) {
        if (tabs->currentIndex() != i && tabs->widget(i)->isAncestorOf(w) && tabs->isTabVisible(i)
            && tabs->isTabEnabled(i))
            tabs->setCurrentIndex(i);
    }
    if (!w->isVisible())
        return QStringLiteral("it is not shown");
    if (!w->isEnabled())
        return QStringLiteral("it is disabled");
    if (modal && modal != w && !modal->isAncestorOf(w))
        return QStringLiteral("a dialog is in front of it");
    return QString();
}

// What a widget shows, for --wait-for and --expect: "console" (the Status console, lines still waiting included),
// "radio:region" (the region code the simulated radio holds), "modal" (the class of the dialog that holds the window),
// "component:ROW" (a row of the upgrade tab's component table), "dialog:CLASS" (shown, hidden or absent), or a
// widget by object name: its text; a check box or other checkable button "checked" or "unchecked"; a combo box its
// current text. A null string when there is no such widget.
// What the simulated unit holds ("radio:region"), for checks of what it took; set once the unit is made.
std::function<QString(const QString &)> gUnitState;

QString stateOf(updatesdialog &window, const QString &name)
{
    if (name.startsWith(QLatin1String("radio:")))
        return gUnitState ? gUnitState(name.mid(6)) : QString();
    if (name == QLatin1String("console"))
        return window.consoleText();
    if (name == QLatin1String("modal")) {
        const QWidget *modal = QApplication::activeModalWidget();
        return modal ? QString::fromLatin1(modal->metaObject()->className()) : QStringLiteral("");
    }
    if (name.startsWith(QLatin1String("dialog:"))) {
        const QString className = name.mid(7);
        QString state = QStringLiteral("absent");
        for (QDialog *d : window.findChildren<QDialog *>()) {
            if (QLatin1String(d->metaObject()->className()) == className)
                state = d->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden");
        }
        return state;
    }
    if (name.startsWith(QLatin1String("component:"))) {
        QTableWidget *table = componentTable(window);
        const int row = table ? componentRow(table, name.mid(10)) : -1;
        if (row < 0)
            return QString();
        if (table->isRowHidden(row))
            return QStringLiteral("hidden");
        const QCheckBox *box = componentBox(window, name.mid(10));
        const QString boxState = !box ? QStringLiteral("none")
                                      : QLatin1String(box->isChecked() ? "checked" : "unchecked")
                                            + QLatin1String(box->isEnabled() ? "" : " disabled");
        const auto cell = [table, row](int column) {
            const QTableWidgetItem *item = table->item(row, column);
            return item ? item->text() : QString();
        };
        return QStringLiteral("current=%1 new=%2 box=%3").arg(cell(1), cell(2), boxState);
    }
    QWidget *w = findTarget(window, name);
    if (auto *text = qobject_cast<QTextEdit *>(w))
        return text->toPlainText();
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->isCheckable() ? QLatin1String(button->isChecked() ? "checked" : "unchecked") : button->text();
    return w ? QStringLiteral("") : QString();
}

// NAME=REGEX, split at the first "=".
struct Expectation
{
    QString name;
    QRegularExpression pattern;
};

Expectation parseExpectation(const QString &option, const QString &text)
{
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0)
        fail(QStringLiteral("--%1 wants NAME=REGEX, got %2").arg(option, text));
    Expectation e{text.left(eq), QRegularExpression(text.mid(eq + 1), QRegularExpression::DotMatchesEverythingOption
                                                                           | QRegularExpression::MultilineOption)};
    if (!e.pattern.isValid())
        fail(QStringLiteral("--%1: bad pattern %2: %3").arg(option, text.mid(eq + 1), e.pattern.errorString()));
    return e;
}

bool holds(updatesdialog &window, const Expectation &e)
{
    const QString state = stateOf(window, e.name);
    return !state.isNull() && e.pattern.match(state).hasMatch();
}

// One step of the scripted user: the steps run in the order given on the command line, each once the one before
// was done and --click-gap-ms have passed; a press waits until a user could make it (the widget shown, enabled and
// not behind a dialog) and fails the program when that does not come within --step-timeout-ms.
struct Step
{
    enum Kind { Click, Choose, Tick, Untick, TickComponent, UntickComponent, WaitFor, Type } kind;
    QString target;
    QString value;    // Choose: the item; WaitFor: the expectation text; Type: the text
    QString option;   // as given, for messages
};

// The steps in command-line order (QCommandLineParser keeps each option's values, not their order among options).
QVector<Step> parseSteps(const QStringList &arguments)
{
    static const QHash<QString, Step::Kind> kinds{
        {QStringLiteral("click"), Step::Click},
        {QStringLiteral("choose"), Step::Choose},
        {QStringLiteral("tick"), Step::Tick},
        {QStringLiteral("untick"), Step::Untick},
        {QStringLiteral("tick-component"), Step::TickComponent},
        {QStringLiteral("untick-component"), Step::UntickComponent},
        {QStringLiteral("wait-for"), Step::WaitFor},
        {QStringLiteral("type"), Step::Type},
    };
    QVector<Step> steps;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (!a.startsWith(QLatin1String("--")))
            continue;
        const int eq = a.indexOf(QLatin1Char('='));
        const QString option = a.mid(2, eq < 0 ? -1 : eq - 2);
        if (!kinds.contains(option))
            continue;
        QString value;
        if (eq >= 0)
            value = a.mid(eq + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        Step step{kinds.value(option), value, QString(), option};
        if (step.kind == Step::Type) {
            step.target = QStringLiteral("sendMessageBtn");
            step.value = value;
        }
        if (step.kind == Step::Choose || step.kind == Step::WaitFor) {
            const int sep = value.indexOf(QLatin1Char('='));
            if (sep <= 0)
                fail(QStringLiteral("--%1 wants NAME=VALUE, got %2").arg(option, value));
            step.target = value.left(sep);
            step.value = value.mid(sep + 1);
            if (step.kind == Step::WaitFor)
                parseExpectation(option, value); // checked now, not when its turn comes
        }
        steps.append(step);
    }
    return steps;
}

// The trace dictionaries the simulated radio's traces are written for, as the radio's maker ships them.
const char kAppDictionary[] =
    "<?xml version=\"1.0\"?>\n<root>\n"
    "<index>1</index><string>Link quality %u%% on channel %u</string>\n"
    "<index>2</index><string>Video frame %5u sent after %d retries</string>\n"
    "</root>\n";
const char kMacDictionary[] =
    "<?xml version=\"1.0\"?>\n<root>\n"
    "<index>16</index><string>RSSI %d dBm on antenna %u</string>\n"
    "</root>\n";

// A write the radio turns down: refused (a refusal in place of the reply) or ignored (answered as taken, the value
// unchanged), by API id or storage cell.
struct WriteFault
{
    bool refuse;
    bool api;
    int id;
};

// The same on a fourth-generation unit's radio, which refuses with a NACK.
void turnDownWrites(SimLyraxPeer &radio, const QVector<WriteFault> &faults)
{
    using Reply = SimLyraxPeer::Reply;
    constexpr uint16_t kRegionWrite = 88, kCellWrite = 97;
    auto cells = std::make_shared<std::map<int, bool>>(); // cell -> refused
    for (const WriteFault &f : faults) {
        if (!f.api) {
            (*cells)[f.id] = f.refuse;
        } else if (f.id == kRegionWrite && !f.refuse) {
            radio.regionWritesIgnored = true;
        } else {
            const bool refuse = f.refuse;
            radio.handlers[uint16_t(f.id)] = [refuse](const SimLyraxPeer::Command &) {
                return refuse ? Reply::nack(2) : Reply::answer({});
            };
        }
    }
    if (cells->empty())
        return;
    SimLyraxPeer *peer = &radio; // the handler runs on the peer it belongs to
    radio.handlers[kCellWrite] = [peer, cells](const SimLyraxPeer::Command &c) {
        if (c.data.size() < 2)
            return Reply::nack(3);
        const int cell = c.data[0] | c.data[1] << 8;
        const auto fault = cells->find(cell);
        if (fault != cells->end())
            return fault->second ? Reply::nack(2) : Reply::answer({});
        peer->storageCells[uint16_t(cell)] = SimLyraxPeer::Bytes(c.data.begin() + 2, c.data.end());
        return Reply::answer({});
    };
}

// The host writes this trace level to end tracing; the radio traces at any other.
constexpr uint8_t kTracingOff = 3;

// One application trace line (two kinds from the dictionary and a native text, in turn) and one MAC trace line from
// the radio, while it traces; false when it does not.
bool sendTraces(SimLyraxTunnel &tunnel, quint32 n)
{
    bool tracing = false;
    tunnel.withPeer([&](SimLyraxPeer &radio) {
        tracing = radio.traceLevel != kTracingOff;
        if (!tracing)
            return;
        switch (n % 3) {
        case 0:
            radio.sendAppTrace(1, radio.traceLevel, 1, {{uint8_t(50 + n % 50)}, {uint8_t(36 + 4 * (n % 8))}});
            break;
        case 1:
            radio.sendAppTrace(2, radio.traceLevel, 2, {{uint8_t(n >> 8), uint8_t(n)}, {uint8_t(n % 4)}});
            break;
        default:
            radio.sendNativeTrace("Native trace " + std::to_string(n));
        }
    });
    if (!tracing)
        return false;
    // Index 16, two arguments (tag, length big-endian, bytes): the RSSI as a signed 16-bit value, the antenna.
    const quint16 rssi = quint16(qint16(-40 - int(n % 30))); // never D9 B7, which would end the record early
    QByteArray data;
    data.append(char(0x00)).append(char(0x10)).append(char(2));
    data.append(char(0)).append(char(0)).append(char(2)).append(char(rssi >> 8)).append(char(rssi & 0xFF));
    data.append(char(0)).append(char(0)).append(char(1)).append(char(n % 2));
    tunnel.sendMacRecord(0xAA, 0, data);
    return true;
}

// Presses as a user would, now: fails the program when the widget is not there for a user.
void pressNow(updatesdialog &window, QAbstractButton *button, const QString &name)
{
    const QString why = button ? unreachable(window, button) : QStringLiteral("there is no such button");
    if (!why.isEmpty())
        fail(QStringLiteral("cannot press %1: %2").arg(name, why));
    button->click();
}

// Runs the scripted user's steps (see Step).
class StepRunner
{
public:
    StepRunner(updatesdialog &window, QVector<Step> steps, qint64 gapMs, qint64 pressTimeoutMs, qint64 waitTimeoutMs,
               std::function<QString(const QString &)> fileAnswer, Prompts *between, std::function<void()> done)
        : m_window(window), m_steps(std::move(steps)), m_gapMs(gapMs), m_pressTimeoutMs(pressTimeoutMs),
          m_waitTimeoutMs(waitTimeoutMs),
          m_fileAnswer(std::move(fileAnswer)), m_between(between), m_done(std::move(done))
    {
    }

    void start(qint64 afterMs)
    {
        QTimer::singleShot(int(afterMs), &m_window, [this] { begin(); });
    }

    // The step not made yet, as given (empty once every step was made).
    QString pending() const
    {
        if (m_next >= m_steps.size())
            return QString();
        const Step &step = m_steps[m_next];
        return QStringLiteral("--%1 %2").arg(step.option, step.kind == Step::Type ? step.value
                                                         : step.value.isEmpty()   ? step.target
                                                                                  : step.target + QLatin1Char('=') + step.value);
    }

private:
    void begin()
    {
        if (m_next >= m_steps.size()) {
            m_done();
            return;
        }
        m_since.start();
        attempt();
    }

    // Why the step cannot be made yet (empty when it can), and its widget.
    QString blocker(const Step &step, QWidget **target, int *item)
    {
        if (step.kind == Step::WaitFor)
            return holds(m_window, parseExpectation(step.option, step.target + QLatin1Char('=') + step.value))
                       ? QString()
                       : QStringLiteral("what it shows does not match");
        const bool component = step.kind == Step::TickComponent || step.kind == Step::UntickComponent;
        QWidget *w = component ? componentBox(m_window, step.target) : findTarget(m_window, step.target);
        *target = w;
        if (!w)
            return QStringLiteral("there is no such widget");
        auto *button = qobject_cast<QAbstractButton *>(w);
        if (step.kind == Step::Choose) {
            auto *combo = qobject_cast<QComboBox *>(w);
            if (!combo)
                return QStringLiteral("it is not a combo box");
            bool isNumber = false;
            const int index = step.value.toInt(&isNumber);
            *item = isNumber ? (index < combo->count() ? index : -1) : combo->findText(step.value);
            if (*item < 0)
                return QStringLiteral("it has no item %1").arg(step.value);
        } else if (!button) {
            return QStringLiteral("it is not a button");
        } else if (step.kind != Step::Click && step.kind != Step::Type && !button->isCheckable()) {
            return QStringLiteral("it cannot be ticked");
        }
        return unreachable(m_window, w);
    }

    void attempt()
    {
        const Step step = m_steps[m_next];
        QWidget *w = nullptr;
        int item = -1;
        const QString why = blocker(step, &w, &item);
        if (!why.isEmpty()) {
            if (m_since.elapsed() > (step.kind == Step::WaitFor ? m_waitTimeoutMs : m_pressTimeoutMs)) {
                const QString what = step.kind == Step::Type ? step.value
                                     : step.value.isEmpty()   ? step.target
                                                              : step.target + QLatin1Char('=') + step.value;
                fail(QStringLiteral("--%1 %2: %3").arg(step.option, what, why));
            }
            QTimer::singleShot(50, &m_window, [this] { attempt(); });
            return;
        }
        ++m_next;
        // Scheduled before the press: a press that opens a dialog of its own returns only once it was closed.
        if (m_next == m_steps.size())
            QTimer::singleShot(0, &m_window, m_done);
        else
            QTimer::singleShot(int(m_gapMs), &m_window, [this] { begin(); });
        auto *button = qobject_cast<QAbstractButton *>(w);
        switch (step.kind) {
        case Step::WaitFor:
            break;
        case Step::Type: {
            TypedMessagePrompts prompts(step.value);
            Prompts::setInstance(&prompts);
            button->click();
            Prompts::setInstance(m_between);
            break;
        }
        case Step::Choose: {
            auto *combo = qobject_cast<QComboBox *>(w);
            combo->setCurrentIndex(item);
            emit combo->activated(item);
            break;
        }
        case Step::Tick:
        case Step::TickComponent:
        case Step::Untick:
        case Step::UntickComponent: {
            const bool tick = step.kind == Step::Tick || step.kind == Step::TickComponent;
            if (button->isChecked() != tick)
                button->click();
            break;
        }
        case Step::Click: {
            // File dialogs the press opens are answered, message boxes reported.
            const QString path = m_fileAnswer(step.target);
            PackageLoadPrompts prompts(path);
            if (!path.isEmpty())
                Prompts::setInstance(&prompts);
            button->click();
            if (!path.isEmpty())
                Prompts::setInstance(m_between);
            break;
        }
        }
    }

    updatesdialog &m_window;
    QVector<Step> m_steps;
    qint64 m_gapMs;
    qint64 m_pressTimeoutMs;
    qint64 m_waitTimeoutMs;
    std::function<QString(const QString &)> m_fileAnswer;
    Prompts *m_between;
    std::function<void()> m_done;
    int m_next = 0;
    QElapsedTimer m_since;
};

} // namespace

// The unit's answers to a LUT upload: start (the module type), data chunks, end.
void takeLutUploads(SimController &controller)
{
    controller.setReply(106, QByteArray(1, '\x03'));
    controller.setReply(107, QByteArray(1, '\0'));
    controller.setReply(108, QByteArray(1, '\0'));
}

// A LUT flash for the controller holding four presets, laid out as the unit keeps them: the size and data base the
// model's generation uses (the entry tier with the 16 MiB of its current firmware). The data are patterns of the
// right sizes, enough for the tables and uploads.
std::unique_ptr<SimFlash> presetFlash(SimController &controller, quint32 model)
{
    const bool large = isFourthGenModel(model) && !isKrModel(model);
    const quint32 chip = (large ? 32 : isKrModel(model) ? 16 : 8) * SimFlash::kMiB;
    const quint32 base = large ? 0x1000000 : 0x320000;
    auto flash = std::make_unique<SimFlash>(chip);
    flash->attachTo(controller);
    const auto pattern = [](int size, int seed) {
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 7 + seed) & 0xFF);
        return data;
    };
    const auto preset = [&](quint8 type, const QByteArray &name, quint8 lutSize, quint8 slot, int size, int seed) {
        SimFsEntry e;
        e.type = type;
        e.name = name;
        e.lutSize = lutSize;
        e.hwSize = type == 3 ? 10 : 17;
        e.slot = slot;
        e.data = pattern(size, seed);
        return e;
    };
    QVector<SimFsEntry> entries{preset(1, "Warm", 17, 0, 19652, 1), preset(1, "Film Look", 33, 1, 19652, 2),
                                preset(3, "Gamma 2.4", 10, 0, 4096, 3), preset(1, "K\xC3\xBChl", 17, 2, 19652, 4)};
    quint32 offset = 0;
    for (SimFsEntry &e : entries) {
        e.offset = offset;
        offset += quint32(e.data.size() & ~0xFF) + 256;
    }
    flash->layFileSystem(chip, base, entries);
    return flash;
}

int main(int argc, char *argv[])
{
    gSinceStart.start();

    // Settings, the analytics cache and the data folder all live under HOME and the XDG folders. Those are redirected
    // before the application object exists, because the platform plugin may already read settings while it loads.
    std::unique_ptr<QTemporaryDir> home;
    if (!hasFlag(argc, argv, "--keep-settings")) {
        QByteArray root;
        if (const char *given = flagValue(argc, argv, "--home")) {
            if (!QDir().mkpath(QFile::decodeName(given)))
                fail(QStringLiteral("cannot create the home folder %1").arg(QFile::decodeName(given)));
            root = QFile::encodeName(QDir(QFile::decodeName(given)).absolutePath());
        } else {
            home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vorn_simwindow-XXXXXX"));
            if (!home->isValid())
                fail(QStringLiteral("cannot create a temporary home folder"));
            root = QFile::encodeName(home->path());
        }
        qputenv("HOME", root);
        qputenv("XDG_CONFIG_HOME", root + "/.config");
        qputenv("XDG_DATA_HOME", root + "/.local/share");
        qputenv("XDG_CACHE_HOME", root + "/.cache");
        // The settings store found its folder when the package record was built before main, from the real HOME;
        // without this the lines below would write into the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QFile::decodeName(root + "/.config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QFile::decodeName(root + "/.config"));
        // The start-up version check goes to a host that cannot resolve instead of the update server; the package
        // record was built before main from the real settings, so it is built again from these.
        // Written only when not stored yet: every write is synced to disk, which a start with stored settings (a
        // kept --home) does not pay.
        {
            QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
            const QString updateServerKey = QStringLiteral("Settings/UpdateServerBaseUrl");
            const QString unresolvable = QStringLiteral("http://updates.invalid");
            if (settings.value(updateServerKey).toString() != unresolvable)
                settings.setValue(updateServerKey, unresolvable);
        }
        gFirmwarePackageInfo = FirmwarePackageInfo();
    }

    // The same attribute as the product's main, set before the application object as Qt requires.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vorn_simwindow"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Opens the VornManager main window with one simulated unit attached (test-only)."));
    parser.addHelpOption();
    const QCommandLineOption modelOpt(QStringLiteral("model"), QStringLiteral("Model id (default 2302)."),
                                      QStringLiteral("id"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
                                       QStringLiteral("Serial number (default: model * 100000 + 12)."),
                                       QStringLiteral("n"));
    const QCommandLineOption revisionOpt(QStringLiteral("revision"), QStringLiteral("Hardware revision (default 1)."),
                                         QStringLiteral("n"));
    const QCommandLineOption typeOpt(QStringLiteral("controller-type"), QStringLiteral("Controller type (default 1)."),
                                     QStringLiteral("n"));
    const QCommandLineOption subtypeOpt(QStringLiteral("controller-subtype"),
                                        QStringLiteral("Controller subtype (default 0)."), QStringLiteral("n"));
    const QCommandLineOption ctlVersionOpt(QStringLiteral("controller-version"),
                                           QStringLiteral("Controller firmware version (default 2.40.0)."),
                                           QStringLiteral("a.b.c"));
    const QCommandLineOption videoVersionOpt(QStringLiteral("video-version"),
                                             QStringLiteral("Video processor version (default 1.12.0)."),
                                             QStringLiteral("a.b.c"));
    const QCommandLineOption usbVersionOpt(QStringLiteral("usb-version"),
                                           QStringLiteral("USB driver version (default 1.3.0)."),
                                           QStringLiteral("a.b.c"));
    const QCommandLineOption bleVersionOpt(QStringLiteral("ble-version"),
                                           QStringLiteral("BLE version: 16-bit number (0x0102) or hi.lo (default 0x0102)."),
                                           QStringLiteral("v"));
    const QCommandLineOption radioOpt(QStringLiteral("radio-direct"),
                                      QStringLiteral("Attach a radio module by itself instead of a controller."));
    const QCommandLineOption noRadioOpt(QStringLiteral("no-radio"),
                                        QStringLiteral("The controller has no radio behind its bridge (radio frames "
                                                       "get no answer)."));
    const QCommandLineOption radioSideOpt(QStringLiteral("radio-side"),
                                          QStringLiteral("The radio's side: 1 transmitter, 2 receiver (default 1)."),
                                          QStringLiteral("n"));
    const QCommandLineOption radioVersionOpt(QStringLiteral("radio-version"),
                                             QStringLiteral("The radio's version (default 7.7.1)."),
                                             QStringLiteral("a.b.c"));
    const QCommandLineOption radioRegionOpt(QStringLiteral("radio-region"),
                                            QStringLiteral("The radio's region code, in storage cell 1 and API 87 "
                                                           "(default 10)."),
                                            QStringLiteral("n"));
    const QCommandLineOption radioNameOpt(QStringLiteral("radio-name"),
                                          QStringLiteral("The transmitter's on-screen name (default \"VORN TX\")."),
                                          QStringLiteral("text"));
    const QCommandLineOption wiredUnitOpt(
        QStringLiteral("wired-unit"),
        QStringLiteral("Attach a further controller with its radio for wired pairing (repeatable): "
                       "MODEL[:a.b.c radio version (default 3.51.3)[:region (default --radio-region)[:behaviour]]], "
                       "behaviour ok, fails, twice, checksum or never (how its radio registers)."),
        QStringLiteral("unit"));
    const QCommandLineOption dfuOpt(QStringLiteral("xmega-dfu"),
                                    QStringLiteral("Attach a controller sitting in its XMEGA DFU bootloader."));
    const QCommandLineOption lpcOpt(QStringLiteral("lpc-bootloader"),
                                    QStringLiteral("Attach an LPC-class unit sitting in its HID bootloader (model, "
                                                   "revision and the serial's running number from the options); "
                                                   "its application starts after a successful flash."));
    const QCommandLineOption noneOpt(QStringLiteral("none"), QStringLiteral("Attach no unit at all."));
    const QCommandLineOption attachOpt(QStringLiteral("attach-after-ms"),
                                       QStringLiteral("Plug the unit in only after this many ms."), QStringLiteral("ms"));
    const QCommandLineOption detachOpt(QStringLiteral("detach-after-ms"),
                                       QStringLiteral("Unplug the unit this many ms after start."), QStringLiteral("ms"));
    const QCommandLineOption shotOpt(QStringLiteral("screenshot"),
                                     QStringLiteral("Grab the window to this PNG file and quit."), QStringLiteral("path"));
    const QCommandLineOption shotAfterOpt(QStringLiteral("screenshot-after-ms"),
                                          QStringLiteral("When to grab the screenshot (default 3000); with --expect, the "
                                                         "grab comes once they are met instead."),
                                          QStringLiteral("ms"));
    const QCommandLineOption dialogOpt(QStringLiteral("show-dialog"),
                                       QStringLiteral("Show this dialog of the window without blocking, by class "
                                                      "name (SelectVornModelDialog, serialRevHelpDialog, ...); the "
                                                      "reset directions with the picture for --model."),
                                       QStringLiteral("class"));
    const QCommandLineOption clickOpt(QStringLiteral("click"),
                                      QStringLiteral("Click this button of the window (object name, e.g. "
                                                     "selectRegionButton) at --click-after-ms; a dialog it opens "
                                                     "stays up for --screenshot --grab-dialogs."),
                                      QStringLiteral("name"));
    const QCommandLineOption flashPresetsOpt(
        QStringLiteral("flash-presets"),
        QStringLiteral("The controller has a LUT flash (8 MiB; 16 MiB on the fourth generation's entry tier, 32 MiB on "
                       "its other units) holding a file system with four presets: three 3D (one with a non-ASCII "
                       "name) and one 1D."));
    const QCommandLineOption liveLutOpt(QStringLiteral("live-lut"),
                                        QStringLiteral("Answer the colour tab's file dialogs with this file (for "
                                                       "--click loadLutBrowseBtn); the unit takes LUT uploads."),
                                        QStringLiteral("path"));
    const QCommandLineOption replyDelayOpt(
        QStringLiteral("reply-delay"),
        QStringLiteral("The controller answers command CMD only MS ms after it arrives (repeatable), e.g. 85=20 for "
                       "a slow flash read that keeps the busy dialog up."),
        QStringLiteral("cmd=ms"));
    const QCommandLineOption clickGapOpt(QStringLiteral("click-gap-ms"),
                                         QStringLiteral("Time between the clicks of several --click (default 1500)."),
                                         QStringLiteral("ms"));
    const QCommandLineOption clickAfterOpt(QStringLiteral("click-after-ms"),
                                           QStringLiteral("When to click --click (default 2500)."),
                                           QStringLiteral("ms"));
    const QCommandLineOption modelCodeOpt(QStringLiteral("model-code"),
                                          QStringLiteral("With --show-dialog SelectVornModelDialog: the first-"
                                                         "generation model code it shows (0..14)."),
                                          QStringLiteral("n"));
    const QCommandLineOption boxesOpt(QStringLiteral("boxes-to-stderr"),
                                      QStringLiteral("Report every message box on stderr and answer it with its "
                                                     "default (OK, or No) instead of showing it."));
    const QCommandLineOption grabDialogsOpt(
        QStringLiteral("grab-dialogs"),
        QStringLiteral("With --screenshot: also grab every dialog of the window that shows (message boxes too) to "
                       "PATH-<class>.png."));
    const QCommandLineOption tabOpt(QStringLiteral("tab"),
                                    QStringLiteral("Show this tab: object name, title or index."),
                                    QStringLiteral("tab"));
    const QCommandLineOption pageOpt(QStringLiteral("page"),
                                     QStringLiteral("Show this page of a stacked widget, by object name."),
                                     QStringLiteral("name"));
    const QCommandLineOption hiddenTabsOpt(QStringLiteral("show-hidden-tabs"),
                                           QStringLiteral("Show the tabs the window hides (Screen Controls, Frequency "
                                                          "Presets, Logs)."));
    const QCommandLineOption packageOpt(QStringLiteral("package"),
                                        QStringLiteral("Load this firmware package file as the Upgrade tab's "
                                                       "\"from file\" button does."),
                                        QStringLiteral("path"));
    const QCommandLineOption settingOpt(QStringLiteral("setting"),
                                        QStringLiteral("Store KEY=VALUE in the settings group before the window opens "
                                                       "(repeatable)."),
                                        QStringLiteral("key=value"));
    const QCommandLineOption pairedOpt(QStringLiteral("paired"),
                                       QStringLiteral("A unit the controller is paired with, NAME=12 hex digits of its "
                                                      "device id, in slot order (repeatable; \"=\" leaves a slot "
                                                      "empty)."),
                                       QStringLiteral("name=id"));
    const QCommandLineOption unpairOpt(QStringLiteral("unpair-rows"),
                                       QStringLiteral("Tick these rows of the paired-devices table (0-based, comma "
                                                      "separated) and press \"Unpair Devices\", at --unpair-after-ms."),
                                       QStringLiteral("rows"));
    const QCommandLineOption unpairAfterOpt(QStringLiteral("unpair-after-ms"),
                                            QStringLiteral("When to tick and press for --unpair-rows (default 5000)."),
                                            QStringLiteral("ms"));
    const QCommandLineOption messageOpt(QStringLiteral("send-message"),
                                        QStringLiteral("Type this text into \"Send Message...\" (repeatable, in order)."),
                                        QStringLiteral("text"));
    const QCommandLineOption messageAfterOpt(QStringLiteral("send-message-after-ms"),
                                             QStringLiteral("When to type the first --send-message text (default 2500); "
                                                            "the others follow 300 ms apart."),
                                             QStringLiteral("ms"));
    const QCommandLineOption messageInputOpt(QStringLiteral("show-message-input"),
                                             QStringLiteral("Open the real \"Send Message...\" input just before the "
                                                            "screenshot (use with --screenshot-screen)."));
    const QCommandLineOption screenShotOpt(QStringLiteral("screenshot-screen"),
                                           QStringLiteral("Grab the whole screen, dialogs included, instead of the "
                                                          "window (needs a real display such as xvfb)."));
    const QCommandLineOption closeAfterOpt(QStringLiteral("close-after-ms"),
                                           QStringLiteral("Close the window this many ms after start."),
                                           QStringLiteral("ms"));
    const QCommandLineOption homeOpt(
        QStringLiteral("home"),
        QStringLiteral("Use this folder as HOME instead of a temporary one, and keep it (settings are written once)."),
        QStringLiteral("dir"));
    const QCommandLineOption keepOpt(QStringLiteral("keep-settings"),
                                     QStringLiteral("Use the real HOME and settings instead of a temporary folder."));
    const QCommandLineOption askOpt(QStringLiteral("ask-analytics"),
                                    QStringLiteral("Leave the analytics choice unset, so the consent dialog shows."));
    const QCommandLineOption measureOpt(
        QStringLiteral("measure-startup"),
        QStringLiteral("Print \"shown <ms>\" once the window is first painted, then quit (for the start-up benchmark)."));
    const QCommandLineOption radioRefusesOpt(
        QStringLiteral("radio-refuses"),
        QStringLiteral("The radio refuses writes of WHAT (repeatable): region, api:N (an API id) or cell:N (a storage "
                       "cell): a refusal in place of the reply."),
        QStringLiteral("what"));
    const QCommandLineOption radioIgnoresOpt(
        QStringLiteral("radio-ignores"),
        QStringLiteral("The radio ignores writes of WHAT (repeatable, as --radio-refuses): answered as taken, the value "
                       "stays what it was."),
        QStringLiteral("what"));
    const QCommandLineOption tracesOpt(
        QStringLiteral("traces"),
        QStringLiteral("A fourth-generation unit's radio sends N application and N MAC trace lines a second while "
                       "tracing is on; the Logs tab's dictionary file dialogs (--click appTraceFileBrowseBtn, "
                       "macTraceFileBrowseBtn) answer with dictionaries for them."),
        QStringLiteral("n"));
    const QCommandLineOption chooseOpt(QStringLiteral("choose"),
                                       QStringLiteral("A step: choose ITEM (text or index) in the combo box NAME."),
                                       QStringLiteral("name=item"));
    const QCommandLineOption tickOpt(QStringLiteral("tick"), QStringLiteral("A step: tick the check box NAME."),
                                     QStringLiteral("name"));
    const QCommandLineOption untickOpt(QStringLiteral("untick"), QStringLiteral("A step: untick the check box NAME."),
                                       QStringLiteral("name"));
    const QCommandLineOption tickComponentOpt(
        QStringLiteral("tick-component"),
        QStringLiteral("A step: tick the upgrade box of this row of the upgrade tab's component table (Controller, "
                       "Video Processor, USB Driver, Radio 1, Radio 2, Radio, Storage, or the row's index)."),
        QStringLiteral("row"));
    const QCommandLineOption untickComponentOpt(QStringLiteral("untick-component"),
                                                QStringLiteral("A step: untick that row's upgrade box."),
                                                QStringLiteral("row"));
    const QCommandLineOption waitForOpt(QStringLiteral("wait-for"),
                                        QStringLiteral("A step: wait until what NAME shows matches REGEX (as --expect)."),
                                        QStringLiteral("name=regex"));
    const QCommandLineOption stepTimeoutOpt(
        QStringLiteral("step-timeout-ms"),
        QStringLiteral("How long a press waits until a user could make it (default 30000); then the program fails. "
                       "A --wait-for waits up to --expect-timeout-ms."),
        QStringLiteral("ms"));
    const QCommandLineOption expectOpt(
        QStringLiteral("expect"),
        QStringLiteral("Once every step was made, wait until what NAME shows matches REGEX (repeatable; NAME a "
                       "widget's object name, console, component:ROW or dialog:CLASS), print it and quit with 0."),
        QStringLiteral("name=regex"));
    const QCommandLineOption expectTimeoutOpt(
        QStringLiteral("expect-timeout-ms"),
        QStringLiteral("When an --expect that never came fails the program, counted from start (default 90000)."),
        QStringLiteral("ms"));
    const QCommandLineOption packageFamilyOpt(
        QStringLiteral("package-family"),
        QStringLiteral("With --package: the family chosen beside the load button, 4k6 or older (default 4k6)."),
        QStringLiteral("family"));
    const QCommandLineOption typeStepOpt(QStringLiteral("type"),
                                     QStringLiteral("A step: type TEXT into the Status tab's \"Send Message...\" input."),
                                     QStringLiteral("text"));
    parser.addOptions({typeStepOpt, radioRefusesOpt, radioIgnoresOpt, tracesOpt, chooseOpt, tickOpt, untickOpt, tickComponentOpt,
                       untickComponentOpt, waitForOpt, stepTimeoutOpt, expectOpt, expectTimeoutOpt,
                       packageFamilyOpt});
    parser.addOptions({modelOpt, serialOpt, revisionOpt, typeOpt, subtypeOpt, ctlVersionOpt, videoVersionOpt,
                       usbVersionOpt, bleVersionOpt, radioOpt, noRadioOpt, radioSideOpt, radioVersionOpt,
                       radioRegionOpt, radioNameOpt, wiredUnitOpt, dfuOpt, lpcOpt, noneOpt, attachOpt, detachOpt, shotOpt,
                       shotAfterOpt, dialogOpt, clickOpt, clickAfterOpt, modelCodeOpt, boxesOpt, grabDialogsOpt, tabOpt, pageOpt, hiddenTabsOpt,
                       packageOpt, settingOpt, closeAfterOpt, homeOpt, keepOpt, askOpt, measureOpt, messageOpt,
                       messageAfterOpt, messageInputOpt, screenShotOpt, flashPresetsOpt, liveLutOpt, replyDelayOpt,
                       clickGapOpt, pairedOpt, unpairOpt, unpairAfterOpt});
    parser.process(app);

    SimProfile profile;
    quint32 n = 0;
    auto number = [&](const QCommandLineOption &opt, quint32 max) -> bool {
        if (!parser.isSet(opt))
            return false;
        if (!parseUInt(parser.value(opt), max, &n))
            fail(QStringLiteral("bad value for --%1: %2").arg(opt.names().first(), parser.value(opt)));
        return true;
    };
    auto version = [&](const QCommandLineOption &opt, FwVersion3 *out) {
        if (parser.isSet(opt) && !parseVersion(parser.value(opt), out))
            fail(QStringLiteral("--%1 wants a.b.c, got %2").arg(opt.names().first(), parser.value(opt)));
    };
    if (number(modelOpt, 0xFFFFFFFFu))
        profile.modelId = n;
    // A serial number that starts with the model id, as the units' own serial numbers do.
    profile.serialNumber = quint32(quint64(profile.modelId) * 100000 + 12);
    if (number(serialOpt, 0xFFFFFFFFu))
        profile.serialNumber = n;
    if (number(revisionOpt, 255))
        profile.hwRevision = n;
    if (number(typeOpt, 255))
        profile.controllerType = quint8(n);
    if (number(subtypeOpt, 255))
        profile.controllerSubtype = quint8(n);
    version(ctlVersionOpt, &profile.controllerVersion);
    version(videoVersionOpt, &profile.videoProcessorVersion);
    version(usbVersionOpt, &profile.usbDriverVersion);
    if (parser.isSet(bleVersionOpt) && !parseBleVersion(parser.value(bleVersionOpt), &profile.bleVersion))
        fail(QStringLiteral("bad value for --ble-version: %1").arg(parser.value(bleVersionOpt)));
    for (const QString &text : parser.values(pairedOpt)) {
        const int eq = text.indexOf(QLatin1Char('='));
        const QByteArray id = QByteArray::fromHex(text.mid(eq + 1).toLatin1());
        if (eq < 0 || (eq > 0 && id.size() != 6))
            fail(QStringLiteral("--paired wants NAME=12 hex digits, got %1").arg(text));
        profile.pairedUnits.append({text.left(eq).toUtf8(), id});
    }
    // The radio behind the controller's bridge, or the module attached by itself.
    SimRadioProfile radioProfile;
    radioProfile.side = 1;
    quint8 radioRegion = 10;
    QByteArray radioName("VORN TX");
    if (number(radioSideOpt, 255))
        radioProfile.side = quint8(n);
    if (parser.isSet(radioVersionOpt)) {
        FwVersion3 v;
        if (!parseVersion(parser.value(radioVersionOpt), &v))
            fail(QStringLiteral("--radio-version wants a.b.c, got %1").arg(parser.value(radioVersionOpt)));
        radioProfile.version = {v.major, v.minor, v.patch};
    }
    if (number(radioRegionOpt, 255))
        radioRegion = quint8(n);
    if (parser.isSet(radioNameOpt))
        radioName = parser.value(radioNameOpt).toUtf8().left(30);
    // The catalogue's own answer: the window program only chooses which unit to show, it checks nothing.
    radioProfile.thirdGeneration = isThirdGenModel(profile.modelId);
    radioProfile.cells.insert(1, QByteArray(1, char(radioRegion)));
    radioProfile.cells.insert(118, QByteArray(28, '\x02'));
    radioProfile.cells.insert(127, QByteArray(28, '\x01'));
    radioProfile.cells.insert(124, QByteArray(1, '\x01'));
    radioProfile.apiValues.insert(87, QByteArray(1, char(radioRegion)));
    radioProfile.apiValues.insert(93, QByteArray(1, '\x00'));
    radioProfile.apiValues.insert(363, QByteArray::fromHex("0124283034"));
    radioProfile.apiValues.insert(346, radioName.left(10));
    radioProfile.apiValues.insert(76, QByteArray(1, '\x01'));
    radioProfile.apiValues.insert(89, QByteArray(1, '\x00'));
    radioProfile.nameBlock = radioName.leftJustified(30, '\0', true);
    radioProfile.registrationMachine = true;

    // Writes the radio turns down: the region (in the storage cell of the first two generations, through the API on
    // the later ones), an API id or a storage cell.
    QVector<WriteFault> writeFaults;
    const bool regionByApi = isThirdGenModel(profile.modelId) || isFourthGenModel(profile.modelId);
    for (const bool refuse : {true, false}) {
        const QCommandLineOption &opt = refuse ? radioRefusesOpt : radioIgnoresOpt;
        for (const QString &text : parser.values(opt)) {
            WriteFault f{refuse, regionByApi, regionByApi ? 88 : 1};
            quint32 id = 0;
            if (text.startsWith(QLatin1String("api:")) && parseUInt(text.mid(4), 0xFFFF, &id))
                f = WriteFault{refuse, true, int(id)};
            else if (text.startsWith(QLatin1String("cell:")) && parseUInt(text.mid(5), 0xFFFF, &id))
                f = WriteFault{refuse, false, int(id)};
            else if (text != QLatin1String("region"))
                fail(QStringLiteral("--%1 wants region, api:N or cell:N, got %2").arg(opt.names().first(), text));
            writeFaults.append(f);
            QSet<int> &set = f.api ? (refuse ? radioProfile.refusedApiWrites : radioProfile.ignoredApiWrites)
                                   : (refuse ? radioProfile.refusedCells : radioProfile.ignoredCells);
            set.insert(f.id);
        }
    }

    // A fourth-generation unit's radio sits behind its controller's tunnel: made once the clock is there, from the
    // same radio settings.
    std::vector<std::function<void(Clock &)>> fourthGenerationRadios;
    auto behindTunnel = [&fourthGenerationRadios](std::shared_ptr<SimController> controller,
                                                  const SimRadioProfile &radio) {
        fourthGenerationRadios.push_back([controller, radio](Clock &clock) {
            SimLyraxTunnel::attachTo(*controller, clock).withPeer([&radio](SimLyraxPeer &peer) {
                peer.boardType = radio.side;
                peer.cvlVersion = {radio.version[0], radio.version[1], radio.version[2]};
                const QByteArray region = radio.apiValues.value(87);
                peer.region = region.isEmpty() ? 1 : quint8(region.at(0));
                const QByteArray name = radio.apiValues.value(346);
                peer.osdName.assign(name.begin(), name.end());
            });
        });
    };

    // Further units for wired pairing, each a controller with its radio, attached before the window opens.
    QVector<std::shared_ptr<SimController>> wiredUnits;
    for (const QString &unitText : parser.values(wiredUnitOpt)) {
        const QStringList parts = unitText.split(QLatin1Char(':'));
        quint32 model = 0;
        if (!parseUInt(parts.at(0), 0x7FFFFFFF, &model))
            fail(QStringLiteral("bad model in --wired-unit %1").arg(unitText));
        SimProfile further = profile;
        further.modelId = model;
        further.serialNumber = model * 100000 + 21 + quint32(wiredUnits.size());
        SimRadioProfile radio = radioProfile;
        radio.side = getDeviceType(model) == 1 ? 1 : 2;
        radio.version = {3, 51, 3};
        FwVersion3 v;
        if (parts.size() > 1 && !parts.at(1).isEmpty()) {
            if (!parseVersion(parts.at(1), &v))
                fail(QStringLiteral("bad radio version in --wired-unit %1").arg(unitText));
            radio.version = {v.major, v.minor, v.patch};
        }
        quint32 region = radioRegion;
        if (parts.size() > 2 && !parts.at(2).isEmpty() && !parseUInt(parts.at(2), 255, &region))
            fail(QStringLiteral("bad region in --wired-unit %1").arg(unitText));
        radio.apiValues.insert(87, QByteArray(1, char(region)));
        radio.cells.insert(1, QByteArray(1, char(region)));
        const QString behaviour = parts.value(3, QStringLiteral("ok"));
        radio.registrationMachine = behaviour != QLatin1String("fails");
        radio.registrationStatuses = {4};
        radio.failedRegistrations = behaviour == QLatin1String("twice") ? 2 : 0;
        radio.damagedPackets = behaviour == QLatin1String("checksum") ? 1 : 0;
        radio.neverDecides = behaviour == QLatin1String("never");
        radio.registrationPacket = QByteArray("PKT-") + QByteArray::number(further.serialNumber);
        // A fourth-generation unit registers through its controller, with the same behaviours.
        if (behaviour == QLatin1String("fails"))
            further.registrationStatuses = {5};
        if (behaviour == QLatin1String("never"))
            further.registrationStatuses = {0};
        further.failedRegistrations = behaviour == QLatin1String("twice") ? 2 : 0;
        auto controller = std::make_shared<SimController>(further);
        if (isFourthGenModel(model)) {
            if (parts.size() < 2 || parts.at(1).isEmpty())
                radio.version = {5, 1, 12};
            if (behaviour == QLatin1String("checksum"))
                controller->injectFault(115, 1, SimFault::status(1));
            behindTunnel(controller, radio);
        } else {
            controller->attachRadio(std::make_shared<SimRadio>(radio));
        }
        controller->setTranscriptEnabled(false);
        wiredUnits.append(controller);
    }

    qint64 attachAfterMs = -1, detachAfterMs = -1, shotAfterMs = 3000, closeAfterMs = -1, messageAfterMs = 2500;
    if (number(attachOpt, 0x7FFFFFFF))
        attachAfterMs = n;
    if (number(detachOpt, 0x7FFFFFFF))
        detachAfterMs = n;
    if (number(shotAfterOpt, 0x7FFFFFFF))
        shotAfterMs = n;
    if (number(closeAfterOpt, 0x7FFFFFFF))
        closeAfterMs = n;
    if (number(messageAfterOpt, 0x7FFFFFFF))
        messageAfterMs = n;
    const QStringList settingTexts = parser.values(settingOpt);
    for (const QString &text : settingTexts) {
        const int eq = text.indexOf(QLatin1Char('='));
        if (eq <= 0)
            fail(QStringLiteral("--setting wants KEY=VALUE, got %1").arg(text));
    }
    if (!settingTexts.isEmpty()) {
        {
            QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
            settings.beginGroup(QStringLiteral("Settings"));
            for (const QString &text : settingTexts) {
                const int eq = text.indexOf(QLatin1Char('='));
                settings.setValue(text.left(eq), text.mid(eq + 1));
            }
        }
        gFirmwarePackageInfo = FirmwarePackageInfo(); // it read the update server's address from the old settings
    }
    const QString tabChoice = parser.value(tabOpt);
    const QString pageChoice = parser.value(pageOpt);
    if (int(parser.isSet(radioOpt)) + int(parser.isSet(dfuOpt)) + int(parser.isSet(lpcOpt)) > 1)
        fail(QStringLiteral("--radio-direct, --xmega-dfu and --lpc-bootloader exclude each other"));
    qint64 modelCode = -1;
    if (number(modelCodeOpt, 14))
        modelCode = n;

    // The real system clock: the window and its worker run at real speed, as with hardware.
    SystemClock clock;
    Clock::setInstance(&clock);
    SimBus bus(clock);
    SimHidBus hid(bus);
    // An upgrade stamp of its own, so that a VornManager running on the same machine is never disturbed; the stamp
    // outlives the program, so it has one name for every run rather than a file per run.
    PlatformFacts facts = PlatformFacts::system();
    facts.sharedMemoryKey = QStringLiteral("VornSimWindow");
    setPlatformFacts(facts);
    UsbBackend::setInstance(&bus);
    HidBackend::setInstance(&hid);

    bool analyticsAccepted = false;
    if (!parser.isSet(askOpt)
        && (!analyticsacceptDialog::readEnableAnalytics(&analyticsAccepted) || analyticsAccepted))
        analyticsacceptDialog::saveEnableAnalytics(false);

    std::unique_ptr<SimFlash> flash; // kept beside the controller that routes its commands here
    std::shared_ptr<SimUnit> unit;
    std::shared_ptr<SimController> lpcApplication; // what an LPC bootloader starts after a flash
    SimLyraxTunnel *ownTunnel = nullptr;            // the attached fourth-generation unit's radio, when it has one
    std::shared_ptr<SimRadio> ownRadio;             // the attached unit's radio of an earlier generation
    if (!parser.isSet(noneOpt)) {
        if (parser.isSet(radioOpt)) {
            auto module = std::make_shared<SimRadioModule>(radioProfile);
            ownRadio = module->radioPtr();
            unit = module;
        } else if (parser.isSet(dfuOpt)) {
            unit = std::make_shared<SimXmegaDfu>();
        } else if (parser.isSet(lpcOpt)) {
            SimProfile application = profile;
            application.controllerType = 3;
            auto boot = std::make_shared<SimLpcBootloader>(SimLpcIdentity{
                profile.modelId, profile.serialNumber % 100000, quint8(profile.hwRevision)});
            lpcApplication = std::make_shared<SimController>(application);
            lpcApplication->setTranscriptEnabled(false);
            if (!parser.isSet(noRadioOpt))
                lpcApplication->attachRadio(ownRadio = std::make_shared<SimRadio>(radioProfile));
            boot->setApplication(lpcApplication, 1000);
            unit = boot;
        } else {
            auto controller = std::make_shared<SimController>(profile);
            if (!parser.isSet(noRadioOpt) && isFourthGenModel(profile.modelId)) {
                // A fourth-generation radio is reached through the controller's tunnel, the others' behind its
                // bridge; it counts the units the controller lists as paired.
                SimLyraxTunnel *tunnel = &SimLyraxTunnel::attachTo(*controller, clock);
                tunnel->withPeer([&](SimLyraxPeer &radio) {
                    radio.boardType = radioProfile.side;
                    radio.region = radioRegion;
                    radio.osdName.assign(radioName.begin(), radioName.end());
                    if (parser.isSet(radioVersionOpt))
                        radio.cvlVersion.assign(radioProfile.version.begin(), radioProfile.version.end());
                    turnDownWrites(radio, writeFaults);
                });
                ownTunnel = tunnel;
                controller->setPairedCountListener([tunnel](int count) {
                    tunnel->withPeer([count](SimLyraxPeer &radio) { radio.pairedCount = uint8_t(count); });
                });
            } else if (!parser.isSet(noRadioOpt)) {
                controller->attachRadio(ownRadio = std::make_shared<SimRadio>(radioProfile));
            }
            if (parser.isSet(flashPresetsOpt))
                flash = presetFlash(*controller, profile.modelId);
            if (parser.isSet(flashPresetsOpt) || parser.isSet(liveLutOpt))
                takeLutUploads(*controller);
            for (const QString &text : parser.values(replyDelayOpt)) {
                const QStringList parts = text.split(QLatin1Char('='));
                quint32 command = 0, ms = 0;
                if (parts.size() != 2 || !parseUInt(parts[0], 255, &command) || !parseUInt(parts[1], 600000, &ms))
                    fail(QStringLiteral("--reply-delay wants CMD=MS, got %1").arg(text));
                controller->setReplyDelay(quint8(command), [ms] { return qint64(ms); });
            }
            unit = controller;
        }
        // Hours of polling would otherwise grow the transcript without bound; nobody reads it here.
        unit->setTranscriptEnabled(false);
        if (attachAfterMs < 0)
            bus.attach(unit);
    }
    for (const auto &makeRadio : fourthGenerationRadios)
        makeRadio(clock);
    for (const auto &further : qAsConst(wiredUnits))
        bus.attach(further);

    // The region the radio holds: where the unit's generation keeps it.
    gUnitState = [ownTunnel, ownRadio, regionByApi](const QString &what) -> QString {
        if (what != QLatin1String("region"))
            return QString();
        int region = -1;
        if (ownTunnel)
            ownTunnel->withPeer([&region](SimLyraxPeer &radio) { region = radio.region; });
        if (ownRadio) {
            const SimRadioProfile radio = ownRadio->profile();
            const QByteArray held = regionByApi ? radio.apiValues.value(87) : radio.cells.value(1);
            region = held.isEmpty() ? -1 : quint8(held.at(0));
        }
        return region < 0 ? QString() : QString::number(region);
    };

    // The radio's trace lines, and the dictionaries that turn them into text, written where the Logs tab's file
    // dialogs find them.
    qint64 traceRate = 0;
    std::unique_ptr<QTemporaryDir> traceFiles;
    if (number(tracesOpt, 1000)) {
        if (!ownTunnel)
            fail(QStringLiteral("--traces needs a fourth-generation unit with its radio: only those trace"));
        traceRate = std::max<qint64>(1, n);
        traceFiles = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vorn_simwindow-traces-XXXXXX"));
        QFile app(traceFiles->filePath(QStringLiteral("app-traces.xml")));
        QFile mac(traceFiles->filePath(QStringLiteral("mac-traces.xml")));
        if (!traceFiles->isValid() || !app.open(QIODevice::WriteOnly) || app.write(kAppDictionary) < 0
            || !mac.open(QIODevice::WriteOnly) || mac.write(kMacDictionary) < 0)
            fail(QStringLiteral("cannot write the trace dictionaries"));
    }

    const bool measure = parser.isSet(measureOpt);
    // Where the start-up time goes, on stderr so the benchmark's reading of stdout stays simple.
    auto stage = [measure](const char *what) {
        if (measure)
            std::fprintf(stderr, "%s %lld\n", what, static_cast<long long>(gSinceStart.elapsed()));
    };
    stage("application");

    int result = 0;
    {
        updatesdialog window;
        stage("constructed");
        // Exactly these flags, as the product's main sets them.
        window.setWindowFlags(mainWindowFlags());

        if (unit && attachAfterMs >= 0)
            QTimer::singleShot(int(attachAfterMs), &window, [&bus, unit] { bus.attach(unit); });
        if (unit && detachAfterMs >= 0) {
            QTimer::singleShot(int(detachAfterMs), &window, [&bus, unit] {
                if (unit->isAttached())
                    bus.detach(*unit);
            });
        }

        FirstPaintWatch watch([] {
            std::printf("shown %lld\n", static_cast<long long>(gSinceStart.elapsed()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        if (measure)
            window.installEventFilter(&watch);

        if (parser.isSet(hiddenTabsOpt)) {
            auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("vornOptionsTabs"));
            for (int i = 0; tabs && i < tabs->count(); ++i)
                tabs->setTabVisible(i, true);
        }
        // With a package the place is chosen once it was loaded: the load is a press on the upgrade tab.
        if (!parser.isSet(packageOpt) && !choosePlace(window, tabChoice, pageChoice))
            fail(QStringLiteral("no tab \"%1\" or stacked page \"%2\"").arg(tabChoice, pageChoice));

        // Message boxes that would wait for a click (a unit found in its bootloader, results) are reported instead.
        std::unique_ptr<PackageLoadPrompts> boxesToStderr;
        if (parser.isSet(boxesOpt)) {
            boxesToStderr = std::make_unique<PackageLoadPrompts>(QString());
            Prompts::setInstance(boxesToStderr.get());
        }
        if (parser.isSet(packageOpt)) {
            const QString path = parser.value(packageOpt);
            const QString familyText = parser.value(packageFamilyOpt);
            if (!familyText.isEmpty() && familyText != QLatin1String("4k6") && familyText != QLatin1String("older"))
                fail(QStringLiteral("--package-family wants 4k6 or older, got %1").arg(familyText));
            const int family = familyText == QLatin1String("older") ? 1 : 0;
            // Once the event loop runs, as a click would come: the family chosen beside the load button of the
            // upgrade page shown, then the button.
            Prompts *afterLoad = boxesToStderr.get();
            QTimer::singleShot(0, &window, [&window, path, family, afterLoad, tabChoice, pageChoice] {
                // A chosen upgrade page with a load button of its own is where the user loads it.
                if (pageChoice == QLatin1String("advancedUpdatePage") || pageChoice == QLatin1String("wizardUpgradePage1"))
                    choosePlace(window, QString(), pageChoice);
                auto *stack = qobject_cast<QStackedWidget *>(window.formWidget(QStringLiteral("upgradeStackedWidget")));
                const bool advanced =
                    stack && stack->currentWidget() == window.formWidget(QStringLiteral("advancedUpdatePage"));
                const QString comboName = advanced ? QStringLiteral("s2_modelComboBox") : QStringLiteral("s1_modelComboBox");
                const QString buttonName =
                    advanced ? QStringLiteral("updateFromFileBtn") : QStringLiteral("s1_updateFromFileBtn");
                auto *combo = qobject_cast<QComboBox *>(window.formWidget(comboName));
                const QString why = combo ? unreachable(window, combo) : QStringLiteral("there is none");
                if (!why.isEmpty())
                    fail(QStringLiteral("--package: cannot choose the family in %1: %2").arg(comboName, why));
                combo->setCurrentIndex(family);
                emit combo->activated(family);
                PackageLoadPrompts prompts(path);
                Prompts::setInstance(&prompts);
                pressNow(window, qobject_cast<QAbstractButton *>(window.formWidget(buttonName)), buttonName);
                Prompts::setInstance(afterLoad);
                if (!choosePlace(window, tabChoice, pageChoice))
                    fail(QStringLiteral("no tab \"%1\" or stacked page \"%2\"").arg(tabChoice, pageChoice));
            });
        }

        if (parser.isSet(dialogOpt)) {
            const QString className = parser.value(dialogOpt);
            // Made as the window makes them on first use; the newest units' region dialog is made at each click
            // and is shown here with its full list.
            const QHash<QString, std::function<QDialog *()>> makers{
                {QStringLiteral("SelectVornModelDialog"), [&] { return window.modelSelectionDialog(); }},
                {QStringLiteral("serialRevHelpDialog"),
                 [&] { return window.modelSelectionDialog()->findChild<serialRevHelpDialog *>(); }},
                {QStringLiteral("OriginaVornResetlUpdateDialog"), [&] { return window.resetDirectionsDialog(); }},
                {QStringLiteral("OriginalVornModelSelectDialog"), [&] { return window.originalModelDialog(); }},
                {QStringLiteral("ConfigFreqChannelsDialog"), [&] { return window.freqChannelsDialog(); }},
                {QStringLiteral("Configuration"), [&] { return window.regionDialog(); }},
                {QStringLiteral("apiconfiguration"), [&] { return window.apiRegionDialog(); }},
                {QStringLiteral("osdnamedialog"), [&] { return window.txNameDialog(); }},
                {QStringLiteral("FanControlDialog"), [&] { return window.fanModeDialog(); }},
                {QStringLiteral("AudioPhaseControlDialog"), [&] { return window.audioPhaseDialog(); }},
                {QStringLiteral("highqualitymodedialog"), [&] { return window.qualityModeDialog(); }},
                {QStringLiteral("apihighqualitymodedialog"), [&] { return window.apiQualityModeDialog(); }},
                {QStringLiteral("uplinkmodedialog"), [&] { return window.broadcastModeDialog(); }},
                {QStringLiteral("reconnectUSBcableDialog"), [&] { return window.reconnectCableDialog(); }},
                {QStringLiteral("gen2PairInstructionsDialog"), [&] { return window.gen2PairingDialog(); }},
                {QStringLiteral("gen3PairInstructionsDialog"), [&] { return window.gen3PairingDialog(); }},
                {QStringLiteral("lyraxconfiguration"),
                 [&]() -> QDialog * {
                     auto *lyrax = new lyraxconfiguration(&window);
                     lyrax->fillRegionList(0);
                     return lyrax;
                 }},
            };
            QDialog *dialog = makers.contains(className) ? makers.value(className)() : nullptr;
            for (QDialog *d : window.findChildren<QDialog *>()) {
                if (!dialog && QLatin1String(d->metaObject()->className()) == className)
                    dialog = d;
            }
            if (!dialog)
                fail(QStringLiteral("no dialog of class %1").arg(className));
            const int modelId = int(profile.modelId);
            QTimer::singleShot(500, &window, [dialog, modelCode, modelId] {
                if (auto *select = qobject_cast<SelectVornModelDialog *>(dialog); select && modelCode >= 0)
                    select->setSelectedModelCode(int(modelCode));
                // The reset directions as the window shows them: with the picture of the model given.
                if (auto *reset = qobject_cast<OriginaVornResetlUpdateDialog *>(dialog))
                    reset->showInstructionImageForModel(modelId);
                dialog->show();
            });
        }

        // What the scripted user checks once every step was made: met, the program prints it and ends with 0; not
        // met by the deadline, it prints what was shown instead and ends with 1.
        QVector<Expectation> expectations;
        for (const QString &text : parser.values(expectOpt))
            expectations.append(parseExpectation(QStringLiteral("expect"), text));
        qint64 expectTimeoutMs = 90000;
        if (number(expectTimeoutOpt, 0x7FFFFFFF))
            expectTimeoutMs = n;
        QTimer expectationPoll;
        expectationPoll.setInterval(100);
        std::function<void()> grabAndQuit; // with --screenshot, the picture is taken once they are met
        QObject::connect(&expectationPoll, &QTimer::timeout, &window,
                         [&window, &expectations, &expectationPoll, &grabAndQuit] {
            for (const Expectation &e : qAsConst(expectations)) {
                if (!holds(window, e))
                    return;
            }
            expectationPoll.stop();
            for (const Expectation &e : qAsConst(expectations))
                std::printf("expected %s: %s\n", qPrintable(e.name), qPrintable(stateOf(window, e.name)));
            std::fflush(stdout);
            if (grabAndQuit)
                grabAndQuit();
            else
                QCoreApplication::exit(0);
        });
        if (!expectations.isEmpty()) {
            QTimer::singleShot(int(expectTimeoutMs), &window, [&window, &expectations] {
                for (const Expectation &e : qAsConst(expectations)) {
                    if (!holds(window, e))
                        std::fprintf(stderr, "vorn_simwindow: not met: %s=%s; it shows: %s\n", qPrintable(e.name),
                                     qPrintable(e.pattern.pattern()), qPrintable(stateOf(window, e.name)));
                }
                QCoreApplication::exit(1);
            });
        }

        // The scripted user's steps, in the order given.
        std::unique_ptr<StepRunner> steps;
        {
            qint64 clickAfterMs = 2500;
            if (number(clickAfterOpt, 0x7FFFFFFF))
                clickAfterMs = n;
            // One step after the other, 1.5 s apart unless told, so that each one's request is answered first.
            qint64 clickGapMs = 1500;
            if (number(clickGapOpt, 0x7FFFFFFF))
                clickGapMs = n;
            qint64 stepTimeoutMs = 30000;
            if (number(stepTimeoutOpt, 0x7FFFFFFF))
                stepTimeoutMs = n;
            // File dialogs a press opens: the colour tab's with the live LUT (any press, as before), the Logs tab's
            // trace dictionaries with those written for --traces.
            const QString liveLut = parser.value(liveLutOpt);
            const QString appDictionary = traceFiles ? traceFiles->filePath(QStringLiteral("app-traces.xml")) : QString();
            const QString macDictionary = traceFiles ? traceFiles->filePath(QStringLiteral("mac-traces.xml")) : QString();
            auto fileAnswer = [liveLut, appDictionary, macDictionary](const QString &button) {
                if (button == QLatin1String("appTraceFileBrowseBtn") && !appDictionary.isEmpty())
                    return appDictionary;
                if (button == QLatin1String("macTraceFileBrowseBtn") && !macDictionary.isEmpty())
                    return macDictionary;
                return liveLut;
            };
            const bool expecting = !expectations.isEmpty();
            steps = std::make_unique<StepRunner>(window, parseSteps(app.arguments()), clickGapMs, stepTimeoutMs,
                                                 expectTimeoutMs,
                                                 fileAnswer, boxesToStderr.get(), [&expectationPoll, expecting] {
                                                     if (expecting)
                                                         expectationPoll.start();
                                                 });
            steps->start(clickAfterMs);
        }

        // The radio's traces, while it traces.
        QTimer traceTimer;
        if (traceRate > 0) {
            traceTimer.setInterval(std::max(1, int(1000 / traceRate)));
            QObject::connect(&traceTimer, &QTimer::timeout, &window,
                             [ownTunnel, count = quint32(0)]() mutable {
                                 if (sendTraces(*ownTunnel, count))
                                     ++count;
                             });
            traceTimer.start();
        }

        if (parser.isSet(unpairOpt)) {
            qint64 unpairAfterMs = 5000;
            if (number(unpairAfterOpt, 0x7FFFFFFF))
                unpairAfterMs = n;
            QTimer::singleShot(int(unpairAfterMs), &window, [&window, rows = parser.value(unpairOpt)] {
                auto *table = qobject_cast<QTableWidget *>(window.formWidget(QStringLiteral("pairedDevicesListTableWidget")));
                for (const QString &text : rows.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    QWidget *cell = table ? table->cellWidget(text.toInt(), 2) : nullptr;
                    QCheckBox *box = cell ? cell->findChild<QCheckBox *>() : nullptr;
                    if (!box)
                        fail(QStringLiteral("no paired-devices row %1").arg(text));
                    box->setChecked(true);
                }
                pressNow(window, qobject_cast<QPushButton *>(window.formWidget(QStringLiteral("unpairDevicesButton"))),
                         QStringLiteral("unpairDevicesButton"));
            });
        }

        // Typed texts, pressed on the button as a user would, one after the other.
        const QStringList messages = parser.values(messageOpt);
        for (int i = 0; i < messages.size(); ++i) {
            QTimer::singleShot(int(messageAfterMs + 300 * i), &window, [&window, text = messages[i]] {
                TypedMessagePrompts prompts(text);
                Prompts::setInstance(&prompts);
                pressNow(window, qobject_cast<QPushButton *>(window.formWidget(QStringLiteral("sendMessageBtn"))),
                         QStringLiteral("sendMessageBtn"));
                Prompts::setInstance(nullptr);
            });
        }

        if (closeAfterMs >= 0)
            QTimer::singleShot(int(closeAfterMs), &window, [&window] { window.close(); });

        if (parser.isSet(shotOpt)) {
            const QString path = parser.value(shotOpt);
            const bool grabDialogs = parser.isSet(grabDialogsOpt);
            const bool wholeScreen = parser.isSet(screenShotOpt);
            if (parser.isSet(messageInputOpt)) {
                // The real input, with the desktop's prompts; the grab below runs in its event loop.
                QTimer::singleShot(int(std::max<qint64>(0, shotAfterMs - 100)), &window, [&window] {
                    if (auto *button = qobject_cast<QPushButton *>(window.formWidget(QStringLiteral("sendMessageBtn"))))
                        button->click();
                });
            }
            grabAndQuit = [&window, path, tabChoice, pageChoice, grabDialogs, wholeScreen, &steps] {
                // The view may have turned pages while the unit was read: the chosen place again, and the grab once
                // the window has laid it out and painted it.
                choosePlace(window, tabChoice, pageChoice);
                QTimer::singleShot(200, &window, [&window, path, grabDialogs, wholeScreen, &steps] {
                    for (QDialog *dialog : window.findChildren<QDialog *>()) {
                        if (!grabDialogs || !dialog->isVisible())
                            continue;
                        QString name = path;
                        name.insert(name.endsWith(QLatin1String(".png")) ? name.size() - 4 : name.size(),
                                    QLatin1Char('-') + QLatin1String(dialog->metaObject()->className()));
                        if (!dialog->grab().save(name, "PNG"))
                            std::fprintf(stderr, "vorn_simwindow: cannot write %s\n", qPrintable(name));
                    }
                    QScreen *screen = window.screen();
                    const QPixmap shot = wholeScreen && screen ? screen->grabWindow(0) : window.grab();
                    if (shot.isNull() || !shot.save(path, "PNG")) {
                        std::fprintf(stderr, "vorn_simwindow: cannot write %s\n", qPrintable(path));
                        QCoreApplication::exit(1);
                        return;
                    }
                    // A picture taken before every step was made does not show what was asked for.
                    if (const QString step = steps->pending(); !step.isEmpty()) {
                        std::fprintf(stderr, "vorn_simwindow: grabbed before this step could be made: %s\n",
                                     qPrintable(step));
                        QCoreApplication::exit(3);
                        return;
                    }
                    QCoreApplication::quit();
                });
            };
            if (expectations.isEmpty())
                QTimer::singleShot(int(shotAfterMs), &window, grabAndQuit);
        }

        window.show();
        stage("show called");
        result = app.exec();
        Prompts::setInstance(nullptr);
    } // the window (and its worker) goes before the bus it talks to

    gUnitState = nullptr;
    HidBackend::setInstance(nullptr);
    UsbBackend::setInstance(nullptr);
    Clock::setInstance(nullptr);
    home.reset(); // the temporary settings are not needed any more, and the process may end without its teardown
    // The same end as the product's: a host lookup still running does not hold the process.
    limitTeardownTime(result);
    return result;
}
