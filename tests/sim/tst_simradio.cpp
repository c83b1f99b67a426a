// The simulated radio's own behaviour, driven through the bus with frames written out here: the check byte it
// verifies, where the bridge begins and ends inside the controller's traffic, and the radio attached by itself.
#include "SimRadio.h"
#include "SimRadioModule.h"
#include "SimTestHost.h"

#include <QtTest>

using namespace simtest;

namespace {

// AA BB op length payload check, the check worked out by hand in each case below.
const QByteArray kVersionRequest = hx("aabbe200f3");
const QByteArray kVersionRequestBadCheck = hx("aabbe20000");

SimProfile controller(bool needsBracket)
{
    SimProfile p;
    p.modelId = 911;
    p.serialNumber = 91100007;
    p.controllerVersion = needsBracket ? FwVersion3{2, 20, 0} : FwVersion3{2, 40, 0};
    return p;
}

} // namespace

class TestSimRadio : public QObject
{
    Q_OBJECT

private slots:
    void bridgeNeedsItsBracketOnOlderControllers()
    {
        Rig rig(std::make_shared<SimController>(controller(true)));
        auto radio = std::make_shared<SimRadio>();
        rig.ctl->attachRadio(radio);
        QVERIFY(rig.ctl->needsBridgeCommands());

        // Outside the bridge the radio hears nothing, and that is the host's mistake.
        rig.write({kVersionRequest});
        QCOMPARE(rig.readAll(), QVector<QByteArray>{});
        QCOMPARE(rig.ctl->protocolErrors().size(), 1);
        rig.ctl->clearProtocolErrors();

        QCOMPARE(rig.exchange(49), QVector<QByteArray>{wrgb(49)});
        QVERIFY(rig.ctl->bridgeOpen());
        rig.write({kVersionRequest});
        QCOMPARE(rig.readAll(), QVector<QByteArray>{SimRadio::replyFrame(226, hx("070701"))});
        // Command 50 inside the bridge is the controller's again.
        QCOMPARE(rig.exchange(50), QVector<QByteArray>{wrgb(50)});
        QVERIFY(!rig.ctl->bridgeOpen());
        QCOMPARE(rig.ctl->events(), (QStringList{"c49", "r226", "c50"}));
        rig.expectClean();
    }

    void anyOtherControllerCommandInsideTheBridgeIsAMistake()
    {
        Rig rig(std::make_shared<SimController>(controller(true)));
        auto radio = std::make_shared<SimRadio>();
        rig.ctl->attachRadio(radio);
        rig.exchange(49);
        QCOMPARE(rig.exchange(0), QVector<QByteArray>{});
        QCOMPARE(rig.ctl->protocolErrors().size(), 1);
        QVERIFY(rig.ctl->bridgeOpen());
    }

    void newerControllersPassRadioFramesWithoutABracket()
    {
        Rig rig(std::make_shared<SimController>(controller(false)));
        auto radio = std::make_shared<SimRadio>();
        rig.ctl->attachRadio(radio);
        QVERIFY(!rig.ctl->needsBridgeCommands());
        rig.write({kVersionRequest});
        QCOMPARE(rig.readAll(), QVector<QByteArray>{SimRadio::replyFrame(226, hx("070701"))});
        // Controller frames stay the controller's.
        QCOMPARE(rig.exchange(0), QVector<QByteArray>{wrgb(0)});
        rig.expectClean();
    }

    void aFrameWithAWrongCheckIsNotAnswered()
    {
        Rig rig(std::make_shared<SimController>(controller(false)));
        auto radio = std::make_shared<SimRadio>();
        rig.ctl->attachRadio(radio);
        rig.write({kVersionRequestBadCheck});
        QCOMPARE(rig.readAll(), QVector<QByteArray>{});
        QCOMPARE(radio->protocolErrors().size(), 1);
        QCOMPARE(radio->count(226), 0);
    }

    // The reply frame as the host reads it: 00 '$', a byte, the type, a byte, the op, a byte, the length (0x8E for
    // none), the payload and a byte no host looks at.
    void replyFrameLayout()
    {
        QCOMPARE(SimRadio::replyFrame(226, hx("070701")).left(11), hx("002401010" "0e200" "03070701"));
        QCOMPARE(SimRadio::replyFrame(139, QByteArray()).left(8), hx("00240101008b008e"));
        QCOMPARE(SimRadio::replyFrame(3, QByteArray(), 2).left(8), hx("002401020003008e"));
    }

    void moduleByItselfAnswersAndLeavesTheBusToRestart()
    {
        VirtualClock clock;
        SimBus bus(clock);
        SimRadioProfile profile;
        profile.restartMs = 1000;
        auto module = std::make_shared<SimRadioModule>(profile);
        bus.attach(module);
        QVector<UsbDeviceInfo> devices;
        bus.listDevices(devices);
        UsbDeviceHandle *h = nullptr;
        QCOMPARE(bus.open(devices.first(), &h), LIBUSB_SUCCESS);
        bus.claimInterface(h, SimRadioModule::kInterface);
        QByteArray restart = hx("aabbff00ee"); // AA ^ BB ^ FF = EE
        int moved = 0;
        QCOMPARE(bus.bulkTransfer(h, 0x02, reinterpret_cast<quint8 *>(restart.data()), restart.size(), &moved, 1000),
                 LIBUSB_SUCCESS);
        QByteArray buffer(128, '\0');
        QCOMPARE(bus.bulkTransfer(h, 0x81, reinterpret_cast<quint8 *>(buffer.data()), 128, &moved, 1000),
                 LIBUSB_SUCCESS);
        QCOMPARE(buffer.left(moved), SimRadio::replyFrame(255, QByteArray()));
        // Gone once its reply was read, and back after the restart time under a new address.
        QCOMPARE(bus.bulkTransfer(h, 0x81, reinterpret_cast<quint8 *>(buffer.data()), 128, &moved, 10),
                 LIBUSB_ERROR_NO_DEVICE);
        bus.close(h);
        clock.advance(1001);
        devices.clear();
        bus.listDevices(devices);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(module->radio().restartCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSimRadio)
#include "tst_simradio.moc"
