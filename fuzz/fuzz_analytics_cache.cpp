// libFuzzer target: the analytics cache file as a disk might hold it (written by an older version, edited by hand,
// cut short, or grown past its bounds), read back by the cache.
//
// The read must keep only lines of the file, in their order, each an event body the program could have written
// (parsing it and building it again gives the same bytes), within the line, count and byte bounds; writing what was
// kept and reading again must give the same lines with nothing dropped; appending and removing must keep the bounds.
//
// Input: byte 0 flags (bit 1 Windows line ends), then the file's bytes.
#include "FuzzCheck.h"
#include "AnalyticsCache.h"
#include "AnalyticsHit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void checkBounded(const QList<QByteArray> &lines)
{
    check(lines.size() <= AnalyticsCache::kMaxLines);
    qint64 bytes = 0;
    for (const QByteArray &line : lines) {
        check(!line.isEmpty() && line.size() <= AnalyticsCache::kMaxLineBytes);
        check(!line.contains('\n') && !line.contains('\r'));
        AnalyticsHit::Fields fields;
        check(AnalyticsHit::parse(line, &fields));
        check(AnalyticsHit::build(fields.propertyId, fields.clientId, fields.event) == line);
        bytes += line.size() + 1;
    }
    check(bytes <= AnalyticsCache::kMaxFileBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Memory-backed when the system has it: the target writes a file per input. Removed again at exit.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/fuzz_analytics_XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fuzz_analytics_XXXXXX"));
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(QStringLiteral("analyticsCacheFile.txt"));

    QByteArray text(reinterpret_cast<const char *>(data + 1), int(size - 1));
    if (data[0] & 2)
        text.replace('\n', "\r\n");
    // A file past the 1 MiB bound is left to the suite (tst_analytics, cacheBounds): each such input costs the
    // fuzzer about a second, and it keeps many of them.
    const QByteArray &file = text;
    {
        QFile f(path);
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(f.write(file) == file.size());
    }

    AnalyticsCache cache(path);
    const AnalyticsCache::Contents c = cache.read();
    check(c.opened);
    check(c.dropped >= 0);
    checkBounded(c.lines);
    // Kept lines are lines of the file, in order.
    int from = 0;
    for (const QByteArray &line : c.lines) {
        int at = file.indexOf(line, from);
        auto whole = [&](int i) {
            const int end = i + line.size();
            return (i == 0 || file.at(i - 1) == '\n')
                   && (end == file.size() || file.at(end) == '\n' || file.at(end) == '\r');
        };
        while (at >= 0 && !whole(at))
            at = file.indexOf(line, at + 1);
        check(at >= 0);
        from = at + line.size();
    }

    // What was kept survives a write and a read unchanged.
    check(cache.write(c.lines));
    const AnalyticsCache::Contents again = cache.read();
    check(again.opened == !c.lines.isEmpty());
    check(again.lines == c.lines && again.dropped == 0);

    // Appending the kept lines once more and taking the first one out keeps every bound.
    if (!c.lines.isEmpty()) {
        check(cache.append(c.lines));
        check(cache.remove({c.lines.first()}));
        const AnalyticsCache::Contents after = cache.read();
        check(after.dropped == 0);
        checkBounded(after.lines);
    }
    cache.discard();
    return 0;
}
