/*
 * Plays the controller at the far end of the USB link. OUT transfers are joined into frames while
 * the lock is held; a finished frame is checked against the framing rules and queued as a request,
 * while radio bytes are set aside for the radio. afterOut then works through both without the
 * lock: respond runs the command's handler, replyChunksLocked bends the reply as the scripted
 * faults ask, and the chunks are queued for reading. Handlers and tests share the profile, upload
 * records and counters under one mutex. Breaches of the protocol are recorded for the test, mostly
 * without failing the transfer.
 */
#include "SimController.h"

#include "WrgbCommands.h"

#include <QtEndian>

#include <algorithm>
#include <initializer_list>
#include <tuple>

namespace {

constexpr char kStart0 = 0x12;
constexpr char kStart1 = 0x34;
constexpr int kHeaderSize = 5; // 12 34, command, u16 BE length
constexpr int kTrailerSize = 2;
constexpr int kMaxPayload = 0xFFFF;
constexpr int kSmallChunk = 64;
constexpr int kLargeChunk = 512;
// Padding after a frame is accepted when it is zero, shorter than this and brings the last
// transfer to a multiple of it: a 7-byte frame may be written as 8 bytes.
constexpr int kPadAlignment = 8;

// A host that never reads the reply to a session end does not keep the unit from restarting for long.
constexpr qint64 kUnreadReplyGraceMs = 100;

// What the flash of each component takes per data command, and where the controller's CRC check stops padding.
constexpr int kControllerChunk = 57;
// With the seven bytes of header and trailer, a full chunk makes a frame of 128 bytes; the usual
// 57 bytes make 64 and the video processor's 505 make 512.
constexpr int kControllerWideChunk = 121; // models 914 and 915
constexpr int kVideoProcessorChunk = 505;
constexpr int kUsbBridgeChunk = 57;
// A smaller controller image is taken as filled with 0xFF up to this size when its CRC is checked.
constexpr int kControllerFlashSize = 65536;
// Reserved up front for an announced image, so that a long upload does not regrow its buffer; larger images grow.
constexpr quint32 kMaxReserve = 64u << 20;

struct UploadCommands
{
    quint8 start;
    quint8 data;
    quint8 end;
};

// The last component is returned after the switch, so the function has a value on every path.
constexpr UploadCommands uploadCommands(SimComponent component)
{
    switch (component) {
    case SimComponent::Controller:
        return {WrgbCommand::ControllerUploadStart, WrgbCommand::ControllerUploadData, WrgbCommand::ControllerUploadEnd};
    case SimComponent::VideoProcessor:
        return {WrgbCommand::VideoProcessorUploadStart, WrgbCommand::VideoProcessorUploadData,
                WrgbCommand::VideoProcessorUploadEnd};
    case SimComponent::UsbBridge:
        break;
    }
    return {WrgbCommand::UsbBridgeUploadStart, WrgbCommand::UsbBridgeUploadData, WrgbCommand::UsbBridgeUploadEnd};
}

// Walked where something holds for each component, such as registering upload handlers or applying
// new versions at a restart; a new component must be entered here too.
constexpr SimComponent kComponents[] = {SimComponent::Controller, SimComponent::VideoProcessor,
                                        SimComponent::UsbBridge};

QString componentName(SimComponent component)
{
    switch (component) {
    case SimComponent::Controller: return QStringLiteral("controller");
    case SimComponent::VideoProcessor: return QStringLiteral("video processor");
    case SimComponent::UsbBridge: return QStringLiteral("USB bridge");
    }
    return QString();
}

// Transmitters without a video processor check their controller image as received, without the 0xFF fill.
bool checksUnpaddedImage(quint32 modelId)
{
    return modelId == 939 || modelId == 968 || modelId == 998 || modelId == 1906;
}

// CRC-16/ARC, bit by bit: reflected polynomial 0xA001, no final XOR.
quint16 crc16ArcByte(quint16 crc, quint8 byte)
{
    crc ^= byte;
    // One round per bit, lowest bit first. From crc 0 and byte 0x01 the rounds give A001, F001,
    // D801, CC01, C601, C301, C181 and at last C0C1.
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    return crc;
}

// The one-byte reply of the upload commands: 0 for accepted, 1 for refused.
QByteArray statusByte(quint8 status)
{
    return QByteArray(1, char(status));
}

// Reads of a reply parser that looks for 12 34 get a stray start byte to chew on.
const QByteArray kDefaultGarbage = QByteArray::fromHex("ee1235001212");
const QByteArray kDefaultBadTrailer = QByteArray::fromHex("0102");

// Shortens long data for error messages: 20 bytes are shown as the first 16, followed by the total
// of 20.
QString hex(const QByteArray &bytes)
{
    constexpr int kShown = 16;
    QString text = QString::fromLatin1(bytes.left(kShown).toHex(' '));
    if (bytes.size() > kShown)
        text += QStringLiteral(" ... (%1 bytes)").arg(bytes.size());
    return text;
}

bool versionAtLeast(const FwVersion3 &v, int major, int minor, int patch)
{
    // Tuples compare from the left, so a later number counts only when the earlier ones are equal:
    // 2.34.0 is at least 2.33.5, while 2.33.4 is not.
    return std::make_tuple(int(v.major), int(v.minor), int(v.patch)) >= std::make_tuple(major, minor, patch);
}

// A host writes a frame in transfers of one chunk size, 64 or 512 bytes; only the last may be shorter.
bool regularChunks(const QVector<int> &sizes)
{
    // The list must not be empty. Sizes 512+512+100 and a single 300 pass; 64+100 fails because
    // the last transfer is longer than the first, and 100+64 because 100 is no chunk size.
    const int chunk = sizes.front();
    if (sizes.size() == 1)
        return chunk <= kLargeChunk;
    if (chunk != kSmallChunk && chunk != kLargeChunk)
        return false;
    // The first transfer sets the chunk size and the last may be short, so just those between are
    // compared. With two transfers that range is empty and counts as full.
    const bool middleFull = std::all_of(sizes.cbegin() + 1, sizes.cend() - 1, [chunk](int s) { return s == chunk; });
    return middleFull && sizes.back() <= chunk;
}

// Whether the last transfer was a full chunk, after which the host ends the frame with a zero-length transfer. A
// single 64-byte transfer may be either chunk size, so a zero-length transfer after it is in order too.
bool endsOnFullChunk(const QVector<int> &sizes, int paddingBytes)
{
    // A padded last transfer does not count as full, whatever its length.
    if (paddingBytes > 0)
        return false;
    if (sizes.size() > 1)
        return sizes.back() == sizes.front();
    return sizes.back() == kSmallChunk || sizes.back() == kLargeChunk;
}

// Cuts the bytes at the given offsets. Sorting and removing duplicates lets one pass do it, and
// offsets at 0 or below, or at the end or beyond, are skipped so that no cut makes an empty
// segment. Seven bytes with offsets {5, 0, 5, 9} give segments of 5 and 2 bytes.
QVector<QByteArray> splitBytes(const QByteArray &bytes, QVector<int> offsets)
{
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    QVector<QByteArray> segments;
    int from = 0;
    for (int at : qAsConst(offsets)) {
        if (at <= from || at >= bytes.size())
            continue;
        segments.append(bytes.mid(from, at - from));
        from = at;
    }
    segments.append(bytes.mid(from));
    return segments;
}

QByteArray bytesOf(std::initializer_list<quint8> values)
{
    QByteArray bytes;
    for (quint8 v : values)
        bytes.append(char(v));
    return bytes;
}

// The size is held to 0 to 65535, the range of a frame's length field; the values run 00 to FF and
// begin again.
QByteArray countingPattern(int size)
{
    QByteArray bytes(std::clamp(size, 0, kMaxPayload), '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

} // namespace

// --- SimFault -------------------------------------------------------------------------------------------------------

SimFault SimFault::silence()
{
    return SimFault{};
}

// param carries the choice of an own chunk as 1 or 0. Empty bytes make replyChunksLocked use its
// default garbage.
SimFault SimFault::garbageBefore(const QByteArray &bytes, bool ownChunk)
{
    SimFault f;
    f.kind = GarbageBefore;
    f.data = bytes;
    f.param = ownChunk ? 1 : 0;
    return f;
}

// Command 0 stands for the request's own command plus one, so the fault works without naming a
// command.
SimFault SimFault::otherCommandFirst(int command, const QByteArray &payload)
{
    SimFault f;
    f.kind = OtherCommandFirst;
    f.param = command;
    f.data = payload;
    return f;
}

// An empty trailer selects the default bad one. With thenReply the correct reply follows the
// spoiled one, which lets a test see whether the host recovers.
SimFault SimFault::badTrailer(const QByteArray &trailer, bool thenReply)
{
    SimFault f;
    f.kind = BadTrailer;
    f.data = trailer;
    f.thenReply = thenReply;
    return f;
}

// With no offsets the reply is cut once, behind its 5-byte header.
SimFault SimFault::splitReply(const QVector<int> &offsets)
{
    SimFault f;
    f.kind = SplitReply;
    f.splitAt = offsets;
    return f;
}

// Without thenReply the oversize frame takes the place of the regular reply; with it, the regular
// reply comes afterwards.
SimFault SimFault::oversizeReply(int payloadBytes, bool thenReply)
{
    SimFault f;
    f.kind = OversizeReply;
    f.param = payloadBytes;
    f.thenReply = thenReply;
    return f;
}

// Transfers are counted from 0 within a frame. For a frame written in two transfers, index 2 hits
// the zero-length transfer that follows.
SimFault SimFault::writeError(int transferIndex, int code)
{
    SimFault f;
    f.kind = WriteError;
    f.param = transferIndex;
    f.code = code;
    return f;
}

// A delay above 0 brings the unit back after that many milliseconds; 0 or less leaves it
// unplugged.
SimFault SimFault::unplug(int reattachAfterMs)
{
    SimFault f;
    f.kind = Unplug;
    f.param = reattachAfterMs;
    return f;
}

SimFault SimFault::delay(int ms)
{
    SimFault f;
    f.kind = Delay;
    f.param = ms;
    return f;
}

// Replaces the first byte of the handler's reply and leaves the rest; an empty reply becomes this
// one byte.
SimFault SimFault::status(int byte)
{
    SimFault f;
    f.kind = Status;
    f.param = byte;
    return f;
}

// Keeps the frame but drops its payload, and takes precedence over a Status fault on the same
// request.
SimFault SimFault::emptyReply()
{
    SimFault f;
    f.kind = EmptyReply;
    return f;
}

// --- SimController --------------------------------------------------------------------------------------------------

SimController::SimController(const SimProfile &profile)
    : SimUnit(SimUsbIdentity{kVendorId, kProductId, kApplicationBcdDevice, 0}, kInterface, kInEndpoint),
      m_profile(profile)
{
    // Needs no lock, since no other thread can know the object yet. setHandler can replace each of
    // these commands later.
    installBuiltInCommands();
}

// Gives access to the live profile without the lock. A change of the paired units made through it
// does not reach the radio or the listener, as one made through setProfile does.
SimProfile &SimController::profile()
{
    return m_profile;
}

SimProfile SimController::profileSnapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_profile;
}

// The lock ends with the inner block because tellRadioPairedCount takes it again.
void SimController::setProfile(const SimProfile &profile)
{
    {
        QMutexLocker lock(&m_mutex);
        m_profile = profile;
    }
    tellRadioPairedCount();
}

// Counts the named entries among the first six paired units and passes the number to the radio
// profile, as API value 171, and to the listener. Entries with an empty name are free slots: names
// A, empty, B give 2. The radio and the listener are copied under the lock and called after it is
// let go, so they may call back into the controller.
void SimController::tellRadioPairedCount()
{
    std::shared_ptr<SimRadio> radio;
    std::function<void(int)> listener;
    char count = 0;
    {
        QMutexLocker lock(&m_mutex);
        radio = m_radio;
        listener = m_pairedCountListener;
        for (int i = 0; i < m_profile.pairedUnits.size() && i < 6; ++i)
            count = char(count + (m_profile.pairedUnits[i].name.isEmpty() ? 0 : 1));
    }
    if (radio)
        radio->withProfile([&](SimRadioProfile &p) { p.apiValues.insert(171, QByteArray(1, count)); });
    if (listener)
        listener(count);
}

// The new listener is told the current count at once and need not wait for the first change.
void SimController::setPairedCountListener(std::function<void(int count)> listener)
{
    {
        QMutexLocker lock(&m_mutex);
        m_pairedCountListener = std::move(listener);
    }
    tellRadioPairedCount();
}

void SimController::setReplyMode(ReplyMode mode)
{
    QMutexLocker lock(&m_mutex);
    m_replyMode = mode;
}

SimController::ReplyMode SimController::replyMode() const
{
    QMutexLocker lock(&m_mutex);
    return m_replyMode;
}

bool SimController::streamedReplies() const
{
    QMutexLocker lock(&m_mutex);
    if (m_replyMode == ReplyMode::Auto)
        return streamsReplies(m_profile.controllerSubtype, m_profile.controllerVersion);
    return m_replyMode == ReplyMode::Streamed;
}

// The version from which a controller streams its replies depends on its subtype: subtype 1 does
// so from 2.1.8, so 2.1.7 does not. Subtype 2 does not at any version, and subtypes above 3 do at
// every version.
bool SimController::streamsReplies(quint8 controllerSubtype, const FwVersion3 &version)
{
    switch (controllerSubtype) {
    case 0:
        return versionAtLeast(version, 2, 33, 5);
    case 1:
        return versionAtLeast(version, 2, 1, 8);
    case 2:
        return false;
    case 3:
        return versionAtLeast(version, 2, 0, 49);
    default:
        return true;
    }
}

// An empty handler removes the command, built-in ones included. Requests for it then go unanswered
// and are listed in unknownCommands.
void SimController::setHandler(quint8 command, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    if (handler)
        m_handlers.insert(command, std::move(handler));
    else
        m_handlers.remove(command);
}

// The function is called anew for each request that has a handler, so the delay may differ from
// one reply to the next.
void SimController::setReplyDelay(quint8 command, ReplyDelay delay)
{
    QMutexLocker lock(&m_mutex);
    if (delay)
        m_replyDelays.insert(command, std::move(delay));
    else
        m_replyDelays.remove(command);
}

// An empty payload still produces a reply frame, unlike a command without a handler.
void SimController::setReply(quint8 command, const QByteArray &payload)
{
    setHandler(command, [payload](const QByteArray &) { return std::optional<QByteArray>(payload); });
}

void SimController::setUptime(quint64 ticks, quint8 extra)
{
    QMutexLocker lock(&m_mutex);
    m_uptimeTicks = ticks;
    m_uptimeExtra = extra;
}

// Occurrences count from 1 for each command; 0, and negative values raised to 0, match every one.
// A fault is not used up when it strikes and stays until clearFaults.
void SimController::injectFault(quint8 command, int occurrence, const SimFault &fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.append(ScriptedFault{command, std::max(0, occurrence), fault});
}

void SimController::clearFaults()
{
    QMutexLocker lock(&m_mutex);
    m_faults.clear();
}

QVector<SimFrame> SimController::receivedFrames() const
{
    QMutexLocker lock(&m_mutex);
    return m_frames;
}

// Counted apart from the stored frames, so the number is right also when the transcript is
// switched off. Frames that lost a transfer are not included.
int SimController::commandCount(quint8 command) const
{
    QMutexLocker lock(&m_mutex);
    return m_frameCounts.value(command);
}

QVector<quint8> SimController::unknownCommands() const
{
    QMutexLocker lock(&m_mutex);
    return m_unknown;
}

// Clearing m_starts makes occurrences count from 1 again, which matters for faults still scripted.
// The zero-length slot has to go along with the frames, because it holds an index into m_frames. A
// frame that is half received goes on.
void SimController::clearReceived()
{
    QMutexLocker lock(&m_mutex);
    m_frames.clear();
    m_frameCounts.clear();
    m_starts.clear();
    m_unknown.clear();
    m_zlp = ZlpSlot();
}

// Command 3 with payload 01 02 becomes 12 34 03 00 02 01 02 and then the trailer. The payload is
// cut at 65535 bytes to fit the two length bytes. The trailer is a parameter so that a spoiled one
// can be built the same way.
QByteArray SimController::frame(quint8 command, const QByteArray &payload, const QByteArray &trailer)
{
    const QByteArray body = payload.left(kMaxPayload);
    QByteArray bytes;
    bytes.reserve(kHeaderSize + body.size() + trailer.size());
    bytes.append(kStart0).append(kStart1).append(char(command));
    bytes.append(char(body.size() >> 8)).append(char(body.size() & 0xFF));
    bytes.append(body).append(trailer);
    return bytes;
}

// Called with the lock held for each OUT transfer. It collects and checks; the answering is left
// to afterOut, because handlers must run without the lock.
int SimController::acceptOutLocked(quint8 endpoint, const QByteArray &data)
{
    if (endpoint != kOutEndpoint) {
        protocolErrorLocked(QStringLiteral("OUT transfer on endpoint 0x%1").arg(endpoint, 2, 16, QLatin1Char('0')));
        return LIBUSB_ERROR_IO;
    }
    return data.isEmpty() ? acceptZlpLocked() : acceptDataLocked(data);
}

// Connects the radio to this unit's IN queue and clock. The functions given to the radio hold a
// plain pointer to the controller, so the radio must not use them once the controller is gone.
void SimController::attachRadio(std::shared_ptr<SimRadio> radio)
{
    {
        QMutexLocker lock(&m_mutex);
        m_radio = radio;
    }
    if (!radio)
        return;
    SimRadioPort port;
    port.out = [this](const QByteArray &chunk, qint64 after) { queueIn(chunk, after); };
    port.error = [this](int code, qint64 after) { queueInError(code, after); };
    // The radio restarts behind its controller without leaving the bus; an unplug takes the whole unit.
    port.leave = [this](qint64 reattachAfterMs) {
        QMutexLocker lock(&m_mutex);
        unplugLocked(reattachAfterMs);
    };
    port.nowMs = [this] {
        QMutexLocker lock(&m_mutex);
        return nowMsLocked();
    };
    radio->setPort(port);
    radio->setDirect(false);
    // Radio requests enter the same list as the controller's commands, as r and c entries, so a
    // test can check the order between the two.
    radio->setRequestObserver([this](const SimRadioRequest &r) {
        QMutexLocker lock(&m_mutex);
        m_events.append(QStringLiteral("r%1").arg(r.op));
    });
    tellRadioPairedCount();
}

// Gets the bytes sent through the open bridge when no SimRadio is attached; an attached radio
// takes precedence.
void SimController::setRawRadioHandler(RawRadioHandler handler)
{
    QMutexLocker lock(&m_mutex);
    m_rawRadioHandler = std::move(handler);
}

// The companion is not used, merely kept alive as long as the controller.
void SimController::keepAlongside(std::shared_ptr<void> companion)
{
    QMutexLocker lock(&m_mutex);
    m_companions.append(std::move(companion));
}

std::shared_ptr<SimRadio> SimController::radio() const
{
    QMutexLocker lock(&m_mutex);
    return m_radio;
}

bool SimController::bridgeOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_bridgeOpen;
}

