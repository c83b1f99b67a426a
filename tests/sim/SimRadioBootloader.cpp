/*
 * Answers the radio's upgrade ops from a model in memory: onFrame takes a host frame, changes the
 * flash pages or the MAC upload state, and appends the replies to the caller's list in sending
 * order. Op 146 has to come before the ops that only the bootloader takes; op 142 then fills the
 * pages that op 140 emptied. Op 123 starts the MAC upload, after which requestChunk and onRawData
 * alternate until the last part is complete. Planned faults are looked up by op and occurrence,
 * and host mistakes collect in m_errors.
 */
#include "SimRadioBootloader.h"

#include <cstring>

namespace {

constexpr quint8 kOpMacStart = 123;
constexpr quint8 kOpFwuStart = 140;
constexpr quint8 kOpVersion = 141;
constexpr quint8 kOpData = 142;
constexpr quint8 kOpImageEnd = 143;
constexpr quint8 kOpAppDone = 144;
constexpr quint8 kOpExec = 146;
constexpr quint8 kOpEraseDone = 147;
constexpr quint8 kOpMacChunk = 227;
constexpr quint8 kOpMacStarted = 245;
// Has to stay a power of two, since kPage - 1 serves as the mask that splits addresses: 0x08005810
// gives page 0x08005800 and offset 0x10.
constexpr quint32 kPage = 0x800;

quint32 le32(const QByteArray &bytes, int at)
{
    return quint8(bytes.at(at)) | quint32(quint8(bytes.at(at + 1))) << 8 | quint32(quint8(bytes.at(at + 2))) << 16 |
           quint32(quint8(bytes.at(at + 3))) << 24;
}

bool inBootloaderArea(quint32 address)
{
    return address >= SimRadioBootloader::kBootloaderBase && address < SimRadioBootloader::kBootloaderEnd;
}

} // namespace

SimRadioBootloader::SimRadioBootloader() = default;

SimRadioBootloader::SimRadioBootloader(const Profile &profile) : m_profile(profile) {}

void SimRadioBootloader::setProfile(const Profile &profile)
{
    m_profile = profile;
}

void SimRadioBootloader::addFault(quint8 op, int occurrence, Fault fault)
{
    m_faults.insert(qMakePair(int(op), occurrence), fault);
}

bool SimRadioBootloader::faultNow(quint8 op, Fault *fault)
{
    // An op not seen yet starts from 0 in the hash, so its first request is occurrence 1. The
    // count runs on for the object's whole life; neither an erase nor a restart resets it.
    const int occurrence = ++m_seen[op];
    const auto it = m_faults.constFind(qMakePair(int(op), occurrence));
    if (it == m_faults.constEnd())
        return false;
    *fault = it.value();
    return true;
}

QByteArray SimRadioBootloader::replyFrame(quint8 op, const QByteArray &payload, quint8 type)
{
    QByteArray frame;
    frame.append(char(0x00)).append('$').append(char(0x00)).append(char(type)).append(char(0x00));
    frame.append(char(op)).append(char(0x00));
    frame.append(char(payload.isEmpty() ? 0x8E : payload.size()));
    frame.append(payload);
    return frame;
}

void SimRadioBootloader::reply(quint8 op, const QByteArray &payload, QVector<Out> *out, qint64 delayMs)
{
    out->append(Out{replyFrame(op, payload), delayMs});
}

