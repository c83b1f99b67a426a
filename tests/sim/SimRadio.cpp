/*
 * Turns the byte stream a host writes into checked request frames, answers them from a table of op
 * handlers that work on a changeable profile, and bends the answers by scripted faults. receive()
 * queues bytes, takeFrames() cuts and records frames, handle() runs the op's handler and shapes
 * its reply, and the port's callbacks carry the result out. Profile, logs, counters and
 * registration state sit behind one recursive mutex, so a handler may call the public methods
 * while it is held. Without an out callback in the port, requests are still recorded and handled
 * but nothing is sent.
 */
#include "SimRadio.h"

#include <QtEndian>

namespace {

constexpr quint8 kSync1 = 0xAA;
constexpr quint8 kSync2 = 0xBB;
// Stands in the length byte of an empty reply instead of 0, so that byte is not always the
// payload's size.
constexpr quint8 kEmptyLength = 0x8E;
constexpr quint8 kTypeRefusal = 2;
// Only turns a duration into a number of records; the records of a stream are not spaced out in
// time.
constexpr qint64 kTraceEveryMs = 10;
constexpr quint32 kNameAddress = 0x001E3050;
constexpr quint32 kWordDirectAddress = 0x00030010;
constexpr quint32 kWordBridgedAddress = 0x00040010;
const QByteArray kDefaultStray = QByteArray::fromHex("00ff24b700aa55");

enum Op : quint8 {
    ApiCommand = 3,
    MemoryWrite = 28,
    MemoryRead = 29,
    OsdKey = 32,
    PairMode = 42,
    Side = 122,
    Restore = 138,
    StorageSet = 139,
    StorageGet = 210,
    RestoreThirdGen = 211,
    Version = 226,
    Restart = 255,
};

// API writes whose value a later read of another id gives back, and what of the write that read answers.
struct ApiPair
{
    int write;
    int read;
    int skip; // bytes of the write that are not part of the value
};
// A write is kept under its own id and, through this table, under the id that reads it back.
constexpr ApiPair kApiPairs[] = {
    {88, 87, 0}, {75, 76, 0}, {78, 89, 0}, {103, 93, 0}, {345, 346, 0}, {359, 363, 1},
};
constexpr int kRegistrationStatus = 403;
constexpr int kRegistrationPacketRead = 401;
constexpr int kRegistrationPacketWrite = 402;
constexpr int kRegistrationStart = 400;

// The check covers every byte before it, sync or header bytes included; no bytes give 0.
quint8 xorOf(const QByteArray &bytes)
{
    quint8 x = 0;
    for (char c : bytes)
        x ^= quint8(c);
    return x;
}


} // namespace

// The default handlers capture this, so they belong to this one object and must not outlive it.
SimRadio::SimRadio(const SimRadioProfile &profile) : m_profile(profile)
{
    installDefaultHandlers();
}

void SimRadio::setPort(const SimRadioPort &port)
{
    QMutexLocker lock(&m_mutex);
    m_port = port;
}

void SimRadio::setDirect(bool direct)
{
    QMutexLocker lock(&m_mutex);
    m_direct = direct;
}

SimRadioProfile SimRadio::profile() const
{
    QMutexLocker lock(&m_mutex);
    return m_profile;
}

void SimRadio::setProfile(const SimRadioProfile &profile)
{
    QMutexLocker lock(&m_mutex);
    m_profile = profile;
}

// Once an op is removed, a request for it is logged as a protocol error and gets no reply.
void SimRadio::setOpHandler(quint8 op, OpHandler handler)
{
    QMutexLocker lock(&m_mutex);
    if (handler)
        m_handlers.insert(op, std::move(handler));
    else
        m_handlers.remove(op);
}

SimRadio::OpHandler SimRadio::opHandler(quint8 op) const
{
    QMutexLocker lock(&m_mutex);
    return m_handlers.value(op);
}

