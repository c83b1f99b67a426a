// libFuzzer target: the radio upgrade exchanges of first- to third-generation units, through the bridge or with the
// radio attached by itself: the application transfer through the radio's bootloader (with the bootloader image
// updated first when the radio's is old), the MAC upload in the chunks the radio asks for, and the line scripts
// around them (storage reads, write-backs, cell writes, restores, restarts). Every answer of the radio and of the
// controller comes from the input (FuzzScriptedUsb in FuzzSeams.h, with radio frames).
//
// Whatever the radio answers, a run must end and:
// - every radio request it writes is one whole frame: sync bytes, op, length, payload, the XOR check byte;
// - the MAC image goes out as the layout says, worked out here from the image: one chunk of the third part's
//   header, then the third part in order, then the side's own part in order; no byte twice, nothing else; a
//   success means all of it went;
// - an application transfer that succeeds sent one data frame per data record of the image (and of the bootloader
//   image, when that went first), then the image end and the application end;
// - progress stays within its total (the image's or the script's length) and names the run's file.
//
// Input: byte 0 bits 0-2 the run (application with a script through the bridge, the same with the radio attached by
// itself, MAC, MAC through the bridge, storage script, the same through the bridge, the application transfer alone),
// bits 3-5 the model, bits 6-7 the controller firmware; byte 1 bit 0 the bootloader images present, bit 1 a
// Windows 7 or 8 machine; bytes 2-3 the image length (low byte first) and the image; one byte the script length
// and the script; then the unit's script, one item per write.
#include "FuzzCheck.h"
#include "FuzzSeams.h"
#include "PlatformFacts.h"
#include "RequestBits.h"
#include "VornCommsThread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

class FuzzWorker : public VornCommsThread
{
public:
    void setUnit(UsbDeviceHandle *h, quint32 model, const FuzzFirmware &fw, bool direct)
    {
        QMutexLocker lock(&mutex);
        handle = h;
        identity = VornModelInfo();
        identity.modelId = model;
        identity.controllerType = fw.type;
        identity.controllerSubtype = fw.subtype;
        controllerVersion = fw.version;
        usbCommsMode = direct ? 2 : 1;
        deviceOpen = direct;
        PendingUpgradeMask = FileId::RadioApp | FileId::RadioMac | FileId::RadioStorage;
    }
    using VornCommsThread::vorn_update_app_array;
};

FuzzClock g_clock;
FuzzScriptedUsb g_usb;

struct Progress
{
    qint64 done, total;
    int fileId;
};
std::vector<Progress> g_progress;

// A bootloader image as the radio folder would hold it: a first line that is passed over, then Intel-HEX records.
const char kBootloader[] = "\n"
                           ":020000040800F2\n"
                           ":10580000000102030405060708090A0B0C0D0E0F20\n"
                           ":105810000102030405060708090A0B0C0D0E0F1000\n"
                           ":1058200002030405060708090A0B0C0D0E0F1011E0\n"
                           ":075830000000000000000071\n"
                           ":040000050800598511\n"
                           ":00000001FF\n";
constexpr int kBootloaderDataRecords = 4;

// Data records (type 00) of an Intel-HEX text before its end record, the first line left out when asked.
int dataRecords(const QByteArray &text, bool skipFirst)
{
    QList<QByteArray> lines = text.split('\n');
    if (skipFirst && !lines.isEmpty())
        lines.removeFirst();
    int n = 0;
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.size() < 9 || line[0] != ':')
            continue;
        const QByteArray type = line.mid(7, 2);
        if (type == "01")
            break;
        if (type == "00")
            ++n;
    }
    return n;
}

quint32 le32(const std::vector<uint8_t> &b, size_t at)
{
    return quint32(b[at]) | quint32(b[at + 1]) << 8 | quint32(b[at + 2]) << 16 | quint32(b[at + 3]) << 24;
}

