// Throughput of controller command exchanges against a simulated unit that answers at once: 16 MiB sent as
// 505-byte data chunks, each answered by the unit, on one core. The host side must outrun USB 2.0 high-speed bulk
// (about 53 MB/s) several times over, so that the link and never this program limits an upload.
#include "SimController.h"
#include "SimEnvironment.h"
#include "VornCommsThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kChunk = 505;
constexpr qint64 kTotal = 16 * 1024 * 1024;
constexpr double kTargetMBps = 265.0;
constexpr quint8 kDataCommand = 34;

class BenchWorker : public VornCommsThread
{
public:
    void attachTo(UsbDeviceHandle *h, const VornModelInfo &info, const FwVersion3 &version)
    {
        handle = h;
        identity = info;
        controllerVersion = version;
    }
    UsbDeviceHandle *linkHandle() const { return handle; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SimEnvironment env;
    SimBus &bus = env.bus();

    // Firmware that takes 512-byte transfers and streams its replies, as the fast upload path requires.
    SimProfile profile;
    profile.controllerType = 3;
    profile.controllerSubtype = 0;
    profile.controllerVersion = FwVersion3{2, 40, 0};
    auto unit = std::make_shared<SimController>(profile);
    unit->setReply(kDataCommand, QByteArray(1, '\0'));
    unit->setTranscriptEnabled(false);
    bus.attach(unit);

    QVector<UsbDeviceInfo> devices;
    bus.listDevices(devices);
    UsbDeviceHandle *h = nullptr;
    if (bus.open(devices.first(), &h) != LIBUSB_SUCCESS || bus.claimInterface(h, 1) != LIBUSB_SUCCESS) {
        std::fprintf(stderr, "cannot open the simulated unit\n");
        return 1;
    }

    auto worker = std::make_unique<BenchWorker>();
    VornModelInfo info;
    info.modelId = profile.modelId;
    info.controllerType = profile.controllerType;
    info.controllerSubtype = profile.controllerSubtype;
    worker->attachTo(h, info, profile.controllerVersion);

    QByteArray chunk(kChunk, '\x5A');
    const auto *data = reinterpret_cast<const quint8 *>(chunk.constData());
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        unit->clearTranscript();
        unit->clearReceived();
        QElapsedTimer timer;
        timer.start();
        qint64 sent = 0;
        while (sent < kTotal) {
            const int n = int(std::min<qint64>(kChunk, kTotal - sent));
            quint8 reply[4];
            int replyLength = sizeof reply;
            if (worker->wrgb_send_cmd(worker->linkHandle(), kDataCommand, data, n, reply, &replyLength, 1000) != 0) {
                std::fprintf(stderr, "exchange failed at byte %lld\n", static_cast<long long>(sent));
                return 1;
            }
            sent += n;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double mbps = kTotal / 1e6 / seconds;
        best = std::max(best, mbps);
        std::printf("round %d: %.1f MB/s (%.3f s for %lld bytes in %d-byte chunks)\n", round + 1, mbps, seconds,
                    static_cast<long long>(kTotal), kChunk);
    }
    std::printf("wrgb_send_cmd throughput: best %.1f MB/s, target at least %.0f MB/s: %s\n", best, kTargetMBps,
                best >= kTargetMBps ? "met" : "NOT met");

    bus.close(h);
    return 0;
}