bool SimController::needsBridgeCommands() const
{
    QMutexLocker lock(&m_mutex);
    return needsBridgeCommandsLocked();
}

// Tells whether radio bytes must be bracketed by commands 49 and 50. Model 0 and controller type 3
// do not need it; otherwise firmware older than the subtype's limit does. For subtype 0 that means
// 2.30.2 needs the bracket and 2.30.3 does not. Subtypes above 3 need it at every version.
bool SimController::needsBridgeCommandsLocked() const
{
    const SimProfile &p = m_profile;
    if (p.modelId == 0 || p.controllerType == 3)
        return false;
    const auto below = [&p](int major, int minor, int patch) {
        const FwVersion3 &v = p.controllerVersion;
        if (v.major != major)
            return v.major < major;
        if (v.minor != minor)
            return v.minor < minor;
        return v.patch < patch;
    };
    switch (p.controllerSubtype) {
    case 0: return below(2, 30, 3);
    case 1:
    case 3: return below(2, 0, 18);
    case 2: return below(2, 27, 11);
    default: return true;
    }
}

QStringList SimController::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

void SimController::clearEvents()
{
    QMutexLocker lock(&m_mutex);
    m_events.clear();
}

// An OUT transfer that does not continue a controller frame: radio bytes while the bridge is open (unless it is the
// controller frame of command 50), and radio frames (AA BB) at any time on firmware that needs no bracket.
bool SimController::routeToRadioLocked(const QByteArray &data)
{
    // Three bytes are required because the command at index 2 is read below.
    const bool controllerFrame = data.size() >= 3 && quint8(data.at(0)) == 0x12 && quint8(data.at(1)) == 0x34;
    const bool radioFrame = data.size() >= 2 && quint8(data.at(0)) == 0xAA && quint8(data.at(1)) == 0xBB;
    if (m_bridgeOpen) {
        if (controllerFrame) {
            // Command 50 closes the bridge (52 the updater's hand-over, in which 51 may come); a fourth-generation
            // radio's tunnel frames (0x95) and speed frames (0x80, 0x81) travel inside it.
            const quint8 command = quint8(data.at(2));
            if (command == 50 || command == 51 || command == 52 || command == 0x95 || command == 0x80 ||
                command == 0x81)
                return false;
            // The command is reported but not carried out: its bytes go on to the radio like other
            // data inside the bridge.
            protocolErrorLocked(QStringLiteral("controller command %1 inside the radio bridge").arg(command));
        }
        if (m_radio)
            m_radioBytes.append(data);
        else if (m_rawRadioHandler)
            m_rawRadioBytes.append(data);
        // True means the transfer is used up, also when neither a radio nor a raw handler is there
        // to take the bytes.
        return true;
    }
    if (!radioFrame)
        return false;
    if (!m_radio)
        return true; // no radio: nobody answers
    // The frame is recorded as an error and dropped, so the radio does not answer it.
    if (needsBridgeCommandsLocked()) {
        protocolErrorLocked(QStringLiteral("radio frame outside the bridge: %1").arg(hex(data)));
        return true;
    }
    m_radioBytes.append(data);
    return true;
}