// Goes straight to the port, past the reply faults that handle() applies. Without an out callback
// the bytes are dropped.
void SimRadio::send(const QByteArray &bytes, qint64 afterMs)
{
    QMutexLocker lock(&m_mutex);
    if (m_port.out)
        m_port.out(bytes, afterMs);
}

void SimRadio::sendReply(quint8 op, const QByteArray &payload, quint8 type, qint64 afterMs)
{
    send(replyFrame(op, payload, type), afterMs);
}

qint64 SimRadio::now() const
{
    QMutexLocker lock(&m_mutex);
    return nowMs();
}

bool SimRadio::isDirect() const
{
    QMutexLocker lock(&m_mutex);
    return m_direct;
}

// Attached by itself, the radio leaves being away to the port's leave callback. Behind a
// controller it stays reachable, and handle() ignores requests until the deadline.
void SimRadio::restart(qint64 reattachAfterMs)
{
    QMutexLocker lock(&m_mutex);
    ++m_restarts;
    if (m_direct) {
        if (m_port.leave)
            m_port.leave(reattachAfterMs);
    } else {
        // The deadline is on the port's clock. Without a nowMs callback the time stays 0, so a
        // positive deadline is never reached.
        m_deafUntilMs = nowMs() + reattachAfterMs;
    }
}

// Occurrence counts from 1, and 0 matches each request of the op. A fault is not used up by
// matching: it stays until clearFaults(), and matches again if clearRequests() starts the count
// over.
void SimRadio::injectFault(quint8 op, int occurrence, const SimRadioFault &fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.append(ScriptedFault{op, occurrence, fault});
}

void SimRadio::clearFaults()
{
    QMutexLocker lock(&m_mutex);
    m_faults.clear();
}

void SimRadio::setRawDataTaker(std::function<int(const QByteArray &)> taker)
{
    QMutexLocker lock(&m_mutex);
    m_rawTaker = std::move(taker);
}

void SimRadio::setRequestObserver(std::function<void(const SimRadioRequest &)> observer)
{
    QMutexLocker lock(&m_mutex);
    m_observer = std::move(observer);
}

QVector<SimRadioRequest> SimRadio::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QVector<quint8> SimRadio::ops() const
{
    QMutexLocker lock(&m_mutex);
    QVector<quint8> ops;
    for (const SimRadioRequest &r : m_requests)
        ops.append(r.op);
    return ops;
}

int SimRadio::count(quint8 op) const
{
    QMutexLocker lock(&m_mutex);
    return m_occurrences.value(op);
}

// The occurrence counts go too, so the next request of an op is its first again, for scripted
// faults as well. Pair mode, restart, restore and registration records are kept.
void SimRadio::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    m_occurrences.clear();
    m_keys.clear();
    m_apiWrites.clear();
}

QVector<quint8> SimRadio::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_keys;
}

int SimRadio::pairModeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_pairModes;
}

int SimRadio::restartCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_restarts;
}

int SimRadio::restoreCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_restores;
}

QVector<QByteArray> SimRadio::registrationStore() const
{
    QMutexLocker lock(&m_mutex);
    return m_packetStore;
}

int SimRadio::registrationStarts() const
{
    QMutexLocker lock(&m_mutex);
    return m_registrationStarts;
}

// Damaged packets and those of a refused write are in here too, since a packet is logged before
// either is decided.
QVector<QByteArray> SimRadio::registrationPacketsReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_packetsReceived;
}

// Searched from the end so that the latest write wins. Refused and ignored writes count as well,
// and an empty result can also mean a write without data.
QByteArray SimRadio::apiWritten(int apiId) const
{
    QMutexLocker lock(&m_mutex);
    for (int i = m_apiWrites.size() - 1; i >= 0; --i) {
        if (m_apiWrites[i].first == apiId)
            return m_apiWrites[i].second;
    }
    return QByteArray();
}

