// Wired registration of two first- to third-generation units: the computer carries registration packets from one
// unit's radio to the other's for as long as the radios ask for them.
#include "VornCommsThread.h"

#include "ModelCatalogue.h"
#include "RadioBridgeOps.h"

#include <QDebug>

namespace {

constexpr quint8 kStatusSuccess = 3;
constexpr quint8 kStatusHasPacket = 2;
constexpr quint8 kStatusDamagedPacket = 6;
constexpr int kReadTries = 3;
constexpr qint64 kStartPauseMs = 1000;
constexpr qint64 kStepPauseMs = 100;
constexpr qint64 kSuccessPauseMs = 3000;
constexpr qint64 kFailurePauseMs = 1000;
constexpr int kPacketCapacity = 125;

bool failedStatus(quint8 status)
{
    // A status that is neither here nor among the constants above does not end the dialogue; the
    // loop just goes on to ask the other unit.
    return status == 0 || status == 4 || status == 5 || status == 11;
}

} // namespace

// Starts registration on both units, then asks them for their status in turn and carries packets
// between them as the answers demand. Returns 0 once either unit reports success and 1 for
// everything else, including a cancel. The call blocks its thread for the whole dialogue.
int VornCommsThread::vorn_wired_registration(ConnectedDevice first, ConnectedDevice second)
{
    namespace api = radioops::api;
    const auto log = [](const ConnectedDevice &unit, const QString &text) {
        qDebug().noquote() << getModelName(unit.identity.modelId) + text;
    };
    // Two flags end the dialogue: the pairing's own cancel and the worker's stop.
    const auto cancelled = [this] { return wiredPairingCancel.load() || stopping(); };
    // One bracketed exchange on the unit's own handle; a cancel seen after it makes it count as failed.
    const auto write = [&](const ConnectedDevice &unit, int apiId, const quint8 *data, int length) {
        const int r = vorn_api_set_bridged(unit.handle, apiId, data, length);
        return r == 0 && !cancelled();
    };
    const auto read = [&](const ConnectedDevice &unit, int apiId, quint8 dataByte, bool withData, quint8 *reply,
                          int *length) {
        // Without a data byte the request goes out with a null pointer and length 0.
        const int r = vorn_api_get_bridged(unit.handle, apiId, withData ? &dataByte : nullptr, withData ? 1 : 0,
                                           reply, length);
        return r == 0 && !cancelled();
    };
    // Reads the packet from one unit (first try with firstByte, the retries with 1) and writes it into the other.
    const auto handOver = [&](const ConnectedDevice &from, const ConnectedDevice &to, quint8 firstByte,
                              const QString &readFailure) {
        quint8 packet[kPacketCapacity] = {};
        int length = 0;
        bool got = false;
        // With firstByte 0 the tries send 0, 1, 1; with firstByte 1 all three send 1.
        for (int attempt = 0; attempt < kReadTries && !got; ++attempt) {
            if (attempt > 0 && !pauseUnlessStopped(kStepPauseMs))
                return false;
            // Set again for each try, since the read may have changed it; after a good read it is
            // the number of bytes to write.
            length = kPacketCapacity;
            got = read(from, api::RegistrationPacketRead, attempt == 0 ? firstByte : 1, true, packet, &length);
            if (!got)
                log(from, readFailure);
        }
        if (!got || !pauseUnlessStopped(kStepPauseMs))
            return false;
        if (!write(to, api::RegistrationPacketWrite, packet, length)) {
            log(to, QStringLiteral(" MV_WRGB_API_CMD_WP_SET_REGISTRATION_PACKET FAILED"));
            return false;
        }
        // A pause cut short also counts as a failed hand-over, so the caller ends with 1 although
        // the packet was written.
        return pauseUnlessStopped(kStepPauseMs);
    };

    // The second unit is started first and given a second before the first one follows; the status
    // reads below also begin with the second.
    if (!write(second, api::RegistrationStart, nullptr, 0)) {
        log(second, QStringLiteral(" MV_WRGB_API_CMD_WR_START FAILED"));
        return 1;
    }
    if (!pauseUnlessStopped(kStartPauseMs))
        return 1;
    if (!write(first, api::RegistrationStart, nullptr, 0)) {
        log(first, QStringLiteral(" MV_WRGB_API_CMD_WR_START FAILED"));
        return 1;
    }
    if (!pauseUnlessStopped(kStartPauseMs))
        return 1;

    ConnectedDevice current = second;
    ConnectedDevice other = first;
    // No count limits the status reads: success, a failure, the cancel flag or the stop flag ends the dialogue.
    for (;;) {
        quint8 status = 0;
        bool got = false;
        for (int attempt = 0; attempt < kReadTries && !got; ++attempt) {
            if (attempt > 0 && !pauseUnlessStopped(kStepPauseMs))
                return 1;
            int length = 1;
            // A reply without a byte is a failed try. Otherwise the initial 0 would pass for a
            // status, and 0 is one of the failure codes.
            got = read(current, api::RegistrationStatus, 0, false, &status, &length) && length >= 1;
            if (!got)
                log(current, QStringLiteral(" MV_WRGB_API_CMD_WR_GET_STATUS FAILED"));
        }
        // Three failed reads end the dialogue with the log lines alone; no result text is emitted
        // here.
        if (!got || !pauseUnlessStopped(kStepPauseMs))
            return 1;

        // One unit's success is enough, the other is not asked again. A stop during the closing
        // pause does not change the result.
        if (status == kStatusSuccess) {
            log(current, QStringLiteral(" Wired Registration Succeeded"));
            emit sendDebugOutput(QStringLiteral("Wired Pairing: TX - RX Pairing Succeeded\n"));
            pauseUnlessStopped(kSuccessPauseMs);
            return 0;
        }
        if (failedStatus(status)) {
            log(current, QStringLiteral(" Wired Registration Failed! Reg status: %1").arg(status));
            emit sendDebugOutput(QStringLiteral("Wired Pairing: TX - RX Pairing Failed\n"));
            pauseUnlessStopped(kFailurePauseMs);
            return 1;
        }
        // The packet goes from the unit just asked to its partner, and after the swap the partner
        // is asked next. If the second unit answers 2, its packet is written to the first, whose
        // status is then read.
        if (status == kStatusHasPacket) {
            if (!handOver(current, other, 0, QStringLiteral("PENDING MV_WRGB_API_CMD_WP_GET_REGISTRATION_PACKET FAILED")))
                return 1;
        } else if (status == kStatusDamagedPacket) {
            // Here the direction is reversed: the packet is read again from the partner, with 1
            // from the first try, and written to the unit that reported the damage.
            log(current, QStringLiteral(" Checksum Error"));
            if (!handOver(other, current, 1, QStringLiteral(" MV_WRGB_API_CMD_WP_GET_REGISTRATION_PACKET FAILED")))
                return 1;
        } else if (cancelled()) {
            return 1;
        }
        // Swapping after each round without a final status makes the reads alternate between the
        // units, whichever way a packet went.
        std::swap(current, other);
    }
}