// Runs after the lock of the transfer has been let go. The queues are swapped out in one step, so
// work that arrives meanwhile waits for the next call and nothing is handled twice. Radio bytes
// are delivered before the controller's requests are answered.
void SimController::afterOut()
{
    QVector<Request> requests;
    QByteArray radioBytes;
    QByteArray rawRadioBytes;
    std::shared_ptr<SimRadio> radio;
    RawRadioHandler rawRadio;
    {
        QMutexLocker lock(&m_mutex);
        requests.swap(m_requests);
        radioBytes.swap(m_radioBytes);
        rawRadioBytes.swap(m_rawRadioBytes);
        radio = m_radio;
        rawRadio = m_rawRadioHandler;
    }
    if (radio && !radioBytes.isEmpty())
        radio->receive(radioBytes);
    if (rawRadio && !rawRadioBytes.isEmpty())
        rawRadio(rawRadioBytes);
    for (const Request &request : qAsConst(requests))
        respond(request);
}

// Brings the link back to its state after power-up: bridge closed, half-received frames and
// waiting requests dropped. Handlers, faults, counters and the transcript stay, so a test can
// follow the unit across the restart.
void SimController::restartLocked()
{
    m_bridgeOpen = false;
    m_radioBytes.clear();
    m_rawRadioBytes.clear();
    m_assembly = Assembly();
    m_zlp = ZlpSlot();
    m_requests.clear();
    for (SimComponent component : kComponents) {
        Upload &u = uploadLocked(component);
        u.active = false; // its bytes stay in receiving for the test to look at
        if (!u.versionAtRestart)
            continue;
        // A new version is reported from the restart on, not from the end of the upload. Resetting
        // versionAtRestart afterwards keeps a later restart from overwriting a version set through
        // setProfile in between.
        FwVersion3 &reported = component == SimComponent::Controller       ? m_profile.controllerVersion
                               : component == SimComponent::VideoProcessor ? m_profile.videoProcessorVersion
                                                                           : m_profile.usbDriverVersion;
        reported = *u.versionAtRestart;
        u.versionAtRestart.reset();
    }
}

