// libFuzzer target: the upgrade stamp's file as another program, a crash or a full disk may leave it, read through
// the stamp the worker uses (its lock file, its file), then a stamp written over it and read back.
//
// Checks: a file of exactly four bytes reads as their little-endian value, anything else as 0 (worked out here from
// the bytes, not by the stamp's own decoder); a written stamp reads back whatever the file held before.
//
// Input: the file's contents.
#include "Clock.h"
#include "FuzzCheck.h"
#include "SharedStamp.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    check(folder.isValid());
    SharedStamp stamp(folder.path(), QStringLiteral("fuzz.stamp"), Clock::instance());
    {
        QFile file(stamp.filePath());
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    quint32 expected = 0;
    if (size == 4)
        expected = quint32(data[0]) | quint32(data[1]) << 8 | quint32(data[2]) << 16 | quint32(data[3]) << 24;
    check(stamp.read() == expected);
    check(stamp.write(expected ^ 0xA5A5A5A5u));
    check(stamp.read() == (expected ^ 0xA5A5A5A5u));
    return 0;
}
