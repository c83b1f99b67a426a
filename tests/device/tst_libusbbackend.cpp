// The production USB backend against the machine's real libusb: it must initialise, list without error and find
// none of the units (no unit is attached where the tests run).
#include "LibusbBackend.h"

#include <QtTest>

class TestLibusbBackend : public QObject
{
    Q_OBJECT

private slots:
    void initialisesAndListsNoUnit()
    {
        LibusbBackend backend;
        QCOMPARE(backend.init(), int(LIBUSB_SUCCESS));

        QVector<UsbDeviceInfo> devices;
        const int count = backend.listDevices(devices);
        QVERIFY2(count >= 0, qPrintable(QStringLiteral("libusb error %1").arg(count)));
        QCOMPARE(count, devices.size());

        const QVector<QPair<quint16, quint16>> unitIdentities = {
            {0x03EB, 0x2FDE}, // controller application and its DFU bootloader
            {0x22CA, 0x1111}, // radio module attached directly
            {0x1FC9, 0x0021}, // controller HID bootloader
        };
        for (const UsbDeviceInfo &d : devices)
            QVERIFY(!unitIdentities.contains(qMakePair(d.vendorId, d.productId)));

        backend.exit();
    }

    void openOfAnAbsentDeviceFails()
    {
        LibusbBackend backend;
        QCOMPARE(backend.init(), int(LIBUSB_SUCCESS));
        UsbDeviceInfo absent;
        absent.busNumber = 255;
        absent.address = 255;
        UsbDeviceHandle *handle = reinterpret_cast<UsbDeviceHandle *>(0x1);
        QCOMPARE(backend.open(absent, &handle), int(LIBUSB_ERROR_NO_DEVICE));
        QVERIFY(handle == nullptr);
        backend.exit();
    }
};

QTEST_GUILESS_MAIN(TestLibusbBackend)
#include "tst_libusbbackend.moc"
