#pragma once

// Shared by the upgrade suites: scripted prompts that answer questions from a list and record every box, access to
// the window's upgrade members, the widgets the user sees, and a gate that holds the worker thread at a chosen report
// so that the GUI can be looked at (and cancel pressed) while an upload is in a known state.
#include "PackageFixtures.h"
#include "QuietPrompts.h"
#include "Prompts.h"
#include "VornCommsThread.h"
#include "ModelDialogs.h"
#include "ResetDirectionsDialog.h"
#include "SimEnvironment.h"
#include "SettingsDialogs.h"
#include "WindowTestSupport.h"
#include "updatesdialog.h"

#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <functional>
#include <memory>

namespace UpgradeFixture {

// One box as the user would have seen it.
struct Box
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QString line() const { return title + QLatin1Char('|') + text; }
};

// Questions take the next scripted answer; an unscripted question is recorded and answered No, so a question the test
// did not expect never lets anything through.
class ScriptedPrompts : public QuietPrompts
{
public:
    QList<Box> boxes;
    QList<QMessageBox::StandardButton> answers;
    int unscriptedQuestions = 0;

    QStringList lines() const
    {
        QStringList out;
        for (const Box &b : boxes)
            out << b.line();
        return out;
    }

    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) override
    {
        boxes << Box{icon, title, text, buttons};
        if (buttons & (QMessageBox::Yes | QMessageBox::No)) {
            if (answers.isEmpty()) {
                ++unscriptedQuestions;
                return QMessageBox::No;
            }
            return answers.takeFirst();
        }
        return QMessageBox::Ok;
    }
};

class Window : public updatesdialog
{
public:
    using updatesdialog::analytics;
    using updatesdialog::analyticsAcceptDialog;
    using updatesdialog::confirmUnii5RegionUpdate;
    using updatesdialog::downloadManager;
    using updatesdialog::dualRadioTempFile;
    using updatesdialog::ignoreNextSetFinished;
    using updatesdialog::kRegionNotRead;
    using updatesdialog::loadFirmwarePackage;
    using updatesdialog::busyBar;
    using updatesdialog::busyDialog;
    using updatesdialog::progressTimer;
    using updatesdialog::radio2TextsDiffer;
    using updatesdialog::reconnectCableDialog;
    using updatesdialog::resetDirectionsDialog;
    using updatesdialog::regionConversionCheck;
    using updatesdialog::RegionCheckFacts;
    using updatesdialog::upgradeComponentBytes;
    using updatesdialog::upgradeDoneBytes;
    using updatesdialog::upgradePercent;
    using updatesdialog::upgradeTotalBytes;
    using updatesdialog::versionFromText;
};

template <typename T = QWidget>
T *named(const QWidget &window, const char *name)
{
    T *w = formChild<T>(window, name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

inline QTableWidget *table(const QWidget &window)
{
    return named<QTableWidget>(window, "tableWidget");
}

inline QString cell(const QWidget &window, int row, int column)
{
    const QTableWidgetItem *item = table(window)->item(row, column);
    return item ? item->text() : QString();
}

inline QCheckBox *checkBox(const QWidget &window, int row)
{
    QWidget *container = table(window)->cellWidget(row, 3);
    return container ? container->findChild<QCheckBox *>() : nullptr;
}

inline QProgressBar *rowBar(const QWidget &window, int row)
{
    QWidget *container = table(window)->cellWidget(row, 4);
    return container ? container->findChild<QProgressBar *>() : nullptr;
}

using WindowTestSupport::console;

// The console lines written after the console read before.
inline QStringList linesSince(const updatesdialog &window, const QString &before)
{
    return console(window).mid(before.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The cancel button the busy dialog offers now, or null.
inline QPushButton *cancelButton(Window &window)
{
    for (QPushButton *b : window.busyDialog()->findChildren<QPushButton *>()) {
        if (!b->isHidden())
            return b;
    }
    return nullptr;
}

// Acts on a modal dialog, from inside its own event loop, every time it comes up.
inline void wheneverShown(QDialog *dialog, std::function<void()> act)
{
    auto *timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, act] {
        if (dialog->isVisible())
            act();
    });
    timer->start();
}

// Holds the worker thread inside one of its signals until released (or for 20 s at most, so that a failing test
// never leaves the worker, and with it the window's destructor, waiting for ever). The window's own queued
// connection was made first, so the report the gate holds at has already been posted to the window.
class WorkerGate
{
public:
    ~WorkerGate() { release(); }

    // Holds the first emission for which take returns true.
    template <typename Signal, typename Take>
    void holdAt(VornCommsThread *worker, Signal signal, Take take)
    {
        QObject::connect(worker, signal, &m_context, [this, take](auto... args) {
            if (m_used.load() || !take(args...))
                return;
            m_used = true;
            m_holding = true;
            m_released.tryAcquire(1, 20000);
            m_holding = false;
        }, Qt::DirectConnection);
    }
    bool holding() const { return m_holding.load(); }
    void release()
    {
        if (!m_didRelease.exchange(true))
            m_released.release();
    }

private:
    QObject m_context;
    QSemaphore m_released;
    std::atomic<bool> m_used{false};
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_didRelease{false};
};

// A case with packages starts from empty settings that hold the package passphrases, a fresh simulated bus, a data
// folder of its own and the scripted prompts.
inline void startPackageCase(std::unique_ptr<SimEnvironment> &env, std::unique_ptr<QTemporaryDir> &data,
                             ScriptedPrompts &prompts)
{
    WindowTestSupport::resetSettings();
    PackageFixtures::storePassphrases();
    env = std::make_unique<SimEnvironment>();
    data = std::make_unique<QTemporaryDir>();
    WindowTestSupport::setAppDataFolder(data->path());
    prompts = ScriptedPrompts();
    Prompts::setInstance(&prompts);
}

} // namespace UpgradeFixture
