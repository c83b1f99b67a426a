// Wired pairing: one transmitter and up to four receivers on USB at once, checked, registered with each other through
// their controllers, and the setting service's scan, pair and stop actions.
#include "VornCommsThread.h"

#include "ModelCatalogue.h"
#include "UsbBackend.h"
#include "WrgbCommands.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// Result of wiredRegister when a command fails, the target does not reach the registered state or
// the run is cancelled; runWiredPairing takes 0 alone as success.
constexpr int kFailed = 1;

// Refusal codes of the list check.
constexpr int kTooManyUnits = 1;
constexpr int kSeveralTransmitters = 2;
constexpr int kUnlistedModel = 3;
constexpr int kRegionDiffers = 4;
constexpr int kRadioTooOld = 5;
constexpr int kMaxUnits = 5;
constexpr FwVersion3 kOldestPairingRadio{3, 51, 3};

// Registration exchange.
constexpr int kInfoCapacity = 128;
constexpr int kGetInfoTimeoutMs = 5000;
constexpr int kSetInfoTimeoutMs = 2000;
constexpr int kStatusTimeoutMs = 2000;
// Unanswered and pending polls of one pass draw on the same budget. The tenth is not followed by a
// pause, so a target that keeps answering "pending" at once is given up after about 9 x 500 = 4500
// ms; each unanswered poll can add its own 2000 ms.
constexpr int kStatusPolls = 10;
constexpr qint64 kStatusPollIntervalMs = 500;
constexpr quint8 kStatusRegistered = 4;
constexpr quint8 kStatusPending = 0;

// Scan.
constexpr int kBridgeCloseTimeoutMs = 7000;
constexpr int kRadioApiRegion = 87;
constexpr int kRadioVersionBytes = 3;

// Packs bus and address into one number, so the scan can recognise a unit it already holds without
// opening it. Bus 1, address 5 gives 0x0105, which is 261.
quint16 portOf(const UsbDeviceInfo &device)
{
    return static_cast<quint16>(device.busNumber << 8 | device.address);
}

// Pairing run.
constexpr int kPingTimeoutMs = 2000;
constexpr int kStepTimeoutMs = 1000;
constexpr int kPairingDataBytes = 6;
constexpr int kStepReplyCapacity = 128;
constexpr int kPairAttempts = 3;
constexpr qint64 kAfterPairMs = 1000;
constexpr qint64 kAfterFailedFourthGenPairMs = 15000;
// Continues after the refusal codes 1 to 5 because both travel in the last argument of
// wiredPairingStatus; a new code must not reuse a number.
constexpr int kPairFailed = 6;

QString nameOf(const ConnectedDevice &unit)
{
    return getModelName(static_cast<ModelId>(unit.identity.modelId));
}

} // namespace

// Returns true when the list is refused, and has then already sent the reason, with index -1 for
// the list as a whole. The first failing check decides the code: six units with two transmitters
// among them report 1, not 2. An empty list is not refused and sends nothing.
bool VornCommsThread::checkWiredDeviceList(const QList<ConnectedDevice> &units)
{
    auto refuse = [this](int code) {
        emit wiredPairingStatus(-1, false, code);
        return true;
    };
    if (units.size() > kMaxUnits)
        return refuse(kTooManyUnits);
    if (units.isEmpty())
        return false;
    // One transmitter takes the receivers; two transmitters would be registered with each other.
    const auto transmitters = std::count_if(units.begin(), units.end(), [](const ConnectedDevice &unit) {
        // Type 1 counts as a transmitter and every other type as a receiver. A list with no
        // transmitter passes, since receivers may be found first.
        return getDeviceType(static_cast<ModelId>(unit.identity.modelId)) == 1;
    });
    if (transmitters > 1)
        return refuse(kSeveralTransmitters);
    for (const ConnectedDevice &unit : units) {
        if (!isListedModel(static_cast<ModelId>(unit.identity.modelId)))
            return refuse(kUnlistedModel);
    }
    // The first entry sets the region, so the comparison starts at the second. Regions 2, 2, 5 are
    // refused unless the third unit is of the fourth generation.
    for (int i = 1; i < units.size(); ++i) {
        if (!isFourthGenModel(static_cast<ModelId>(units[i].identity.modelId))
            && units[i].regionCode != units[0].regionCode)
            return refuse(kRegionDiffers);
    }
    for (const ConnectedDevice &unit : units) {
        if (!isFourthGenModel(static_cast<ModelId>(unit.identity.modelId))
            && versionLess(unit.radioVersion, kOldestPairingRadio))
            return refuse(kRadioTooOld);
    }
    return false;
}

