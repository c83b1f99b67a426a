/*
 * Plays the device side of libusb calls: open, claim and similar calls get preset results, OUT
 * bytes go to the derived class, and IN reads are served from a queue of timed chunks. A bulk call
 * enters at usbBulk and splits into writeOut or readIn, and readIn sleeps in waitForInLocked until
 * a chunk, a departure or the time-out comes. Callers pass the attachment number their handle was
 * opened on; except for Close, a stale number gives LIBUSB_ERROR_NO_DEVICE. One mutex guards the
 * mutable state, and changes that a sleeping read must notice wake m_inChanged.
 */
#include "SimUnit.h"

#include "Clock.h"
#include "VirtualClock.h"

#include <algorithm>
#include <cstring>

namespace {

// A read wakes once per change of the IN queue or of the attachment and otherwise sleeps until its time-out or the
// front chunk's time; this only guards against a pathological stream of wake-ups.
constexpr int kMaxWaitTurns = 1 << 20;
// A long wait cut into slices by its caller (the worker's radio reads look at the stop flag every 250 ms) waits
// only briefly in real time after its first slice. Shorter reads keep their real wait: a reader thread polling
// with them paces virtual time against the other threads' real-time waits.
constexpr qint64 kQuietSpellRealWaitMs = 1;
// The comparison in waitForInLocked is inclusive: a 250 ms read counts as a slice of a long wait,
// a 249 ms read does not.
constexpr unsigned kQuietSpellReadMs = 250;

// Enough of a transfer's bytes to recognise it in a failure message.
constexpr int kDescribeBytes = 24;

const char *kindName(SimCall::Kind kind)
{
    switch (kind) {
    case SimCall::Open: return "open";
    case SimCall::Close: return "close";
    case SimCall::Reset: return "reset";
    case SimCall::KernelDriverActive: return "kernel-driver-active";
    case SimCall::DetachKernelDriver: return "detach-kernel-driver";
    case SimCall::Claim: return "claim";
    case SimCall::Release: return "release";
    case SimCall::Bulk: return "bulk";
    }
    return "?";
}

} // namespace

QString SimCall::describe() const
{
    if (kind != Bulk) {
        const QString iface = interfaceNumber >= 0 ? QStringLiteral(" %1").arg(interfaceNumber) : QString();
        return QStringLiteral("%1%2 -> %3").arg(QLatin1String(kindName(kind)), iface).arg(result);
    }
    // Only the hex dump is cut, not the count: 30 bytes read with a 64-byte buffer show as
    // "30/64", then 24 bytes in hex and " ...".
    const QByteArray shown = transfer.data.left(kDescribeBytes).toHex(' ');
    return QStringLiteral("%1 0x%2 %3/%4 -> %5: %6%7")
        .arg(transfer.dir == SimTransfer::Out ? QLatin1String("out") : QLatin1String("in"))
        .arg(transfer.endpoint, 2, 16, QLatin1Char('0'))
        .arg(transfer.data.size())
        .arg(transfer.requested)
        .arg(result)
        .arg(QString::fromLatin1(shown))
        .arg(transfer.data.size() > kDescribeBytes ? QStringLiteral(" ...") : QString());
}

SimUnit::SimUnit(const SimUsbIdentity &identity, int interfaceNumber, quint8 inEndpoint)
    : m_identity(identity), m_interfaceNumber(interfaceNumber), m_inEndpoint(inEndpoint)
{
}

SimUnit::~SimUnit() = default;

SimUsbIdentity SimUnit::usbIdentity() const
{
    QMutexLocker lock(&m_mutex);
    return m_identity;
}

void SimUnit::setUsbIdentity(const SimUsbIdentity &identity)
{
    QMutexLocker lock(&m_mutex);
    m_identity = identity;
}

int SimUnit::interfaceNumber() const
{
    // Const since construction, so it needs no lock.
    return m_interfaceNumber;
}

