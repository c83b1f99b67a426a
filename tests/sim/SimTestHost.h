#pragma once

// The host's side of the simulated unit's own tests: frames written out here rather than taken from the simulated
// unit, so that the two check each other, and a rig that drives one unit only through the UsbBackend interface.

#include "SimBus.h"
#include "SimController.h"
#include "VirtualClock.h"

#include <QStringList>
#include <QtTest>

#include <memory>

namespace simtest {

// No read in these tests may cost real seconds: time-outs run on the virtual clock.
constexpr qint64 kRealBudgetMs = 2000;

inline QByteArray hx(const char *text)
{
    return QByteArray::fromHex(text);
}

inline QByteArray wrgb(quint8 command, const QByteArray &payload = QByteArray(), const QByteArray &trailer = hx("0000"))
{
    QByteArray f;
    f.append('\x12').append('\x34').append(char(command));
    f.append(char(payload.size() >> 8)).append(char(payload.size() & 0xFF));
    return f + payload + trailer;
}

// Cut into transfers of chunk bytes, the last padded with zeros to a multiple of 8 for a type-3 controller, and a
// zero-length transfer after a frame that filled its last transfer.
inline QVector<QByteArray> hostTransfers(const QByteArray &frame, int chunk, bool padTo8 = false)
{
    QVector<QByteArray> transfers;
    for (int at = 0; at < frame.size(); at += chunk)
        transfers.append(frame.mid(at, chunk));
    QByteArray &last = transfers.last();
    if (padTo8 && last.size() % 8 != 0)
        last.append(QByteArray(8 - last.size() % 8, '\0'));
    if (frame.size() % chunk == 0)
        transfers.append(QByteArray());
    return transfers;
}

inline QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

inline QString describe(const QVector<SimCall> &calls)
{
    QStringList lines;
    for (const SimCall &c : calls)
        lines.append(c.describe());
    return lines.join(QLatin1Char('\n'));
}

// One simulated controller on a bus on a virtual clock, opened and claimed as the device code does it.
class Rig
{
public:
    explicit Rig(std::shared_ptr<SimController> unit = std::make_shared<SimController>()) : ctl(std::move(unit))
    {
        bus.attach(ctl);
        handle = openFirst();
    }
    ~Rig()
    {
        if (handle)
            usb().close(handle);
    }

    UsbBackend &usb() { return bus; }

    QVector<UsbDeviceInfo> list()
    {
        QVector<UsbDeviceInfo> devices;
        usb().listDevices(devices);
        return devices;
    }

    UsbDeviceHandle *openFirst()
    {
        const QVector<UsbDeviceInfo> devices = list();
        UsbDeviceHandle *h = nullptr;
        if (devices.isEmpty() || usb().open(devices.first(), &h) != LIBUSB_SUCCESS)
            return nullptr;
        usb().claimInterface(h, SimController::kInterface);
        return h;
    }

    // Closes the old handle (if any) and opens the unit again, as a host does after the unit re-enumerated.
    bool reopen()
    {
        if (handle)
            usb().close(handle);
        handle = openFirst();
        return handle != nullptr;
    }

    QVector<int> write(const QVector<QByteArray> &transfers)
    {
        QVector<int> results;
        for (QByteArray bytes : transfers) {
            int moved = -1;
            results.append(usb().bulkTransfer(handle, SimController::kOutEndpoint,
                                              reinterpret_cast<quint8 *>(bytes.data()), bytes.size(), &moved, 1000));
        }
        return results;
    }

    struct Read
    {
        int result;
        QByteArray data;
    };

    Read read(int length = 1024, unsigned int timeoutMs = 100)
    {
        QByteArray buffer(length, '\0');
        int moved = -1;
        const int result = usb().bulkTransfer(handle, SimController::kInEndpoint,
                                              reinterpret_cast<quint8 *>(buffer.data()), length, &moved, timeoutMs);
        return Read{result, buffer.left(moved)};
    }

    // Every IN chunk until a read fails (for a silent controller: times out).
    QVector<QByteArray> readAll()
    {
        QVector<QByteArray> chunks;
        for (int i = 0; i < 64; ++i) {
            const Read r = read();
            if (r.result != LIBUSB_SUCCESS)
                break;
            chunks.append(r.data);
        }
        return chunks;
    }

    // One request written in transfers of chunk bytes, and everything the controller sent back.
    QVector<QByteArray> exchange(quint8 command, const QByteArray &payload = QByteArray(), int chunk = 64)
    {
        write(hostTransfers(wrgb(command, payload), chunk));
        return readAll();
    }

    void expectClean()
    {
        QCOMPARE(ctl->protocolErrors(), QStringList());
        QCOMPARE(bus.errors(), QStringList());
    }

    VirtualClock clock;
    SimBus bus{clock};
    std::shared_ptr<SimController> ctl;
    UsbDeviceHandle *handle = nullptr;
};

} // namespace simtest