bool SimRadioBootloader::onFrame(quint8 op, const QByteArray &payload, QVector<Out> *out, Restart *restart)
{
    *restart = Restart::None;
    const bool bootloaderOp = op == kOpFwuStart || op == kOpVersion || op == kOpData || op == kOpImageEnd ||
                              op == kOpAppDone;
    // Both refusals return before faultNow, so a frame left to the application does not use up an
    // occurrence of a planned fault.
    if (op != kOpExec && op != kOpMacStart && !bootloaderOp)
        return false;
    if (bootloaderOp && !m_inBootloader)
        return false;

    Fault fault = Fault::Silence;
    const bool faulty = faultNow(op, &fault);
    // The request itself is dropped along with its reply: a silenced op 140 erases nothing, and a
    // silenced op 142 writes nothing. The same holds for a refusal below.
    if (faulty && fault == Fault::Silence)
        return true;
    if (faulty && fault == Fault::Nak) {
        out->append(Out{replyFrame(op, QByteArray(), 2), 0});
        return true;
    }
    // Only puts a chunk in front; the request is then carried out and answered as usual. The two
    // chunk-size faults have no effect here, as requestChunk applies them.
    if (faulty && fault == Fault::OtherOpFirst)
        out->append(Out{QByteArray::fromHex("00b7aa24") + replyFrame(quint8(op + 1), QByteArray("xy")), 0});

    switch (op) {
    case kOpExec:
        reply(op, QByteArray(), out);
        m_inBootloader = true;
        *restart = Restart::EnterBootloader;
        break;
    case kOpVersion: {
        const QByteArray version = QByteArray(1, char(m_profile.versionFirst)) + char(0) +
                                   char(m_profile.versionThird);
        reply(op, version.left(m_profile.versionReplyBytes), out);
        break;
    }
    case kOpFwuStart: {
        // Erase everything but the bootloader's own area.
        for (auto it = m_pages.begin(); it != m_pages.end();) {
            // The bounds 0x08005800 and 0x08007000 are multiples of kPage, so a page lies wholly
            // inside or wholly outside the area and its start address decides.
            if (inBootloaderArea(it.key()))
                ++it;
            else
                it = m_pages.erase(it);
        }
        // Lowest above highest stands for nothing written; the first run outside the bootloader's
        // area replaces both.
        m_low = 0xFFFFFFFF;
        m_high = 0;
        m_wroteBootloaderArea = false;
        m_applicationErased = true;
        const QByteArray started = replyFrame(op, QByteArray(1, char(0)));
        const QByteArray erased = replyFrame(kOpEraseDone, QByteArray());
        if (m_profile.eraseDoneInSameRead) {
            out->append(Out{started + erased, 0});
        } else {
            out->append(Out{started, 0});
            out->append(Out{erased, m_profile.eraseMs});
        }
        break;
    }
    case kOpData: {
        if (payload.size() < 8) {
            m_errors << QStringLiteral("op 142 of %1 bytes").arg(payload.size());
            break;
        }
        const int dataBytes = payload.size() - 8;
        // Byte 0 counts 32-bit words, rounded up: 10 data bytes need (10 + 3) / 4 = 3. A mismatch
        // is only logged; the data is still written and acknowledged.
        if (quint8(payload.at(0)) != (dataBytes + 3) / 4 || payload.at(1) || payload.at(2) || payload.at(3))
            m_errors << QStringLiteral("op 142 header %1 for %2 bytes")
                            .arg(QString::fromLatin1(payload.left(4).toHex()))
                            .arg(dataBytes);
        write(le32(payload, 4), payload.mid(8));
        ++m_dataFrames;
        reply(op, QByteArray(), out);
        break;
    }
    case kOpImageEnd:
        // An image that touched the bootloader's area changes the profile itself, so later op 141
        // replies carry the new version.
        if (m_wroteBootloaderArea) {
            // The new bootloader: version 2.6, and it reports the end of the erase in a frame of its own.
            ++m_bootloaderUpdates;
            m_profile.versionFirst = 2;
            m_profile.versionThird = 6;
            m_profile.versionReplyBytes = 3;
            m_profile.eraseDoneInSameRead = false;
        }
        reply(op, QByteArray(), out);
        break;
    case kOpAppDone:
        ++m_applicationsCompleted;
        m_applicationErased = false;
        reply(op, QByteArray(), out);
        break;
    case kOpMacStart:
        if (payload.size() != 29) {
            m_errors << QStringLiteral("op 123 of %1 bytes").arg(payload.size());
            break;
        }
        m_macStart = payload;
        m_macHeader.clear();
        m_macPartC.clear();
        m_macSide.clear();
        m_macRequests.clear();
        // The side part's length is at offset 2 + 25 - 6 = 21, in bytes 21 to 24, which the size
        // check above guarantees to exist.
        m_macSideLength = le32(payload, 2 + 25 - 6);
        m_macPhase = MacPhase::Header;
        reply(kOpMacStarted, QByteArray(), out);
        requestChunk(out);
        break;
    default:
        break;
    }
    return true;
}

void SimRadioBootloader::write(quint32 address, const QByteArray &bytes)
{
    int i = 0;
    while (i < bytes.size()) {
        const quint32 at = address + quint32(i);
        const quint32 offset = at & (kPage - 1);
        // Each run ends at the page end, so 32 bytes at 0x080057F0 become 16 in the page below the
        // bootloader's area and 16 inside it. Only the first run then moves m_low and m_high.
        const int run = int(qMin<quint32>(kPage - offset, quint32(bytes.size() - i)));
        QByteArray &page = m_pages[at & ~(kPage - 1)];
        if (page.isEmpty())
            page = QByteArray(int(kPage), char(0xFF));
        std::memcpy(page.data() + offset, bytes.constData() + i, size_t(run));
        const quint32 last = at + quint32(run) - 1;
        if (inBootloaderArea(at) || inBootloaderArea(last)) {
            m_wroteBootloaderArea = true;
        } else {
            m_low = qMin(m_low, at);
            m_high = qMax(m_high, last);
        }
        i += run;
    }
}

