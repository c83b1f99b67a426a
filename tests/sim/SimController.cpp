#include "SimController.h"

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
constexpr int kPadAlignment = 8;

// Reads of a reply parser that looks for 12 34 get a stray start byte to chew on.
const QByteArray kDefaultGarbage = QByteArray::fromHex("ee1235001212");
const QByteArray kDefaultBadTrailer = QByteArray::fromHex("0102");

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
    return std::make_tuple(int(v.major), int(v.minor), int(v.patch)) >= std::make_tuple(major, minor, patch);
}

// A host writes a frame in transfers of one chunk size, 64 or 512 bytes; only the last may be shorter.
bool regularChunks(const QVector<int> &sizes)
{
    const int chunk = sizes.front();
    if (sizes.size() == 1)
        return chunk <= kLargeChunk;
    if (chunk != kSmallChunk && chunk != kLargeChunk)
        return false;
    const bool middleFull = std::all_of(sizes.cbegin() + 1, sizes.cend() - 1, [chunk](int s) { return s == chunk; });
    return middleFull && sizes.back() <= chunk;
}

// Whether the last transfer was a full chunk, after which the host ends the frame with a zero-length transfer. A
// single 64-byte transfer may be either chunk size, so a zero-length transfer after it is in order too.
bool endsOnFullChunk(const QVector<int> &sizes, int paddingBytes)
{
    if (paddingBytes > 0)
        return false;
    if (sizes.size() > 1)
        return sizes.back() == sizes.front();
    return sizes.back() == kSmallChunk || sizes.back() == kLargeChunk;
}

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

SimFault SimFault::garbageBefore(const QByteArray &bytes, bool ownChunk)
{
    SimFault f;
    f.kind = GarbageBefore;
    f.data = bytes;
    f.param = ownChunk ? 1 : 0;
    return f;
}

SimFault SimFault::otherCommandFirst(int command, const QByteArray &payload)
{
    SimFault f;
    f.kind = OtherCommandFirst;
    f.param = command;
    f.data = payload;
    return f;
}

SimFault SimFault::badTrailer(const QByteArray &trailer, bool thenReply)
{
    SimFault f;
    f.kind = BadTrailer;
    f.data = trailer;
    f.thenReply = thenReply;
    return f;
}

SimFault SimFault::splitReply(const QVector<int> &offsets)
{
    SimFault f;
    f.kind = SplitReply;
    f.splitAt = offsets;
    return f;
}

SimFault SimFault::oversizeReply(int payloadBytes, bool thenReply)
{
    SimFault f;
    f.kind = OversizeReply;
    f.param = payloadBytes;
    f.thenReply = thenReply;
    return f;
}

SimFault SimFault::writeError(int transferIndex, int code)
{
    SimFault f;
    f.kind = WriteError;
    f.param = transferIndex;
    f.code = code;
    return f;
}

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

// --- SimController --------------------------------------------------------------------------------------------------

SimController::SimController(const SimProfile &profile)
    : SimUnit(SimUsbIdentity{kVendorId, kProductId, kApplicationBcdDevice, 0}, kInterface, kInEndpoint),
      m_profile(profile)
{
    installBuiltInCommands();
}

SimProfile &SimController::profile()
{
    return m_profile;
}

SimProfile SimController::profileSnapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_profile;
}

