/*
 * Plays a HID bootloader that receives a firmware image and then hands over to the application's
 * unit. hidWrite classifies a report, applies scripted faults and lets takeReportLocked advance
 * the state and queue answers, which hidRead takes out in order. An image needs prepare, size,
 * data up to the announced length and then execute; deviations are noted as protocol errors. State
 * changes happen under m_mutex, while bus actions run after it is released, since runBusAction
 * locks it again.
 */
#include "SimLpcBootloader.h"

#include "Clock.h"
#include "SimBus.h"
#include "SimController.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kDataBytes = 32;
constexpr quint8 kAnswerImage = 0x80;

// The bootloader's own picture of the command reports it takes (byte 0 kind 1, byte 2 payload length, byte 4 the
// command); the size command's bytes 12..14 are the length and are copied from the report before comparing.
QByteArray commandTemplate(SimLpcRequest request)
{
    // Starts out zeroed, so the comparison also demands zeros in the bytes not set below.
    QByteArray r(SimLpcBootloader::kReportSize, '\0');
    r[0] = 1;
    r[2] = 0x0C;
    switch (request) {
    case SimLpcRequest::Prepare:
        r[4] = 0x02;
        r[7] = 0x02;
        r[14] = 0x06;
        break;
    case SimLpcRequest::ReadInfo:
        r[4] = 0x03;
        r[7] = 0x02;
        r[9] = char(0xFE);
        r[10] = 0x07;
        r[12] = 0x18;
        break;
    case SimLpcRequest::Size:
        r[4] = 0x04;
        r[5] = 0x01;
        r[7] = 0x02;
        break;
    case SimLpcRequest::Execute:
        r[2] = 0x04;
        r[4] = 0x0B;
        break;
    case SimLpcRequest::Data:
        break;
    }
    return r;
}

const char *requestName(SimLpcRequest request)
{
    switch (request) {
    case SimLpcRequest::Prepare: return "prepare";
    case SimLpcRequest::ReadInfo: return "read device info";
    case SimLpcRequest::Size: return "image size";
    case SimLpcRequest::Execute: return "execute";
    case SimLpcRequest::Data: return "data";
    }
    return "?";
}

// The kind of a report the host wrote, from bytes 0 and 4; nothing for a report the bootloader does not know.
std::optional<SimLpcRequest> classify(const QByteArray &report)
{
    // Byte 4 is read below, so anything shorter counts as unknown. This also lets takeReportLocked
    // read bytes 0 to 3 of a data report without a check.
    if (report.size() < 5)
        return std::nullopt;
    // Tested before byte 4, which in a data report is already the first image byte and could look
    // like a command.
    if (report[0] == 2)
        return SimLpcRequest::Data;
    if (report[0] != 1)
        return std::nullopt;
    switch (quint8(report[4])) {
    case 0x02: return SimLpcRequest::Prepare;
    case 0x03: return SimLpcRequest::ReadInfo;
    case 0x04: return SimLpcRequest::Size;
    case 0x0B: return SimLpcRequest::Execute;
    default: return std::nullopt;
    }
}

} // namespace

SimLpcFault SimLpcFault::writeError()
{
    SimLpcFault f;
    f.kind = WriteError;
    return f;
}

// The host sees times writes return 0 before the same report goes through.
SimLpcFault SimLpcFault::writeNothing(int times)
{
    SimLpcFault f;
    f.kind = WriteNothing;
    f.param = times;
    return f;
}

// The reports argument is a bit mask over the answers to one request, with bit 0 for the first.
// For read device info, the value 2 drops just the identity report in the middle.
SimLpcFault SimLpcFault::noAnswer(unsigned reports)
{
    SimLpcFault f;
    f.kind = NoAnswer;
    f.reports = reports;
    return f;
}

SimLpcFault SimLpcFault::readError()
{
    SimLpcFault f;
    f.kind = ReadError;
    return f;
}

SimLpcFault SimLpcFault::wrongAnswer(int offset, const QByteArray &bytes, unsigned reports)
{
    SimLpcFault f;
    f.kind = WrongAnswer;
    f.param = offset;
    f.bytes = bytes;
    f.reports = reports;
    return f;
}