// A zero-length transfer is in order just once, directly after a frame whose last transfer was
// full. Breaches are recorded while the host still gets success; an error code comes from a
// scripted write error alone.
int SimController::acceptZlpLocked()
{
    if (m_assembly.active) {
        protocolErrorLocked(QStringLiteral("zero-length transfer inside the frame of command %1")
                                .arg(m_assembly.command));
        return LIBUSB_SUCCESS;
    }
    if (!m_zlp.open) {
        protocolErrorLocked(QStringLiteral("zero-length transfer that does not follow a frame"));
        return LIBUSB_SUCCESS;
    }
    // The slot is cleared before it is judged, so a second zero-length transfer in a row is
    // reported as following no frame.
    const ZlpSlot slot = m_zlp;
    m_zlp = ZlpSlot();
    if (const SimFault *error = findWriteErrorLocked(slot.command, slot.occurrence, slot.transferIndex))
        return error->code;
    if (!slot.allowed)
        protocolErrorLocked(QStringLiteral("zero-length transfer after the short last transfer of command %1")
                                .arg(slot.command));
    // The index stays negative when the frame was not stored, either because a transfer failed or
    // because the transcript is off.
    if (slot.frameIndex >= 0)
        m_frames[slot.frameIndex].zlpFollowed = true;
    return LIBUSB_SUCCESS;
}

int SimController::acceptDataLocked(const QByteArray &data)
{
    // Radio routing is tried between frames only. A continuation transfer may begin with AA BB by
    // chance and still belongs to the frame being received.
    if (!m_assembly.active && routeToRadioLocked(data)) {
        m_zlp = ZlpSlot();
        return LIBUSB_SUCCESS;
    }
    m_zlp = ZlpSlot();
    if (!m_assembly.active) {
        // The first transfer must hold the whole 5-byte header, because the length is read from
        // bytes 3 and 4 right away.
        if (data.size() < kHeaderSize || data.at(0) != kStart0 || data.at(1) != kStart1) {
            protocolErrorLocked(QStringLiteral("OUT transfer outside a frame: %1").arg(hex(data)));
            return LIBUSB_SUCCESS;
        }
        m_assembly = Assembly();
        m_assembly.active = true;
        m_assembly.command = quint8(data.at(2));
        // A length field of 57 gives 5 + 57 + 2 = 64 bytes, exactly one small transfer.
        m_assembly.frameLength = kHeaderSize + qFromBigEndian<quint16>(data.constData() + 3) + kTrailerSize;
        // Counted when a frame begins, so an attempt that fails half-way also uses up an
        // occurrence and the host's retry is number 2.
        m_assembly.occurrence = ++m_starts[m_assembly.command];
    }
    // The sizes collected so far give this transfer's index, counted from 0, so the search has to
    // come before the append.
    const SimFault *error =
        findWriteErrorLocked(m_assembly.command, m_assembly.occurrence, m_assembly.chunkSizes.size());
    const int result = error ? error->code : LIBUSB_SUCCESS;
    m_assembly.chunkSizes.append(data.size());
    // Bytes of a failed transfer are added too. The frame's end is still found by length, and lost
    // keeps the frame from being answered.
    m_assembly.bytes.append(data);
    m_assembly.lost = m_assembly.lost || error;
    if (m_assembly.bytes.size() >= m_assembly.frameLength)
        finishFrameLocked();
    return result;
}