quint8 SimUnit::inEndpoint() const
{
    return m_inEndpoint;
}

void SimUnit::setDescriptorResult(int result)
{
    QMutexLocker lock(&m_mutex);
    m_knobs.descriptorResult = result;
}

void SimUnit::setOpenResult(int result)
{
    QMutexLocker lock(&m_mutex);
    m_knobs.openResult = result;
}

void SimUnit::setClaimResult(int result)
{
    QMutexLocker lock(&m_mutex);
    m_knobs.claimResult = result;
}

void SimUnit::setResetResult(int result)
{
    QMutexLocker lock(&m_mutex);
    m_knobs.resetResult = result;
}

// Only the value 1 lets a later detach succeed; 0 or an error code makes it fail with
// LIBUSB_ERROR_NOT_FOUND.
void SimUnit::setKernelDriverActive(int active)
{
    QMutexLocker lock(&m_mutex);
    m_knobs.kernelDriverActive = active;
}

bool SimUnit::isAttached() const
{
    QMutexLocker lock(&m_mutex);
    return m_attachment != 0;
}

quint8 SimUnit::address() const
{
    QMutexLocker lock(&m_mutex);
    return m_address;
}

SimBus *SimUnit::bus() const
{
    QMutexLocker lock(&m_mutex);
    return m_bus;
}

void SimUnit::queueIn(const QByteArray &chunk, qint64 readyAfterMs)
{
    QMutexLocker lock(&m_mutex);
    // A negative delay counts as zero. At clock time 5000 a delay of 200 gives a ready time of
    // 5200; before the first plugIn there is no clock, so the ready time is the bare delay.
    queueInLocked(chunk, nowMsLocked() + std::max<qint64>(0, readyAfterMs));
}

void SimUnit::queueInError(int code, qint64 readyAfterMs)
{
    QMutexLocker lock(&m_mutex);
    // The entry carries no bytes; readIn tells it from an empty data chunk by its error code
    // alone.
    queueInLocked(QByteArray(), nowMsLocked() + std::max<qint64>(0, readyAfterMs), code);
}

int SimUnit::pendingInChunks() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_in.size());
}

void SimUnit::clearIn()
{
    QMutexLocker lock(&m_mutex);
    m_in.clear();
    // A read sleeping until the removed front chunk's time has to work out its wait again.
    m_inChanged.wakeAll();
}

QVector<SimCall> SimUnit::transcript() const
{
    QMutexLocker lock(&m_mutex);
    // A copy of its own, made under the lock: the unit goes on recording on other threads, and a vector still shared
    // with the recorder would be copied by the reader while the recorder grows it in place.
    QVector<SimCall> copy = m_transcript;
    copy.detach();
    return copy;
}

QVector<SimTransfer> SimUnit::transfers() const
{
    QMutexLocker lock(&m_mutex);
    QVector<SimTransfer> result;
    for (const SimCall &call : m_transcript) {
        if (call.kind == SimCall::Bulk)
            result.append(call.transfer);
    }
    return result;
}

QVector<SimTransfer> SimUnit::transfers(SimTransfer::Dir dir) const
{
    // The other overload takes and releases m_mutex itself. Locking here as well would deadlock,
    // since the mutex is not recursive.
    QVector<SimTransfer> result = transfers();
    result.erase(std::remove_if(result.begin(), result.end(), [dir](const SimTransfer &t) { return t.dir != dir; }),
                 result.end());
    return result;
}

void SimUnit::clearTranscript()
{
    QMutexLocker lock(&m_mutex);
    m_transcript.clear();
}

QStringList SimUnit::protocolErrors() const
{
    QMutexLocker lock(&m_mutex);
    return m_protocolErrors;
}

void SimUnit::clearProtocolErrors()
{
    QMutexLocker lock(&m_mutex);
    m_protocolErrors.clear();
}