SimLpcFault SimLpcFault::shortAnswer(int bytes, unsigned reports)
{
    SimLpcFault f;
    f.kind = ShortAnswer;
    f.param = bytes;
    f.reports = reports;
    return f;
}

// A negative time takes the unit off the bus without scheduling its return.
SimLpcFault SimLpcFault::vanish(int reappearAfterMs)
{
    SimLpcFault f;
    f.kind = Vanish;
    f.param = reappearAfterMs;
    return f;
}

SimLpcBootloader::SimLpcBootloader(const Identity &identity)
    : SimUnit(SimUsbIdentity{kVendorId, kProductId, 0x0100, 0}, 0, 0 /* no bulk IN endpoint */), m_identity(identity)
{
}

SimLpcBootloader::Identity SimLpcBootloader::identity() const
{
    QMutexLocker lock(&m_mutex);
    return m_identity;
}

void SimLpcBootloader::setIdentity(const Identity &identity)
{
    QMutexLocker lock(&m_mutex);
    m_identity = identity;
}

// The application is held weakly and locked when it is to start, so this unit does not keep it
// alive.
void SimLpcBootloader::setApplication(std::shared_ptr<SimController> application, qint64 applicationDelayMs)
{
    QMutexLocker lock(&m_mutex);
    m_application = application;
    m_applicationDelayMs = applicationDelayMs;
}

void SimLpcBootloader::setVersionAfterFlash(const FwVersion3 &version)
{
    QMutexLocker lock(&m_mutex);
    m_versionAfterFlash = version;
}

QByteArray SimLpcBootloader::flashedImage() const
{
    QMutexLocker lock(&m_mutex);
    return m_flashed;
}

QByteArray SimLpcBootloader::receivingImage() const
{
    QMutexLocker lock(&m_mutex);
    return m_receiving;
}

int SimLpcBootloader::completedImages() const
{
    QMutexLocker lock(&m_mutex);
    return m_completed;
}

quint32 SimLpcBootloader::announcedSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_announced;
}

int SimLpcBootloader::executeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_executes;
}

int SimLpcBootloader::applicationStarts() const
{
    QMutexLocker lock(&m_mutex);
    return m_applicationStarts;
}

// Occurrences count from 1 for each kind of request, and 0 matches every one. Faults stay in the
// list after they have struck, until clearFaults.
void SimLpcBootloader::injectFault(SimLpcRequest request, int occurrence, const SimLpcFault &fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.append(ScriptedFault{request, occurrence, fault});
}

void SimLpcBootloader::clearFaults()
{
    QMutexLocker lock(&m_mutex);
    m_faults.clear();
}

QVector<SimHidReport> SimLpcBootloader::reports() const
{
    QMutexLocker lock(&m_mutex);
    return m_reports;
}

QVector<QByteArray> SimLpcBootloader::writtenReports() const
{
    QMutexLocker lock(&m_mutex);
    QVector<QByteArray> taken;
    for (const SimHidReport &r : m_reports) {
        // Leaves out writes that failed with -1 or returned 0. Reports the bootloader did not know
        // are included, because their write succeeded.
        if (r.fromHost && r.result > 0)
            taken.append(r.data);
    }
    return taken;
}

void SimLpcBootloader::clearReports()
{
    QMutexLocker lock(&m_mutex);
    m_reports.clear();
}

// Gives 0 while detached, which SimHidBus::open takes as no device.
quint64 SimLpcBootloader::hidGeneration() const
{
    QMutexLocker lock(&m_mutex);
    return attachedLocked() ? m_generation : 0;
}

