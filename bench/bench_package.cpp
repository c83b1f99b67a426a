// Reading an encrypted, compressed firmware package against the same two steps done by a plain C pipeline in this
// run: the `openssl enc -d` command line (a process, reading the payload from a file) piped into zlib's inflate here,
// which inflates into one fixed buffer and throws the bytes away. The reader also splits and checksums every entry
// into the entries' own memory, yet should take at most 1.2 times as long, and the heap it adds at its peak should
// be at most the entry data plus 10% plus fixed buffers.
//
// Usage: bench_package [--data-kib N] [--passphrase TEXT] [PACKAGE]
//   PACKAGE        an encrypted, compressed package read with TEXT (default: the bench's own passphrase)
//   --data-kib N   without PACKAGE: make a package of 16 entries holding N KiB of data in all (default 65536), half
//                  random bytes and half firmware-like words, zlib level 6, encrypted by the openssl command line
// The smoke run (VORN_BENCH_SMOKE) makes a package of 1024 KiB of data and times one round.
//
// Memory is counted by the malloc family replaced below (glibc): every live heap block at its usable size, the peak
// taken over the read alone. Stack and static data are not counted; the read keeps none of a package's size there.
#include "BenchSmoke.h"
#include "FirmwarePackage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {
std::atomic<long long> heapNow{0};
std::atomic<long long> heapPeak{0};

void counted(void *p)
{
    if (!p)
        return;
    const long long now = heapNow.fetch_add(static_cast<long long>(malloc_usable_size(p))) + static_cast<long long>(malloc_usable_size(p));
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void uncounted(void *p)
{
    if (p)
        heapNow.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
} // namespace

extern "C" {
void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    counted(p);
    return p;
}
void free(void *p)
{
    uncounted(p);
    __libc_free(p);
}
void *calloc(size_t n, size_t size)
{
    void *p = __libc_calloc(n, size);
    counted(p);
    return p;
}
void *realloc(void *old, size_t size)
{
    const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void *p = __libc_realloc(old, size);
    if (p || size == 0) {
        heapNow.fetch_sub(before);
        counted(p);
    }
    return p;
}
void *memalign(size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    counted(p);
    return p;
}
void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}
constexpr bool kHeapCounted = true;
#else
namespace {
std::atomic<long long> heapNow{0};
std::atomic<long long> heapPeak{0};
} // namespace
constexpr bool kHeapCounted = false;
#endif

namespace {

constexpr int kEntries = 16;
constexpr double kTargetRatio = 1.2;
constexpr double kTargetExtra = 0.10;
constexpr double kFixedBuffers = 1024 * 1024; // what the target allows for buffers whose size does not grow with the package
const char *const kBenchPassphrase = "bench-only-passphrase";

// The entry checksum written out plainly, as the fixture script has it.
quint32 plainChecksum(const QByteArray &bytes)
{
    quint32 a = 0;
    quint32 b = 0;
    for (char c : bytes) {
        a = (a + quint8(c)) % 65536;
        b = (b + a) % 65536;
    }
    return b << 16 | a;
}

void appendLe32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(v >> (8 * i)));
}