QVector<QPair<int, QByteArray>> SimRadio::apiWrites() const
{
    QMutexLocker lock(&m_mutex);
    return m_apiWrites;
}

QStringList SimRadio::protocolErrors() const
{
    QMutexLocker lock(&m_mutex);
    return m_errors;
}

void SimRadio::clearProtocolErrors()
{
    QMutexLocker lock(&m_mutex);
    m_errors.clear();
}

// The length byte goes in as given and the XOR is taken over it, so a false length still has a
// matching check. Op 226 with payload 07 07 01 and length 3 gives 00 24 01 01 00 E2 00 03 07 07 01
// C4.
QByteArray SimRadio::replyFrameWithLength(quint8 op, const QByteArray &payload, quint8 lengthByte, quint8 type)
{
    QByteArray f;
    f.append('\0').append('$').append('\x01').append(char(type)).append('\0').append(char(op)).append('\0');
    f.append(char(lengthByte));
    f.append(payload);
    f.append(char(xorOf(f)));
    return f;
}

// The length is one byte, so a payload must not exceed 255 bytes for it to be true.
QByteArray SimRadio::replyFrame(quint8 op, const QByteArray &payload, quint8 type)
{
    return replyFrameWithLength(op, payload, payload.isEmpty() ? kEmptyLength : quint8(payload.size()), type);
}

// The record is 7 x N + 7 bytes long, 21 for N = 2. The filler runs from 0x40 to 0x5F and starts
// over, so neither B7 nor D9 occurs in it.
QByteArray SimRadio::traceRecord(int records)
{
    QByteArray r;
    r.append(char(0xB7)).append(char(0xAA)).append('\x10').append('\x20').append('\x30').append(char(records));
    for (int i = 0; i < records * 7; ++i)
        r.append(char(0x40 + i % 32));
    r.append(char(0xD9));
    return r;
}

qint64 SimRadio::nowMs() const
{
    return m_port.nowMs ? m_port.nowMs() : 0;
}

// Transfer borders mean nothing here: an incomplete frame waits in m_pending for the next call.
// The lock is held throughout, so handlers, the observer and the port's callbacks all run under
// it.
void SimRadio::receive(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    m_pending.append(bytes);
    takeFrames();
}

void SimRadio::takeFrames()
{
    for (;;) {
        // The taker comes before the search for a sync pair, because raw data may itself contain
        // AA BB. After each bite it is asked again about the rest; only when it takes nothing are
        // the bytes read as frames.
        if (m_rawTaker && !m_pending.isEmpty()) {
            const int taken = m_rawTaker(m_pending);
            if (taken > 0) {
                m_pending.remove(0, taken);
                continue;
            }
        }
        // Bytes before a sync pair are not a frame.
        const int start = m_pending.indexOf(QByteArray("\xAA\xBB", 2));
        if (start != 0) {
            // A last AA is kept, as its BB may come with the next transfer: of 01 02 AA, two bytes
            // are dropped and AA waits.
            const int junk = start < 0 ? m_pending.size() - (m_pending.endsWith('\xAA') ? 1 : 0) : start;
            if (junk > 0) {
                m_errors.append(QStringLiteral("bytes outside a frame: %1").arg(QString::fromLatin1(m_pending.left(junk).toHex(' '))));
                m_pending.remove(0, junk);
            }
            if (start < 0)
                return;
        }
        if (m_pending.size() < 4)
            return;
        // Four header bytes, n payload bytes and the check make n + 5: a memory read with its
        // 4-byte address is 9 bytes long.
        const int n = quint8(m_pending.at(3));
        if (m_pending.size() < n + 5)
            return;
        const QByteArray frame = m_pending.left(n + 5);
        // Removed before it is handled, so that whatever runs next finds the queue beginning right
        // after this frame.
        m_pending.remove(0, n + 5);
        // The frame is dropped at its stated length and reading goes on behind it. It is neither
        // recorded nor counted as an occurrence.
        if (xorOf(frame.left(n + 4)) != quint8(frame.at(n + 4))) {
            m_errors.append(QStringLiteral("frame with a wrong check byte: %1").arg(QString::fromLatin1(frame.toHex(' '))));
            continue;
        }
        SimRadioRequest request;
        request.op = quint8(frame.at(2));
        request.payload = frame.mid(4, n);
        // A new op starts from 0 in the hash, so its first request gets 1.
        request.occurrence = ++m_occurrences[request.op];
        request.atMs = nowMs();
        m_requests.append(request);
        // Recorded and observed before handle() decides anything, so requests that meet a deaf
        // radio, an unplug or an unknown op show up as well.
        if (m_observer)
            m_observer(request);
        handle(request);
    }
}