void SimController::finishFrameLocked()
{
    // Copied and reset first, so the next transfer starts a new frame on each of the ways out
    // below.
    const Assembly a = m_assembly;
    m_assembly = Assembly();

    // Whatever goes beyond the announced length is padding; nothing is left when the frame ends
    // exactly there.
    const QByteArray padding = a.bytes.mid(a.frameLength);
    // Filled in before the check for a lost frame, so a zero-length transfer after a failed frame
    // still counts as following one. Its index is the number of data transfers, one past the last
    // of them.
    m_zlp.open = true;
    m_zlp.command = a.command;
    m_zlp.occurrence = a.occurrence;
    m_zlp.transferIndex = a.chunkSizes.size();
    m_zlp.allowed = endsOnFullChunk(a.chunkSizes, padding.size());
    if (a.lost)
        return; // a transfer of it failed: the controller never saw the whole request

    SimFrame f;
    f.command = a.command;
    f.payload = a.bytes.mid(kHeaderSize, a.frameLength - kHeaderSize - kTrailerSize);
    f.chunkSizes = a.chunkSizes;
    f.paddingBytes = padding.size();
    f.paddingAllZero = padding.count('\0') == padding.size();
    f.trailerOk = a.bytes.at(a.frameLength - 2) == 0 && a.bytes.at(a.frameLength - 1) == 0;
    f.occurrence = a.occurrence;
    f.atMs = nowMsLocked();
    // Counted before the trailer is checked, so a frame that goes unanswered for a bad trailer is
    // included.
    ++m_frameCounts[f.command];
    m_events.append(QStringLiteral("c%1").arg(f.command));
    // Command 62 hands the link to the radio's updater until 52: a controller that wants the bracket then takes the
    // radio's bytes bare, as inside 49 and 50.
    if (f.command == 49 || (f.command == 62 && needsBridgeCommandsLocked()))
        m_bridgeOpen = true;
    else if (f.command == 50 || f.command == 52)
        m_bridgeOpen = false;
    if (transcriptEnabledLocked()) { // a long upload without a transcript keeps no copy of every frame
        m_frames.append(f);
        m_zlp.frameIndex = m_frames.size() - 1;
    }

    const auto what = [&f] { return QStringLiteral("frame of command %1").arg(f.command); };
    if (!regularChunks(f.chunkSizes)) {
        QStringList sizes;
        for (int s : f.chunkSizes)
            sizes.append(QString::number(s));
        protocolErrorLocked(QStringLiteral("%1 written in transfers of %2").arg(what(), sizes.join(QLatin1Char('+'))));
    }
    // Command 2 without payload is a frame of 7 bytes; sent as 8 bytes it has one byte of padding
    // and passes. Sent as 16 it has 9 and is reported.
    const bool paddingAligned = f.paddingBytes < kPadAlignment && f.chunkSizes.back() % kPadAlignment == 0;
    if (f.paddingBytes > 0 && (!f.paddingAllZero || !paddingAligned))
        protocolErrorLocked(QStringLiteral("%1 followed by padding %2").arg(what(), hex(padding)));
    if (!f.trailerOk) {
        protocolErrorLocked(QStringLiteral("%1 with trailer %2")
                                .arg(what(), hex(a.bytes.mid(a.frameLength - kTrailerSize, kTrailerSize))));
        return; // not answered
    }
    // Irregular chunks or padding are reported above, but the request is still answered; a bad
    // trailer is what stops it.
    m_requests.append(Request{f.command, f.payload, f.occurrence});
}

// The fault injected first wins when several match. The pointer leads into m_faults, so it may be
// used only while the lock is held and the list unchanged.
const SimFault *SimController::findFaultLocked(quint8 command, int occurrence, SimFault::Kind kind) const
{
    for (const ScriptedFault &s : m_faults) {
        if (s.command == command && s.fault.kind == kind && (s.occurrence == 0 || s.occurrence == occurrence))
            return &s.fault;
    }
    return nullptr;
}

// Also compares the transfer index, which the general search does not. Write errors scripted for
// transfers 0 and 1 of one command are thus told apart.
const SimFault *SimController::findWriteErrorLocked(quint8 command, int occurrence, int transferIndex) const
{
    for (const ScriptedFault &s : m_faults) {
        if (s.command == command && s.fault.kind == SimFault::WriteError && s.fault.param == transferIndex
            && (s.occurrence == 0 || s.occurrence == occurrence))
            return &s.fault;
    }
    return nullptr;
}

void SimController::respond(const Request &request)
{
    Handler handler;
    ReplyDelay work;
    {
        QMutexLocker lock(&m_mutex);
        // Checked before the handler is looked up, so a request that unplugs the unit has no
        // effect on its state.
        if (const SimFault *unplug = findFaultLocked(request.command, request.occurrence, SimFault::Unplug)) {
            unplugLocked(unplug->param > 0 ? unplug->param : -1);
            return;
        }
        handler = m_handlers.value(request.command);
        if (!handler)
            m_unknown.append(request.command);
        // The handler and the delay function are copied, so a test may replace them while the
        // copies run.
        work = m_replyDelays.value(request.command);
    }
    // Handlers are test code: they run without the lock and may call back into the controller.
    const std::optional<QByteArray> payload = handler ? handler(request.payload) : std::nullopt;
    const qint64 workMs = handler && work ? std::max<qint64>(0, work()) : 0;

    QMutexLocker lock(&m_mutex);
    // The handler may have unplugged the unit itself, as the built-in bootloader command does.
    if (!attachedLocked())
        return; // unplugged meanwhile: the reply is lost with the unit
    const SimFault *delay = findFaultLocked(request.command, request.occurrence, SimFault::Delay);
    // The delays add up: a fault of 50 ms, 20 ms of work and an erase time of 300 ms make the
    // reply to an upload start ready after 370 ms.
    qint64 readyAt = nowMsLocked() + (delay ? std::max(0, delay->param) : 0) + workMs;
    if (handler) {
        for (SimComponent component : kComponents) {
            if (request.command == uploadCommands(component).start)
                readyAt += std::max<qint64>(0, uploadLocked(component).eraseMs);
        }
    }
    for (const QByteArray &chunk : replyChunksLocked(request, payload))
        queueInLocked(chunk, readyAt);
    // The restart is set here and not in the handler, because it must come after the reply: the
    // deadline counts from the time the reply is ready. A restart delay of 0 turns restarting off.
    if (handler && request.command == WrgbCommand::SessionEnd && m_restartDelayMs > 0) {
        ++m_restarts;
        leaveAfterInLocked(readyAt + kUnreadReplyGraceMs, m_restartDelayMs);
    }
}

// Builds the IN chunks from the inside out: first the regular reply with its own faults, then
// whatever is to come before it is put in front. With several faults the host reads garbage, the
// other command's frame, the oversize frame and then the reply. Without a payload there is no
// regular reply, but those leading pieces are still sent.
QVector<QByteArray> SimController::replyChunksLocked(const Request &request,
                                                     const std::optional<QByteArray> &payload) const
{
    const auto fault = [&](SimFault::Kind kind) { return findFaultLocked(request.command, request.occurrence, kind); };
    // Silence comes first and suppresses the other reply faults too.
    if (fault(SimFault::Silence))
        return {};

    QVector<QByteArray> chunks;
    if (payload) {
        QByteArray body = *payload;
        if (fault(SimFault::EmptyReply)) {
            body.clear();
        } else if (const SimFault *f = fault(SimFault::Status)) {
            if (body.isEmpty())
                body.append(char(f->param & 0xFF));
            else
                body[0] = char(f->param & 0xFF);
        }
        const QByteArray reply = frame(request.command, body);
        if (const SimFault *f = fault(SimFault::BadTrailer)) {
            chunks.append(frame(request.command, body, f->data.isEmpty() ? kDefaultBadTrailer : f->data));
            if (f->thenReply || f->param == 1)
                chunks.append(reply);
        } else {
            chunks.append(reply);
        }
        // Just the first chunk is split; with a bad trailer followed by a good reply, that is the
        // spoiled frame. Frames put in front below are not cut.
        if (const SimFault *f = fault(SimFault::SplitReply)) {
            const QVector<int> offsets = f->splitAt.isEmpty() ? QVector<int>{kHeaderSize} : f->splitAt;
            chunks = splitBytes(chunks.front(), offsets) + chunks.mid(1);
        }
    }
    if (const SimFault *f = fault(SimFault::OversizeReply)) {
        if (!f->thenReply)
            chunks.clear();
        chunks.prepend(frame(request.command, countingPattern(f->param)));
    }
    if (const SimFault *f = fault(SimFault::OtherCommandFirst)) {
        // The cast wraps, so command 255 is followed by 0.
        const quint8 other = f->param == 0 ? quint8(request.command + 1) : quint8(f->param & 0xFF);
        chunks.prepend(frame(other, f->data));
    }
    if (const SimFault *f = fault(SimFault::GarbageBefore)) {
        const QByteArray garbage = f->data.isEmpty() ? kDefaultGarbage : f->data;
        // Otherwise the garbage shares a chunk with the start of what follows, and the host must
        // find the frame inside the data it has read.
        if (f->param == 1 || chunks.isEmpty())
            chunks.prepend(garbage);
        else
            chunks.front().prepend(garbage);
    }
    return chunks;
}

