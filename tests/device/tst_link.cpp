// Finding, opening, keeping and closing the link to a unit, turn by turn against units on the simulated bus.
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimRadioModule.h"
#include "WorkerProbe.h"

#include <QtTest>

#include <memory>

namespace {

// The model is the serial number without its last five digits: 230200012 / 100000 gives 2302 by
// integer division. All serials used in these tests therefore yield the same model, and the units
// differ in the serial number alone.
SimProfile unitWithSerial(quint32 serialNumber)
{
    SimProfile p;
    p.modelId = serialNumber / 100000;
    p.serialNumber = serialNumber;
    return p;
}

// Counts over the unit's whole transcript, so comparing with 1 also proves that the call was not
// repeated.
int countCalls(const SimUnit &unit, SimCall::Kind kind)
{
    int n = 0;
    for (const SimCall &c : unit.transcript())
        n += c.kind == kind ? 1 : 0;
    return n;
}

} // namespace

// Each test attaches units, advances the worker by explicit runTurn() calls and then looks at its
// signals, its mode and the calls the units recorded. One turn connects and the next reads the
// identity, which is why many tests begin with two turns. connectionChange carries the link state
// and the mode: 1 for a controller, 2 for a radio module, 0 for nothing. upgradeFinished carries
// success, the file bits and a result code.
class TestLink : public QObject
{
    Q_OBJECT

private:
    // Declared before the worker so that the worker is destroyed first, even when cleanup()
    // returns early on a failed check.
    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<WorkerProbe> m_worker;