// Ready times in the queue never decrease, so a waiting read need only look at the front. Behind a
// chunk ready at 500, one asked for at 300 is stored with 500.
void SimUnit::queueInLocked(const QByteArray &chunk, qint64 readyAtMs, int error)
{
    // A chunk never overtakes the ones before it: the host reads the IN endpoint in order.
    const qint64 after = m_in.empty() ? readyAtMs : std::max(readyAtMs, m_in.back().readyAtMs);
    // A copy of its own: the caller's array may be shared with data another thread frees, and the sharing count
    // of Qt's arrays is kept inside Qt, where ThreadSanitizer cannot see it.
    m_in.push_back(InChunk{QByteArray(chunk.constData(), chunk.size()), after, error});
    m_inChanged.wakeAll();
}

void SimUnit::protocolErrorLocked(const QString &text)
{
    m_protocolErrors.append(text);
}

// Zeroing m_attachment invalidates the handles opened so far, and unread IN data is lost. The
// delay arrives by value, so a caller may pass m_departure.reattachAfterMs although m_departure is
// reset first.
void SimUnit::unplugLocked(qint64 reattachAfterMs)
{
    m_departure = Departure();
    m_attachment = 0;
    m_address = 0;
    // Zero means the unit is due back at once; -1 marks that no return is planned.
    m_reattachAtMs = reattachAfterMs >= 0 ? nowMsLocked() + reattachAfterMs : -1;
    m_in.clear();
    restartLocked();
    // A read asleep on this unit wakes, finds its attachment gone and returns
    // LIBUSB_ERROR_NO_DEVICE.
    m_inChanged.wakeAll();
}

void SimUnit::leaveAfterInLocked(qint64 latestAtMs, qint64 reattachAfterMs)
{
    if (m_in.empty()) {
        unplugLocked(reattachAfterMs);
        return;
    }
    m_departure.pending = true;
    // A snapshot: chunks queued after this point do not raise the count.
    m_departure.chunksLeft = int(m_in.size());
    m_departure.latestAtMs = latestAtMs;
    m_departure.reattachAfterMs = reattachAfterMs;
    m_inChanged.wakeAll(); // a waiting read must learn the new deadline
}

bool SimUnit::transcriptEnabledLocked() const
{
    return m_transcriptEnabled;
}

bool SimUnit::attachedLocked() const
{
    return m_attachment != 0;
}

qint64 SimUnit::nowMsLocked() const
{
    // Without a clock, before the first plugIn or after forgetBus, time stands at 0.
    return m_clock ? m_clock->monotonicMs() : 0;
}

void SimUnit::plugIn(SimBus *bus, Clock *clock, quint8 address)
{
    QMutexLocker lock(&m_mutex);
    m_bus = bus;
    m_clock = clock;
    m_address = address;
    // The counter survives unplugging while m_attachment falls to 0, so numbers are not reused: a
    // handle opened on attachment 1 stays dead once the unit returns as attachment 2. Chunks
    // queued while the unit was detached stay in m_in and can be read now.
    m_attachment = ++m_attachCount;
    m_reattachAtMs = -1;
    m_departure = Departure();
    m_inChanged.wakeAll();
}

void SimUnit::unplug(qint64 reattachAfterMs)
{
    QMutexLocker lock(&m_mutex);
    unplugLocked(reattachAfterMs);
}

void SimUnit::forgetBus()
{
    QMutexLocker lock(&m_mutex);
    // Detach before dropping the pointers, so that restartLocked in a derived class still runs
    // with the bus and clock in place.
    unplugLocked();
    m_bus = nullptr;
    m_clock = nullptr;
}

// Only reports that the time has come; plugIn does the attaching and clears the mark.
bool SimUnit::reattachDue(qint64 nowMs) const
{
    QMutexLocker lock(&m_mutex);
    return m_attachment == 0 && m_reattachAtMs >= 0 && nowMs >= m_reattachAtMs;
}

bool SimUnit::leaveIfDue(qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    return leaveDueLocked(nowMs);
}