void SimController::setProfile(const SimProfile &profile)
{
    QMutexLocker lock(&m_mutex);
    m_profile = profile;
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

void SimController::setHandler(quint8 command, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    if (handler)
        m_handlers.insert(command, std::move(handler));
    else
        m_handlers.remove(command);
}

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

int SimController::commandCount(quint8 command) const
{
    QMutexLocker lock(&m_mutex);
    return int(std::count_if(m_frames.cbegin(), m_frames.cend(),
                             [command](const SimFrame &f) { return f.command == command; }));
}

QVector<quint8> SimController::unknownCommands() const
{
    QMutexLocker lock(&m_mutex);
    return m_unknown;
}

void SimController::clearReceived()
{
    QMutexLocker lock(&m_mutex);
    m_frames.clear();
    m_starts.clear();
    m_unknown.clear();
    m_zlp = ZlpSlot();
}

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

int SimController::acceptOutLocked(quint8 endpoint, const QByteArray &data)
{
    if (endpoint != kOutEndpoint) {
        protocolErrorLocked(QStringLiteral("OUT transfer on endpoint 0x%1").arg(endpoint, 2, 16, QLatin1Char('0')));
        return LIBUSB_ERROR_IO;
    }
    return data.isEmpty() ? acceptZlpLocked() : acceptDataLocked(data);
}

void SimController::afterOut()
{
    QVector<Request> requests;
    {
        QMutexLocker lock(&m_mutex);
        requests.swap(m_requests);
    }
    for (const Request &request : qAsConst(requests))
        respond(request);
}

void SimController::restartLocked()
{
    m_assembly = Assembly();
    m_zlp = ZlpSlot();
    m_requests.clear();
}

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
    const ZlpSlot slot = m_zlp;
    m_zlp = ZlpSlot();
    if (const SimFault *error = findWriteErrorLocked(slot.command, slot.occurrence, slot.transferIndex))
        return error->code;
    if (!slot.allowed)
        protocolErrorLocked(QStringLiteral("zero-length transfer after the short last transfer of command %1")
                                .arg(slot.command));
    if (slot.frameIndex >= 0)
        m_frames[slot.frameIndex].zlpFollowed = true;
    return LIBUSB_SUCCESS;
}

int SimController::acceptDataLocked(const QByteArray &data)
{
    m_zlp = ZlpSlot();
    if (!m_assembly.active) {
        if (data.size() < kHeaderSize || data.at(0) != kStart0 || data.at(1) != kStart1) {
            protocolErrorLocked(QStringLiteral("OUT transfer outside a frame: %1").arg(hex(data)));
            return LIBUSB_SUCCESS;
        }
        m_assembly = Assembly();
        m_assembly.active = true;
        m_assembly.command = quint8(data.at(2));
        m_assembly.frameLength = kHeaderSize + qFromBigEndian<quint16>(data.constData() + 3) + kTrailerSize;
        m_assembly.occurrence = ++m_starts[m_assembly.command];
    }
    const SimFault *error =
        findWriteErrorLocked(m_assembly.command, m_assembly.occurrence, m_assembly.chunkSizes.size());
    const int result = error ? error->code : LIBUSB_SUCCESS;
    m_assembly.chunkSizes.append(data.size());
    m_assembly.bytes.append(data);
    m_assembly.lost = m_assembly.lost || error;
    if (m_assembly.bytes.size() >= m_assembly.frameLength)
        finishFrameLocked();
    return result;
}

void SimController::finishFrameLocked()
{
    const Assembly a = m_assembly;
    m_assembly = Assembly();

    const QByteArray padding = a.bytes.mid(a.frameLength);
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
    f.trailerOk = a.bytes.mid(a.frameLength - kTrailerSize, kTrailerSize) == QByteArray(kTrailerSize, '\0');
    f.occurrence = a.occurrence;
    f.atMs = nowMsLocked();
    m_frames.append(f);
    m_zlp.frameIndex = m_frames.size() - 1;

    const auto what = [&f] { return QStringLiteral("frame of command %1").arg(f.command); };
    if (!regularChunks(f.chunkSizes)) {
        QStringList sizes;
        for (int s : f.chunkSizes)
            sizes.append(QString::number(s));
        protocolErrorLocked(QStringLiteral("%1 written in transfers of %2").arg(what(), sizes.join(QLatin1Char('+'))));
    }
    const bool paddingAligned = f.paddingBytes < kPadAlignment && f.chunkSizes.back() % kPadAlignment == 0;
    if (f.paddingBytes > 0 && (!f.paddingAllZero || !paddingAligned))
        protocolErrorLocked(QStringLiteral("%1 followed by padding %2").arg(what(), hex(padding)));
    if (!f.trailerOk) {
        protocolErrorLocked(QStringLiteral("%1 with trailer %2")
                                .arg(what(), hex(a.bytes.mid(a.frameLength - kTrailerSize, kTrailerSize))));
        return; // not answered
    }
    m_requests.append(Request{f.command, f.payload, f.occurrence});
}