// Returns the length for a report that was taken, 0 for a scripted empty write and -1 for a
// failure or a handle from an earlier attachment. A wrong size or an unknown command is noted as a
// protocol error but does not fail the write.
int SimLpcBootloader::hidWrite(quint64 generation, const quint8 *data, std::size_t length)
{
    const QByteArray report(reinterpret_cast<const char *>(data), int(length));
    BusAction action = BusAction::None;
    qint64 reappearAfterMs = -1;
    int result = -1;
    {
        QMutexLocker lock(&m_mutex);
        if (!attachedLocked() || generation != m_generation) {
            recordLocked(true, report, -1);
            return -1;
        }
        if (report.size() != kReportSize)
            protocolErrorLocked(QStringLiteral("report of %1 bytes").arg(report.size()));
        const std::optional<SimLpcRequest> request = classify(report);
        if (!request) {
            protocolErrorLocked(QStringLiteral("report the bootloader does not know: %1")
                                    .arg(QString::fromLatin1(report.left(8).toHex(' '))));
            recordLocked(true, report, int(length));
            return int(length);
        }
        const int index = int(*request);
        // Only worked out here and stored further down, so that a write returning 0 does not use
        // up the occurrence.
        const int occurrence = m_counts[index] + 1;

        if (const SimLpcFault *nothing = findFaultLocked(*request, occurrence, SimLpcFault::WriteNothing)) {
            // The same report comes again until it goes through: the retries are not new occurrences.
            if (m_writeNothingLeft == 0)
                m_writeNothingLeft = nothing->param + 1;
            // With a param of 2 the counter starts at 3: the first two writes leave 2 and 1 and
            // return 0, the third reaches 0 and goes on below. At 0 the next matching report
            // starts a new round.
            if (--m_writeNothingLeft > 0) {
                recordLocked(true, report, 0);
                return 0;
            }
        }
        m_counts[index] = occurrence;

        // Comes before the write error, so a vanish wins when both are scripted. In either case
        // the report is not processed, though its occurrence is used up.
        if (const SimLpcFault *vanish = findFaultLocked(*request, occurrence, SimLpcFault::Vanish)) {
            recordLocked(true, report, -1);
            action = BusAction::Vanish;
            // Copied because the fault pointer leads into m_faults, which may change once the lock
            // is released.
            reappearAfterMs = vanish->param;
        } else if (findFaultLocked(*request, occurrence, SimLpcFault::WriteError)) {
            recordLocked(true, report, -1);
            return -1;
        } else {
            result = int(length);
            recordLocked(true, report, result);
            action = takeReportLocked(*request, occurrence, report);
        }
    }
    // Runs without the lock, which runBusAction takes itself when starting the application.
    runBusAction(action, reappearAfterMs);
    return result;
}

// Returns the bytes copied, 0 if nothing is queued and -1 for a stale handle or a scripted read
// error. An answer longer than length is cut, and the rest is lost with it.
int SimLpcBootloader::hidRead(quint64 generation, quint8 *data, std::size_t length, int timeoutMs)
{
    bool timedOut = false;
    bool start = false;
    int result = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (!attachedLocked() || generation != m_generation) {
            recordLocked(false, QByteArray(), -1);
            return -1;
        }
        if (m_answers.empty()) {
            // There is nothing to wait for, so a read meant to block forever is noted as an error
            // and returns 0 at once.
            if (timeoutMs < 0)
                protocolErrorLocked(QStringLiteral("read without a time-out"));
            recordLocked(false, QByteArray(), 0);
            timedOut = true;
        } else if (m_answers.front().failFirstRead) {
            // The flag is cleared but the answer stays queued, so the next read delivers it.
            m_answers.front().failFirstRead = false;
            recordLocked(false, QByteArray(), -1);
            return -1;
        } else {
            const QByteArray answer = m_answers.front().data.left(int(length));
            m_answers.pop_front();
            std::memcpy(data, answer.constData(), size_t(answer.size()));
            result = answer.size();
            recordLocked(false, answer, result);
            // The application starts when the last queued answer has been taken, so the host can
            // still read the reply to execute before this unit leaves the bus.
            start = m_startPending && m_answers.empty();
        }
    }
    // The wait happens after the lock is released, so that other calls can reach this unit while
    // the virtual clock moves.
    SimBus *onBus = timedOut ? bus() : nullptr;
    if (onBus && timeoutMs > 0)
        onBus->clock().sleepMs(timeoutMs); // nothing came: the host's read ran into its time-out
    if (start)
        runBusAction(BusAction::StartApplication, -1);
    return result;
}