// Shared by leaveIfDue and by a waiting read, so a departure takes place whichever of them first
// sees the clock at latestAtMs.
bool SimUnit::leaveDueLocked(qint64 nowMs)
{
    if (!m_departure.pending || nowMs < m_departure.latestAtMs)
        return false;
    unplugLocked(m_departure.reattachAfterMs);
    return true;
}

quint64 SimUnit::attachment() const
{
    QMutexLocker lock(&m_mutex);
    return m_attachment;
}

UsbDeviceInfo SimUnit::deviceInfo() const
{
    QMutexLocker lock(&m_mutex);
    UsbDeviceInfo info;
    info.descriptorResult = m_knobs.descriptorResult;
    // When the descriptor read is set to fail, only the result and the address are filled in; the
    // identity stays out of the answer.
    if (info.descriptorResult == LIBUSB_SUCCESS) {
        info.vendorId = m_identity.vendorId;
        info.productId = m_identity.productId;
        info.bcdDevice = m_identity.bcdDevice;
        info.deviceClass = m_identity.deviceClass;
    }
    info.address = m_address;
    return info;
}

// Answers the non-bulk calls and records them whether they succeed or fail. The attachment is
// checked before the preset results, so a detached unit reports LIBUSB_ERROR_NO_DEVICE whatever
// was set.
int SimUnit::usbCall(SimCall::Kind kind, quint64 attachment, int interfaceNumber, bool claimed)
{
    QMutexLocker lock(&m_mutex);
    int result = LIBUSB_SUCCESS;
    const bool ownInterface = interfaceNumber == m_interfaceNumber;
    // Close is let through on a stale handle, because a host still has to close its handle after
    // the device has gone.
    if (kind != SimCall::Close && !attachedAsLocked(attachment)) {
        result = LIBUSB_ERROR_NO_DEVICE;
    } else {
        switch (kind) {
        case SimCall::Open:
            result = m_knobs.openResult;
            break;
        case SimCall::Reset:
            result = m_knobs.resetResult;
            break;
        case SimCall::KernelDriverActive:
            // An interface the unit does not have reports no driver instead of an error.
            result = ownInterface ? m_knobs.kernelDriverActive : 0;
            break;
        // Detaching changes the state: a second detach gets LIBUSB_ERROR_NOT_FOUND, and
        // KernelDriverActive then reports 0.
        case SimCall::DetachKernelDriver:
            if (ownInterface && m_knobs.kernelDriverActive == 1)
                m_knobs.kernelDriverActive = 0;
            else
                result = LIBUSB_ERROR_NOT_FOUND;
            break;
        case SimCall::Claim:
            result = ownInterface ? m_knobs.claimResult : LIBUSB_ERROR_NOT_FOUND;
            break;
        case SimCall::Release:
            // The unit keeps no claim state of its own; the caller says whether this handle holds
            // the claim.
            result = claimed ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
            break;
        case SimCall::Close:
        case SimCall::Bulk:
            break;
        }
    }
    SimCall call;
    call.kind = kind;
    call.interfaceNumber = interfaceNumber;
    call.result = result;
    recordLocked(call);
    return result;
}

int SimUnit::usbBulk(quint64 attachment, bool claimed, quint8 endpoint, quint8 *data, int length, int *transferred,
                     unsigned int timeoutMs)
{
    int ignored = 0;
    // Gives the helpers a target they can write to without a null check.
    int *moved = transferred ? transferred : &ignored;
    *moved = 0;
    // Bad arguments return before anything is recorded, so they appear neither in the transcript
    // nor in the protocol errors. A null buffer with length 0 is valid: a zero-length packet.
    if (length < 0 || (length > 0 && !data))
        return LIBUSB_ERROR_INVALID_PARAM;
    // The direction is the top bit of the endpoint address: 0x81 is a read, 0x02 a write.
    if (endpoint & LIBUSB_ENDPOINT_IN)
        return readIn(attachment, claimed, endpoint, data, length, moved, timeoutMs);
    return writeOut(attachment, claimed, endpoint, data, length, moved);
}