const SimFault *SimController::findFaultLocked(quint8 command, int occurrence, SimFault::Kind kind) const
{
    for (const ScriptedFault &s : m_faults) {
        if (s.command == command && s.fault.kind == kind && (s.occurrence == 0 || s.occurrence == occurrence))
            return &s.fault;
    }
    return nullptr;
}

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
    {
        QMutexLocker lock(&m_mutex);
        if (const SimFault *unplug = findFaultLocked(request.command, request.occurrence, SimFault::Unplug)) {
            unplugLocked(unplug->param > 0 ? unplug->param : -1);
            return;
        }
        handler = m_handlers.value(request.command);
        if (!handler)
            m_unknown.append(request.command);
    }
    // Handlers are test code: they run without the lock and may call back into the controller.
    const std::optional<QByteArray> payload = handler ? handler(request.payload) : std::nullopt;

    QMutexLocker lock(&m_mutex);
    if (!attachedLocked())
        return; // unplugged meanwhile: the reply is lost with the unit
    const SimFault *delay = findFaultLocked(request.command, request.occurrence, SimFault::Delay);
    const qint64 readyAt = nowMsLocked() + (delay ? std::max(0, delay->param) : 0);
    for (const QByteArray &chunk : replyChunksLocked(request, payload))
        queueInLocked(chunk, readyAt);
}

QVector<QByteArray> SimController::replyChunksLocked(const Request &request,
                                                     const std::optional<QByteArray> &payload) const
{
    const auto fault = [&](SimFault::Kind kind) { return findFaultLocked(request.command, request.occurrence, kind); };
    if (fault(SimFault::Silence))
        return {};

    QVector<QByteArray> chunks;
    if (payload) {
        const QByteArray reply = frame(request.command, *payload);
        if (const SimFault *f = fault(SimFault::BadTrailer)) {
            chunks.append(frame(request.command, *payload, f->data.isEmpty() ? kDefaultBadTrailer : f->data));
            if (f->thenReply || f->param == 1)
                chunks.append(reply);
        } else {
            chunks.append(reply);
        }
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
        const quint8 other = f->param == 0 ? quint8(request.command + 1) : quint8(f->param & 0xFF);
        chunks.prepend(frame(other, f->data));
    }
    if (const SimFault *f = fault(SimFault::GarbageBefore)) {
        const QByteArray garbage = f->data.isEmpty() ? kDefaultGarbage : f->data;
        if (f->param == 1 || chunks.isEmpty())
            chunks.prepend(garbage);
        else
            chunks.front().prepend(garbage);
    }
    return chunks;
}

void SimController::installBuiltInCommands()
{
    using Reply = std::optional<QByteArray>;
    const auto empty = [](const QByteArray &) { return Reply(QByteArray()); };
    m_handlers.insert(0, empty);
    m_handlers.insert(49, empty);
    m_handlers.insert(50, empty);
    m_handlers.insert(2, [this](const QByteArray &) {
        const SimProfile p = profileSnapshot();
        QByteArray reply(4, '\0');
        qToLittleEndian<quint32>(p.serialNumber, reply.data());
        reply.append(char(p.hwRevision & 0xFF));
        return Reply(reply);
    });
    m_handlers.insert(3, [this](const QByteArray &) {
        const SimProfile p = profileSnapshot();
        return Reply(bytesOf({p.controllerType, p.controllerSubtype}));
    });
    m_handlers.insert(16, [this](const QByteArray &) {
        const FwVersion3 v = profileSnapshot().controllerVersion;
        return Reply(bytesOf({v.major, v.minor, v.patch}));
    });
    m_handlers.insert(78, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        QByteArray reply(8, '\0');
        qToBigEndian<quint64>(m_uptimeTicks, reply.data());
        reply.append(char(m_uptimeExtra));
        return Reply(reply);
    });
}
