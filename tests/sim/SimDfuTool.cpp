/*
 * Writes a bash script that plays the external programmer, steers it through a behaviour file and
 * reads back what its runs logged. The setters add lines to a list and rewrite that file, which
 * the script reads afresh on each run, so a change reaches only runs that have not read it yet.
 * The query methods parse the logs at call time, and a missing log reads as no runs.
 */
#include "SimDfuTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Arguments one per field, separated by tabs, one run per line. A step listed in the behaviour file as "<step> hang"
// replaces itself with a long sleep (same process id, so killing it ends it); "<step> sleep <seconds>" waits that
// long first; "<step> <code>" exits with that code. A run that ends by itself notes its process id as it exits.
// "<step> slow" makes that step take a second before it does anything, as a tool does on a loaded machine.
const char kScript[] = R"SH(#!/bin/bash
here="$(cd "$(dirname "$0")" && pwd)"
trap 'echo "$$" >> "$here/dfu-ended.log"' EXIT
if [ -f "$here/dfu-behaviour.txt" ] && grep -qx -- "$2 slow" "$here/dfu-behaviour.txt"; then sleep 1; fi
line="$#"
for a in "$@"; do line="$line"$'\t'"$a"; done
printf '%s\n' "$line" >> "$here/dfu-invocations.log"
step="$2"
if [ "$step" = "flash" ]; then cp -- "$4" "$here/dfu-flashed.bin"; fi
if [ "$step" = "start" ]; then echo started >> "$here/dfu-started.log"; fi
code=0
if [ -f "$here/dfu-behaviour.txt" ]; then
  while read -r s what arg; do
    if [ "$s" = "$step" ]; then
      if [ "$what" = "hang" ]; then echo "$$" >> "$here/dfu-hung.log"; exec sleep 600; fi
      if [ "$what" = "sleep" ]; then sleep "$arg"; continue; fi
      if [ "$what" != "slow" ]; then code="$what"; fi
    fi
  done < "$here/dfu-behaviour.txt"
fi
exit "$code"
)SH";

// Removed both at construction and at destruction, so a log name added to the script belongs here
// too, or counts carry over into the next object.
const char *const kOwnFiles[] = {"dfu-invocations.log", "dfu-flashed.bin", "dfu-started.log", "dfu-behaviour.txt",
                                 "dfu-hung.log", "dfu-ended.log"};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList lines(const QString &path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

SimDfuTool::SimDfuTool(const QString &utilsDir) : m_dir(utilsDir)
{
    QDir().mkpath(m_dir);
    for (const char *name : kOwnFiles)
        QFile::remove(file(name));
    QFile script(path());
    script.remove();
    if (script.open(QIODevice::WriteOnly)) {
        script.write(kScript);
        script.close();
    }
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

SimDfuTool::~SimDfuTool()
{
    for (const char *name : kOwnFiles)
        QFile::remove(file(name));
    QFile::remove(path());
}

QString SimDfuTool::programName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("dfu-programmer.exe");
#else
    return QStringLiteral("dfu-programmer");
#endif
}

QString SimDfuTool::path() const
{
    return m_dir + QLatin1Char('/') + programName();
}

QString SimDfuTool::file(const char *name) const
{
    return m_dir + QLatin1Char('/') + QLatin1String(name);
}

void SimDfuTool::setExitCode(const QString &step, int code)
{
    // Lines add up and the script takes them in order: "erase sleep 1.500" then "erase 2" waits
    // 1.5 s and exits with 2. Of several codes for one step the last wins, while a hang ends the
    // reading at once.
    m_behaviour.append(QStringLiteral("%1 %2").arg(step).arg(code));
    writeBehaviour();
}

void SimDfuTool::setHang(const QString &step)
{
    m_behaviour.append(step + QStringLiteral(" hang"));
    writeBehaviour();
}

void SimDfuTool::setDurationMs(const QString &step, int ms)
{
    m_behaviour.append(QStringLiteral("%1 sleep %2").arg(step).arg(ms / 1000.0, 0, 'f', 3));
    writeBehaviour();
}

void SimDfuTool::setSlow(const QString &step)
{
    // The script looks for this exact line before it logs anything, so the run appears in
    // invocations() only after the delay.
    m_behaviour.append(step + QStringLiteral(" slow"));
    writeBehaviour();
}

void SimDfuTool::makeNotExecutable()
{
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void SimDfuTool::writeBehaviour() const
{
    QFile f(file("dfu-behaviour.txt"));
    // The closing newline matters: bash's read reports failure on an unterminated last line, and
    // the loop would skip that entry.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write((m_behaviour.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QList<QStringList> SimDfuTool::invocations() const
{
    QList<QStringList> runs;
    for (const QString &line : lines(file("dfu-invocations.log"))) {
        QStringList fields = line.split(QLatin1Char('\t'));
        // The leading count keeps a run without arguments visible: it logs "0", where a blank line
        // would be dropped by lines().
        const int count = fields.takeFirst().toInt();
        runs.append(fields.mid(0, count));
    }
    return runs;
}

QByteArray SimDfuTool::flashedImage() const
{
    return readAll(file("dfu-flashed.bin"));
}

int SimDfuTool::startCount() const
{
    // The mark is written before the behaviour is applied, so a start that then fails or hangs
    // counts too.
    return lines(file("dfu-started.log")).size();
}

QList<qint64> SimDfuTool::hungProcessIds() const
{
    QList<qint64> ids;
    for (const QString &line : lines(file("dfu-hung.log")))
        ids.append(line.toLongLong());
    return ids;
}

int SimDfuTool::settledRuns() const
{
    // A hang replaces the shell through exec, which skips the EXIT trap, so a hung run is not
    // counted in both logs.
    return lines(file("dfu-ended.log")).size() + lines(file("dfu-hung.log")).size();
}
