#include "SharedStamp.h"

#include "Clock.h"
#include "PlatformFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QtEndian>

namespace {

constexpr int kStampSize = 4;

// Takes the lock, trying again every kLockRetryMs until kLockWaitMs have passed on the clock. A lock that cannot be
// made at all (a folder that cannot be written) is given up at once.
bool takeLock(QLockFile &lock, Clock &clock)
{
    const qint64 start = clock.monotonicMs();
    for (;;) {
        if (lock.tryLock(0))
            return true;
        if (lock.error() != QLockFile::LockFailedError)
            return false;
        if (clock.monotonicMs() - start >= SharedStamp::kLockWaitMs)
            return false;
        clock.sleepMs(SharedStamp::kLockRetryMs);
    }
}

} // namespace

SharedStamp::SharedStamp(const QString &folder, const QString &name, Clock &clock)
    : m_folder(folder), m_path(QDir(folder).filePath(name)), m_clock(clock)
{
}

SharedStamp SharedStamp::upgradeStamp(Clock &clock)
{
    const PlatformFacts &facts = platformFacts();
    return SharedStamp(facts.appDataDir, facts.sharedMemoryKey + QStringLiteral(".stamp"), clock);
}

quint32 SharedStamp::decode(const QByteArray &contents)
{
    if (contents.size() != kStampSize)
        return 0;
    return qFromLittleEndian<quint32>(contents.constData());
}

quint32 SharedStamp::read()
{
    if (!QFileInfo::exists(m_path))
        return 0; // never written; nothing to lock for
    QLockFile lock(lockFilePath());
    if (!takeLock(lock, m_clock))
        return 0;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // One byte more than a stamp, so that a longer file is told from a stamp.
    return decode(file.read(kStampSize + 1));
}

bool SharedStamp::write(quint32 value)
{
    if (!QDir().mkpath(m_folder))
        return false;
    QLockFile lock(lockFilePath());
    if (!takeLock(lock, m_clock))
        return false;
    char bytes[kStampSize];
    qToLittleEndian(value, bytes);
    QFile file(m_path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes, kStampSize) == kStampSize
           && file.flush();
}
