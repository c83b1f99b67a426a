// The controller bootloaders. The LPC-class controller is flashed through its own USB HID bootloader, spoken here
// report by report; the XMEGA controller through its DFU bootloader, which only the outside dfu-programmer speaks.

#include "HidBootloader.h"

#include "Clock.h"
#include "DeviceTypes.h"
#include "ExternalProcess.h"
#include "HidBackend.h"
#include "VornCommsThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using Report = std::array<quint8, LpcHid::ReportSize>;

constexpr quint8 kKindCommand = 1;
constexpr quint8 kKindData = 2;

constexpr int kWriteAttempts = 100;
constexpr int kReadAttempts = 3;
constexpr int kReadTimeoutMs = 1000;
// Opening is tried back to back, without pauses: the probe and the transfer give the bootloader this many attempts
// to show up, the connect step fewer, because it runs whenever no unit is attached.
constexpr int kOpenAttempts = 10000;
constexpr int kConnectOpenAttempts = 100;
constexpr qint64 kBeforeTransferMs = 500;
// A bootloader that reports a model id this low has not settled yet: its identity is asked for once more.
constexpr quint32 kLowestPlausibleModel = 499;

constexpr int kControllerFileId = 1;

// Command reports: byte 2 the payload length, byte 4 the command, then its fields.
Report commandReport(quint8 payloadLength, quint8 command)
{
    Report r{};
    r[0] = kKindCommand;
    r[2] = payloadLength;
    r[4] = command;
    return r;
}

Report prepareReport()
{
    Report r = commandReport(0x0C, 0x02);
    r[7] = 0x02;
    r[14] = 0x06;
    return r;
}

Report readInfoReport()
{
    Report r = commandReport(0x0C, 0x03);
    r[7] = 0x02;
    r[9] = 0xFE;
    r[10] = 0x07;
    r[12] = 0x18;
    return r;
}

Report sizeReport(quint32 length)
{
    Report r = commandReport(0x0C, 0x04);
    r[5] = 0x01;
    r[7] = 0x02;
    r[12] = static_cast<quint8>(length & 0xFF);
    r[13] = static_cast<quint8>((length >> 8) & 0xFF);
    r[14] = static_cast<quint8>((length >> 16) & 0xFF);
    return r;
}

Report executeReport()
{
    return commandReport(0x04, 0x0B);
}

Report dataReport(const quint8 *bytes, int count)
{
    Report r{};
    r[0] = kKindData;
    r[2] = static_cast<quint8>(count);
    std::memcpy(r.data() + 4, bytes, static_cast<size_t>(count));
    return r;
}

// What a bootloader answers to the execute command.
Report expectedExecuteAnswer()
{
    Report r{};
    r[0] = 0x03;
    r[2] = 0x0C;
    r[4] = 0xA0;
    r[7] = 0x02;
    r[12] = 0x0B;
    return r;
}

HidDevice *openBootloader(int attempts, const HidStopCheck &stopped = {})
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (stopped && stopped())
            return nullptr;
        if (HidDevice *device = hid_device_init())
            return device;
    }
    return nullptr;
}

// Closes the device when the operation that opened it ends, whichever way it ends.
class OpenedBootloader
{
public:
    explicit OpenedBootloader(HidDevice *device) : m_device(device) {}
    ~OpenedBootloader()
    {
        if (m_device)
            HidBackend::instance().close(m_device);
    }
    OpenedBootloader(const OpenedBootloader &) = delete;
    OpenedBootloader &operator=(const OpenedBootloader &) = delete;

    HidDevice *get() const { return m_device; }
    explicit operator bool() const { return m_device != nullptr; }

private:
    HidDevice *m_device;
};

bool put(HidDevice *device, const Report &report)
{
    return USB_Put(device, report.data());
}

bool getAnswer(HidDevice *device)
{
    Report answer;
    return USB_Get(device, answer.data()) > 0;
}

void reportProgress(qlonglong done, qlonglong total)
{
    if (gCommsThread)
        emit gCommsThread->upgradeProgess(done, total, kControllerFileId);
}

quint32 readLe(const Report &r, int offset, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | r[static_cast<size_t>(offset + i)];
    return value;
}

#ifdef Q_OS_WIN
const QString kDfuToolName = QStringLiteral("dfu-programmer.exe");
#else
const QString kDfuToolName = QStringLiteral("dfu-programmer");
#endif
const QString kDfuTarget = QStringLiteral("atxmega128a4u");
constexpr qint64 kDfuStepTimeoutMs = 30000;
constexpr qint64 kBeforeDfuStartMs = 1000;

} // namespace