// Closing the handle starts a pending application too. This covers a host that does not read the
// execute answer, or a fault that dropped it, as hidRead then has no last answer to trigger on. A
// stale handle starts nothing.
void SimLpcBootloader::hidClosed(quint64 generation)
{
    bool start = false;
    {
        QMutexLocker lock(&m_mutex);
        start = attachedLocked() && generation == m_generation && m_startPending;
    }
    if (start)
        runBusAction(BusAction::StartApplication, -1);
}

// Bulk transfers have no place in this HID protocol, so each one is noted and fails.
int SimLpcBootloader::acceptOutLocked(quint8 endpoint, const QByteArray &data)
{
    protocolErrorLocked(QStringLiteral("bulk OUT 0x%1 of %2 bytes to the HID bootloader")
                            .arg(endpoint, 2, 16, QLatin1Char('0'))
                            .arg(data.size()));
    return LIBUSB_ERROR_IO;
}

void SimLpcBootloader::restartLocked()
{
    // The new number makes handles from before the restart fail in hidRead and hidWrite. The
    // flashed image, the occurrence counts and the faults are kept, so a script can span several
    // attachments.
    ++m_generation;
    m_prepared = false;
    m_sizeKnown = false;
    m_shortDataSeen = false;
    m_imageComplete = false;
    m_startPending = false;
    m_writeNothingLeft = 0;
    m_answers.clear();
}

// Returns the first match in the order of injection. The kind is part of the search, so faults of
// different kinds can strike the same report. The pointer holds only while the lock is held and
// m_faults is unchanged.
const SimLpcFault *SimLpcBootloader::findFaultLocked(SimLpcRequest request, int occurrence,
                                                     SimLpcFault::Kind kind) const
{
    for (const ScriptedFault &f : m_faults) {
        if (f.request == request && (f.occurrence == 0 || f.occurrence == occurrence) && f.fault.kind == kind)
            return &f.fault;
    }
    return nullptr;
}

QByteArray SimLpcBootloader::answerReport(quint8 answers)
{
    QByteArray r(kReportSize, '\0');
    r[0] = 3;
    r[2] = 0x0C;
    r[4] = char(0xA0);
    r[7] = 0x02;
    // Tells the host which request is being answered.
    r[12] = char(answers);
    return r;
}

// Overwrites parts of a normal answer: the serial number goes into bytes 4 to 7 and the model id
// into 12 and 13, both low byte first. Model 2100, which is 0x0834, becomes 34 08.
QByteArray SimLpcBootloader::identityReport() const
{
    QByteArray r = answerReport(0x03);
    for (int i = 0; i < 4; ++i)
        r[4 + i] = char((m_identity.serialNumber >> (8 * i)) & 0xFF);
    r[8] = char(m_identity.hwRevision);
    r[12] = char(m_identity.modelId & 0xFF);
    r[13] = char((m_identity.modelId >> 8) & 0xFF);
    return r;
}

// Bit i of a fault's mask selects answer i as listed by the caller, counted before any are
// dropped.
void SimLpcBootloader::queueAnswersLocked(SimLpcRequest request, int occurrence, QVector<QByteArray> answers)
{
    const auto selected = [](const SimLpcFault *f, int i) { return f && (f->reports & (1u << i)); };
    const SimLpcFault *none = findFaultLocked(request, occurrence, SimLpcFault::NoAnswer);
    const SimLpcFault *wrong = findFaultLocked(request, occurrence, SimLpcFault::WrongAnswer);
    const SimLpcFault *cut = findFaultLocked(request, occurrence, SimLpcFault::ShortAnswer);
    const SimLpcFault *readError = findFaultLocked(request, occurrence, SimLpcFault::ReadError);
    bool firstQueued = true;
    for (int i = 0; i < answers.size(); ++i) {
        if (selected(none, i))
            continue;
        QByteArray answer = answers[i];
        // Patched before cutting, so the offset refers to the full report even when a short answer
        // is scripted as well.
        if (selected(wrong, i))
            answer.replace(wrong->param, wrong->bytes.size(), wrong->bytes);
        if (selected(cut, i))
            answer.truncate(std::max(0, cut->param));
        // A read error attaches to the first answer that is really queued, so it still strikes
        // when the one before it was dropped.
        m_answers.push_back(Answer{answer, readError && firstQueued});
        firstQueued = false;
    }
}