// The MAC image's raw chunks against its layout: header C (one chunk), part C, then part A or part B. True when
// every part went whole.
bool checkMacChunks(const std::vector<uint8_t> &image)
{
    constexpr size_t kHeader = 33;
    auto nothingRaw = [] {
        for (const auto &w : g_usb.radioWrites)
            check(!w.raw);
        return false;
    };
    if (image.size() < kHeader)
        return nothingRaw();
    const quint64 partA = kHeader, lengthA = le32(image, 25);
    const quint64 headerB = partA + lengthA;
    if (headerB + kHeader > image.size())
        return nothingRaw();
    const quint64 partB = headerB + kHeader, lengthB = le32(image, size_t(headerB) + 25);
    const quint64 headerC = partB + lengthB;
    if (headerC + kHeader > image.size())
        return nothingRaw();
    const quint64 partC = headerC + kHeader, lengthC = image.size() - partC;

    int stage = 0; // 0 header C, 1 part C, 2 a side's part, 3 done
    quint64 at = 0, end = 0;
    for (const auto &w : g_usb.radioWrites) {
        if (!w.raw)
            continue;
        const quint64 off = w.offset, len = w.bytes.size();
        check(len > 0 && off + len <= image.size());
        if (stage == 0) {
            check(off == headerC && len <= kHeader);
            stage = 1;
            at = partC;
            end = partC + lengthC;
            continue;
        }
        if (stage == 1 && at == end) {
            stage = 2;
            check(off == partA || off == partB);
            at = off;
            end = off == partA ? partA + lengthA : partB + lengthB;
        }
        check(stage == 2 || stage == 1);
        check(off == at && at + len <= end);
        at += len;
        if (stage == 2 && at == end)
            stage = 3;
    }
    // A side's part that is empty has nothing to send: with part C done, that side is done too.
    return stage == 3 || (stage == 2 && at == end) || (stage == 1 && at == end && (lengthA == 0 || lengthB == 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    static QTemporaryDir withImages, withoutImages;
    static FuzzWorker *worker = [] {
        QDir().mkpath(withImages.path() + QStringLiteral("/radio"));
        for (const char *name : {"RadioBootloaderRx.hex", "RadioBootloaderTx.hex"}) {
            QFile file(withImages.path() + QStringLiteral("/radio/") + QLatin1String(name));
            check(file.open(QIODevice::WriteOnly) && file.write(kBootloader) == qint64(sizeof kBootloader - 1));
        }
        PlatformFacts facts;
        facts.appDataDir = withoutImages.path() + QLatin1Char('/');
        setPlatformFacts(facts);
        FuzzWorker *w = makeFuzzWorker<FuzzWorker>(g_clock, g_usb);
        QObject::connect(w, &VornCommsThread::upgradeProgess, w, [](qlonglong done, qlonglong total, int fileId) {
            g_progress.push_back(Progress{done, total, fileId});
        });
        return w;
    }();
    static UsbDeviceHandle handle;
    static const quint32 models[8] = {942, 725, 768, 769, 912, 1906, 1996, 987};

    const int run = data[0] & 7;
    const quint32 model = models[(data[0] >> 3) & 7];
    const FuzzFirmware &fw = kFuzzFirmware[data[0] >> 6];
    const bool bootloaders = data[1] & 1;
    {
        PlatformFacts facts;
        facts.windows7or8 = (data[1] & 2) != 0;
        facts.appDataDir = (bootloaders ? withImages : withoutImages).path() + QLatin1Char('/');
        setPlatformFacts(facts);
    }
    FuzzBytes in{data + 2, size - 2};
    const size_t imageLength = size_t(in.take()) | size_t(in.take()) << 8;
    const std::vector<uint8_t> image = in.take(imageLength);
    const std::vector<uint8_t> scriptBytes = in.take(in.take());
    const QString script = QString::fromUtf8(reinterpret_cast<const char *>(scriptBytes.data()), int(scriptBytes.size()));
    const quint8 *bytes = image.empty() ? nullptr : image.data();
    const int length = int(image.size());

    worker->setUnit(&handle, model, fw, run == 1);
    g_usb.reset(in.data, in.size);
    g_usb.radio = true;
    g_usb.rawSource = bytes;
    g_usb.rawSize = image.size();
    g_progress.clear();

    int r = 0;
    int fileId = FileId::RadioApp;
    switch (run) {
    case 0: r = worker->upgradeRadioApp(bytes, length, script); break;
    case 1: r = worker->upgradeRadioAppDirect(bytes, length, script); break;
    case 2: fileId = FileId::RadioMac; r = worker->vorn_update_mac_array(bytes, length); break;
    case 3: fileId = FileId::RadioMac; r = worker->vorn_update_mac_array_bridged(bytes, length); break;
    case 4: fileId = FileId::RadioStorage; r = worker->upgradeRadioStorage(script); break;
    case 5: fileId = FileId::RadioStorage; r = worker->upgradeRadioStorageBridged(script); break;
    default: r = worker->vorn_update_app_array(bytes, length); break;
    }

    // Every radio request is one whole frame.
    for (const auto &w : g_usb.radioWrites) {
        if (w.raw)
            continue;
        check(w.frame);
        const auto &f = w.bytes;
        check(f.size() == size_t(f[3]) + 5);
        quint8 x = 0;
        for (size_t i = 0; i + 1 < f.size(); ++i)
            x ^= f[i];
        check(x == f.back());
    }

    if (fileId == FileId::RadioMac) {
        const bool whole = checkMacChunks(image);
        if (r == 0)
            check(whole);
    } else {
        // Nothing but the MAC upload sends raw bytes.
        for (const auto &w : g_usb.radioWrites)
            check(!w.raw);
    }

    if (run >= 6 && r == 0) {
        int dataFrames = 0;
        for (const auto &w : g_usb.radioWrites)
            dataFrames += w.frame && w.op == 142;
        const int appRecords = dataRecords(QByteArray(reinterpret_cast<const char *>(bytes), length), false);
        check(dataFrames == appRecords || (bootloaders && dataFrames == appRecords + kBootloaderDataRecords));
        // After the last data frame: the image end, then the application end.
        int stage = 0;
        for (const auto &w : g_usb.radioWrites) {
            if (!w.frame)
                continue;
            if (w.op == 142)
                stage = 0;
            else if (w.op == 143 && stage == 0)
                stage = 1;
            else if (w.op == 144 && stage == 1)
                stage = 2;
        }
        check(stage == 2);
    }

    const qint64 total = fileId == FileId::RadioStorage ? script.size() : qint64(image.size());
    for (const Progress &p : g_progress) {
        // A radio attached by itself leaves the bus to restart: the window is told it waits for it.
        if (p.fileId == FileId::RadioRestart && run == 1) {
            check(p.done == 0 && p.total == 0);
            continue;
        }
        check(p.fileId == fileId);
        check(p.total == total && p.done >= 0 && p.done <= p.total);
    }
    g_usb.radio = false;
    g_usb.rawSource = nullptr;
    return 0;
}