HidDevice *hid_device_init()
{
    HidBackend &hid = HidBackend::instance();
    hid.init();
    HidDevice *device = hid.open(LpcHid::VendorId, LpcHid::ProductId);
    if (device)
        qDebug().noquote() << QStringLiteral("hid_device_init(): Enumerated USB connection !!");
    return device;
}

bool USB_Put(HidDevice *device, const quint8 *report)
{
    if (!device || !report)
        return false;
    HidBackend &hid = HidBackend::instance();
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const int written = hid.write(device, report, LpcHid::ReportSize);
        if (written > 0)
            return true;
        if (written < 0) {
            qDebug().noquote() << QStringLiteral("HID WRITE ERROR");
            return false;
        }
    }
    return false;
}

int USB_Get(HidDevice *device, quint8 *buffer)
{
    if (!device || !buffer)
        return 0;
    HidBackend &hid = HidBackend::instance();
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (attempt > 0)
            qDebug().noquote() << QStringLiteral("USB_Get() retry...");
        // A short or failed read must not leave an earlier report's bytes behind.
        std::memset(buffer, 0, LpcHid::ReportSize);
        const int read = hid.readTimeout(device, buffer, LpcHid::ReportSize, kReadTimeoutMs);
        qDebug().noquote() << QStringLiteral("HID: Read %1 bytes").arg(read);
        if (read > 0)
            return read;
        if (read < 0)
            qDebug().noquote() << QStringLiteral("HID READ ERROR FOUND");
    }
    std::memset(buffer, 0, LpcHid::ReportSize);
    return 0;
}

bool hidSendExecute(HidDevice *device)
{
    return put(device, executeReport());
}

void hidReadDeviceInfo(HidDevice *device, VornModelInfo *info)
{
    if (!info)
        return;
    Report identity;
    // The identity is the second of three answers; the first and third only have to arrive (or not) in turn.
    const bool read = put(device, readInfoReport()) && getAnswer(device)
                      && USB_Get(device, identity.data()) >= 14; // bytes 4..13 are used
    if (read)
        getAnswer(device);

    info->serialNumber = read ? readLe(identity, 4, 4) : 0;
    info->hwRevision = (info->hwRevision & ~0xFFu) | (read ? identity[8] : 0u);
    info->modelId = read ? readLe(identity, 12, 2) : 0;
}

bool hidCheckBootloader(const HidStopCheck &stopped)
{
    const OpenedBootloader device(openBootloader(kOpenAttempts, stopped));
    if (!device || !hidSendExecute(device.get()))
        return false;
    Report answer;
    // All 36 bytes are compared: a shorter answer is not the one looked for.
    return USB_Get(device.get(), answer.data()) >= LpcHid::ReportSize && answer == expectedExecuteAnswer();
}

bool hidWriteFirmware(const quint8 *image, int length, const HidStopCheck &stopped)
{
    if (!image || length < 1)
        return false;
    if (length > LpcHid::MaxImageSize) {
        qDebug().noquote() << QStringLiteral("LPC image of %1 bytes is too large for the bootloader").arg(length);
        return false;
    }

    Clock::instance().sleepMs(kBeforeTransferMs);
    const OpenedBootloader device(openBootloader(kOpenAttempts, stopped));
    if (!device)
        return false;
    HidDevice *const d = device.get();

    if (!put(d, prepareReport()) || !getAnswer(d))
        return false;
    reportProgress(0, length);

    if (!put(d, sizeReport(static_cast<quint32>(length))) || !getAnswer(d))
        return false;

    const int full = length / LpcHid::DataBytesPerReport;
    const int rest = length % LpcHid::DataBytesPerReport;
    reportProgress(0, full);
    // The bootloader answers once, when the whole image is in: nothing is read between the data reports.
    for (int block = 0; block < full; ++block) {
        if (!put(d, dataReport(image + block * LpcHid::DataBytesPerReport, LpcHid::DataBytesPerReport))) {
            reportProgress(block + 1, full);
            return false;
        }
    }
    reportProgress(full, full);
    if (rest != 0 && !put(d, dataReport(image + full * LpcHid::DataBytesPerReport, rest)))
        return false;
    if (!getAnswer(d))
        return false;

    const bool executed = hidSendExecute(d);
    reportProgress(length, length);
    return executed;
}