bool SimLpcBootloader::checkCommandLocked(const QByteArray &report, const QByteArray &expected, const char *name)
{
    if (report == expected)
        return true;
    protocolErrorLocked(QStringLiteral("%1 report differs: %2").arg(QLatin1String(name),
                                                                    QString::fromLatin1(report.toHex(' '))));
    return false;
}

// Expects a report that passed the write faults. Each path returns None, because a start after
// execute is left to hidRead and hidClosed.
SimLpcBootloader::BusAction SimLpcBootloader::takeReportLocked(SimLpcRequest request, int occurrence,
                                                                const QByteArray &report)
{
    const char *name = requestName(request);
    if (request != SimLpcRequest::Data) {
        QByteArray expected = commandTemplate(request);
        // The length is the host's choice, so it is taken over from the report and the remaining
        // bytes are compared.
        if (request == SimLpcRequest::Size && report.size() >= 15)
            expected.replace(12, 3, report.mid(12, 3));
        // The result is not used: a command that differs is noted and still carried out.
        checkCommandLocked(report, expected, name);
    }

    switch (request) {
    case SimLpcRequest::Prepare:
        // Begins a new round: an announced size, a finished image and a pending start are dropped,
        // while the last flashed image stays readable.
        m_prepared = true;
        m_sizeKnown = false;
        m_imageComplete = false;
        m_startPending = false;
        queueAnswersLocked(request, occurrence, {answerReport(0x02)});
        break;
    case SimLpcRequest::ReadInfo:
        // Three answers go out for one request, the identity between two plain ones, and each
        // takes a read of its own. No prepare is needed.
        queueAnswersLocked(request, occurrence, {answerReport(0x03), identityReport(), answerReport(0x03)});
        break;
    case SimLpcRequest::Size: {
        if (!m_prepared)
            protocolErrorLocked(QStringLiteral("image size without prepare"));
        const auto byteAt = [&](int i) { return i < report.size() ? quint32(quint8(report[i])) : 0u; };
        // Three bytes, low byte first: 45 23 01 gives 0x012345, or 74565 bytes.
        m_announced = byteAt(12) | (byteAt(13) << 8) | (byteAt(14) << 16);
        if (m_announced == 0)
            protocolErrorLocked(QStringLiteral("image size 0"));
        // Without a prepare or with length 0 the data that follows is refused, though the size
        // command is still answered.
        m_sizeKnown = m_prepared && m_announced > 0;
        m_shortDataSeen = false;
        m_receiving.clear();
        queueAnswersLocked(request, occurrence, {answerReport(0x04)});
        break;
    }
    case SimLpcRequest::Data: {
        const int count = report.size() > 2 ? quint8(report[2]) : 0;
        if (report[1] != 0 || report[3] != 0 || count < 1 || count > kDataBytes)
            protocolErrorLocked(QStringLiteral("data report header %1").arg(QString::fromLatin1(report.left(4).toHex(' '))));
        // The count is clamped to 0 to 32, so a bad header, already noted, cannot pull in more
        // than one report's worth of data.
        const QByteArray bytes = report.mid(4, std::clamp(count, 0, kDataBytes));
        if (report.mid(4 + bytes.size()).count('\0') != report.size() - 4 - bytes.size())
            protocolErrorLocked(QStringLiteral("data report not zero-filled behind its %1 bytes").arg(bytes.size()));
        if (!m_sizeKnown) {
            protocolErrorLocked(QStringLiteral("data report without an announced image"));
            break;
        }
        // A short report should end the image: 70 bytes come as 32, 32 and 6. One that follows is
        // noted but still appended.
        if (m_shortDataSeen)
            protocolErrorLocked(QStringLiteral("data report after a short one"));
        if (bytes.size() < kDataBytes)
            m_shortDataSeen = true;
        m_receiving.append(bytes);
        if (quint32(m_receiving.size()) > m_announced) {
            protocolErrorLocked(QStringLiteral("data past the announced %1 bytes").arg(m_announced));
            // The image is given up without an answer, and more data is refused until a new size
            // command.
            m_sizeKnown = false;
        } else if (quint32(m_receiving.size()) == m_announced) {
            // Reached when the length matches exactly. This is the one data report that gets an
            // answer; those before it are taken silently. Clearing m_prepared means the next image
            // needs a prepare of its own.
            m_flashed = m_receiving;
            m_receiving.clear();
            ++m_completed;
            m_sizeKnown = false;
            m_prepared = false;
            m_imageComplete = true;
            queueAnswersLocked(request, occurrence, {answerReport(kAnswerImage)});
        }
        break;
    }
    case SimLpcRequest::Execute:
        ++m_executes;
        queueAnswersLocked(request, occurrence, {answerReport(0x0B)});
        // Execute without a finished image is counted and answered but starts nothing. Clearing
        // the flag keeps a repeated execute from asking for another start with the same image.
        if (m_imageComplete) {
            m_imageComplete = false;
            m_startPending = true;
        }
        break;
    }
    return BusAction::None;
}