// Fills the table that respond looks commands up in. Handlers are called without the lock and take
// it themselves, directly or through profileSnapshot; one that holds it must not call
// profileSnapshot as well. An engaged but empty reply is a frame without payload, while a
// disengaged one means no answer.
void SimController::installBuiltInCommands()
{
    using Reply = std::optional<QByteArray>;
    const auto empty = [](const QByteArray &) { return Reply(QByteArray()); };
    m_handlers.insert(0, empty);
    m_handlers.insert(49, empty);
    m_handlers.insert(50, empty);
    // Serial number 0x01020304 with hardware revision 5 is answered as 04 03 02 01 05.
    m_handlers.insert(2, [this](const QByteArray &) {
        const SimProfile p = profileSnapshot();
        QByteArray reply(4, '\0');
        qToLittleEndian<quint32>(p.serialNumber, reply.data());
        reply.append(char(p.hwRevision & 0xFF));
        return Reply(reply);
    });
    // Command 3 sets the fan mode when it carries a byte; without one, model 725 (which has no controller-type
    // query) answers its fan mode and every other model its controller type and subtype.
    m_handlers.insert(3, [this](const QByteArray &payload) {
        QMutexLocker lock(&m_mutex);
        if (!payload.isEmpty()) {
            m_profile.fanMode = quint8(payload.at(0));
            return Reply(QByteArray());
        }
        if (m_profile.modelId == 725)
            return Reply(bytesOf({m_profile.fanMode}));
        return Reply(bytesOf({m_profile.controllerType, m_profile.controllerSubtype}));
    });
    // One command both sets and queries: with a payload its first byte becomes the audio phase,
    // without one the current phase is returned.
    m_handlers.insert(4, [this](const QByteArray &payload) {
        QMutexLocker lock(&m_mutex);
        if (!payload.isEmpty()) {
            m_profile.audioPhase = quint8(payload.at(0));
            return Reply(QByteArray());
        }
        return Reply(bytesOf({m_profile.audioPhase}));
    });
    m_handlers.insert(WrgbCommand::LutGridSize, [this](const QByteArray &) {
        return Reply(bytesOf({profileSnapshot().lutGridSize}));
    });
    m_handlers.insert(WrgbCommand::BleVersion, [this](const QByteArray &) {
        QByteArray reply(2, '\0');
        qToLittleEndian<quint16>(profileSnapshot().bleVersion, reply.data());
        return Reply(reply);
    });
    m_handlers.insert(16, [this](const QByteArray &) {
        const FwVersion3 v = profileSnapshot().controllerVersion;
        return Reply(bytesOf({v.major, v.minor, v.patch}));
    });
    m_handlers.insert(WrgbCommand::SessionBegin, empty);
    m_handlers.insert(WrgbCommand::SessionEnd, empty); // the restart that follows is the unit's own (respond)
    // Unlike command 16, which answers with three bytes, these versions are followed by four zero
    // bytes.
    const auto versionReply = [](const FwVersion3 &v) { return Reply(bytesOf({v.major, v.minor, v.patch, 0, 0, 0, 0})); };
    m_handlers.insert(WrgbCommand::VideoProcessorVersion, [this, versionReply](const QByteArray &) {
        return versionReply(profileSnapshot().videoProcessorVersion);
    });
    m_handlers.insert(WrgbCommand::UsbDriverVersion, [this, versionReply](const QByteArray &) {
        return versionReply(profileSnapshot().usbDriverVersion);
    });
    for (SimComponent component : kComponents) {
        const UploadCommands c = uploadCommands(component);
        // component is captured by value, since the loop variable is gone when the handlers run.
        m_handlers.insert(c.start, [this, component](const QByteArray &p) { return Reply(uploadStart(component, p)); });
        m_handlers.insert(c.data, [this, component](const QByteArray &p) { return Reply(uploadData(component, p)); });
        m_handlers.insert(c.end, [this, component](const QByteArray &) { return Reply(uploadEnd(component)); });
    }
    // An LPC-class controller leaves its application for the HID bootloader without a word; the others have none.
    m_handlers.insert(WrgbCommand::EnterBootloader, [this](const QByteArray &) {
        // Copied under the lock and called after it, so the function may use the controller or the
        // bus.
        std::function<void()> entered;
        {
            QMutexLocker lock(&m_mutex);
            if (m_profile.controllerType == 3) {
                ++m_bootloaderEntries;
                unplugLocked();
                entered = m_onEnterBootloader;
            }
        }
        if (entered)
            entered();
        // No reply for the other controller types either, but as the command has a handler it is
        // not listed as unknown.
        return Reply();
    });
    // Nine bytes: the tick count with its highest byte first, then the extra byte.
    m_handlers.insert(78, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        QByteArray reply(8, '\0');
        qToBigEndian<quint64>(m_uptimeTicks, reply.data());
        reply.append(char(m_uptimeExtra));
        return Reply(reply);
    });
    installSettingCommands();
}