// The first match in the order of injection wins, so one fault of a kind applies per request,
// while different kinds combine. The pointer leads into m_faults and is good only until that list
// changes.
const SimRadioFault *SimRadio::faultFor(const SimRadioRequest &request, SimRadioFault::Kind kind) const
{
    for (const ScriptedFault &s : m_faults) {
        if (s.op == request.op && s.fault.kind == kind && (s.occurrence == 0 || s.occurrence == request.occurrence))
            return &s.fault;
    }
    return nullptr;
}

void SimRadio::handle(const SimRadioRequest &request)
{
    // Checked before the handler runs, so a request that meets an unplug changes nothing in the
    // radio. The -1 means it does not come back.
    if (const SimRadioFault *f = faultFor(request, SimRadioFault::Unplug)) {
        Q_UNUSED(f)
        if (m_port.leave)
            m_port.leave(-1);
        return;
    }
    // Restarting: deaf to everything.
    if (m_deafUntilMs >= 0 && nowMs() < m_deafUntilMs)
        return;
    // A copy, so that a handler may replace or remove its own op while it runs.
    const OpHandler handler = m_handlers.value(request.op);
    if (!handler) {
        m_errors.append(QStringLiteral("op %1 the radio does not know").arg(request.op));
        return;
    }
    // The handler runs before the Silence fault is looked at: a silenced request still has its
    // effect on the profile and counters.
    std::optional<SimRadioReply> reply = handler(request);
    if (!reply || faultFor(request, SimRadioFault::Silence) || !m_port.out)
        return;

    qint64 delay = reply->delayMs;
    if (const SimRadioFault *f = faultFor(request, SimRadioFault::Delay))
        delay += f->param;
    // From here the faults build on each other. The wrong length replaces the frame, then the
    // other op's reply and then the trace go in front, so the chunk reads trace, other reply,
    // reply.
    QByteArray frame = replyFrame(request.op, reply->payload, reply->type);
    if (const SimRadioFault *f = faultFor(request, SimRadioFault::WrongLength))
        frame = replyFrameWithLength(request.op, reply->payload, quint8(f->param & 0xFF), reply->type);
    if (const SimRadioFault *f = faultFor(request, SimRadioFault::OtherOpFirst))
        frame.prepend(replyFrame(f->param == 0 ? quint8(request.op + 1) : quint8(f->param), f->data));
    if (const SimRadioFault *f = faultFor(request, SimRadioFault::TraceFirst)) {
        for (int i = 0; i < std::max(1, f->param); ++i)
            frame.prepend(traceRecord(2));
    }
    QVector<QByteArray> chunks{frame};
    if (const SimRadioFault *f = faultFor(request, SimRadioFault::SplitReply)) {
        // Cuts count from the start of the whole chunk, prepended bytes included, and must rise.
        // For 12 bytes, {3, 3, 20} gives bytes 0 to 2 and 3 to 11: the second 3 and the 20 are
        // skipped.
        const QVector<int> at = f->splitAt.isEmpty() ? QVector<int>{1} : f->splitAt;
        chunks.clear();
        int from = 0;
        for (int cut : at) {
            if (cut > from && cut < frame.size()) {
                chunks.append(frame.mid(from, cut - from));
                from = cut;
            }
        }
        chunks.append(frame.mid(from));
    }
    if (faultFor(request, SimRadioFault::NakFirst))
        chunks.prepend(replyFrame(request.op, QByteArray(), kTypeRefusal));
    // Prepended after the refusal, so with both faults set the stray bytes go out first, each in a
    // chunk of its own.
    if (const SimRadioFault *f = faultFor(request, SimRadioFault::StrayFirst))
        chunks.prepend(f->data.isEmpty() ? kDefaultStray : f->data);

    // The error takes the place of all chunks built so far and comes when the reply would have.
    if (const SimRadioFault *f = faultFor(request, SimRadioFault::IoError)) {
        if (m_port.error)
            m_port.error(f->code, delay);
        return;
    }
    // A trace output that never pauses: as many records as param ms of it would bring, all there at once, before
    // the reply and again after it, so that the host never finds the IN endpoint empty in that time.
    const SimRadioFault *stream = faultFor(request, SimRadioFault::TraceStream);
    // A param of 250 gives 25 records before the reply and 25 after it; anything below 10 still
    // gives one.
    const int streamRecords = stream ? int(std::max<qint64>(1, stream->param / kTraceEveryMs)) : 0;
    for (int i = 0; i < streamRecords; ++i)
        m_port.out(traceRecord(1), 0);
    for (const QByteArray &chunk : chunks)
        m_port.out(chunk, delay);
    for (int i = 0; i < streamRecords; ++i)
        m_port.out(traceRecord(1), delay);
}

