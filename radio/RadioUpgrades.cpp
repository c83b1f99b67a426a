// The radio application and MAC transfers through the radio's bootloader and MAC loader, and the line scripts that
// run around them. The records, scripts and image layouts are read by the plain code beside this file
// (RadioHex, RadioUpgradeScript, RadioImages); here they go out as bridge frames on the worker's link.
#include "VornCommsThread.h"

#include "ModelCatalogue.h"
#include "PlatformFacts.h"
#include "RadioBridgeOps.h"
#include "RadioHex.h"
#include "RadioImages.h"
#include "RadioUpgradeScript.h"
#include "RequestBits.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <cstring>

namespace {

constexpr quint8 kOpStorageRestore3rd = 211;
constexpr quint8 kOpMacStart = 123;
constexpr quint8 kOpFwuStart = 140;
constexpr quint8 kOpBootloaderVersion = 141;
constexpr quint8 kOpHexData = 142;
constexpr quint8 kOpHexEnd = 143;
constexpr quint8 kOpAppDone = 144;
constexpr quint8 kOpExecBootloader = 146;
constexpr quint8 kOpEraseDone = 147;
constexpr quint8 kOpMacChunk = 227;
constexpr quint8 kOpMacStarted = 245;

// Ordinary frames and their answers get 10 seconds. The MAC upload waits up to 300 seconds for its
// started frame and for each request after the first one, which gets 20.
constexpr int kFrameSeconds = 10;
constexpr int kMacStartedSeconds = 300;
constexpr int kMacFirstChunkSeconds = 20;
constexpr int kMacChunkSeconds = 300;
constexpr int kReplyCapacity = 128;
// Sync, op, length, up to 255 payload bytes and the check byte.
constexpr int kRadioFrameBytes = 4 + 255 + 1;
constexpr qint64 kBootloaderPauseMs = 2000;
constexpr int kReconnectAttempts = 5;
constexpr qint64 kScriptPauseMs = 2000;
constexpr qint64 kStorageRunStartMs = 9000;
constexpr qint64 kStorageBridgedStartMs = 1000;
constexpr int kBridgeOn = 49;
constexpr int kBridgeOff = 50;
constexpr int kBridgeMs = 7000;
constexpr int kControllerRadioReset = 53;
constexpr int kControllerRadioResetMs = 8000;
constexpr int kCellCapacity = 64;

// Progress of a transfer in per mille of its image, reported whenever the per-mille value changes.
class Progress
{
public:
    Progress(VornCommsThread *worker, qint64 total, int fileId) : m_worker(worker), m_total(total), m_fileId(fileId) {}
    void report(qint64 permille)
    {
        if (permille == m_last)
            return;
        m_last = permille;
        // The multiplication comes before the division so that small steps are not lost: 400 per
        // mille of 50000 bytes is reported as 20000.
        emit m_worker->upgradeProgess(m_total * permille / 1000, m_total, m_fileId);
    }

private:
    VornCommsThread *m_worker;
    qint64 m_total;
    int m_fileId;
    // No real per-mille value is -1, so the first report(0) is sent too.
    qint64 m_last = -1;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Frames of the transfers

int VornCommsThread::radioUpgradeSend(quint8 op, const quint8 *payload, int length)
{
    // Only the op, the length and the payload are filled in here. The length must lie between 0
    // and 255: it goes out as one byte, and the frame has room for no more payload than that.
    quint8 frame[kRadioFrameBytes];
    frame[2] = op;
    frame[3] = static_cast<quint8>(length);
    if (length > 0)
        std::memcpy(frame + 4, payload, static_cast<std::size_t>(length));
    return vorn_send_frame(handle, frame, kFrameSeconds);
}

// The op to wait for is handed over in the first byte of the same buffer that then receives the
// reply. A caller that wants the reply must bring kReplyCapacity bytes, and null drops it. On
// failure the link's own code is returned, the length is 0 and the caller's reply buffer is left
// untouched.
int VornCommsThread::radioUpgradeAwait(quint8 op, quint8 *reply, int *replyLength, int timeoutSeconds)
{
    quint8 buffer[kReplyCapacity];
    buffer[0] = op;
    int length = kReplyCapacity;
    const int result = vorn_recv_response(handle, buffer, &length, timeoutSeconds);
    if (result != 0) {
        *replyLength = 0;
        return result;
    }
    // A reply longer than the buffer was cut to it; only what arrived is looked at.
    *replyLength = std::clamp(length, 0, kReplyCapacity);
    if (reply)
        std::memcpy(reply, buffer, static_cast<std::size_t>(*replyLength));
    return 0;
}

// Sends a command without payload and waits for the answer under the same op. Every failure
// becomes 1, and when the send itself fails *replyLength is not written.
int VornCommsThread::radioUpgradeExchange(quint8 op, quint8 *reply, int *replyLength)
{
    int length = 0;
    if (radioUpgradeSend(op, nullptr, 0) != 0)
        return 1;
    const int result = radioUpgradeAwait(op, reply, &length, kFrameSeconds);
    if (replyLength)
        *replyLength = length;
    return result == 0 ? 0 : 1;
}

// The return value tells sendHexImage what to do next: -1 is a line that cannot be parsed, 0 means
// that a data frame went out and an answer is due, and a record that sends nothing returns its own
// type number.
int VornCommsThread::vorn_send_hex_record(const char *line, std::size_t length)
{
    radiohex::Record record;
    if (!line || !radiohex::parseRecord(line, length, &record))
        return -1;
    switch (record.type) {
    case radiohex::Data: {
        quint8 payload[radiohex::kDataHeaderBytes + radiohex::kMaxDataBytes];
        const int n = radiohex::dataPayload(record, hexUpperAddress, payload);
        return radioUpgradeSend(radiohex::kDataOp, payload, n);
    }
    case radiohex::ExtendedLinear:
        // The high byte comes first: 0x08 0x01 gives 0x0801. Nothing is sent for this record; the
        // value stays in the member and goes into each following data payload until another such
        // record or a new image replaces it.
        hexUpperAddress = static_cast<quint16>(record.data[0] << 8 | record.data[1]);
        return radiohex::ExtendedLinear;
    default:
        return record.type;
    }
}

bool VornCommsThread::isUploadStillPending(int fileId)
{
    // A stop of the worker and a withdrawn upload count alike, so the transfer loops need only
    // this one test.
    return !stopping() && isUploadPending(static_cast<quint64>(fileId));
}

// Sends an image record by record and waits for the radio's answer to each data record before the
// next one goes out. Text without an end record is sent to its last line and also counts as
// success; lines after an end record are not read.
int VornCommsThread::sendHexImage(const char *text, std::size_t size, bool skipFirstLine,
                                  const std::function<void(std::size_t)> &progress)
{
    // Each image starts from upper address 0: an image without extended address records loads where it says,
    // whatever the image before it left behind.
    hexUpperAddress = 0;
    radiohex::LineReader reader(text, size);
    const char *line = nullptr;
    std::size_t length = 0;
    if (skipFirstLine)
        reader.next(&line, &length);
    while (reader.next(&line, &length)) {
        const int result = vorn_send_hex_record(line, length);
        if (result < 0)
            return 1;
        if (result == 0) {
            int replyLength = 0;
            if (radioUpgradeAwait(kOpHexData, nullptr, &replyLength, kFrameSeconds) != 0)
                return 1;
        }
        // Tested after the answer was read, so a withdrawn upload ends between two records and
        // leaves no answer outstanding. The test asks for RadioApp even while a bootloader image
        // is sent, because that image travels as part of the application upload.
        if (!isUploadStillPending(FileId::RadioApp))
            return 1;
        if (result == radiohex::EndOfFile)
            break;
        progress(reader.consumed());
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Application transfer

// Nothing was erased when the bootloader image that the radio needs is missing, but the radio waits in its
// bootloader, without video, and would stay there until it is powered off. It is restarted, as after a bootloader
// update, and asked its side and version: the console says where it came back and which file is missing where.
void VornCommsThread::reportMissingBootloaderImage(int side)
{
    const QString path = radioimages::bootloaderImagePath(side);
    const QString prefix = QStringLiteral("Radio 1 Upgrade Status - ");
    vorn_corvel_system_restart(handle, 0);
    int sideAfter = 0;
    // Two questions sort the outcome: a usable version means the application runs, a side without
    // a usable version means the radio is still in its bootloader, and no answer to either is
    // reported as a radio that does not answer.
    const bool answers = vorn_get_side(&sideAfter) == 0;
    quint8 version[3] = {};
    int length = 3;
    const bool onApplication =
        vorn_get_version(handle, version, &length) == 0 && radioops::versionUsable(version, length);
    if (stopping())
        return; // a stop ended the restart or the questions: nothing is known, and nothing is said
    emit sendDebugOutput(prefix + QStringLiteral("The radio's bootloader needs an update, but its image %1 is missing "
                                                 "from %2; the radio was not upgraded\n")
                                      .arg(QFileInfo(path).fileName(),
                                           QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    if (onApplication)
        emit sendDebugOutput(prefix + QStringLiteral("The radio is back on its application (version %1.%2.%3)\n")
                                          .arg(version[0])
                                          .arg(version[1])
                                          .arg(version[2]));
    else
        emit sendDebugOutput(prefix + QStringLiteral("The radio %1 in its bootloader and has no video: power it off "
                                                     "and on again\n")
                                          .arg(answers ? QStringLiteral("is still")
                                                       : QStringLiteral("does not answer; it may be")));
}

// Takes the radio from its application into the bootloader, replaces the bootloader first if its
// version asks for that, then writes the application and restarts. Returns 0 or 1. Progress is
// fixed at the steps (100 after the bootloader command, 200 after the first erase, 400 before the
// application) and runs from 400 to 950 while the application records go out; without a bootloader
// update it jumps from 200 to 400.
int VornCommsThread::vorn_update_app_array(const quint8 *image, int size)
{
    const qint64 total = std::max(size, 0);
    Progress progress(this, total, FileId::RadioApp);
    progress.report(0);
    const auto *text = reinterpret_cast<const char *>(image);
    const qint32 model = static_cast<qint32>(getModelInfo().modelId);
    const bool thirdGen = isThirdGenModel(model);
    const bool direct = getUsbCommsMode() == 2;

    // Every line of every image that may be sent is checked before the radio leaves its application: a damaged
    // image fails here, not after the radio's flash was erased. A bootloader image that is not there is only
    // missed when the radio's bootloader turns out to need it, which is still before anything is erased.
    int badLine = 0;
    if (!image || size <= 0 || !radiohex::checkImage(text, static_cast<std::size_t>(size), false, &badLine)) {
        qDebug().noquote() << QStringLiteral("APP UPGRADE IMAGE REFUSED AT LINE %1").arg(badLine);
        return 1;
    }
    QMap<int, QByteArray> bootloaders;
    // Third-generation models skip the bootloader images here and the side and version questions
    // further down, so updateBootloader stays false for them.
    if (!thirdGen) {
        // Both images are loaded because the side is not asked until the radio is in its
        // bootloader, and by then it is too late to refuse a damaged image without disturbing the
        // radio.
        for (const int side : {radioimages::kReceiverSide, 1}) {
            QByteArray bootloader;
            if (!radioimages::loadBootloaderImage(side, &bootloader))
                continue;
            if (!radiohex::checkImage(bootloader.constData(), static_cast<std::size_t>(bootloader.size()), true,
                                      &badLine)) {
                qDebug().noquote() << QStringLiteral("APP UPGRADE BOOTLOADER IMAGE %1 REFUSED AT LINE %2")
                                          .arg(radioimages::bootloaderImagePath(side))
                                          .arg(badLine);
                return 1;
            }
            bootloaders.insert(side, bootloader);
        }
    }

    int replyLength = 0;
    if (thirdGen) {
        // A command that cannot be sent ends the upgrade, while a missing answer is only logged
        // and the upgrade goes on.
        if (radioUpgradeSend(kOpStorageRestore3rd, nullptr, 0) != 0)
            return 1;
        if (radioUpgradeAwait(kOpStorageRestore3rd, nullptr, &replyLength, kFrameSeconds) != 0)
            qDebug().noquote() << QStringLiteral("APP UPGRADE FAILED TO RECV MV_WRGB_API_CMD_STORAGE_RESTORE");
    }
    vorn_debug_set(handle, false);
    vorn_clear_cmd();

    qDebug().noquote() << QStringLiteral("EXEC_BOOTLOADER");
    if (radioUpgradeSend(kOpExecBootloader, nullptr, 0) != 0)
        return 1;
    // A missing answer is not fatal. Whether the radio really reached its bootloader shows later,
    // when the erase start has to be answered.
    if (radioUpgradeAwait(kOpExecBootloader, nullptr, &replyLength, kFrameSeconds) != 0)
        qDebug().noquote() << QStringLiteral("APP UPGRADE FAILED TO RECV EXEC_BOOTLOADER");
    progress.report(100);

    // In USB mode 2 the link to the radio is closed and opened again after the bootloader command.
    // Up to five attempts are made, each after a pause of 2 seconds, so at least 10 seconds pass
    // before the upgrade gives up. A stop ends the waiting at once with 1.
    if (direct) {
        qDebug().noquote() << QStringLiteral("disconnectFromCorvel");
        if (deviceOpen)
            closeRadioDirect(true, true);
        bool back = false;
        for (int attempt = 0; attempt < kReconnectAttempts && !back; ++attempt) {
            if (!pauseUnlessStopped(kBootloaderPauseMs))
                return 1;
            qDebug().noquote() << QStringLiteral("connectingToCorvel");
            back = connectRadioDirect(true);
        }
        if (!back)
            return 1;
        qDebug().noquote() << QStringLiteral("connectToCorvel");
    }
    if (!pauseUnlessStopped(kBootloaderPauseMs))
        return 1;

    quint8 reply[kReplyCapacity];
    int side = 0;
    bool updateBootloader = false;
    if (!thirdGen) {
        vorn_clear_cmd();
        // The side is asked a second time after another vorn_clear_cmd before the upgrade gives
        // up; nothing has been erased at this point.
        if (vorn_get_side(&side) != 0) {
            vorn_clear_cmd();
            if (vorn_get_side(&side) != 0) {
                qDebug().noquote() << QStringLiteral("vorn_get_side fail");
                return 1;
            }
        }
        if (radioUpgradeExchange(kOpBootloaderVersion, reply, &replyLength) != 0) {
            qDebug().noquote() << QStringLiteral("APP UPGRADE FAILED TO RECV BOOTLOADER VERSION");
            return 1;
        }
        // A reply of fewer than three bytes counts as version 0 and so asks for the update.
        const int first = replyLength > 2 ? reply[0] : 0;
        const int third = replyLength > 2 ? reply[2] : 0;
        // The middle number plays no part. 2.0.6 keeps its bootloader, while 2.0.5 fails on the
        // third number and 1.0.9 on the first, so both are updated.
        updateBootloader = !(first >= 2 && third > 5);
        // Each side other than the receiver uses the image stored under 1. The same choice is made
        // again when the image is sent, and the two must stay alike, or the send would find an
        // empty array.
        if (updateBootloader && !bootloaders.contains(side == radioimages::kReceiverSide ? side : 1)) {
            qDebug().noquote() << QStringLiteral("APP UPGRADE BOOTLOADER IMAGE MISSING: %1")
                                      .arg(radioimages::bootloaderImagePath(side));
            reportMissingBootloaderImage(side);
            return 1;
        }
    }

    // This starts the erase. The image checks and the test for a missing bootloader image have to
    // stay above this line, because a refusal after it would leave the radio without its
    // application.
    if (!startFirmwareWrite(false))
        return 1;
    progress.report(200);

    if (updateBootloader) {
        const QByteArray bootloader = bootloaders.value(side == radioimages::kReceiverSide ? side : 1);
        const qint64 length = bootloader.size();
        // The first line of a bootloader image is read but not sent, unlike the application image,
        // which goes out from its first line. Progress runs from 200 to 300 here: half of the
        // image gives 250.
        if (sendHexImage(bootloader.constData(), static_cast<std::size_t>(length), true, [&](std::size_t sent) {
                progress.report(200 + 100 * static_cast<qint64>(sent) / length);
            }) != 0)
            return 1;
        if (radioUpgradeExchange(kOpHexEnd, nullptr, nullptr) != 0)
            return 1;
        progress.report(350);
        // The restart comes between the two images, and the write has to be started and the erase
        // awaited anew before the application records may follow. The results of the restart and
        // of the side question are not tested; a radio that is not ready fails in
        // startFirmwareWrite.
        vorn_corvel_system_restart(handle, 0);
        vorn_get_side(&side);
        if (!startFirmwareWrite(true))
            return 1;
        progress.report(400);
    }

    // With an image of 200000 bytes, 100000 consumed bytes give 400 + 550 * 100000 / 200000 = 675
    // per mille.
    if (sendHexImage(text, static_cast<std::size_t>(size), false, [&](std::size_t consumed) {
            progress.report(400 + 550 * static_cast<qint64>(consumed) / total);
        }) != 0)
        return 1;
    // The order matters: the application is declared done only after the radio has answered the
    // end of the records, since the second exchange is not tried when the first fails.
    if (radioUpgradeExchange(kOpHexEnd, nullptr, nullptr) != 0 || radioUpgradeExchange(kOpAppDone, nullptr, nullptr) != 0)
        return 1;
    // Here the restart has to succeed, because it is what takes the radio out of the bootloader; a
    // failure makes the whole upgrade fail although all records were answered.
    if (vorn_corvel_system_restart(handle, 1) != 0)
        return 1;
    progress.report(1000);
    return 0;
}

// Starts a firmware write in two steps, the answered start command and then the erase-done frame.
// Records may be sent only after it returned true. With alwaysAwaitErase, as after the bootloader
// update, the short cut below is not taken and the erase-done frame is awaited separately.
bool VornCommsThread::startFirmwareWrite(bool alwaysAwaitErase)
{
    quint8 reply[kReplyCapacity];
    int replyLength = 0;
    if (radioUpgradeExchange(kOpFwuStart, reply, &replyLength) != 0) {
        qDebug().noquote() << QStringLiteral("APP UPGRADE FAILED TO RECV MV_WRGB_API_CMD_BL_FWU_START");
        return false;
    }
    // The erase-done frame may have come in the same read as the start reply; the reader then hands over its op.
    if (!alwaysAwaitErase && replyLength == 4 && reply[1] == kOpEraseDone)
        return true;
    // The usual case: the erase-done frame comes on its own and gets its own wait of 10 seconds.
    if (radioUpgradeAwait(kOpEraseDone, nullptr, &replyLength, kFrameSeconds) != 0) {
        qDebug().noquote() << QStringLiteral("APP UPGRADE FAILED TO RECV MV_WRGB_API_CMD_BL_ERASE_DONE");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// MAC upload

int VornCommsThread::vorn_update_mac_array(const quint8 *image, int size)
{
    // The radio sets the pace of this upload. After the start frame it asks for each chunk, first
    // from the common header, then from part C and last from the part for its side. Progress
    // stands at 50 once the radio has started, runs from 100 to 300 over part C and from 300 to
    // 900 over the side part, and ends at 1000 after the restart.
    const qint64 total = std::max(size, 0);
    Progress progress(this, total, FileId::RadioMac);
    // A failure's console line; a step that a stop ended is no failure, and the upload just ends.
    const auto failing = [this](const QString &line) {
        if (!stopping())
            emit sendDebugOutput(line);
        return 1;
    };
    progress.report(0);
    vorn_debug_set(handle, false);
    vorn_clear_cmd();

    const qint32 model = static_cast<qint32>(getModelInfo().modelId);
    int side = 0;
    // For a third-generation model the side follows from the model, and the radio is not asked.
    if (isThirdGenModel(model))
        side = getDeviceType(model);
    else if (vorn_get_side(&side) != 0)
        return 1;
    emit sendDebugOutput(QStringLiteral("MAC side is %1\n").arg(side));

    MacImageLayout layout;
    // The offsets and lengths below are used without further checks, so nothing may be read from
    // the image before parse has accepted it.
    if (!layout.parse(image, total))
        return 1;
    // The image carries a header and a part for each side, and only one pair is used: B for the
    // receiver, A for any other side. The C header and part go to both.
    const bool receiver = side == radioimages::kReceiverSide;
    const qint64 header = receiver ? layout.headerB : layout.headerA;
    const quint8 *sidePart = image + (receiver ? layout.partB : layout.partA);
    const qint64 sideLength = receiver ? layout.lengthB : layout.lengthA;

    quint8 start[2 + MacImageLayout::kStartPayloadBytes];
    // The start payload is two bytes followed by a block copied from the header of the chosen
    // side. The first byte is 1 in USB mode 2 and 0 otherwise; the second is 0.
    start[0] = getUsbCommsMode() == 2 ? 1 : 0;
    start[1] = 0;
    std::memcpy(start + 2, image + header + MacImageLayout::kStartPayloadOffset, MacImageLayout::kStartPayloadBytes);
    if (radioUpgradeSend(kOpMacStart, start, sizeof start) != 0) {
        return failing(QStringLiteral("Failing in MAC start cmd send\n"));
    }
    int replyLength = 0;
    // The answer comes under an op of its own, not the one that was sent, which is why
    // radioUpgradeExchange cannot be used here.
    if (radioUpgradeAwait(kOpMacStarted, nullptr, &replyLength, kMacStartedSeconds) != 0) {
        return failing(QStringLiteral("Failing in Bootloader started cmd recv\n"));
    }
    progress.report(50);

    // One chunk the radio asks for. The request is clamped to what is left of the part; a request of 0 bytes
    // would never move the upload on and ends it.
    enum class Chunk { Sent, RecvFailed, SendFailed, Empty };
    auto sendChunk = [&](const quint8 *part, qint64 partLength, qint64 *sent, int timeoutSeconds) {
        quint8 reply[kReplyCapacity];
        int length = 0;
        // The request needs two bytes to be readable, so a shorter reply is treated like one that
        // never came.
        if (radioUpgradeAwait(kOpMacChunk, reply, &length, timeoutSeconds) != 0 || length < 2)
            return Chunk::RecvFailed;
        // The low byte comes first: 0x00 0x02 asks for 512 bytes. If only 100 bytes of the part
        // are left, 100 are sent.
        const qint64 asked = reply[0] | reply[1] << 8;
        const qint64 count = std::min(asked, partLength - *sent);
        if (count <= 0)
            return Chunk::Empty;
        // A stop that came during the wait ends the upload before more data goes out. It is
        // returned as a failed send, and since failing is silent during a stop, no false error
        // reaches the console.
        if (stopping())
            return Chunk::SendFailed;
        // The chunk goes out as bare bytes without op, length or check byte. *sent moves on only
        // after the send succeeded, so it counts delivered bytes only.
        if (sendRawBulk(part + *sent, static_cast<int>(count), kFrameSeconds) != 0)
            return Chunk::SendFailed;
        *sent += count;
        return Chunk::Sent;
    };

    qint64 headerSent = 0;
    // The header is served by a single request, so there is no loop here; a request for more than
    // kHeaderBytes is cut to that length.
    switch (sendChunk(image + layout.headerC, MacImageLayout::kHeaderBytes, &headerSent, kMacFirstChunkSeconds)) {
    case Chunk::Sent:
        break;
    case Chunk::SendFailed:
        return failing(QStringLiteral("Failing in daemon data cmd send\n"));
    case Chunk::RecvFailed:
        return failing(QStringLiteral("Failing in received data cmd recv\n"));
    case Chunk::Empty:
        qDebug().noquote() << QStringLiteral("MAC upload: the radio asked for no data");
        return 1;
    }

    // What differs between the two data loops: the part, its length, the start and width of its
    // progress range in per mille, and its messages.
    struct Loop
    {
        const quint8 *part;
        qint64 length;
        qint64 base;
        qint64 span;
        const char *recvFailed;
        const char *sendFailed;
        const char *done;
    };
    // The order of the entries is the order of sending: the common part C first, then the side
    // part.
    const Loop loops[] = {
        {image + layout.partC, layout.lengthC, 100, 200, "Failing in  do recv\n", "Failing in first loop send\n",
         "Done with first while loop!"},
        {sidePart, sideLength, 300, 600, "Failing in second loop recv\n", "Failing in second loop send\n",
         "Done with second while loop!"},
    };
    for (const Loop &loop : loops) {
        qint64 sent = 0;
        // A part of length 0 is passed over without waiting for a request, which also keeps the
        // division in the progress figure away from zero.
        while (sent < loop.length) {
            switch (sendChunk(loop.part, loop.length, &sent, kMacChunkSeconds)) {
            case Chunk::Sent:
                break;
            case Chunk::RecvFailed:
                return failing(QString::fromLatin1(loop.recvFailed));
            case Chunk::SendFailed:
                return failing(QString::fromLatin1(loop.sendFailed));
            case Chunk::Empty:
                qDebug().noquote() << QStringLiteral("MAC upload: the radio asked for no data");
                return 1;
            }
            if (!isUploadStillPending(FileId::RadioMac))
                return 1;
            // Halfway through the side part this gives 300 + 600 / 2 = 600 per mille.
            progress.report(loop.base + loop.span * sent / loop.length);
        }
        qDebug().noquote() << QString::fromLatin1(loop.done);
    }

    progress.report(900);
    if (vorn_corvel_system_restart(handle, 1) != 0) {
        return failing(QStringLiteral("Failing in system restart\n"));
    }
    progress.report(1000);
    return 0;
}

// Runs the MAC upload with the controller's bridge open. Once command 49 took, command 50 is sent
// whatever the upload returned. The upload's failure takes precedence; the result of closing is
// returned only after a successful upload.
int VornCommsThread::vorn_update_mac_array_bridged(const quint8 *image, int size)
{
    const int on = wrgb_send_cmd(handle, kBridgeOn, nullptr, 0, nullptr, nullptr, kBridgeMs);
    if (on != 0)
        return on;
    vorn_clear_cmd();
    const int result = vorn_update_mac_array(image, size);
    const int off = wrgb_send_cmd(handle, kBridgeOff, nullptr, 0, nullptr, nullptr, kBridgeMs);
    return result != 0 ? result : off;
}

// ---------------------------------------------------------------------------------------------------------------
// Line scripts

int VornCommsThread::runScriptLine(const RadioUpgradeScript &script, int index, const QString &prefix,
                                   bool drainAfterRestart, int restartReport, QMap<quint16, QByteArray> *kept,
                                   int *result)
{
    // Runs one script line. The return value says only whether the run may go on: 0 to continue, 1
    // after a stop. A directive that failed does not end the run; its outcome goes to *result,
    // which lines that do nothing leave as it was. The kept map has to be the same for all lines
    // of a run, since it carries cell contents from a read to a later write-back. The index must
    // be valid.
    const RadioUpgradeScript::Line &line = script.lines().at(index);
    using Kind = RadioUpgradeScript::Kind;
    // A directive that a stop cut short did not fail: it writes no line, and the run ends after it.
    auto failed = [&](const QString &what) {
        if (!stopping())
            emit sendDebugOutput(prefix + QStringLiteral("\"%1\": failed\n").arg(what));
    };
    // A write tried twice, each failure on the console; 0 when either try took.
    auto writeCell = [&](quint16 cell, const QByteArray &bytes) {
        const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
        int r = vorn_storage_set(cell, data, bytes.size());
        if (r != 0) {
            failed(QStringLiteral("vorn_storage_set(%1)").arg(cell));
            r = vorn_storage_set(cell, data, bytes.size());
            if (r != 0)
                failed(QStringLiteral("vorn_storage_set(%1)").arg(cell));
        }
        return r;
    };
    switch (line.kind) {
    // The callers that do transfer an image handle an upgradeapp line themselves and do not pass
    // it on to this method.
    case Kind::Ignored:
    case Kind::UpgradeApp:
        return 0;
    case Kind::Restore: {
        int r = vorn_storage_restore();
        if (r != 0) {
            // One more try, each failure with its own console line; the second result is the one
            // that counts.
            failed(QStringLiteral("vorn_storage_restore"));
            r = vorn_storage_restore();
            if (r != 0)
                failed(QStringLiteral("vorn_storage_restore"));
        }
        *result = r;
        return stopping() ? 1 : 0;
    }
    case Kind::Restart: {
        // The restart is not repeated when it fails, and the 2 second pause follows in either
        // case, so that the next line does not reach the radio right away.
        const int r = vorn_corvel_system_restart(handle, restartReport);
        if (r != 0)
            failed(QStringLiteral("vorn_corvel_system_restart"));
        *result = r;
        if (!pauseUnlessStopped(kScriptPauseMs))
            return 1;
        if (drainAfterRestart)
            vorn_clear_cmd();
        return stopping() ? 1 : 0;
    }
    case Kind::StorageRead:
        for (const quint16 cell : line.cells) {
            quint8 bytes[kCellCapacity];
            // The length goes in as the capacity and comes back as the number of bytes read. It
            // has to be set again before each retry, or the second call would be offered only what
            // the first one returned.
            int length = kCellCapacity;
            int r = vorn_storage_get(cell, bytes, &length);
            if (r != 0) {
                failed(QStringLiteral("vorn_storage_get(%1)").arg(cell));
                length = kCellCapacity;
                r = vorn_storage_get(cell, bytes, &length);
                if (r != 0)
                    failed(QStringLiteral("vorn_storage_get(%1)").arg(cell));
            } else if (length <= 0) {
                // A read that succeeded but brought no bytes is repeated once too, without a
                // console line, because it is no failure.
                length = kCellCapacity;
                r = vorn_storage_get(cell, bytes, &length);
            }
            // The length is used as a size next, so it is first held within the buffer. A cell
            // read twice keeps the later bytes, and a read that brings nothing leaves earlier ones
            // in place.
            length = std::clamp(length, 0, kCellCapacity);
            // The last try decides: 0 when it gave bytes (kept), else its own result.
            if (r == 0 && length > 0)
                kept->insert(cell, QByteArray(reinterpret_cast<const char *>(bytes), length));
            *result = r;
        }
        return stopping() ? 1 : 0;
    case Kind::WriteBack:
        // Only cells that an earlier storageread of the same run brought back are written. If cell
        // 5 was read and cell 9 gave nothing, a write-back of "5,9" writes cell 5 alone and leaves
        // 9 as it is on the radio.
        for (const quint16 cell : line.cells) {
            if (kept->contains(cell))
                *result = writeCell(cell, kept->value(cell));
        }
        return stopping() ? 1 : 0;
    case Kind::CellWrite:
        // A line such as "12=" has no bytes and must not turn into a write of length 0.
        if (!line.bytes.isEmpty())
            *result = writeCell(line.cell, line.bytes);
        return stopping() ? 1 : 0;
    }
    return stopping() ? 1 : 0;
}

// Upgrades a radio without the controller's bridge: the script's lines run in order, and the image
// goes out at each upgradeapp line. The return value is that of the last transfer, or 1 after a
// stop or a lost device. Failed storage lines appear on the console only and do not change it.
int VornCommsThread::upgradeRadioAppDirect(const quint8 *image, int length, const QString &script)
{
    const QString prefix = QStringLiteral("Radio 1 Upgrade Status - ");
    const qint32 model = static_cast<qint32>(getModelInfo().modelId);
    // The one Windows test of the model-769 rule, as everywhere else in the program.
    const int restartReport = model == 769 && isWindows8or81() ? 1 : 0;
    QMap<quint16, QByteArray> kept;
    int storageResult = 0;
    int result = 0;
    bool sent = false;
    const RadioUpgradeScript parsed = RadioUpgradeScript::parse(script);
    for (int i = 0; i < parsed.lines().size(); ++i) {
        if (stopping())
            return 1;
        if (parsed.lines().at(i).kind != RadioUpgradeScript::Kind::UpgradeApp) {
            if (runScriptLine(parsed, i, prefix, true, restartReport, &kept, &storageResult) != 0)
                return 1;
            continue;
        }
        if (!pauseUnlessStopped(kScriptPauseMs))
            return 1;
        result = vorn_update_app_array(image, length);
        // The stop is tested before the failure is reported, because a transfer that was cut short
        // by a stop has not failed.
        if (result != 0 && stopping())
            return 1;
        if (result != 0) {
            emit sendDebugOutput(prefix + QStringLiteral("\"vorn_update_app_array\": failed\n"));
            // After a failed transfer the remaining lines still run as long as the device is open,
            // so that cells saved earlier can be written back. With the device closed none of them
            // could reach the radio.
            if (!deviceOpen)
                return 1;
        }
        if (!pauseUnlessStopped(kScriptPauseMs))
            return 1;
        vorn_clear_cmd();
        sent = true;
    }
    // A script without an upgradeapp line, an empty one included, still gets its transfer, after
    // all its lines have run.
    if (!sent) {
        if (!pauseUnlessStopped(kScriptPauseMs))
            return 1;
        result = vorn_update_app_array(image, length);
        if (!pauseUnlessStopped(kScriptPauseMs))
            return 1;
    }
    return result;
}

// The same run for a radio behind the controller. Script lines go through the open bridge, and
// each transfer has a bridge cycle and a radio reset of its own. Once the bridge has been opened,
// each stop has to leave through stopped(), which closes it.
int VornCommsThread::upgradeRadioApp(const quint8 *image, int length, const QString &script)
{
    const QString prefix = QStringLiteral("Radio 1 Upgrade Status - ");
    // Whether the controller passes bytes to the radio: a command 49 that failed may still have opened the bridge,
    // so only a command 50 that took counts as closing it.
    bool bridgeOpen = false;
    auto bridge = [&](int command) {
        const int r = wrgb_send_cmd(handle, static_cast<quint8>(command), nullptr, 0, nullptr, nullptr, kBridgeMs);
        if (command == kBridgeOn)
            bridgeOpen = true;
        else if (r == 0)
            bridgeOpen = false;
        return r;
    };
    // A stop ends the run where it is. The controller is not left passing every byte to the radio: an open bridge
    // is closed, as every bracket is, and nothing more goes to the radio.
    auto stopped = [&] {
        if (bridgeOpen)
            bridge(kBridgeOff);
        return 1;
    };
    int r = bridge(kBridgeOn);
    if (r != 0)
        return r;
    QMap<quint16, QByteArray> kept;
    int storageResult = 0;
    int result = 0;
    bool sent = false;
    // The bridge is closed around each transfer and the controller told to reset its radio link (its answer is
    // not looked at), then opened again for the transfer.
    auto transfer = [&](bool fromLine) {
        // Closing and opening are each tried twice. The run goes on even if the second try fails;
        // a radio that cannot be reached then makes the transfer itself fail.
        if (bridge(kBridgeOff) != 0)
            bridge(kBridgeOff);
        quint8 reply[kReplyCapacity];
        int replyLength = kReplyCapacity;
        wrgb_send_cmd(handle, kControllerRadioReset, nullptr, 0, reply, &replyLength, kControllerRadioResetMs);
        if (!pauseUnlessStopped(kScriptPauseMs))
            return false;
        if (bridge(kBridgeOn) != 0)
            bridge(kBridgeOn);
        result = vorn_update_app_array(image, length);
        if (!pauseUnlessStopped(kScriptPauseMs))
            return false;
        // A transfer from a script line reports its failure here. The transfer after the last line
        // tells of it through the return value alone.
        if (fromLine) {
            vorn_clear_cmd();
            if (result != 0)
                emit sendDebugOutput(prefix + QStringLiteral("\"vorn_update_app_array\": failed\n"));
        }
        // Set after a failed transfer as well, so that the image is not sent once more after the
        // last line.
        sent = true;
        return true;
    };
    const RadioUpgradeScript parsed = RadioUpgradeScript::parse(script);
    for (int i = 0; i < parsed.lines().size(); ++i) {
        if (stopping())
            return stopped();
        if (parsed.lines().at(i).kind == RadioUpgradeScript::Kind::UpgradeApp) {
            if (!transfer(true))
                return stopped();
        } else if (runScriptLine(parsed, i, prefix, true, 0, &kept, &storageResult) != 0) {
            return stopped();
        }
    }
    // Runs only when no line sent the image. A false result means that a stop came during one of
    // the pauses, not that the transfer failed.
    if (!sent && !transfer(false))
        return stopped();
    if (stopping())
        return stopped();
    vorn_clear_cmd();
    // The regular close, tried twice, with the later result counting. It is returned only if the
    // transfer itself succeeded.
    r = bridge(kBridgeOff);
    if (r != 0) {
        vorn_clear_cmd();
        r = bridge(kBridgeOff);
    }
    return result != 0 ? result : r;
}

// Runs a script for its storage lines alone. Failed lines do not end the run, and the return value
// is the outcome of the last line that set one, so a later success covers an earlier failure; the
// console shows them all. Sizes in the progress are characters of the script.
int VornCommsThread::upgradeRadioStorage(const QString &script)
{
    const QString prefix = QStringLiteral("Storage Upgrade Status - ");
    const qint64 total = script.size();
    emit upgradeProgess(0, total, FileId::RadioStorage);
    // The run holds back for 9 seconds before its first line; a stop during that time ends it with
    // nothing sent.
    if (!pauseUnlessStopped(kStorageRunStartMs))
        return 1;
    vorn_clear_cmd();
    const RadioUpgradeScript parsed = RadioUpgradeScript::parse(script);
    const qint64 lines = parsed.lines().size();
    QMap<quint16, QByteArray> kept;
    int result = 0;
    for (qint64 i = 0; i < lines; ++i) {
        // "upgradeapp" is no cell id here, so the line means nothing to the storage run: runScriptLine passes it.
        if (runScriptLine(parsed, int(i), prefix, false, 0, &kept, &result) != 0)
            return 1;
        if (!isUploadStillPending(FileId::RadioStorage))
            return 1;
        // Progress follows the line number: with 10 lines and 200 characters, the line with index
        // 3 reports 3 * 200 / 10 = 60. The index starts at 0 and never reaches the total, so the
        // full figure is sent after the loop.
        emit upgradeProgess(i * total / lines, total, FileId::RadioStorage);
    }
    emit upgradeProgess(total, total, FileId::RadioStorage);
    return result;
}

// Opens the bridge, runs the storage script through it and closes it again whatever the script
// returned. The script's failure goes before a failed close.
int VornCommsThread::upgradeRadioStorageBridged(const QString &script)
{
    const qint64 total = script.size();
    emit upgradeProgess(0, total, FileId::RadioStorage);
    // This pause of 1 second comes before the bridge is opened; the 9 seconds of
    // upgradeRadioStorage follow with the bridge already open.
    if (!pauseUnlessStopped(kStorageBridgedStartMs))
        return 1;
    const int on = wrgb_send_cmd(handle, kBridgeOn, nullptr, 0, nullptr, nullptr, kBridgeMs);
    if (on != 0)
        return on;
    const int result = upgradeRadioStorage(script);
    const int off = wrgb_send_cmd(handle, kBridgeOff, nullptr, 0, nullptr, nullptr, kBridgeMs);
    if (result != 0)
        return result;
    if (off != 0)
        return off;
    emit upgradeProgess(total, total, FileId::RadioStorage);
    return 0;
}