int SimUnit::writeOut(quint64 attachment, bool claimed, quint8 endpoint, const quint8 *data, int length,
                      int *transferred)
{
    // Copies the caller's buffer, as the transcript keeps the bytes after the call has returned.
    const QByteArray bytes(reinterpret_cast<const char *>(data), length);
    int result = LIBUSB_ERROR_NO_DEVICE;
    bool accepted = false;
    {
        QMutexLocker lock(&m_mutex);
        if (attachedAsLocked(attachment)) {
            // A missing claim is noted, but the bytes still reach the unit.
            if (!claimed)
                protocolErrorLocked(QStringLiteral("OUT transfer on a handle without a claimed interface"));
            result = acceptOutLocked(endpoint, bytes);
            accepted = true;
        }
        *transferred = result == LIBUSB_SUCCESS ? length : 0;
        // Any write, even a failed one, ends the quiet spell, so the next read gets its full
        // real-time wait for an answer.
        m_quietReads = 0;
        recordTransferLocked(SimTransfer::Out, endpoint, bytes, length, result);
    }
    // Runs after the lock's scope has ended, so a handler may call the public methods. It also
    // runs when acceptOutLocked refused the bytes, but not when the handle was stale.
    if (accepted)
        afterOut();
    return result;
}

int SimUnit::readIn(quint64 attachment, bool claimed, quint8 endpoint, quint8 *data, int length, int *transferred,
                    unsigned int timeoutMs)
{
    // Held for the whole read; other threads can queue data meanwhile because the condition wait
    // releases it.
    QMutexLocker lock(&m_mutex);
    int result = LIBUSB_ERROR_NO_DEVICE;
    if (attachedAsLocked(attachment)) {
        if (!claimed)
            protocolErrorLocked(QStringLiteral("IN transfer on a handle without a claimed interface"));
        // A wrong endpoint fails at once and leaves the queue untouched.
        if (endpoint != m_inEndpoint) {
            protocolErrorLocked(QStringLiteral("IN transfer on endpoint 0x%1").arg(endpoint, 2, 16, QLatin1Char('0')));
            result = LIBUSB_ERROR_IO;
        } else if (timeoutMs == 0) {
            // libusb would wait for ever; no caller of this program may do that.
            protocolErrorLocked(QStringLiteral("IN transfer without a time-out"));
            result = LIBUSB_ERROR_TIMEOUT;
        } else {
            result = waitForInLocked(attachment, timeoutMs);
        }
    }
    QByteArray delivered;
    // Only time-outs lengthen the spell; delivered data, queued errors and a lost device reset it
    // to 0.
    m_quietReads = result == LIBUSB_ERROR_TIMEOUT ? m_quietReads + 1 : 0;
    // Success from waitForInLocked guarantees a front entry that is due. An error entry is removed
    // here, so it fails exactly one read.
    if (result == LIBUSB_SUCCESS && m_in.front().error != LIBUSB_SUCCESS) {
        result = m_in.front().error;
        m_in.pop_front();
        *transferred = 0;
    }
    if (result == LIBUSB_SUCCESS) {
        InChunk &front = m_in.front();
        // A 64-byte chunk read with length 20 delivers 20 bytes and keeps 44 for the next read. An
        // empty chunk is used up at once and gives a successful read of 0 bytes.
        delivered = front.data.left(length);
        front.data.remove(0, delivered.size());
        // Saved before pop_front, which leaves the reference front dangling.
        const bool chunkDone = front.data.isEmpty();
        if (chunkDone)
            m_in.pop_front();
        if (!delivered.isEmpty())
            std::memcpy(data, delivered.constData(), size_t(delivered.size()));
        *transferred = delivered.size();
        recordTransferLocked(SimTransfer::In, endpoint, delivered, length, result);
        // The host has what the unit sent last: the restart the unit was waiting for happens now.
        if (chunkDone && m_departure.pending && --m_departure.chunksLeft <= 0)
            unplugLocked(m_departure.reattachAfterMs);
        // The read that triggers a departure still succeeds with its data; the next call on the
        // handle finds the device gone.
        return result;
    }
    recordTransferLocked(SimTransfer::In, endpoint, delivered, length, result);
    return result;
}