// The payload is direction (1 writes, 2 reads), id in little-endian order, then data; replies
// begin with an echo of the first three bytes. For 01 67 01 09 05 the id is 359 and the data 09
// 05: 09 05 is kept under 359, and 05 alone under 363, since that pair skips one byte.
std::optional<SimRadioReply> SimRadio::apiCommand(const SimRadioRequest &request)
{
    const QByteArray &p = request.payload;
    if (p.size() < 3) {
        m_errors.append(QStringLiteral("API command of %1 bytes").arg(p.size()));
        return std::nullopt;
    }
    const int direction = quint8(p.at(0));
    const int id = qFromLittleEndian<quint16>(p.constData() + 1);
    const QByteArray data = p.mid(3);
    const QByteArray echo = p.left(3);
    if (direction == 1) {
        // The log and the registration steps below come before the refusal check, so a refused
        // write still leaves its mark there.
        m_apiWrites.append(qMakePair(id, data));
        if (id == kRegistrationPacketWrite) {
            m_packetsReceived.append(data);
            if (m_profile.registrationMachine && m_damagedLeft > 0) {
                --m_damagedLeft;
                m_regDamaged = true;
            } else {
                m_packetStore.append(data);
                m_regReceived = true;
            }
        }
        // A start resets the scripted statuses and the machine's progress, but not the packets
        // already kept.
        if (id == kRegistrationStart) {
            m_registrationReads = 0;
            ++m_registrationStarts;
            m_regStarted = true;
            m_regPacketRead = false;
            m_regReceived = false;
            m_regDamaged = false;
            // Loaded at the first start only: a later attempt goes on with what is left instead of
            // having its packets damaged anew.
            if (m_registrationStarts == 1)
                m_damagedLeft = m_profile.damagedPackets;
        }
        // Refused wins over ignored when an id is in both sets; neither changes a stored value.
        if (m_profile.refusedApiWrites.contains(id))
            return SimRadioReply{QByteArray(), kTypeRefusal};
        if (m_profile.ignoredApiWrites.contains(id))
            return SimRadioReply{echo};
        m_profile.apiValues.insert(id, data);
        for (const ApiPair &pair : kApiPairs) {
            if (pair.write == id)
                m_profile.apiValues.insert(pair.read, data.mid(pair.skip));
        }
        return SimRadioReply{echo};
    }
    if (direction == 2) {
        // The order of the tests decides the status. A plain run reads 2 after the start, 1 once
        // the packet was read by 401, and 3 once a whole packet came by 402. With
        // failedRegistrations = 1, the first start reads 4 throughout and the second runs
        // normally.
        if (id == kRegistrationStatus && m_profile.registrationMachine) {
            quint8 status = 1;
            if (m_regStarted && !m_profile.neverDecides) {
                if (m_registrationStarts <= m_profile.failedRegistrations) {
                    status = 4;
                } else if (m_regDamaged) {
                    // Cleared as it is reported, so 6 is seen once per damaged write read back,
                    // and the next read falls through to the states below.
                    m_regDamaged = false;
                    status = 6;
                } else if (!m_regPacketRead) {
                    status = 2;
                } else if (m_regReceived) {
                    status = 3;
                }
            }
            return SimRadioReply{echo + QByteArray(1, char(status))};
        }
        if (id == kRegistrationStatus) {
            const QVector<quint8> &s = m_profile.registrationStatuses;
            // The index stops at the last entry: {1, 2, 3} reads as 1, 2, 3, 3 until a new start
            // sets it back. An empty list answers 1.
            const quint8 status = s.isEmpty() ? 1 : s.at(std::min(m_registrationReads++, s.size() - 1));
            return SimRadioReply{echo + QByteArray(1, char(status))};
        }
        if (id == kRegistrationPacketRead) {
            // A read before any start gets the packet too, but does not move the machine on.
            if (m_regStarted)
                m_regPacketRead = true;
            return SimRadioReply{echo + m_profile.registrationPacket};
        }
        // value() looks without adding an entry for ids that have no fault. When the count is used
        // up, the stored value is answered again.
        if (m_profile.apiReadsEmpty.value(id) > 0) {
            --m_profile.apiReadsEmpty[id];
            return SimRadioReply{echo};
        }
        if (!m_profile.apiValues.contains(id))
            return SimRadioReply{echo}; // a radio that has nothing under the id answers the echo alone
        return SimRadioReply{echo + m_profile.apiValues.value(id)};
    }
    m_errors.append(QStringLiteral("API command with direction %1").arg(direction));
    return std::nullopt;
}

