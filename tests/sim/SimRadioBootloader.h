#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The radio module's bootloader and MAC loader as the simulated radio runs them: the bootloader (ops 146, 141, 140,
// 147, 142, 143, 144) assembles the flash image from the data frames, the MAC loader (ops 123, 245, 227) asks for
// the MAC image in chunks and keeps what it was sent. It sees host frames whose check byte the radio has verified
// and hands back the reply bytes; the radio around it puts them on its IN endpoint. Its frame codec is its own.
class SimRadioBootloader
{
public:
    // What a reply does on the IN endpoint: one chunk a read, delivered after delayMs.
    struct Out
    {
        QByteArray bytes;
        qint64 delayMs = 0;
    };
    enum class Restart { None, EnterBootloader, Restart };

    struct Profile
    {
        // Data bytes 0 and 2 of the op-141 reply; 2 and 6 or later need no update. replyBytes 3 sends all three.
        quint8 versionFirst = 2;
        quint8 versionThird = 6;
        int versionReplyBytes = 3;
        // The op-147 frame right behind the one-byte op-140 reply, in the same read (the host then needs no wait).
        bool eraseDoneInSameRead = false;
        qint64 eraseMs = 0;
        // The MAC loader asks for this many bytes a chunk (the last chunk of a part for what is left).
        int macChunk = 128;
        // The MAC loader's header request.
        int macHeaderRequest = 33;
        // Fault: a restart leaves the radio in its bootloader even with its application whole.
        bool staysInBootloader = false;
    };

    // Faults, each at one occurrence (1-based) of one op's request; MAC chunk requests count as op 227.
    enum class Fault {
        Silence,           // no reply
        Nak,               // a refusal frame instead of the reply
        ChunkBeyondPart,   // op 227 asks for more than is left of the part
        ChunkOfZero,       // op 227 asks for 0 bytes
        OtherOpFirst,      // a reply of another op and stray bytes before the reply
    };
    void addFault(quint8 op, int occurrence, Fault fault);

    SimRadioBootloader();
    explicit SimRadioBootloader(const Profile &profile);
    void setProfile(const Profile &profile);

    // A host frame. False when the op is not the bootloader's or the MAC loader's, or the radio runs its application
    // and the op is one only the bootloader answers: the radio's application handles it then.
    bool onFrame(quint8 op, const QByteArray &payload, QVector<Out> *out, Restart *restart);
    // Raw bulk data while the MAC loader waits for a chunk.
    bool wantsRawData() const;
    // The bytes the last chunk request asked for.
    int rawDataAsked() const { return m_macAsked; }
    void onRawData(const QByteArray &data, QVector<Out> *out);
    // The radio restarted (op 255, power): the bootloader hands over to the application, unless the application
    // was erased and not written whole since (there is none to start) or the profile keeps it in the bootloader.
    void restarted();

    bool inBootloader() const { return m_inBootloader; }
    // The flash as written since the last erase of the application area, and what the bootloader's own area holds.
    QByteArray flash(quint32 base, int length) const;
    quint32 lowestWritten() const;
    quint32 highestWritten() const;
    int bootloaderUpdates() const { return m_bootloaderUpdates; }
    int applicationsCompleted() const { return m_applicationsCompleted; }
    int dataFrames() const { return m_dataFrames; }
    // What the host did wrong by the bootloader's rules (a payload that does not add up, a frame out of place).
    QStringList errors() const { return m_errors; }

    // MAC loader: the start payload it got, and the two parts it was sent in order.
    QByteArray macStartPayload() const { return m_macStart; }
    QByteArray macHeaderC() const { return m_macHeader; }
    QByteArray macPartC() const { return m_macPartC; }
    QByteArray macSidePart() const { return m_macSide; }
    bool macDone() const { return m_macPhase == MacPhase::Done; }
    // The 227 requests as asked.
    QVector<int> macRequests() const { return m_macRequests; }

    // Reply frame as the radio writes it: 00 '$' 00 type 00 op 00 length payload, length 0 written as 0x8E.
    static QByteArray replyFrame(quint8 op, const QByteArray &payload, quint8 type = 1);

    // The bootloader's own flash area.
    static constexpr quint32 kBootloaderBase = 0x08005800;
    static constexpr quint32 kBootloaderEnd = 0x08007000;

private:
    enum class MacPhase { Idle, Header, PartC, Side, Done };
    bool faultNow(quint8 op, Fault *fault);
    void reply(quint8 op, const QByteArray &payload, QVector<Out> *out, qint64 delayMs = 0);
    void requestChunk(QVector<Out> *out);
    void write(quint32 address, const QByteArray &bytes);

    Profile m_profile;
    QMap<QPair<int, int>, Fault> m_faults;
    QHash<int, int> m_seen;
    bool m_inBootloader = false;
    bool m_applicationErased = false;
    bool m_wroteBootloaderArea = false;
    int m_bootloaderUpdates = 0;
    int m_applicationsCompleted = 0;
    int m_dataFrames = 0;
    QHash<quint32, QByteArray> m_pages; // 4 KiB pages of 0xFF-filled flash
    quint32 m_low = 0xFFFFFFFF;
    quint32 m_high = 0;
    QStringList m_errors;

    MacPhase m_macPhase = MacPhase::Idle;
    QByteArray m_macStart;
    QByteArray m_macHeader;
    QByteArray m_macPartC;
    QByteArray m_macSide;
    qint64 m_macPartCLength = 0;
    qint64 m_macSideLength = 0;
    int m_macAsked = 0;
    QVector<int> m_macRequests;
};