// Waits with m_mutex held on entry and exit. Started at 1000 with a time-out of 250 and a chunk
// ready at 1100, it waits 100 ms, not 250, and returns success once the clock shows 1100. The
// results of the clock waits are ignored, because each turn checks the whole state afresh.
int SimUnit::waitForInLocked(quint64 attachment, unsigned int timeoutMs)
{
    const qint64 deadline = nowMsLocked() + qint64(timeoutMs);
    for (int turn = 0; turn < kMaxWaitTurns; ++turn) {
        const qint64 now = nowMsLocked();
        // Must come before the attachment check, so that a departure due now ends the read in the
        // same turn.
        leaveDueLocked(now);
        if (!attachedAsLocked(attachment))
            return LIBUSB_ERROR_NO_DEVICE;
        // Tested before the deadline, so a chunk that becomes ready exactly at the deadline is
        // still delivered.
        if (!m_in.empty() && m_in.front().readyAtMs <= now)
            return LIBUSB_SUCCESS;
        if (now >= deadline || !m_clock)
            return LIBUSB_ERROR_TIMEOUT;
        qint64 waitMs = deadline - now;
        if (!m_in.empty())
            waitMs = std::min(waitMs, m_in.front().readyAtMs - now);
        // Wakes the read in time to carry out the departure. The minimum of 1 keeps the wait
        // positive, as VirtualClock returns from a wait of 0 without moving time.
        if (m_departure.pending)
            waitMs = std::min(waitMs, std::max<qint64>(1, m_departure.latestAtMs - now));
        // Only VirtualClock offers a wait with a separate real-time cap; with another clock the
        // pointer is null and the ordinary wait is used.
        auto *virtualClock = m_quietReads > 0 && timeoutMs >= kQuietSpellReadMs ? dynamic_cast<VirtualClock *>(m_clock)
                                                                                : nullptr;
        if (virtualClock)
            virtualClock->wait(m_inChanged, m_mutex, waitMs, kQuietSpellRealWaitMs);
        else
            m_clock->wait(m_inChanged, m_mutex, waitMs);
    }
    // Reached only when all 1048576 turns are used up.
    return LIBUSB_ERROR_TIMEOUT;
}

bool SimUnit::attachedAsLocked(quint64 attachment) const
{
    // The test for 0 stops a caller holding attachment 0 from matching a detached unit.
    return m_attachment != 0 && m_attachment == attachment;
}

void SimUnit::recordLocked(SimCall call)
{
    if (!m_transcriptEnabled)
        return;
    // Stamped here, at the end of the call, so a read's time includes its wait.
    call.atMs = nowMsLocked();
    call.transfer.atMs = call.atMs;
    m_transcript.append(call);
}

void SimUnit::recordTransferLocked(SimTransfer::Dir dir, quint8 endpoint, const QByteArray &data, int requested,
                                   int result)
{
    // recordLocked checks this too; testing first saves building an entry that would be dropped.
    if (!m_transcriptEnabled)
        return;
    SimCall call;
    call.kind = SimCall::Bulk;
    call.result = result;
    call.transfer.dir = dir;
    call.transfer.endpoint = endpoint;
    call.transfer.data = data;
    call.transfer.requested = requested;
    call.transfer.result = result;
    recordLocked(call);
}

void SimUnit::setTranscriptEnabled(bool enabled)
{
    QMutexLocker lock(&m_mutex);
    // Switching off stops new entries only; those already recorded stay until clearTranscript.
    m_transcriptEnabled = enabled;
}