bool hidWaitForDevice(const HidStopCheck &stopped)
{
    const OpenedBootloader device(openBootloader(kOpenAttempts, stopped));
    return static_cast<bool>(device);
}

// ---------------------------------------------------------------------------------------------------------------
// The worker's side

bool VornCommsThread::checkLpcBootloader(bool prompt)
{
    HidDevice *found = nullptr;
    for (int attempt = 0; attempt < kConnectOpenAttempts && !found; ++attempt) {
        found = hid_device_init();
        if (!found) {
            QMutexLocker lock(&mutex);
            hidBootloaderOpen = false;
        }
    }
    if (!found)
        return false;

    VornModelInfo info;
    {
        QMutexLocker lock(&mutex);
        hidBootloaderOpen = true;
        if (prompt)
            bootloaderRecoveryPending = true;
        info = identity;
    }
    {
        // The exchange runs without the lock; what it read is copied back afterwards. The bootloader is let go
        // before anyone hears of it.
        const OpenedBootloader device(found);
        hidReadDeviceInfo(device.get(), &info);
        if (info.modelId <= kLowestPlausibleModel)
            hidReadDeviceInfo(device.get(), &info);
    }
    {
        QMutexLocker lock(&mutex);
        identity.modelId = info.modelId;
        identity.serialNumber = info.serialNumber;
        identity.hwRevision = info.hwRevision;
        identity.controllerType = 3;
        bootloaderInfoRead = true;
        usbCommsMode = 0;
    }

    emit updateFirmwareUpgradeForLPCBootloader();
    emit connectionChange(false, 0);
    if (prompt)
        emit promptRecoverBrickedBootloaderDevice();
    else
        emit upgradeFailed();
    return true;
}

int VornCommsThread::upgradeXmegaWithDfuTool(const QString &imagePath)
{
    const QString utilsPath = QCoreApplication::applicationDirPath() + QStringLiteral("/utils");
    qDebug().noquote() << QStringLiteral("utils path=") + utilsPath;
    const QString toolPath = QDir::toNativeSeparators(QFileInfo(QDir(utilsPath), kDfuToolName).absoluteFilePath());
    qDebug().noquote() << QStringLiteral("dfu-programmer absolute file location=") + toolPath;

    if (!QFileInfo(toolPath).isFile()) {
        emit sendDebugOutput(QStringLiteral("dfup_dir does not exist\ndfup_abs_filename="));
        emit sendDebugOutput(toolPath);
        emit sendDebugOutput(QStringLiteral("\n"));
        return 1;
    }

    // One process object per step: a step never inherits the state of the one before. A stop does not cut the
    // erase or the flash short: from the erase on, the controller has no application until the flash is through,
    // and a unit left so answers nothing but its DFU bootloader (the reason no cancel is offered while a controller
    // image is written). Each of the two still ends at its own time limit. A stop before the erase, after the flash
    // or in the start step ends the procedure there: no later step is started, and the image is never half-written.
    const auto stopped = [this] { return stopping(); };
    const auto succeeded = [&](ExternalProcess &tool) {
        return tool.waitForFinished(kDfuStepTimeoutMs) == ExternalProcess::Outcome::Exited && tool.exitCode() == 0;
    };

    if (stopping())
        return 1;
    {
        ExternalProcess erase(clock);
        erase.start(toolPath, {kDfuTarget, QStringLiteral("erase")});
        emit sendDebugOutput(QStringLiteral("Erasing Controller\n"));
        if (!succeeded(erase))
            return 1;
    }
    {
        ExternalProcess flash(clock);
        flash.start(toolPath, {kDfuTarget, QStringLiteral("flash"), QStringLiteral("--suppress-bootloader-mem"),
                               imagePath});
        emit sendDebugOutput(QStringLiteral("Flashing Controller\n"));
        if (!succeeded(flash)) {
            qDebug().noquote() << QStringLiteral("Upgrade Failed!");
            return 1;
        }
    }
    if (!pauseUnlessStopped(kBeforeDfuStartMs))
        return 1;
    {
        ExternalProcess start(clock);
        start.start(toolPath, {kDfuTarget, QStringLiteral("start")});
        emit sendDebugOutput(QStringLiteral("Starting Controller\n"));
        // The controller restarts whatever the tool reports.
        if (start.waitForFinished(kDfuStepTimeoutMs, stopped) == ExternalProcess::Outcome::Stopped)
            return 1;
    }
    return 0;
}
