// Reading a 64 MiB encrypted, compressed firmware package against the command-line tools doing the same two steps
// (openssl enc -d piped into Python's zlib). The reader also splits and checksums every entry, yet should take at
// most 1.2 times as long, and hold at most twice the package size beyond the file bytes themselves.
//
// The package is made by the tests' fixture script (Python's zlib, the openssl command line) in a temporary folder.
#include "FirmwarePackage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kEntries = 16;
constexpr int kEntrySize = 4 * 1024 * 1024;
constexpr double kTargetRatio = 1.2;
constexpr double kTargetMemory = 2.0;
const char *const kBenchPassphrase = "bench-only-passphrase";

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (python.isEmpty() || openssl.isEmpty()) {
        std::fprintf(stderr, "python3 and the openssl command line are needed (scripts/install-deps)\n");
        return 1;
    }
    QTemporaryDir dir;
    QJsonArray entries;
    for (int i = 0; i < kEntries; ++i)
        entries.append(QJsonObject{{"name_hex", QString::fromLatin1(QByteArray("image") .append(char('a' + i)).toHex())},
                                   {"attribute", i},
                                   {"data", QJsonObject{{"random", i + 1}, {"size", kEntrySize}}}});
    const QJsonArray recipes{QJsonObject{{"file", "bench.bin"}, {"entries", entries}, {"compress", true},
                                       {"encrypt", true}, {"passphrase", kBenchPassphrase}}};
    QFile recipe(dir.filePath(QStringLiteral("recipes.json")));
    if (!recipe.open(QIODevice::WriteOnly))
        return 1;
    recipe.write(QJsonDocument(recipes).toJson());
    recipe.close();
    QProcess script;
    script.start(python, {QStringLiteral(VORN_PACKAGE_FIXTURE_SCRIPT), openssl, recipe.fileName(), dir.path()});
    if (!script.waitForFinished(300000) || script.exitCode() != 0) {
        std::fprintf(stderr, "fixture script failed: %s\n", script.readAllStandardError().constData());
        return 1;
    }

    QFile packageFile(dir.filePath(QStringLiteral("bench.bin")));
    if (!packageFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray package = packageFile.readAll();
    const double packageMiB = package.size() / 1048576.0;

    // Ours, first, so the peak resident size measures this read alone. One small read beforehand lets OpenSSL and
    // zlib make their one-time tables (about 2.5 MiB), which belong to the program, not to a package.
    {
        PackageEntryList warm;
        FirmwarePackage::read(QString::fromLatin1(kBenchPassphrase), package.left(4096 + 6), warm);
    }
    double oursMs = 1e9;
    double memoryFactor = 0;
    for (int round = 0; round < 3; ++round) {
        const long before = peakRssKiB();
        QElapsedTimer timer;
        timer.start();
        PackageEntryList list;
        const bool ok = FirmwarePackage::read(QString::fromLatin1(kBenchPassphrase), package, list);
        oursMs = std::min(oursMs, timer.nsecsElapsed() / 1e6);
        if (!ok || int(list.size()) != kEntries) {
            std::fprintf(stderr, "package read failed\n");
            return 1;
        }
        if (round == 0)
            memoryFactor = (peakRssKiB() - before) / 1024.0 / packageMiB;
    }

    // The same two steps by the tools, fed from memory through a pipe.
    const QByteArray payload = package.mid(6);
    double toolsMs = 1e9;
    for (int round = 0; round < 3; ++round) {
        QProcess decrypt;
        QProcess inflate;
        decrypt.setStandardOutputProcess(&inflate);
        QElapsedTimer timer;
        timer.start();
        inflate.start(python, {QStringLiteral("-c"),
                               QStringLiteral("import sys, zlib; d = zlib.decompress(sys.stdin.buffer.read()); "
                                              "print(len(d))")});
        decrypt.start(openssl, {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                                QStringLiteral("-md"), QStringLiteral("sha1"), QStringLiteral("-nosalt"),
                                QStringLiteral("-pass"), QStringLiteral("pass:") + QLatin1String(kBenchPassphrase)});
        decrypt.write(payload);
        decrypt.closeWriteChannel();
        decrypt.waitForFinished(120000);
        inflate.waitForFinished(120000);
        toolsMs = std::min(toolsMs, timer.nsecsElapsed() / 1e6);
        if (inflate.exitCode() != 0) {
            std::fprintf(stderr, "tool pipe failed\n");
            return 1;
        }
    }

    const double ratio = oursMs / toolsMs;
    std::printf("package %.1f MiB, %d entries\n", packageMiB, kEntries);
    std::printf("reader: %.1f ms (decrypt, decompress, split, checksum), best of 3\n", oursMs);
    std::printf("openssl enc -d | python3 zlib: %.1f ms (decrypt, decompress), best of 3\n", toolsMs);
    std::printf("ratio %.2f (target at most %.1f): %s\n", ratio, kTargetRatio, ratio <= kTargetRatio ? "met" : "MISSED");
    std::printf("extra peak memory %.2f x package size (target at most %.1f): %s\n", memoryFactor, kTargetMemory,
                memoryFactor <= kTargetMemory ? "met" : "MISSED");
    return 0;
}