void SimLpcBootloader::recordLocked(bool fromHost, const QByteArray &data, int result)
{
    if (!transcriptEnabledLocked())
        return;
    m_reports.append(SimHidReport{fromHost, data, result, nowMsLocked()});
}

// Must be called without m_mutex held. It does nothing if the unit is no longer on a bus.
void SimLpcBootloader::runBusAction(BusAction action, qint64 reappearAfterMs)
{
    SimBus *onBus = bus();
    if (action == BusAction::None || !onBus)
        return;
    if (action == BusAction::Vanish) {
        if (reappearAfterMs >= 0)
            onBus->reattachAfter(*this, reappearAfterMs);
        else
            onBus->detach(*this);
        return;
    }

    std::shared_ptr<SimController> application;
    qint64 delayMs = 0;
    std::optional<FwVersion3> version;
    {
        QMutexLocker lock(&m_mutex);
        // hidRead and hidClosed decide under an earlier lock, so two threads may both arrive here;
        // the flag lets one of them through.
        if (!m_startPending)
            return; // another call started it already
        m_startPending = false;
        ++m_applicationStarts;
        application = m_application.lock();
        delayMs = m_applicationDelayMs;
        version = m_versionAfterFlash;
    }
    // The bootloader leaves the bus even if the application is gone or already attached, and the
    // start has been counted by then.
    onBus->detach(*this);
    if (!application || application->isAttached())
        return;
    // Set before the application is put back on the bus, so the host finds the new version when it
    // appears.
    if (version) {
        SimProfile profile = application->profileSnapshot();
        profile.controllerVersion = *version;
        application->setProfile(profile);
    }
    // An application the bus does not list yet is added first, and then the delay is applied to it
    // as to a known one.
    if (!onBus->units().contains(application))
        onBus->attach(application);
    onBus->reattachAfter(*application, std::max<qint64>(0, delayMs));
}

// Links the two units in both directions: the application entering its bootloader brings this one
// onto the bus, and a finished flash brings the application back.
void connectLpcBootloader(SimBus &bus, const std::shared_ptr<SimController> &application,
                          const std::shared_ptr<SimLpcBootloader> &bootloader, qint64 enumerationDelayMs,
                          qint64 applicationDelayMs)
{
    bootloader->setApplication(application, applicationDelayMs);
    // The callback lives in the application, so it holds the bootloader weakly and does not
    // prolong its life. The bus is held as a plain pointer and must outlive the use of the
    // callback.
    std::weak_ptr<SimLpcBootloader> weakBootloader = bootloader;
    SimBus *onBus = &bus;
    application->setOnEnterBootloader([onBus, weakBootloader, enumerationDelayMs] {
        const std::shared_ptr<SimLpcBootloader> b = weakBootloader.lock();
        // A bootloader already on the bus is left alone, so a repeated request does not restart
        // it.
        if (!b || b->isAttached())
            return;
        if (!onBus->units().contains(b))
            onBus->attach(b);
        onBus->reattachAfter(*b, std::max<qint64>(0, enumerationDelayMs));
    });
}
