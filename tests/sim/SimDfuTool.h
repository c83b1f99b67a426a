#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A stand-in for the outside dfu-programmer, written as a script into a utilities folder (the program looks for the
// tool in "<its own folder>/utils"). Each run appends its arguments to a log; "flash" copies the image file it is
// given; "start" leaves a mark that the controller was started, which a test turns into the application coming back
// on the simulated bus. Each step can be told to exit with a code, to take a while first, to be slow to start, or to
// hang until it is killed; a hanging run notes its process id so that a test can see it was reaped. The folder's files
// are removed when the object goes.
class SimDfuTool
{
public:
    explicit SimDfuTool(const QString &utilsDir);
    ~SimDfuTool();
    SimDfuTool(const SimDfuTool &) = delete;
    SimDfuTool &operator=(const SimDfuTool &) = delete;

    static QString programName(); // the file name the program looks for

    QString path() const;
    // step: "erase", "flash" or "start"
    void setExitCode(const QString &step, int code);
    void setHang(const QString &step);
    // The step takes this long (real time) before it exits as told.
    void setDurationMs(const QString &step, int ms);
    // The step waits a real second before it starts its work.
    void setSlow(const QString &step);
    // Leaves the file in place but takes away its execute permission.
    void makeNotExecutable();

    QList<QStringList> invocations() const;
    QByteArray flashedImage() const; // the copy of the last image given to "flash"
    int startCount() const;
    QList<qint64> hungProcessIds() const;
    // Runs that have ended by themselves or reached their hang: a run started and not yet settled is still at work.
    int settledRuns() const;

private:
    void writeBehaviour() const;
    QString file(const char *name) const;

    QString m_dir;
    QStringList m_behaviour;
};