// The address is four bytes in little-endian order: 50 30 1E 00 asks for the name block. An
// address the model does not hold reads as four zero bytes, not as an error.
std::optional<SimRadioReply> SimRadio::memoryRead(const SimRadioRequest &request)
{
    if (request.payload.size() != 4) {
        m_errors.append(QStringLiteral("memory read of %1 bytes").arg(request.payload.size()));
        return std::nullopt;
    }
    const quint32 address = qFromLittleEndian<quint32>(request.payload.constData());
    if (address == kNameAddress)
        return SimRadioReply{m_profile.nameBlock.left(30)};
    if (address == kWordDirectAddress)
        return SimRadioReply{QByteArray(reinterpret_cast<const char *>(m_profile.wordDirect.data()), 4)};
    if (address == kWordBridgedAddress)
        return SimRadioReply{QByteArray(reinterpret_cast<const char *>(m_profile.wordBridged.data()), 4)};
    return SimRadioReply{QByteArray(4, '\0')};
}

// These handlers touch members without locking because handle() calls them under the lock; one
// fetched by opHandler() has to be called from within a handler to keep that true.
void SimRadio::installDefaultHandlers()
{
    using Reply = std::optional<SimRadioReply>;
    m_handlers.insert(ApiCommand, [this](const SimRadioRequest &r) { return apiCommand(r); });
    m_handlers.insert(MemoryWrite, [this](const SimRadioRequest &r) -> Reply {
        if (r.payload.size() < 4) {
            m_errors.append(QStringLiteral("memory write of %1 bytes").arg(r.payload.size()));
            return std::nullopt;
        }
        const quint32 address = qFromLittleEndian<quint32>(r.payload.constData());
        if (address == kNameAddress)
            m_profile.nameBlock = r.payload.mid(4, 30).leftJustified(30, '\0', true);
        return SimRadioReply{};
    });
    m_handlers.insert(MemoryRead, [this](const SimRadioRequest &r) { return memoryRead(r); });
    m_handlers.insert(OsdKey, [this](const SimRadioRequest &r) -> Reply {
        // Six fixed bytes, then the key; any other shape is an error and gets no reply.
        if (r.payload.size() != 7 || r.payload.left(6) != QByteArray::fromHex("ff0000000800")) {
            m_errors.append(QStringLiteral("key press %1").arg(QString::fromLatin1(r.payload.toHex(' '))));
            return std::nullopt;
        }
        m_keys.append(quint8(r.payload.at(6)));
        return SimRadioReply{};
    });
    m_handlers.insert(PairMode, [this](const SimRadioRequest &) -> Reply {
        ++m_pairModes;
        return SimRadioReply{};
    });
    m_handlers.insert(Side, [this](const SimRadioRequest &) -> Reply {
        return SimRadioReply{QByteArray(1, char(m_profile.side))};
    });
    // Makes one handler per restore op. The generation is compared when the request comes, so a
    // later setProfile() can change which of the two ops is answered.
    const auto restore = [this](bool thirdGenOp) {
        return [this, thirdGenOp](const SimRadioRequest &r) -> Reply {
            if (m_profile.thirdGeneration != thirdGenOp) {
                m_errors.append(QStringLiteral("storage restore op %1 on a radio that does not know it").arg(r.op));
                return std::nullopt;
            }
            ++m_restores;
            return SimRadioReply{QByteArray(), 1, m_profile.restoreDelayMs};
        };
    };
    m_handlers.insert(Restore, restore(false));
    m_handlers.insert(RestoreThirdGen, restore(true));
    m_handlers.insert(StorageSet, [this](const SimRadioRequest &r) -> Reply {
        if (r.payload.size() < 2) {
            m_errors.append(QStringLiteral("storage write of %1 bytes").arg(r.payload.size()));
            return std::nullopt;
        }
        const quint16 cell = qFromLittleEndian<quint16>(r.payload.constData());
        // As for API writes, refusal is checked before ignoring, and neither changes the cell.
        if (m_profile.refusedCells.contains(cell))
            return SimRadioReply{QByteArray(), kTypeRefusal};
        if (!m_profile.ignoredCells.contains(cell))
            m_profile.cells.insert(cell, r.payload.mid(2));
        return SimRadioReply{};
    });
    m_handlers.insert(StorageGet, [this](const SimRadioRequest &r) -> Reply {
        if (r.payload.size() != 2) {
            m_errors.append(QStringLiteral("storage read of %1 bytes").arg(r.payload.size()));
            return std::nullopt;
        }
        // A cell never set gives an empty payload, which goes out as a reply with the empty-length
        // byte.
        return SimRadioReply{m_profile.cells.value(qFromLittleEndian<quint16>(r.payload.constData()))};
    });
    m_handlers.insert(Version, [this](const SimRadioRequest &) -> Reply {
        if (!m_profile.versionReply.isEmpty())
            return SimRadioReply{m_profile.versionReply};
        return SimRadioReply{QByteArray(reinterpret_cast<const char *>(m_profile.version.data()), 3)};
    });
    m_handlers.insert(Restart, [this](const SimRadioRequest &) -> Reply {
        // The reply goes out first; a module by itself leaves the bus once the host has read it.
        sendReply(Restart, QByteArray());
        restart(m_profile.restartMs);
        // The reply was already sent by sendReply(), so handle() must not send a second one. For
        // the same reason the faults that shape a reply do not touch this one.
        return std::nullopt;
    });
}