// The switches and lists the host's setting requests reach: radio restart, pairing mode, LUT switches, the list of
// paired units, and the wired registration between two units on the same host.
void SimController::installSettingCommands()
{
    using Reply = std::optional<QByteArray>;
    const auto ok = [](const QByteArray &) { return Reply(bytesOf({0})); };
    // Answers with an empty payload, where the switches below answer with a status byte of 0.
    m_handlers.insert(WrgbCommand::VideoProcessorReset, [](const QByteArray &) { return Reply(QByteArray()); });
    m_handlers.insert(WrgbCommand::StartPairMode, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        m_pairMode = true;
        return Reply(bytesOf({0}));
    });
    m_handlers.insert(WrgbCommand::LutOn, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        m_lutEnabled = true;
        return Reply(bytesOf({0}));
    });
    m_handlers.insert(WrgbCommand::LutOff, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        m_lutEnabled = false;
        return Reply(bytesOf({0}));
    });
    m_handlers.insert(WrgbCommand::SplitScreen, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        ++m_splitScreens;
        return Reply(bytesOf({0}));
    });
    // The list is cleared in an inner block, because tellRadioPairedCount takes the lock itself.
    m_handlers.insert(WrgbCommand::UnpairAll, [this](const QByteArray &) {
        {
            QMutexLocker lock(&m_mutex);
            m_profile.pairedUnits.clear();
        }
        tellRadioPairedCount();
        return Reply(bytesOf({0}));
    });
    // Removes the first named entry with this id; free slots are passed over even if their id
    // matches. The answer is 0 when one was removed and 1 when none was found, in which case the
    // radio is not told.
    m_handlers.insert(WrgbCommand::UnpairDevice, [this](const QByteArray &id) {
        bool found = false;
        {
            QMutexLocker lock(&m_mutex);
            for (int i = 0; i < m_profile.pairedUnits.size() && !found; ++i) {
                if (!m_profile.pairedUnits[i].name.isEmpty() && m_profile.pairedUnits[i].id == id) {
                    m_profile.pairedUnits.removeAt(i);
                    found = true;
                }
            }
        }
        if (found)
            tellRadioPairedCount();
        return Reply(bytesOf({quint8(found ? 0 : 1)}));
    });
    // Six name slots of 11 bytes, then the six ids of 6 bytes, in the same order; a name of 11 bytes fills its slot.
    m_handlers.insert(WrgbCommand::PairedDeviceList, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        QByteArray reply(6 * 11 + 6 * 6, '\0');
        for (int i = 0; i < m_profile.pairedUnits.size() && i < 6; ++i) {
            const SimPairedUnit &unit = m_profile.pairedUnits[i];
            if (unit.name.isEmpty())
                continue;
            // As many bytes are replaced as are put in, so the reply stays at 102 bytes and
            // shorter names keep their zero fill. Entry 1 has its name at offset 11 and its id at
            // 72. Free slots stay zero and keep their place.
            reply.replace(i * 11, qMin(unit.name.size(), 11), unit.name.left(11));
            reply.replace(66 + i * 6, qMin(unit.id.size(), 6), unit.id.left(6));
        }
        return Reply(reply);
    });
    m_handlers.insert(WrgbCommand::WiredRegistrationGetInfo, [this](const QByteArray &) {
        return Reply(registrationInfo());
    });
    // Begins a registration: the polls start from 0 again and the profile's number of pending
    // polls is loaded anew, so a repeated attempt runs like the first.
    m_handlers.insert(WrgbCommand::WiredRegistrationSetInfo, [this](const QByteArray &info) {
        QMutexLocker lock(&m_mutex);
        m_registrationReceived = info;
        m_registrationPollsLeft = m_profile.registrationPendingPolls;
        m_registrationActive = true;
        m_registrationPoll = 0;
        ++m_registrationsStarted;
        return Reply(bytesOf({0}));
    });
    // Chooses the status in a fixed order: 0 without a registration, 5 while the number started is
    // within failedRegistrations, then the scripted list, then 0 for the pending polls, and at
    // last 4. With two pending polls and no script the answers are 0, 0, 4.
    m_handlers.insert(WrgbCommand::WiredPairingGetStatus, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        if (!m_registrationActive)
            return Reply(bytesOf({0}));
        quint8 status = 4;
        if (m_registrationsStarted <= m_profile.failedRegistrations) {
            status = 5;
        } else if (!m_profile.registrationStatuses.isEmpty()) {
            const QVector<quint8> &script = m_profile.registrationStatuses;
            // The last entry repeats once the script has run out: a script of 0, 4 answers 0, 4,
            // 4.
            status = script.at(qMin(m_registrationPoll, script.size() - 1));
        } else if (m_registrationPollsLeft > 0) {
            --m_registrationPollsLeft;
            status = 0;
        }
        ++m_registrationPoll;
        // Status 4 may be polled repeatedly, so information already in the store is not added
        // again.
        if (status == 4 && !m_registrationStore.contains(m_registrationReceived))
            m_registrationStore.append(m_registrationReceived);
        return Reply(bytesOf({status}));
    });
    m_handlers.insert(WrgbCommand::WiredPairingPrepare, ok);
    // Ends the registration, after which the status is 0 again; the store and the received
    // information stay.
    m_handlers.insert(WrgbCommand::WiredPairingFinish, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        m_registrationActive = false;
        return Reply(bytesOf({0}));
    });
    m_handlers.insert(WrgbCommand::WiredPairingGetKey, [this](const QByteArray &) {
        return Reply(pairingKeyOf(profileSnapshot().serialNumber));
    });
    m_handlers.insert(WrgbCommand::WiredPairingSetKey, [this](const QByteArray &key) {
        QMutexLocker lock(&m_mutex);
        m_pairingKeyReceived = key;
        return Reply(bytesOf({0}));
    });
}

QByteArray SimController::registrationInfoReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_registrationReceived;
}

QVector<QByteArray> SimController::registrationStore() const
{
    QMutexLocker lock(&m_mutex);
    return m_registrationStore;
}

// Text made of a fixed prefix and the decimal serial number: serial 1234 gives REG:1234.
QByteArray SimController::registrationInfo() const
{
    QByteArray info("REG:");
    info.append(QByteArray::number(profileSnapshot().serialNumber));
    return info;
}

// Derived from the serial number alone, so a test can work out the expected value: 0x01020304
// gives A5 00 01 02 03 04.
QByteArray SimController::pairingKeyOf(quint32 serialNumber)
{
    QByteArray key(6, '\0');
    qToBigEndian<quint32>(serialNumber, key.data() + 2);
    key[0] = char(0xA5);
    return key;
}

QByteArray SimController::pairingKeyReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_pairingKeyReceived;
}

bool SimController::lutEnabled() const
{
    QMutexLocker lock(&m_mutex);
    return m_lutEnabled;
}

int SimController::splitScreens() const
{
    QMutexLocker lock(&m_mutex);
    return m_splitScreens;
}

bool SimController::inPairMode() const
{
    QMutexLocker lock(&m_mutex);
    return m_pairMode;
}

// --- Uploads --------------------------------------------------------------------------------------------------------

SimController::Upload &SimController::uploadLocked(SimComponent component)
{
    return m_uploads[size_t(component)];
}

const SimController::Upload &SimController::uploadLocked(SimComponent component) const
{
    return m_uploads[size_t(component)];
}

// The bytes of the upload that ended last, kept also when its length or CRC did not match.
QByteArray SimController::flashedImage(SimComponent component) const
{
    QMutexLocker lock(&m_mutex);
    return uploadLocked(component).flashed;
}

QByteArray SimController::receivingImage(SimComponent component) const
{
    QMutexLocker lock(&m_mutex);
    return uploadLocked(component).receiving;
}

bool SimController::uploadInProgress(SimComponent component) const
{
    QMutexLocker lock(&m_mutex);
    return uploadLocked(component).active;
}

// Counts ended uploads, including those answered with status 1.
int SimController::completedUploads(SimComponent component) const
{
    QMutexLocker lock(&m_mutex);
    return uploadLocked(component).completed;
}

// Set by the start of a video processor or USB bridge upload. A controller upload announces a CRC
// instead of a length.
quint32 SimController::announcedLength(SimComponent component) const
{
    QMutexLocker lock(&m_mutex);
    return uploadLocked(component).announced;
}

quint16 SimController::announcedCrc() const
{
    QMutexLocker lock(&m_mutex);
    return m_announcedCrc;
}

