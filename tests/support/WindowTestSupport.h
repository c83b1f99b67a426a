#pragma once

// What the suites that drive the real window share: the prompts that record every message, the widget finder, the
// console reader and the settings kept in the suite's own home. A suite links vorn_app (and vorn_test_support) to use
// it.

#include "AnalyticsAcceptDialog.h"
#include "FormLookup.h"
#include "FirmwarePackageInfo.h"
#include "PlatformFacts.h"
#include "QuietPrompts.h"
#include "updatesdialog.h"

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace WindowTestSupport {

// Records every message box and answers Ok: "i|title|text" for an information box, "w|title|text" for any other;
// with kinds off, "title|text".
class RecordingPrompts : public QuietPrompts
{
public:
    explicit RecordingPrompts(bool kinds = true) : m_kinds(kinds) {}

    QStringList messages;
    QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget *, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        QString kind;
        if (m_kinds)
            kind = icon == QMessageBox::Information ? QStringLiteral("i|") : QStringLiteral("w|");
        messages << kind + title + QLatin1Char('|') + text;
        return QMessageBox::Ok;
    }

private:
    bool m_kinds;
};

// The child called name; a missing one ends the run, as every later line would only trip over it.
template <typename T = QWidget> T *named(const QObject &parent, const QString &name)
{
    T *w = formChild<T>(parent, name);
    if (!w)
        qFatal("no widget %s", qPrintable(name));
    return w;
}

template <typename T = QWidget> T *named(const QObject &parent, const char *name)
{
    return named<T>(parent, QString::fromLatin1(name));
}

// The console as the user sees it, with the lines still waiting for their frame put in by the window.
inline QString console(const updatesdialog &window)
{
    return window.consoleText();
}

inline QString settingsFolder(const QString &home)
{
    return home + QStringLiteral("/config");
}

// Points HOME, XDG_CONFIG_HOME and the settings store at home. The package record, a static object, reads the
// settings before a suite's initTestCase runs, and the store fixes its user folder on that first read: without
// setPath it stays in the real home, whose ~/.config/Marovin/VornManager.conf every run by hand would then write (and
// every suite running meanwhile would clear). Returns an empty string when the program's settings file now lies in
// home, else what went wrong.
[[nodiscard]] inline QString isolateSettings(const QString &home)
{
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", settingsFolder(home).toLocal8Bit());
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settingsFolder(home));
    const QString wanted = settingsFolder(home) + QStringLiteral("/Marovin/VornManager.conf");
    const QString actual = QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).fileName();
    if (actual != wanted)
        return QStringLiteral("settings in %1, not in %2").arg(actual, wanted);
    return QString();
}

// Each case starts from empty settings with the usage statistics declined and an empty package record.
inline void resetSettings()
{
    QSettings(QStringLiteral("Marovin"), QStringLiteral("VornManager")).clear();
    analyticsacceptDialog::saveEnableAnalytics(false);
    gFirmwarePackageInfo = FirmwarePackageInfo();
}

// Each case starts from reset settings, a fresh simulated bus in env and fresh prompts, installed.
template <typename Env, typename P> void startCase(std::unique_ptr<Env> &env, P &prompts, P fresh = P())
{
    resetSettings();
    env = std::make_unique<Env>();
    prompts = std::move(fresh);
    Prompts::setInstance(&prompts);
}

// Ends a case begun by startCase: the prompts are taken out first, then the simulated bus goes.
template <typename Env> void endCase(std::unique_ptr<Env> &env)
{
    Prompts::setInstance(nullptr);
    env.reset();
}

// The program's data folder (packages, downloads) inside dir, named as the program names its own; the facts the
// simulated bus installed stay.
inline void setAppDataFolder(const QString &dir)
{
    PlatformFacts facts = platformFacts();
    facts.appDataDir = dir + QStringLiteral("/Marovin/");
    setPlatformFacts(facts);
}

} // namespace WindowTestSupport

// A suite's initTestCase: the suite's settings in its own temporary home, or the suite stops.
#define VORN_ISOLATE_SETTINGS(home)                                                                                    \
    do {                                                                                                               \
        const QString isolateError = WindowTestSupport::isolateSettings(home);                                         \
        QVERIFY2(isolateError.isEmpty(), qPrintable(isolateError));                                                    \
    } while (false)
