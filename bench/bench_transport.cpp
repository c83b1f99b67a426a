// Throughput of controller command exchanges against a simulated unit that answers at once: 16 MiB sent as
// 505-byte data chunks, each answered by the unit, on one core. The host side must outrun USB 2.0 high-speed bulk
// (about 53 MB/s) several times over, so that the link and never this program limits an upload. Most of a round's
// time is the simulated unit's (it reassembles and checks every frame), so each round is run twice: with the unit,
// and with its answers replayed at the USB seam, which times the program alone. The target is judged on the program
// alone; the figure with the unit is printed beside it.
#include "BenchSmoke.h"
#include "SeamReplay.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "VornCommsThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kChunk = 505;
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
    const bool smoke = benchSmokeRun();
    const qint64 totalBytes = smoke ? 256 * 1024 : 16 * 1024 * 1024;
    const int rounds = smoke ? 1 : 5;
    SimEnvironment env;
    SimBus &bus = env.bus();
    SeamReplay seam(bus);
    UsbBackend::setInstance(&seam);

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
    // Sends the whole amount; the nanoseconds it took, or -1 when an exchange failed.
    const auto run = [&]() -> qint64 {
        QElapsedTimer timer;
        timer.start();
        for (qint64 sent = 0; sent < totalBytes;) {
            const int n = int(std::min<qint64>(kChunk, totalBytes - sent));
            quint8 reply[4];
            int replyLength = sizeof reply;
            if (worker->wrgb_send_cmd(worker->linkHandle(), kDataCommand, data, n, reply, &replyLength, 1000) != 0) {
                std::fprintf(stderr, "exchange failed at byte %lld\n", static_cast<long long>(sent));
                return -1;
            }
            sent += n;
        }
        return timer.nsecsElapsed();
    };
    double best = 0;
    double bestOwn = 0;
    for (int round = 0; round < rounds; ++round) {
        unit->clearTranscript();
        unit->clearReceived();
        seam.record();
        const qint64 total = run();
        seam.replay();
        const qint64 own = total < 0 ? -1 : run();
        if (own < 0 || !seam.replayedWhole()) {
            std::fprintf(stderr, "round %d failed%s\n", round + 1, own < 0 ? "" : ": the replay went out of step");
            return 1;
        }
        const double mbps = totalBytes * 1e3 / total;
        const double ownMbps = totalBytes * 1e3 / own;
        best = std::max(best, mbps);
        bestOwn = std::max(bestOwn, ownMbps);
        std::printf("round %d: %lld bytes in %d-byte chunks (%d transfers): %.2f ms, %.1f MB/s with the simulated unit; "
                    "the program alone %.2f ms (%.0f%% of that), %.1f MB/s\n",
                    round + 1, static_cast<long long>(totalBytes), kChunk, seam.transfers(), total / 1e6, mbps,
                    own / 1e6, 100.0 * own / total, ownMbps);
    }
    std::printf("wrgb_send_cmd throughput with the simulated unit: best %.1f MB/s\n", best);
    std::printf("wrgb_send_cmd throughput, the program alone: best %.1f MB/s, target at least %.0f MB/s: %s\n", bestOwn,
                kTargetMBps, bestOwn >= kTargetMBps ? "met" : "NOT met");

    bus.close(h);
    return 0;
}
