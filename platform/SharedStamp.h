#pragma once

#include <QByteArray>
#include <QString>

class Clock;

// A 32-bit value that the running instances of the program share: a four-byte file (little-endian) in a folder of
// the user's, read and written under a lock file beside it. Nothing here can wait for ever: another instance holds
// the lock for the length of a four-byte read or write, a lock left by an instance that ended is taken over, and a
// lock that stays taken for kLockWaitMs all the same (an instance stopped in the middle) makes that one read yield 0
// and that one write be skipped. A value never written reads 0. Every call may come from any thread.
class SharedStamp
{
public:
    static constexpr qint64 kLockWaitMs = 500;
    static constexpr qint64 kLockRetryMs = 5;

    // folder: where the files live (made when the value is first written); name: the value's own name, the file's.
    SharedStamp(const QString &folder, const QString &name, Clock &clock);
    // The program's upgrade stamp: named by the platform facts' key, in their application-data folder.
    static SharedStamp upgradeStamp(Clock &clock);

    quint32 read();
    // False when the value could not be written (the lock stayed taken, or the folder or file cannot be written).
    bool write(quint32 value);

    QString filePath() const { return m_path; }
    QString lockFilePath() const { return m_path + QStringLiteral(".lock"); }

    // The value a file's contents stand for: exactly four bytes, little-endian; anything else (a file cut short by
    // a crash, or not this program's) is 0.
    static quint32 decode(const QByteArray &contents);

private:
    QString m_folder;
    QString m_path;
    Clock &m_clock;
};