// Registers two units with each other in two passes, each carrying the registration info of one to
// the other and then polling the receiving side. The units are taken by value because their roles
// are swapped between passes. If b is not a transmitter, a is the first target, whatever its type.
int VornCommsThread::wiredRegister(ConnectedDevice a, ConnectedDevice b)
{
    const bool bIsTransmitter = getDeviceType(static_cast<ModelId>(b.identity.modelId)) == 1;
    ConnectedDevice target = bIsTransmitter ? b : a;
    ConnectedDevice source = bIsTransmitter ? a : b;
    qDebug().noquote() << "WP_DEV_1: " + nameOf(target);
    qDebug().noquote() << "WP_DEV_2: " + nameOf(source);

    auto failed = [&](const ConnectedDevice &unit, const char *what) {
        qDebug().noquote() << nameOf(unit) + QLatin1String(what);
        return kFailed;
    };
    // For a target that answered but did not get registered. Commands that fail outright, and
    // cancels, are not announced through sendDebugOutput.
    auto pairingFailed = [&] {
        emit sendDebugOutput(QStringLiteral("Wired Pairing: TX - RX Pairing Failed\n"));
        return kFailed;
    };

    for (int pass = 0; pass < 2; ++pass) {
        // The first pass brings the receiver's info to the transmitter, the second the
        // transmitter's info to the receiver. The success message after the loop therefore names
        // the receiver.
        if (pass == 1)
            std::swap(target, source);

        quint8 info[kInfoCapacity] = {};
        int infoLength = kInfoCapacity;
        // infoLength goes in as the buffer's capacity and is then used as the length of the data
        // handed to the target. A cancel that arrived during the command counts as a failure, even
        // if the command itself succeeded.
        if (wrgb_send_cmd(source.handle, WrgbCommand::WiredRegistrationGetInfo, nullptr, 0, info, &infoLength,
                          kGetInfoTimeoutMs)
                != 0
            || wiredPairingCancel)
            return failed(source, " MV_WRGB_API_CMD_WR_GET_INFO FAILED");

        quint8 accepted[kInfoCapacity] = {};
        int acceptedLength = kInfoCapacity;
        // A delivered command is not enough: the target must also answer with at least one byte,
        // and the first must be 0. An empty answer counts as a refusal.
        if (wrgb_send_cmd(target.handle, WrgbCommand::WiredRegistrationSetInfo, info, infoLength, accepted,
                          &acceptedLength, kSetInfoTimeoutMs)
                != 0
            || acceptedLength < 1 || accepted[0] != 0 || wiredPairingCancel)
            return failed(target, " MV_WRGB_API_CMD_WR_SET_INFO FAILED");

        bool registered = false;
        for (int pollsLeft = kStatusPolls; !registered;) {
            if (wiredPairingCancel)
                return kFailed;
            quint8 status = 0;
            int statusLength = 1;
            // The length is tested as well, because status starts at 0, the pending value, and an
            // empty answer would otherwise pass for a real "pending".
            const bool answered = wrgb_send_cmd(target.handle, WrgbCommand::WiredPairingGetStatus, nullptr, 0,
                                                &status, &statusLength, kStatusTimeoutMs)
                                      == 0
                                  && statusLength >= 1;
            if (!answered) {
                qDebug().noquote() << nameOf(target) + " MV_WRGB_CMD_WIRED_PAIRING_GET_STATUS FAILED";
                if (--pollsLeft == 0)
                    return kFailed;
                pauseUnlessStopped(kStatusPollIntervalMs);
            } else if (status == kStatusPending) {
                if (--pollsLeft == 0) {
                    qDebug().noquote() << nameOf(target) + " Wired Registration Failed";
                    return pairingFailed();
                }
                pauseUnlessStopped(kStatusPollIntervalMs);
            } else if (status == kStatusRegistered) {
                registered = true;
            } else {
                // Any status other than 0 and 4 is final, so the remaining polls are not used.
                qDebug().noquote() << nameOf(target) + " Wired Registration Failed. Reg status: "
                                          + QString::number(status);
                return pairingFailed();
            }
        }
    }

    qDebug().noquote() << nameOf(target) + " Wired Registration Succeeded";
    emit sendDebugOutput(QStringLiteral("Wired Pairing: TX - RX Pairing Succeeded\n"));
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The setting service's actions

void VornCommsThread::dropWiredUnits(bool keepOwnEntry)
{
    // Works on a copy so that onWiredDeviceRemoved runs without the mutex held. Ports of dropped
    // units stay in wiredUnitPorts until the next scan, which keeps only those of listed handles.
    QList<ConnectedDevice> units;
    {
        QMutexLocker lock(&mutex);
        if (wiredDeviceList)
            units = *wiredDeviceList;
    }
    QList<UsbDeviceHandle *> closed;
    for (const ConnectedDevice &unit : units) {
        if (onWiredDeviceRemoved(unit.handle))
            closed.append(unit.handle);
    }
    {
        QMutexLocker lock(&mutex);
        if (wiredDeviceList) {
            if (keepOwnEntry) {
                // Entries for which onWiredDeviceRemoved returned false stay listed, as their
                // handles were not given up. Without keepOwnEntry the list is emptied regardless
                // of that result.
                wiredDeviceList->erase(std::remove_if(wiredDeviceList->begin(), wiredDeviceList->end(),
                                                      [&](const ConnectedDevice &unit) {
                                                          return closed.contains(unit.handle);
                                                      }),
                                       wiredDeviceList->end());
            } else {
                wiredDeviceList->clear();
            }
        }
    }
    emit wiredPairingStatus(-1, false, 0);
}

// Opens matching devices not held yet, reads identity, region and radio version, and appends those
// that pass to the list. A unit that fails a step is passed over and the scan goes on; 1 is
// returned only when the listing fails or the worker is stopping, and units added before a stop
// remain listed.
int VornCommsThread::scanWiredPairingDevices(quint16 vendorId, quint16 productId)
{
    QVector<UsbDeviceInfo> devices;
    if (usb.listDevices(devices) < 0)
        return 1;

    // The units this program holds already: the platform's driver may well open them a second time, and a second
    // handle on the worker's own unit would take its replies away (and, by its serial number, its place in the list).
    QSet<quint16> held;
    {
        QMutexLocker lock(&mutex);
        // Rebuilding the table from the current list drops the ports of units that have left it.
        // Otherwise such a port would stay held and a unit plugged in there would be skipped.
        QHash<UsbDeviceHandle *, quint16> listed;
        if (wiredDeviceList) {
            for (const ConnectedDevice &unit : qAsConst(*wiredDeviceList)) {
                if (wiredUnitPorts.contains(unit.handle))
                    listed.insert(unit.handle, wiredUnitPorts.value(unit.handle));
            }
        }
        wiredUnitPorts = listed;
        for (quint16 port : qAsConst(wiredUnitPorts))
            held.insert(port);
        // 0 means that no port is known for the link device.
        if (linkDevicePort != 0)
            held.insert(linkDevicePort);
    }

    for (const UsbDeviceInfo &device : qAsConst(devices)) {
        if (stopping())
            return 1;
        if (device.descriptorResult != LIBUSB_SUCCESS || device.vendorId != vendorId || device.productId != productId
            || held.contains(portOf(device)))
            continue;
        UsbDeviceHandle *unitHandle = nullptr;
        if (usb.open(device, &unitHandle) != LIBUSB_SUCCESS || !unitHandle)
            continue;
        usb.kernelDriverActive(unitHandle, UsbIdentity::ControllerInterface);
        if (usb.claimInterface(unitHandle, UsbIdentity::ControllerInterface) != LIBUSB_SUCCESS) {
            usb.close(unitHandle);
            continue;
        }
        // Way out for a unit whose interface is already claimed. wiredScanHandle is cleared before
        // the close, so the member does not go on pointing to a closed handle.
        auto passOver = [&] {
            {
                QMutexLocker lock(&mutex);
                wiredScanHandle = nullptr;
            }
            usb.releaseInterface(unitHandle, UsbIdentity::ControllerInterface);
            usb.close(unitHandle);
        };

        // The result is ignored: the identity read that follows decides whether the unit is
        // usable. A silent unit can hold the scan here for up to 7 seconds.
        wrgb_send_cmd(unitHandle, WrgbCommand::BridgeClose, nullptr, 0, nullptr, nullptr, kBridgeCloseTimeoutMs);
        VornModelInfo found;
        if (wrgb_get_identity(unitHandle, &found) != 0) {
            passOver();
            continue;
        }
        const ModelId model = static_cast<ModelId>(found.modelId);
        const bool fourthGen = isFourthGenModel(model);
        if (!fourthGen && !isThirdGenModel(model)) {
            passOver();
            continue;
        }
        {
            // Until the unit is in the list, these two members are the record of which handle is
            // being read and what it is. Each later path clears the handle, through passOver or
            // when the entry is appended.
            QMutexLocker lock(&mutex);
            wiredScanHandle = unitHandle;
            wiredScanIdentity = found;
        }

        quint8 regionByte = 0;
        int regionLength = 1;
        const int regionRead =
            fourthGen ? vorn_lyrax_api_get(unitHandle, kRadioApiRegion, nullptr, 0, &regionByte, &regionLength)
                      : vorn_api_get_bridged(unitHandle, kRadioApiRegion, nullptr, 0, &regionByte, &regionLength);
        if (regionRead != 0 || regionLength < 1) {
            passOver();
            continue;
        }
        quint8 version[kRadioVersionBytes] = {};
        const int versionRead = fourthGen ? vorn_lyrax_get_version(unitHandle, version)
                                          : vorn_get_version_bridged(unitHandle, version);
        if (versionRead != 0) {
            passOver();
            continue;
        }

        ConnectedDevice unit;
        unit.handle = unitHandle;
        unit.identity = found;
        unit.regionCode = static_cast<qint8>(regionByte);
        unit.radioVersion = FwVersion3{version[0], version[1], version[2]};
        unit.selected = 0;

        // An older entry of the same unit (it came back under another address) gives way; the worker's own unit
        // never does: a further unit claiming its serial number is the one passed over.
        QList<UsbDeviceHandle *> replaced;
        bool ownSerial = false;
        {
            QMutexLocker lock(&mutex);
            // With no list there is nowhere to put the unit, so it leaves by the same way as one
            // with the worker's own serial number.
            if (!wiredDeviceList) {
                ownSerial = true;
            } else {
                for (const ConnectedDevice &entry : qAsConst(*wiredDeviceList)) {
                    if (entry.identity.serialNumber != found.serialNumber)
                        continue;
                    if (entry.handle == handle)
                        ownSerial = true;
                    else
                        replaced.append(entry.handle);
                }
            }
        }
        if (ownSerial) {
            passOver();
            continue;
        }
        // Called outside the mutex and before the new entry is added, so at no time do two entries
        // with this serial number stand in the list.
        for (UsbDeviceHandle *old : qAsConst(replaced))
            onWiredDeviceRemoved(old);
        QList<ConnectedDevice> units;
        {
            QMutexLocker lock(&mutex);
            wiredScanHandle = nullptr;
            wiredDeviceList->erase(std::remove_if(wiredDeviceList->begin(), wiredDeviceList->end(),
                                                  [&](const ConnectedDevice &entry) {
                                                      return replaced.contains(entry.handle);
                                                  }),
                                   wiredDeviceList->end());
            for (UsbDeviceHandle *old : qAsConst(replaced))
                wiredUnitPorts.remove(old);
            // The entry and its port are added under one lock: a listed handle without a port
            // would not be recognised as held by the next scan, which would try to open the device
            // again.
            wiredDeviceList->append(unit);
            wiredUnitPorts.insert(unitHandle, portOf(device));
            units = *wiredDeviceList;
        }
        held.insert(portOf(device));

        // The check covers the whole list with the new unit in it. A refused unit stays listed,
        // and the plain status is left out so that it does not follow the refusal code with a 0.
        const bool refused = checkWiredDeviceList(units);
        emit sendDebugOutput(QStringLiteral("Wired Pairing: Device Added\n"));
        if (!refused)
            emit wiredPairingStatus(-1, false, 0);
    }
    return 0;
}

// Carries out the current action: 1 scans, 2 pairs, anything else stops. Only the stop clears the
// WiredPairing bit here, so a scan is repeated on each call as long as the action stays 1.
void VornCommsThread::serveWiredPairing()
{
    quint8 action = 0;
    quint64 request = 0;
    {
        QMutexLocker lock(&mutex);
        action = wiredPairingAction;
        request = wiredPairingRequestNumber;
    }
    if (action == 1) {
        runWiredPairingScan();
    } else if (action == 2) {
        // The request stays raised until the window sends its next action; it is paired once all the same.
        const bool served = locked([&] { return wiredPairingRunServed == request; });
        if (!served) {
            {
                // Recorded before the run, so a failed run is not started again for the same
                // request number.
                QMutexLocker lock(&mutex);
                wiredPairingRunServed = request;
            }
            runWiredPairing();
        }
    } else {
        {
            // Cleared before the units are dropped; a request raised while they are being closed
            // then sets the bit again and is not lost.
            QMutexLocker lock(&mutex);
            PendingSettingsMask &= ~SettingBit::WiredPairing;
        }
        dropWiredUnits(true);
    }
    // A cancel applies to the action just served. Left set, it would make the next wiredRegister
    // fail at its first command.
    wiredPairingCancel = false;
}

void VornCommsThread::runWiredPairingScan()
{
    scanWiredPairingDevices(UsbIdentity::ControllerVendor, UsbIdentity::ControllerProduct);

    // Every listed unit must still answer; one that does not is closed and taken off the list.
    for (int i = 0;; ++i) {
        if (locked([&] { return stopRequested; }))
            return;
        UsbDeviceHandle *unitHandle = nullptr;
        {
            // The list is read afresh in each round because the mutex is free during the ping and
            // the list may have changed.
            QMutexLocker lock(&mutex);
            if (!wiredDeviceList || i >= wiredDeviceList->size())
                return;
            unitHandle = wiredDeviceList->at(i).handle;
        }
        // While the trace session is open its reader owns the worker's own unit's input; the device listing
        // watches that unit instead.
        if (unitHandle == handle && traceSessionOpen)
            continue;
        if (wrgb_send_cmd(unitHandle, WrgbCommand::Ping, nullptr, 0, nullptr, nullptr, kPingTimeoutMs) == 0)
            continue;
        QList<ConnectedDevice> units;
        // If the unit is not removed, its entry stays and the loop moves on to the next index,
        // which avoids pinging the same silent unit forever.
        const bool removed = onWiredDeviceRemoved(unitHandle);
        {
            QMutexLocker lock(&mutex);
            if (removed && wiredDeviceList) {
                // Looked up by handle, not by i, since the index may have shifted while the mutex
                // was free.
                for (int k = 0; k < wiredDeviceList->size(); ++k) {
                    if (wiredDeviceList->at(k).handle == unitHandle) {
                        wiredDeviceList->removeAt(k);
                        break;
                    }
                }
            }
            if (wiredDeviceList)
                units = *wiredDeviceList;
        }
        checkWiredDeviceList(units);
        emit wiredPairingStatus(-1, false, 0);
        // The entry that moved into this place is looked at next.
        if (removed)
            --i;
    }
}

// Pairs the selected receivers with the transmitter one after another and returns true if none
// failed. It works on a copy of the list; the first receiver that uses up its attempts ends the
// run, and those after it are not tried.
bool VornCommsThread::runWiredPairing()
{
    QList<ConnectedDevice> units;
    {
        QMutexLocker lock(&mutex);
        if (wiredDeviceList)
            units = *wiredDeviceList;
    }
    if (units.isEmpty())
        return false;

    // The first entry is taken as the transmitter without looking at its type, and index 0 in the
    // status signals stands for it.
    const ConnectedDevice transmitter = units.first();
    const qint32 txModel = static_cast<qint32>(transmitter.identity.modelId);
    const bool txFourthGen = isFourthGenModel(txModel);
    // The reply is discarded, and the callers below ignore the result too: a unit that does not
    // answer one of these steps costs up to a second but does not fail the attempt.
    auto send = [&](UsbDeviceHandle *unit, quint8 command, const quint8 *data, int length) {
        quint8 reply[kStepReplyCapacity] = {};
        int replyLength = kStepReplyCapacity;
        return wrgb_send_cmd(unit, command, data, length, reply, &replyLength, kStepTimeoutMs);
    };
    auto restartBoth = [&](const ConnectedDevice &unit) {
        if (txModel == 1806 || isTxWithoutVideoProcessor(txModel))
            vorn_corvel_system_restart_bridged(handle, 0);
        else
            sendRadioRestartCommand(transmitter.handle);
        sendRadioRestartCommand(unit.handle);
    };

    quint8 pairingData[kPairingDataBytes] = {};
    if (txFourthGen) {
        // A longer answer is cut to the pairing data rather than thrown away.
        std::vector<quint8> reply(kMaxPayload, 0);
        // In as capacity, out as the answer's length. The copy is clamped at both ends: of an
        // 8-byte answer the first 6 bytes are taken, of a 4-byte answer all 4, and a negative
        // length copies nothing.
        int length = kMaxPayload;
        if (wrgb_send_cmd(transmitter.handle, WrgbCommand::WiredPairingGetKey, nullptr, 0, reply.data(), &length,
                          kStepTimeoutMs)
            == 0)
            std::copy_n(reply.cbegin(), std::min(std::max(length, 0), kPairingDataBytes), pairingData);
    }

    bool runFailed = false;
    for (int i = 1; i < units.size() && !runFailed; ++i) {
        const ConnectedDevice unit = units[i];
        // The scan adds units with selected at 0, so a newly found receiver is skipped until it
        // has been selected.
        if (!unit.selected)
            continue;
        const bool unitFourthGen = isFourthGenModel(static_cast<qint32>(unit.identity.modelId));
        for (int attempt = 1;; ++attempt) {
            emit wiredPairingStatus(0, true, 0);
            emit wiredPairingStatus(i, true, 0);
            if (!unitFourthGen)
                send(unit.handle, WrgbCommand::WiredPairingPrepare, nullptr, 0);
            // The transmitter's generation picks the registration procedure, while the receiver's
            // generation picks the preparation before it and the finishing steps after success. In
            // a mixed pair the two differ.
            const int result =
                txFourthGen ? wiredRegister(transmitter, unit) : vorn_wired_registration(transmitter, unit);
            if (result == 0) {
                emit wiredPairingStatus(i, false, 0);
                if (unitFourthGen) {
                    send(unit.handle, WrgbCommand::WiredPairingSetKey, pairingData, kPairingDataBytes);
                    send(unit.handle, WrgbCommand::WiredPairingFinish, nullptr, 0);
                } else {
                    restartBoth(unit);
                    pauseUnlessStopped(kAfterPairMs);
                }
                break;
            }
            if (txFourthGen) {
                send(transmitter.handle, WrgbCommand::WiredPairingFinish, nullptr, 0);
                send(unit.handle, WrgbCommand::WiredPairingFinish, nullptr, 0);
                // Comes before the attempt check, so the wait also follows the last attempt and a
                // cancelled one; three failures add up to 45 seconds of pauses.
                pauseUnlessStopped(kAfterFailedFourthGenPairMs);
            } else {
                restartBoth(unit);
                pauseUnlessStopped(kAfterPairMs);
            }
            // Checked only after a failed attempt: a cancel that arrives once registration has
            // succeeded does not undo that receiver's pairing.
            if (attempt >= kPairAttempts || wiredPairingCancel || locked([&] { return stopRequested; })) {
                emit wiredPairingStatus(i, false, kPairFailed);
                runFailed = true;
                break;
            }
        }
    }
    if (!runFailed) {
        // Also reached when no receiver was selected, which counts as a successful run.
        emit wiredPairingStatus(0, false, 0);
        send(transmitter.handle, WrgbCommand::WiredPairingFinish, nullptr, 0);
    }
    return !runFailed;
}
