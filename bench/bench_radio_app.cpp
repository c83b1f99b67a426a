// A 1 MiB radio application image (its Intel-HEX text, 0x80-byte records) through the application transfer to a
// simulated radio module attached by itself that answers at once, on the virtual clock (the transfer's fixed pauses
// cost nothing there): host CPU time per MiB of image data, and the rate it allows. The transfer must never be what
// limits an upgrade: the target is 50 MB/s.
#include "BenchSmoke.h"
#include "SimEnvironment.h"
#include "SimRadio.h"
#include "SimRadioModule.h"
#include "SimRadioUpgrades.h"
#include "VornCommsThread.h"

#include "RequestBits.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr double kTargetMBps = 50.0;

class BenchWorker : public VornCommsThread
{
public:
    void pend() { PendingUpgradeMask = FileId::RadioApp; }
};

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Intel-HEX text of the image from 0x08010000: a type-04 record at every 64 KiB, 0x80 data bytes a record.
QByteArray hexImage(const QByteArray &data, quint32 base)
{
    QByteArray text;
    text.reserve(data.size() * 27 / 10);
    auto record = [&](int type, quint16 address, const char *bytes, int length) {
        QByteArray body;
        body.append(char(length)).append(char(address >> 8)).append(char(address)).append(char(type));
        body.append(bytes, length);
        int sum = 0;
        for (char c : body)
            sum += quint8(c);
        body.append(char(-sum));
        text += ':' + body.toHex().toUpper() + '\n';
    };
    quint32 upper = 0xFFFFFFFF;
    for (int at = 0; at < data.size(); at += 0x80) {
        const quint32 address = base + quint32(at);
        if (address >> 16 != upper) {
            upper = address >> 16;
            const char ext[2] = {char(upper >> 8), char(upper)};
            record(4, 0, ext, 2);
        }
        record(0, quint16(address), data.constData() + at, qMin(0x80, data.size() - at));
    }
    record(1, 0, nullptr, 0);
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool smoke = benchSmokeRun();
    const int imageBytes = smoke ? 64 * 1024 : 1024 * 1024;
    const int rounds = smoke ? 1 : 5;
    QByteArray data(imageBytes, Qt::Uninitialized);
    for (int i = 0; i < imageBytes; ++i)
        data[i] = char(i * 31 + (i >> 9));
    const QByteArray text = hexImage(data, 0x08010000);

    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        SimEnvironment env;
        SimRadioProfile profile;
        profile.restartMs = 0;
        auto module = std::make_shared<SimRadioModule>(profile);
        module->setTranscriptEnabled(false);
        env.bus().attach(module);
        SimRadioBootloader::Profile boot; // bootloader 2.6: no bootloader update
        SimRadioUpgrades upgrades(module->radioPtr(), module.get(), boot);
        auto worker = std::make_unique<BenchWorker>();
        if (!worker->connectRadioDirect(false)) {
            std::fprintf(stderr, "cannot open the simulated radio\n");
            return 1;
        }
        worker->pend();
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuSeconds();
        const int result =
            worker->vorn_update_app_array(reinterpret_cast<const quint8 *>(text.constData()), text.size());
        const double cpu = cpuSeconds() - cpu0;
        const qint64 ms = wall.elapsed();
        if (result != 0 || upgrades.with([&](SimRadioBootloader &b) { return b.flash(0x08010000, imageBytes); }) != data) {
            std::fprintf(stderr, "transfer failed (%d) or the radio's flash differs\n", result);
            return 1;
        }
        const double mbps = (imageBytes / 1e6) / cpu;
        best = std::max(best, mbps);
        std::printf("round %d: %.1f ms CPU per MiB (%lld ms wall), %.1f MB/s of image data (%.1f MB/s of HEX text)\n",
                    round + 1, cpu * 1000.0 / (imageBytes / 1048576.0), static_cast<long long>(ms), mbps,
                    (text.size() / 1e6) / cpu);
    }
    std::printf("best: %.1f MB/s; target %.0f MB/s: %s\n", best, kTargetMBps, best >= kTargetMBps ? "met" : "NOT met");
    return 0;
}
