// A 16 MiB video processor upload to a simulated unit that answers at once: host CPU time per MiB and the rate it
// allows. The upload must outrun USB 2.0 high-speed bulk several times over, so that the link limits it. Most of a
// round's time is the simulated unit's (it reassembles and checks every frame and writes its flash), so each round is
// run twice: with the unit, and with its answers replayed at the USB seam, which times the program alone. The target
// is judged on the program alone; the figures with the unit are printed beside it.
#include "BenchSmoke.h"
#include "SeamReplay.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "VornCommsThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr double kTargetMBps = 265.0;

class BenchWorker : public VornCommsThread
{
public:
    void attachTo(UsbDeviceHandle *h, const VornModelInfo &info, const FwVersion3 &version)
    {
        handle = h;
        identity = info;
        controllerVersion = version;
        PendingUpgradeMask = FileId::VideoProcessor; // an upload runs only while it is requested
    }
};

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool smoke = benchSmokeRun();
    const int imageSize = smoke ? 1024 * 1024 : 16 * 1024 * 1024;
    const double mib = imageSize / (1024.0 * 1024.0);
    const int rounds = smoke ? 1 : 5;
    SimEnvironment env;
    SeamReplay seam(env.bus());
    UsbBackend::setInstance(&seam);

    SimProfile profile;
    profile.controllerType = 3;
    profile.controllerSubtype = 0;
    profile.controllerVersion = FwVersion3{2, 40, 0};
    auto unit = std::make_shared<SimController>(profile);
    unit->setTranscriptEnabled(false);
    env.bus().attach(unit);

    QVector<UsbDeviceInfo> devices;
    env.bus().listDevices(devices);
    UsbDeviceHandle *h = nullptr;
    if (env.bus().open(devices.first(), &h) != LIBUSB_SUCCESS || env.bus().claimInterface(h, 1) != LIBUSB_SUCCESS) {
        std::fprintf(stderr, "cannot open the simulated unit\n");
        return 1;
    }
    auto worker = std::make_unique<BenchWorker>();
    VornModelInfo info;
    info.modelId = profile.modelId;
    info.controllerType = profile.controllerType;
    info.controllerSubtype = profile.controllerSubtype;

    QByteArray image(imageSize, '\0');
    for (int i = 0; i < imageSize; ++i)
        image[i] = char(i * 31);
    const auto *bytes = reinterpret_cast<const quint8 *>(image.constData());

    struct Pass
    {
        bool ok = false;
        qint64 wallNs = 0;
        double cpuSeconds = 0;
    };
    const auto upload = [&]() {
        Pass pass;
        worker->attachTo(h, info, profile.controllerVersion);
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuSeconds();
        pass.ok = worker->upgradeFpga(bytes, imageSize) == 0;
        pass.cpuSeconds = cpuSeconds() - cpu0;
        pass.wallNs = wall.nsecsElapsed();
        return pass;
    };
    double best = 0;
    double bestOwn = 0;
    for (int round = 0; round < rounds; ++round) {
        unit->clearReceived();
        seam.record();
        const Pass total = upload();
        seam.replay();
        const Pass own = total.ok ? upload() : Pass();
        if (!own.ok || !seam.replayedWhole()) {
            std::fprintf(stderr, "upload failed in round %d%s\n", round + 1,
                         own.ok ? ": the replay went out of step" : "");
            return 1;
        }
        const double mbps = imageSize * 1e3 / total.wallNs;
        const double ownMbps = imageSize * 1e3 / own.wallNs;
        best = std::max(best, mbps);
        bestOwn = std::max(bestOwn, ownMbps);
        std::printf("round %d: %.1f MB/s, %.2f ms CPU per MiB with the simulated unit; the program alone %.1f MB/s, "
                    "%.2f ms CPU per MiB (%.0f%% of that)\n",
                    round + 1, mbps, total.cpuSeconds * 1000 / mib, ownMbps, own.cpuSeconds * 1000 / mib,
                    100.0 * own.cpuSeconds / total.cpuSeconds);
    }
    const bool intact = unit->flashedImage(SimComponent::VideoProcessor) == image;
    std::printf("video processor upload of %.0f MiB with the simulated unit: best %.1f MB/s; image %s\n", mib, best,
                intact ? "intact" : "CORRUPTED");
    std::printf("video processor upload, the program alone: best %.1f MB/s, target at least %.0f MB/s: %s\n", bestOwn,
                kTargetMBps, bestOwn >= kTargetMBps ? "met" : "NOT met");
    env.bus().close(h);
    return intact ? 0 : 1;
}