// False again as soon as a new controller upload starts, and decided at its end.
bool SimController::controllerCrcMatched() const
{
    QMutexLocker lock(&m_mutex);
    return m_crcMatched;
}

// Added to the time at which the reply to this component's upload start is ready; values below 0
// count as 0 there.
void SimController::setEraseTimeMs(SimComponent component, qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    uploadLocked(component).eraseMs = ms;
}

qint64 SimController::eraseTimeMs(SimComponent component) const
{
    QMutexLocker lock(&m_mutex);
    return uploadLocked(component).eraseMs;
}

// The version waits here until an upload of the component ends, then in versionAtRestart until the
// unit restarts, and is reported from then on.
void SimController::setVersionAfterUpload(SimComponent component, const FwVersion3 &version)
{
    QMutexLocker lock(&m_mutex);
    uploadLocked(component).versionAfter = version;
}

void SimController::setRestartDelayMs(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    m_restartDelayMs = ms;
}

qint64 SimController::restartDelayMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_restartDelayMs;
}

int SimController::restartCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_restarts;
}

int SimController::enteredBootloader() const
{
    QMutexLocker lock(&m_mutex);
    return m_bootloaderEntries;
}

void SimController::setOnEnterBootloader(std::function<void()> entered)
{
    QMutexLocker lock(&m_mutex);
    m_onEnterBootloader = std::move(entered);
}

// The controller's start carries a CRC of 2 bytes, the others' a length of 4, both with the
// highest byte first. A payload of another size is refused before anything changes, so an upload
// already open goes on.
QByteArray SimController::uploadStart(SimComponent component, const QByteArray &payload)
{
    QMutexLocker lock(&m_mutex);
    Upload &u = uploadLocked(component);
    const bool controller = component == SimComponent::Controller;
    const int expected = controller ? 2 : 4;
    if (payload.size() != expected) {
        protocolErrorLocked(QStringLiteral("%1 upload start with %2 payload bytes, not %3")
                                .arg(componentName(component))
                                .arg(payload.size())
                                .arg(expected));
        return statusByte(1);
    }
    // A start while an upload is open begins it again, as the firmware erases again.
    u.active = true;
    u.receiving = QByteArray();
    u.firstChunk = 0;
    u.shortChunkSeen = false;
    if (controller) {
        m_announcedCrc = qFromBigEndian<quint16>(payload.constData());
        m_crcMatched = false;
    } else {
        u.announced = qFromBigEndian<quint32>(payload.constData());
        // The limit also keeps the value within int: an announced length of 0xFFFFFFFF reserves 64
        // MiB.
        u.receiving.reserve(int(std::min(u.announced, kMaxReserve)));
    }
    return statusByte(0);
}

// Checks one chunk against the limits of its component and the chunks before it. A chunk that is
// too long or passes the announced length is refused with status 1; an empty or out-of-order one
// is recorded as an error but answered with 0.
QByteArray SimController::uploadData(SimComponent component, const QByteArray &payload)
{
    QMutexLocker lock(&m_mutex);
    Upload &u = uploadLocked(component);
    const QString name = componentName(component);
    if (!u.active) {
        protocolErrorLocked(QStringLiteral("%1 data without an upload in progress").arg(name));
        return statusByte(1);
    }
    const int size = payload.size();
    const bool wide = m_profile.modelId == 914 || m_profile.modelId == 915;
    const int most = component == SimComponent::Controller ? (wide ? kControllerWideChunk : kControllerChunk)
                     : component == SimComponent::VideoProcessor ? kVideoProcessorChunk
                                                                 : kUsbBridgeChunk;
    bool refused = false;
    if (size == 0) {
        protocolErrorLocked(QStringLiteral("empty %1 data chunk").arg(name));
    } else if (size > most) {
        protocolErrorLocked(QStringLiteral("%1 data chunk of %2 bytes, at most %3").arg(name).arg(size).arg(most));
        refused = true;
    } else if (u.shortChunkSeen || (u.firstChunk > 0 && size > u.firstChunk)) {
        protocolErrorLocked(QStringLiteral("%1 data chunk of %2 bytes after the upload's last chunk (chunks of %3)")
                                .arg(name)
                                .arg(size)
                                .arg(u.firstChunk));
    }
    // The first chunk sets the size and a shorter one must be the last. Chunks of 57, 57 and 20
    // bytes are in order; another one after the 20 is reported.
    if (u.firstChunk == 0)
        u.firstChunk = size;
    else if (size < u.firstChunk)
        u.shortChunkSeen = true;
    // Added up in 64 bits, so the sum cannot wrap near the largest announced length. The
    // controller has no announced length to compare with.
    if (component != SimComponent::Controller && quint64(u.receiving.size()) + quint64(size) > u.announced) {
        protocolErrorLocked(QStringLiteral("%1 data past the announced %2 bytes").arg(name).arg(u.announced));
        refused = true;
    }
    u.receiving.append(payload); // recorded as sent, also when refused
    return statusByte(refused ? 1 : 0);
}

// Closes the upload and judges it: the controller's image by CRC, the others by length. A failed
// check changes the status and adds an error, but the image is still moved to flashed and counted.
QByteArray SimController::uploadEnd(SimComponent component)
{
    QMutexLocker lock(&m_mutex);
    Upload &u = uploadLocked(component);
    const QString name = componentName(component);
    if (!u.active) {
        protocolErrorLocked(QStringLiteral("%1 upload end without an upload in progress").arg(name));
        return statusByte(1);
    }
    bool ok = true;
    if (component == SimComponent::Controller) {
        m_crcMatched = controllerImageCrcOkLocked(u.receiving);
        ok = m_crcMatched;
        if (!ok)
            protocolErrorLocked(QStringLiteral("controller image of %1 bytes does not match CRC %2")
                                    .arg(u.receiving.size())
                                    .arg(m_announcedCrc, 4, 16, QLatin1Char('0')));
    } else if (quint64(u.receiving.size()) != u.announced) {
        protocolErrorLocked(QStringLiteral("%1 upload ended after %2 of the announced %3 bytes")
                                .arg(name)
                                .arg(u.receiving.size())
                                .arg(u.announced));
        ok = false;
    }
    u.flashed = u.receiving; // shared, then let go: no copy of a long image
    u.receiving = QByteArray();
    u.active = false;
    ++u.completed;
    // Handed on to the restart and emptied, so the version set by the test serves one upload.
    if (u.versionAfter) {
        u.versionAtRestart = u.versionAfter;
        u.versionAfter.reset();
    }
    return statusByte(ok ? 0 : 1);
}

// The CRC starts from 0 and runs over the image and then, for models that check the padded flash,
// over the 0xFF fill: an image of 60000 bytes is followed by 5536 fill bytes, and one of 65536 or
// more by none.
bool SimController::controllerImageCrcOkLocked(const QByteArray &image) const
{
    quint16 crc = 0;
    for (char byte : image)
        crc = crc16ArcByte(crc, quint8(byte));
    if (!checksUnpaddedImage(m_profile.modelId)) {
        for (int at = image.size(); at < kControllerFlashSize; ++at)
            crc = crc16ArcByte(crc, 0xFF);
    }
    return crc == m_announcedCrc;
}