QByteArray SimRadioBootloader::flash(quint32 base, int length) const
{
    QByteArray bytes(length, char(0xFF));
    for (int i = 0; i < length; ++i) {
        const quint32 at = base + quint32(i);
        const auto it = m_pages.constFind(at & ~(kPage - 1));
        if (it != m_pages.constEnd())
            bytes[i] = it->at(int(at & (kPage - 1)));
    }
    return bytes;
}

quint32 SimRadioBootloader::lowestWritten() const
{
    return m_low;
}

quint32 SimRadioBootloader::highestWritten() const
{
    return m_high;
}

bool SimRadioBootloader::wantsRawData() const
{
    return m_macPhase != MacPhase::Idle && m_macPhase != MacPhase::Done && m_macAsked > 0;
}

void SimRadioBootloader::requestChunk(QVector<Out> *out)
{
    qint64 left = 0;
    switch (m_macPhase) {
    case MacPhase::Header:
        left = m_profile.macHeaderRequest;
        break;
    case MacPhase::PartC:
        left = m_macPartCLength - m_macPartC.size();
        break;
    case MacPhase::Side:
        left = m_macSideLength - m_macSide.size();
        break;
    default:
        return;
    }
    // The header request ignores macChunk. In the other parts, 300 bytes left at 128 a chunk give
    // requests of 128, 128 and 44.
    int ask = int(qMin<qint64>(left, m_macPhase == MacPhase::Header ? left : m_profile.macChunk));
    Fault fault = Fault::Silence;
    if (faultNow(kOpMacChunk, &fault)) {
        if (fault == Fault::Silence) {
            // No request goes out or is recorded, and with 0 asked wantsRawData turns false, so
            // the upload stands still until another op 123.
            m_macAsked = 0;
            return;
        }
        if (fault == Fault::ChunkBeyondPart)
            ask = int(left + 1000);
        if (fault == Fault::ChunkOfZero)
            ask = 0;
    }
    m_macAsked = ask;
    m_macRequests << ask;
    reply(kOpMacChunk, QByteArray(1, char(ask & 0xFF)) + char((ask >> 8) & 0xFF), out);
}

void SimRadioBootloader::onRawData(const QByteArray &data, QVector<Out> *out)
{
    if (!wantsRawData())
        return;
    if (data.size() > m_macAsked)
        m_errors << QStringLiteral("MAC chunk of %1 bytes for %2 asked").arg(data.size()).arg(m_macAsked);
    // A chunk shorter than asked counts as the whole answer, and requestChunk below asks for the
    // rest. In the header phase it asks for the full header size again.
    m_macAsked = 0;
    switch (m_macPhase) {
    case MacPhase::Header:
        m_macHeader += data;
        // Bytes 25 to 28 hold the length; 0 skips the part, since there is nothing to ask for.
        if (m_macHeader.size() >= 33) {
            // Part C's own header says how long it is.
            m_macPartCLength = le32(m_macHeader, 25);
            m_macPhase = m_macPartCLength > 0 ? MacPhase::PartC : MacPhase::Side;
        }
        break;
    case MacPhase::PartC:
        m_macPartC += data;
        if (m_macPartC.size() >= m_macPartCLength)
            m_macPhase = MacPhase::Side;
        break;
    case MacPhase::Side:
        m_macSide += data;
        break;
    default:
        break;
    }
    // Checked after the switch so that a side part of length 0 finishes as soon as the part before
    // it does, without a request.
    if (m_macPhase == MacPhase::Side && m_macSide.size() >= m_macSideLength)
        m_macPhase = MacPhase::Done;
    if (m_macPhase != MacPhase::Done)
        requestChunk(out);
}

void SimRadioBootloader::restarted()
{
    m_inBootloader = m_inBootloader && (m_applicationErased || m_profile.staysInBootloader);
    // An upload the restart cut short is dropped; a finished one stays finished.
    if (m_macPhase != MacPhase::Done)
        m_macPhase = MacPhase::Idle;
    m_macAsked = 0;
}
