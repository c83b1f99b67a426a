// A 16 MiB video processor upload to a simulated unit that answers at once: host CPU time per MiB and the rate it
// allows. The upload must outrun USB 2.0 high-speed bulk several times over, so that the link limits it.
#include "SimController.h"
#include "SimEnvironment.h"
#include "VornCommsThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int kImageSize = 16 * 1024 * 1024;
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
    SimEnvironment env;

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

    QByteArray image(kImageSize, '\0');
    for (int i = 0; i < kImageSize; ++i)
        image[i] = char(i * 31);
    const auto *bytes = reinterpret_cast<const quint8 *>(image.constData());

    double best = 0;
    for (int round = 0; round < 5; ++round) {
        worker->attachTo(h, info, profile.controllerVersion);
        unit->clearReceived();
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuSeconds();
        if (worker->upgradeFpga(bytes, kImageSize) != 0) {
            std::fprintf(stderr, "upload failed\n");
            return 1;
        }
        const double cpu = cpuSeconds() - cpu0;
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double mbps = kImageSize / 1e6 / seconds;
        best = std::max(best, mbps);
        std::printf("round %d: %.1f MB/s, %.2f ms CPU per MiB (host and simulated unit together)\n", round + 1, mbps,
                    cpu * 1000 / 16);
    }
    const bool intact = unit->flashedImage(SimComponent::VideoProcessor) == image;
    std::printf("video processor upload: best %.1f MB/s, target at least %.0f MB/s: %s; image %s\n", best, kTargetMBps,
                best >= kTargetMBps ? "met" : "NOT met", intact ? "intact" : "CORRUPTED");
    env.bus().close(h);
    return intact ? 0 : 1;
}