    SimBus &bus() { return m_env->bus(); }
    // The bus and the caller share the unit, so a test can still read its transcript after
    // detaching it, or attach the same object again.
    std::shared_ptr<SimController> attach(quint32 serialNumber = 230200012)
    {
        auto unit = std::make_shared<SimController>(unitWithSerial(serialNumber));
        bus().attach(unit);
        return unit;
    }
    // Valid from the turn after the connecting one, when the identity has been read. The number
    // outlives a lost link, so it does not prove that a unit is open.
    quint32 connectedSerial()
    {
        return m_worker->getModelInfo().serialNumber;
    }

private slots:
    // Qt Test runs this before every test function and every data row, so no stamp, unit or search
    // state passes from one row to the next.
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_worker = std::make_unique<WorkerProbe>();
    }

    void cleanup()
    {
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        // Leak check for every test: whatever the worker opened, including units it tried and gave
        // up, must be closed by now. It has to run before the environment goes, because the bus
        // belongs to it.
        QCOMPARE(bus().openHandleCount(), 0);
        m_worker.reset();
        m_env.reset();
    }

    void firstTurnTakesTheFirstControllerThatAnswers()
    {
        auto silent = attach(230200001);
        auto answering = attach(230200002);
        // Command 0 is the link test. The unit can still be opened and claimed, but it fails to
        // answer, so the worker has to move on to the next one.
        silent->injectFault(0, 0, SimFault::silence());
        QSignalSpy connection(m_worker.get(), &VornCommsThread::connectionChange);

        m_worker->runTurn();

        QCOMPARE(connection.count(), 1);
        QCOMPARE(connection.first(), (QVariantList{true, 1}));
        QVERIFY(m_worker->isDeviceOpen());
        QCOMPARE(m_worker->getUsbCommsMode(), 1);
        // The silent one was let go again: released and closed, not reset.
        QCOMPARE(countCalls(*silent, SimCall::Release), 1);
        QCOMPARE(countCalls(*silent, SimCall::Close), 1);
        QCOMPARE(countCalls(*silent, SimCall::Reset), 0);

        m_worker->runTurn(); // first reads of the connected unit
        QCOMPARE(connectedSerial(), 230200002u);
        QCOMPARE(m_worker->reconnectCounter, quint8(0));
    }

    void nothingAttached()
    {
        QSignalSpy connection(m_worker.get(), &VornCommsThread::connectionChange);
        QSignalSpy finished(m_worker.get(), &VornCommsThread::upgradeFinished);
        m_worker->runTurn();
        QCOMPARE(connection.count(), 0); // the mode was 0 already

        const QByteArray image(100, 'x');
        m_worker->requestFpgaUpgrade(&image);
        m_worker->requestFx3Upgrade(&image);
        m_worker->runTurn();
        QCOMPARE(finished.count(), 1);
        // Both requests are reported in one signal: 6 is 2 (video processor) | 4 (USB bridge),
        // with result code 4.
        QCOMPARE(finished.first(), (QVariantList{false, 6, 4, 0}));
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));
    }

    // The rows sit on both sides of the limit: a distance of 23 s blocks and 24 s does not, in the
    // past as in the future. A stamp far ahead of the clock therefore cannot lock the units out.
    // Offset 0 is reserved for the row without a stamp.
    void upgradeStampKeepsEveryInstanceAway_data()
    {
        QTest::addColumn<qint64>("stampOffset"); // stamp minus now, seconds
        QTest::addColumn<bool>("connects");
        QTest::newRow("written 10 s ago") << qint64(-10) << false;
        QTest::newRow("written 23 s ago") << qint64(-23) << false;
        QTest::newRow("written 24 s ago") << qint64(-24) << true;
        QTest::newRow("20 s in the future") << qint64(20) << false;
        QTest::newRow("23 s in the future") << qint64(23) << false;
        QTest::newRow("24 s in the future") << qint64(24) << true;
        QTest::newRow("never written") << qint64(0) << true;
    }

    void upgradeStampKeepsEveryInstanceAway()
    {
        QFETCH(qint64, stampOffset);
        QFETCH(bool, connects);
        attach();
        // Another instance of the program shares the stamp.
        WorkerProbe otherInstance;
        const qint64 now = m_env->clock().utcSeconds();
        otherInstance.writeUpgradeStamp(stampOffset == 0 ? 0u : quint32(now + stampOffset));

        m_worker->runTurn();
        QCOMPARE(m_worker->isDeviceOpen(), connects);
        // Adding the absolute offset serves both signs. A stamp 23 s ahead needs 23 + 24 = 47 s to
        // become 24 s old; one written 10 s ago is 44 s old after the 34 s step.
        if (!connects) {
            // Once the stamp is old enough the unit is taken.
            m_env->clock().advance((qAbs(stampOffset) + 24) * 1000);
            m_worker->runTurn();
            QVERIFY(m_worker->isDeviceOpen());
        }
    }

    void sameUnitIsPreferredAfterALostLink_data()
    {
        QTest::addColumn<bool>("sameUnitReturns");
        QTest::newRow("the same unit comes back") << true;
        QTest::newRow("only another unit is there") << false;
    }

    void sameUnitIsPreferredAfterALostLink()
    {
        auto first = attach(230200012);
        m_worker->runTurn(); // connect
        m_worker->runTurn(); // identity
        QCOMPARE(connectedSerial(), 230200012u);

        // Created after the connection, so the first signal it holds is the loss.
        QSignalSpy connection(m_worker.get(), &VornCommsThread::connectionChange);
        bus().detach(*first);
        m_worker->runTurn(); // the link test notices
        QCOMPARE(connection.takeFirst(), (QVariantList{false, 1}));

        QFETCH(bool, sameUnitReturns);
        auto other = attach(230200099);
        // Counted from the turn after the loss was noticed. Seven turns refuse a different unit
        // and the eighth accepts it. In the other row the first unit returns after three refusals
        // and must win the fourth turn, although the other unit is listed too.
        const int turnsIgnoringOthers = sameUnitReturns ? 3 : 7;
        for (int turn = 1; turn <= turnsIgnoringOthers; ++turn) {
            m_worker->runTurn();
            QVERIFY2(!m_worker->isDeviceOpen(), qPrintable(QStringLiteral("taken in turn %1").arg(turn)));
        }
        if (sameUnitReturns)
            bus().attach(first);
        m_worker->runTurn(); // the returning unit at once, or any unit in the eighth turn
        if (sameUnitReturns) {
            QVERIFY(m_worker->isDeviceOpen());
            // The turns in between found nothing and did not report the loss a second time.
            QCOMPARE(m_worker->getUsbCommsMode(), 1);
            QCOMPARE(connection.takeFirst(), (QVariantList{true, 1}));
            QVERIFY(connection.isEmpty());
            // The old serial number survived the loss, so only this fresh read tells the units
            // apart: had the other one been taken, 230200099 would appear here.
            m_worker->runTurn();
            QCOMPARE(connectedSerial(), 230200012u);
        } else {
            QVERIFY(m_worker->isDeviceOpen());
            m_worker->runTurn();
            QCOMPARE(connectedSerial(), 230200099u);
        }
    }

    // A busy interface belongs to another program, which a reset would disturb, so the unit is
    // only closed. Any other claim error, here an I/O error, gets one reset before the worker
    // gives up.
    void unitThatCannotBeClaimed_data()
    {
        QTest::addColumn<int>("claimResult");
        QTest::addColumn<int>("resets");
        QTest::newRow("held by another program") << int(LIBUSB_ERROR_BUSY) << 0;
        QTest::newRow("claim fails otherwise") << int(LIBUSB_ERROR_IO) << 1;
    }

    void unitThatCannotBeClaimed()
    {
        QFETCH(int, claimResult);
        QFETCH(int, resets);
        auto unit = attach();
        unit->setClaimResult(claimResult);
        m_worker->runTurn();
        QVERIFY(!m_worker->isDeviceOpen());
        QCOMPARE(countCalls(*unit, SimCall::Reset), resets);
        QCOMPARE(countCalls(*unit, SimCall::Close), 1);
    }

    // On Linux an interface bound to a kernel driver cannot be claimed, so the detach has to
    // precede the claim.
    void kernelDriverIsDetachedFirst()
    {
        auto unit = attach();
        unit->setKernelDriverActive(1);
        m_worker->runTurn();
        QVERIFY(m_worker->isDeviceOpen());
        QCOMPARE(countCalls(*unit, SimCall::DetachKernelDriver), 1);
    }

    // Unlike a silent unit, which is skipped, a descriptor error stops the search: the second unit
    // would answer but is never opened.
    void unreadableDescriptorEndsTheWalk()
    {
        auto broken = attach(230200001);
        auto fine = attach(230200002);
        broken->setDescriptorResult(LIBUSB_ERROR_IO);
        QVERIFY(!m_worker->isControllerListed());
        m_worker->runTurn();
        QVERIFY(!m_worker->isDeviceOpen());
        QCOMPARE(countCalls(*fine, SimCall::Open), 0);
    }

    void lostLinkReportsWhatWasPending()
    {
        auto unit = attach();
        m_worker->runTurn();
        m_worker->runTurn();
        QVERIFY(m_worker->isDeviceOpen());

        // Two further units opened for wired pairing, and the connected unit itself as entry 0.
        auto second = attach(230200050);
        auto third = attach(230200051);
        QList<ConnectedDevice> wired;
        QVector<UsbDeviceInfo> devices;
        bus().listDevices(devices);
        for (const UsbDeviceInfo &d : devices) {
            ConnectedDevice entry;
            // The connected unit's entry shares the worker's own handle, while the other two get
            // handles of their own. The worker must close those two when the link is lost, or the
            // handle count in cleanup() would not return to 0.
            if (d.address == unit->address())
                entry.handle = m_worker->handle;
            else
                QCOMPARE(bus().open(d, &entry.handle), int(LIBUSB_SUCCESS));
            wired.append(entry);
        }
        m_worker->setWiredDeviceList(&wired);

        const QByteArray image(64, 'i');
        m_worker->requestFx3Upgrade(&image);
        m_worker->requestFanMode(1);
        m_worker->requestRegion(4, true); // the UNII5 conversion has no result of its own
        QSignalSpy console(m_worker.get(), &VornCommsThread::sendDebugOutput);
        QSignalSpy finished(m_worker.get(), &VornCommsThread::upgradeFinished);
        QSignalSpy settings(m_worker.get(), &VornCommsThread::setFinished);
        QSignalSpy wiredStatus(m_worker.get(), &VornCommsThread::wiredPairingStatus);
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);

        bus().detach(*unit);
        m_worker->runTurn();

        QVERIFY(!m_worker->isDeviceOpen());
        // Three entries but two messages: the connected unit's own entry gets none.
        QCOMPARE(console.count(QVariantList{QStringLiteral("Wired Pairing: Device Removed\n")}), 2);
        QVERIFY(wired.isEmpty());
        QCOMPARE(wiredStatus.first(), (QVariantList{-1, false, 0}));
        QCOMPARE(finished.count(), 1);
        // 4 is the USB bridge request and 31 the code for a controller link lost with an upload
        // pending.
        QCOMPARE(finished.first(), (QVariantList{false, 4, 31, 0}));
        QCOMPARE(settings.count(), 1);
        QCOMPARE(settings.first(), (QVariantList{false, qlonglong(SettingBit::FanMode)}));
        // The region request is cleared along with the fan mode, although only the fan mode was
        // reported.
        QCOMPARE(m_worker->pendingSettingsMask(), quint64(0));
        QCOMPARE(info.last(), (QVariantList{qlonglong(DeviceInfoBit::ControllerType)}));
        QCOMPARE(m_worker->getModelInfo().controllerType, 0xFFu);
        QCOMPARE(m_worker->getModelInfo().serialNumber, 230200012u); // kept for the same-unit search
        QCOMPARE(countCalls(*second, SimCall::Close), 1);
        QCOMPARE(countCalls(*third, SimCall::Close), 1);
    }

    void unitGoneWhileNothingMayBeSentIsNoticed()
    {
        // While the radio host stack reads the unit, the loop sends nothing: the listing alone shows the unit gone.
        auto unit = attach();
        m_worker->runTurn();
        m_worker->runTurn();
        m_worker->traceSessionOpen = true;
        // Drops the link tests of the two connecting turns, so the count below covers the next
        // turn alone.
        unit->clearReceived();
        m_worker->runTurn();
        QCOMPARE(unit->commandCount(0), 0); // no link test on a unit whose input is taken
        QVERIFY(m_worker->isDeviceOpen());

        QSignalSpy connection(m_worker.get(), &VornCommsThread::connectionChange);
        bus().detach(*unit);
        m_worker->runTurn();
        QCOMPARE(connection.first(), (QVariantList{false, 1}));
        QVERIFY(!m_worker->traceSessionOpen);
    }

    // The flag is set by hand with an empty bus. The next turn must clear it and fail the waiting
    // controller upload, file bit 1, with the same code 31 as a lost controller link.
    void controllerGoneFromItsHidBootloaderIsNoticed()
    {
        m_worker->hidBootloaderOpen = true;
        const QByteArray image(64, 'c');
        m_worker->requestControllerUpgrade(&image);
        QSignalSpy finished(m_worker.get(), &VornCommsThread::upgradeFinished);
        m_worker->runTurn(); // no bootloader on the bus
        QVERIFY(!m_worker->isHidBootloaderOpen());
        QCOMPARE(finished.first(), (QVariantList{false, 1, 31, 0}));
    }

    void radioModuleAttachedDirectly()
    {
        auto radio = std::make_shared<SimRadioModule>();
        bus().attach(radio);
        QSignalSpy connection(m_worker.get(), &VornCommsThread::connectionChange);
        QSignalSpy finished(m_worker.get(), &VornCommsThread::upgradeFinished);

        m_worker->runTurn();
        QCOMPARE(connection.takeFirst(), (QVariantList{true, 2}));
        QCOMPARE(m_worker->getUsbCommsMode(), 2);

        const QByteArray image(64, 'v');
        m_worker->requestFpgaUpgrade(&image); // not served with the radio attached directly
        m_worker->runTurn();
        QCOMPARE(finished.count(), 0);

        bus().detach(*radio);
        m_worker->runTurn();
        QCOMPARE(connection.takeFirst(), (QVariantList{false, 2}));
        // The video processor request stayed pending through the previous turn and fails only now,
        // with code 30 where a lost controller link gives 31.
        QCOMPARE(finished.first(), (QVariantList{false, 2, 30, 0}));

        // The loss was reported under mode 2; the following turn reports mode 0. After a lost
        // controller the mode stays 1 while the same unit is being searched for.
        m_worker->runTurn(); // nothing at all any more
        QCOMPARE(connection.takeFirst(), (QVariantList{false, 0}));
        QCOMPARE(m_worker->getUsbCommsMode(), 0);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