// Half random bytes, half 32-bit words drawn from a small table (as machine code and tables are), in 4 KiB runs.
QByteArray entryData(int size, quint64 seed)
{
    quint64 s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    quint32 words[64];
    for (quint32 &w : words)
        w = quint32(next());
    QByteArray data(size, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(data.data());
    for (int at = 0; at < size; at += 4) {
        const bool randomRun = ((at >> 12) & 1) == 0;
        const quint32 v = randomRun ? quint32(next()) : words[next() & 63];
        for (int k = 0; k < 4 && at + k < size; ++k)
            p[at + k] = (unsigned char)(v >> (8 * k));
    }
    return data;
}

bool runTool(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> args{program.toLocal8Bit()};
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QStringList decryptArguments(const QString &passphrase)
{
    return {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-md"), QStringLiteral("sha1"),
            QStringLiteral("-nosalt"), QStringLiteral("-pass"), QStringLiteral("pass:") + passphrase};
}

// The package the fixtures' way: entries (length, attribute, name length, name, data, checksum), zlib level 6,
// then `openssl enc -e` over the compressed list.
QByteArray makePackage(const QString &openssl, const QTemporaryDir &dir, qint64 dataBytes)
{
    QByteArray list;
    for (int i = 0; i < kEntries; ++i) {
        const int size = int(dataBytes / kEntries + (i < dataBytes % kEntries ? 1 : 0));
        const QByteArray name = QByteArray("image") + char('a' + i) + ".bin";
        QByteArray entry;
        appendLe32(entry, quint32(size));
        entry.append(char(i)).append(char(0)).append(char(name.size())).append(name);
        entry.append(entryData(size, quint64(i + 1)));
        appendLe32(entry, plainChecksum(entry));
        list.append(entry);
    }
    uLongf compressedSize = compressBound(uLong(list.size()));
    QByteArray compressed(int(compressedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize,
                  reinterpret_cast<const Bytef *>(list.constData()), uLong(list.size()), 6) != Z_OK)
        return QByteArray();
    compressed.resize(int(compressedSize));
    list.clear();
    list.squeeze();

    QFile plain(dir.filePath(QStringLiteral("compressed.bin")));
    if (!plain.open(QIODevice::WriteOnly) || plain.write(compressed) != compressed.size())
        return QByteArray();
    plain.close();
    const QString cipherPath = dir.filePath(QStringLiteral("cipher.bin"));
    QStringList args = decryptArguments(QString::fromLatin1(kBenchPassphrase));
    args.replace(0, QStringLiteral("enc"));
    args.insert(1, QStringLiteral("-e"));
    args << QStringLiteral("-in") << plain.fileName() << QStringLiteral("-out") << cipherPath;
    if (!runTool(openssl, args))
        return QByteArray();
    QFile cipher(cipherPath);
    if (!cipher.open(QIODevice::ReadOnly))
        return QByteArray();
    return QByteArray("MVFP\1\1", 6) + cipher.readAll();
}

// openssl enc -d -in payload | inflate into a fixed buffer. Returns the inflated size, or -1.
qint64 referencePipeline(const QString &openssl, const QString &passphrase, const QString &payloadPath)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The tool's warning about its key derivation is not wanted on the bench's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<QByteArray> args{openssl.toLocal8Bit(), QByteArray("enc"), QByteArray("-d")};
    for (const QString &a : decryptArguments(passphrase).mid(1))
        args.push_back(a.toLocal8Bit());
    args.push_back("-in");
    args.push_back(payloadPath.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }

    static unsigned char in[128 * 1024];
    static unsigned char out[256 * 1024];
    z_stream z{};
    inflateInit(&z);
    qint64 total = 0;
    int status = Z_OK;
    bool eof = false;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0 && !eof) {
            const ssize_t got = read(fds[0], in, sizeof in);
            if (got < 0)
                break;
            eof = got == 0;
            z.next_in = in;
            z.avail_in = uInt(got);
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        total += qint64(sizeof out - z.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && !eof))
            break;
        if (eof && z.avail_in == 0 && status != Z_STREAM_END && z.avail_out != 0)
            break;
    }
    inflateEnd(&z);
    // Read what the tool still writes, so it never blocks on a full pipe.
    while (read(fds[0], in, sizeof in) > 0) {
    }
    close(fds[0]);
    int exitStatus = 0;
    waitpid(pid, &exitStatus, 0);
    return status == Z_STREAM_END ? total : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool smoke = benchSmokeRun();
    const int rounds = smoke ? 1 : 5;
    qint64 dataKiB = smoke ? 1024 : 65536;
    QString passphrase = QString::fromLatin1(kBenchPassphrase);
    QString packagePath;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--data-kib" && i + 1 < argc)
            dataKiB = QByteArray(argv[++i]).toLongLong();
        else if (arg == "--passphrase" && i + 1 < argc)
            passphrase = QString::fromLocal8Bit(argv[++i]);
        else if (!arg.startsWith("--"))
            packagePath = QString::fromLocal8Bit(arg);
        else {
            std::fprintf(stderr, "usage: bench_package [--data-kib N] [--passphrase TEXT] [PACKAGE]\n");
            return 2;
        }
    }
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        std::fprintf(stderr, "the openssl command line is needed (scripts/install-deps)\n");
        return 1;
    }
    QTemporaryDir dir;
    QByteArray package;
    if (packagePath.isEmpty()) {
        if (dataKiB < 1) {
            std::fprintf(stderr, "--data-kib needs at least 1\n");
            return 2;
        }
        package = makePackage(openssl, dir, dataKiB * 1024);
        if (package.isEmpty()) {
            std::fprintf(stderr, "making the package failed\n");
            return 1;
        }
    } else {
        QFile file(packagePath);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(packagePath));
            return 1;
        }
        package = file.readAll();
    }
    if (package.size() < 7 || !package.startsWith("MVFP") || package.at(4) != 1 || package.at(5) != 1) {
        std::fprintf(stderr, "the reference pipeline needs an encrypted, compressed package\n");
        return 1;
    }
    const QString payloadPath = dir.filePath(QStringLiteral("payload.bin"));
    {
        QFile payload(payloadPath);
        if (!payload.open(QIODevice::WriteOnly) || payload.write(package.mid(6)) != package.size() - 6)
            return 1;
    }

    // One read beforehand lets OpenSSL and zlib make their one-time tables and the heap settle.
    qint64 entryBytes = 0;
    int entryCount = 0;
    {
        PackageEntryList warm;
        if (!FirmwarePackage::read(passphrase, package, warm)) {
            std::fprintf(stderr, "package read failed\n");
            return 1;
        }
        entryCount = int(warm.size());
        for (const auto &e : warm)
            entryBytes += e->data.size();
    }
    const qint64 inflated = referencePipeline(openssl, passphrase, payloadPath);
    if (inflated < 0) {
        std::fprintf(stderr, "the reference pipeline failed\n");
        return 1;
    }

    double oursMs = 1e18;
    double toolsMs = 1e18;
    long long addedPeak = 0;
    long long kept = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            const long long before = heapNow.load();
            heapPeak.store(before);
            QElapsedTimer timer;
            timer.start();
            PackageEntryList list;
            const bool ok = FirmwarePackage::read(passphrase, package, list);
            oursMs = std::min(oursMs, timer.nsecsElapsed() / 1e6);
            if (!ok) {
                std::fprintf(stderr, "package read failed\n");
                return 1;
            }
            addedPeak = std::max(addedPeak, heapPeak.load() - before);
            kept = heapNow.load() - before;
        }
        QElapsedTimer timer;
        timer.start();
        if (referencePipeline(openssl, passphrase, payloadPath) != inflated) {
            std::fprintf(stderr, "the reference pipeline failed\n");
            return 1;
        }
        toolsMs = std::min(toolsMs, timer.nsecsElapsed() / 1e6);
    }

    const double mib = 1048576.0;
    const double ratio = oursMs / toolsMs;
    std::printf("package %.2f MiB, %d entries, %.2f MiB entry data, %.2f MiB entry list\n", package.size() / mib,
                entryCount, entryBytes / mib, inflated / mib);
    std::printf("reader: %.2f ms (decrypt, decompress, split, checksum), best of %d\n", oursMs, rounds);
    std::printf("openssl enc -d | C inflate: %.2f ms (decrypt, decompress), best of %d\n", toolsMs, rounds);
    std::printf("ratio %.2f (target at most %.1f): %s\n", ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "MISSED");
    if (kHeapCounted) {
        const double extra = double(addedPeak - entryBytes);
        std::printf("heap added at the read's peak %.2f MiB = entry data + %.2f MiB (%.1f%% of the package file); "
                    "kept after it %.2f MiB\n",
                    addedPeak / mib, extra / mib, 100.0 * double(addedPeak) / package.size(), kept / mib);
        const double allowed = entryBytes * kTargetExtra + kFixedBuffers;
        std::printf("target: at most entry data + 10%% + %.0f MiB of fixed buffers (%.2f MiB beyond entry data): %s\n",
                    kFixedBuffers / mib, allowed / mib, extra <= allowed ? "met" : "MISSED");
    } else {
        std::printf("heap not counted on this platform\n");
    }
    return 0;
}
