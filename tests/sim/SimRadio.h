#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>
#include <optional>

// The radio module's firmware as the host sees it through its request frames: AA BB op length payload check from
// the host, 00 '$' x type x op x length payload (and an XOR byte, which no host looks at) back. The same model sits
// behind a controller's bridge (SimController::attachRadio) and inside a radio module attached by itself
// (SimRadioModule). Its codec is its own: it checks every host frame's check byte and drops a frame whose check is
// wrong (a protocol error, not answered).
//
// End of bridging inside bridged traffic: the host writes every radio frame as one bulk transfer of its own, and a
// radio frame always begins AA BB, while a controller frame always begins 12 34. So while the bridge is open the
// controller model looks at the first two bytes of every OUT transfer that does not continue a controller frame: a
// transfer that begins 12 34 and carries command 50 closes the bridge and is answered by the controller; any other
// controller frame inside the bridge is a protocol error (the real controller would hand it to the radio, which
// throws it away, so it gets no answer); everything else goes to the radio byte for byte. A controller whose
// firmware needs no bracket passes AA BB transfers to the radio at any time; one that needs the bracket drops them
// outside it (a protocol error), so a host that forgot command 49 hears nothing from the radio.
//
// Op dispatch is a table: every op the model knows is a handler, and setOpHandler adds or replaces one (the radio
// bootloader and MAC loader live in files of their own and install theirs).

// What this radio is: side and versions by generation, storage cells, API values, the memory name block.
struct SimRadioProfile
{
    quint8 side = 1; // answer to op 122: 1 transmitter, 2 receiver (other values are answered as they are)
    std::array<quint8, 3> version{7, 7, 1};
    QByteArray versionReply;                      // when not empty, op 226 answers exactly these bytes
    std::array<quint8, 4> wordDirect{7, 6, 2, 9};  // memory word at 0x00030010
    std::array<quint8, 4> wordBridged{7, 6, 3, 9}; // memory word at 0x00040010
    bool thirdGeneration = false; // storage restore answered on op 211 (else 138)
    // Storage cells (139 writes, 210 reads): by default region 10, both channel blocks and the quality byte.
    QHash<int, QByteArray> cells{{1, QByteArray(1, '\x0a')},
                                 {118, QByteArray(28, '\x02')},
                                 {127, QByteArray(28, '\x01')},
                                 {124, QByteArray(1, '\x01')}};
    // API reads (op 3, [0] = 2) answer the value under the read id; by default the region.
    QHash<int, QByteArray> apiValues{{87, QByteArray(1, '\x0a')}};
    // Fault: the next n reads of an id are answered with the echo alone, as a radio that has nothing under it.
    QHash<int, int> apiReadsEmpty;
    QByteArray nameBlock = QByteArray(30, '\0'); // memory at 0x001E3050
    qint64 restoreDelayMs = 0;  // the restore's reply comes this late
    qint64 restartMs = 3000;    // op 255: deaf this long (bridged) or off the bus this long (attached by itself)
    // Wired registration: the status bytes successive API 403 reads answer (the last one repeats), and the packet
    // API 401 answers.
    QVector<quint8> registrationStatuses{3};
    QByteArray registrationPacket = QByteArray::fromHex("5a5a0102");
    // Instead of the scripted statuses, the registration as the radio runs it: after a start (API 400) it offers its
    // own packet (2) until that was read (API 401), then waits (1) for its partner's packet (API 402) and is
    // registered (3) once one came whole, keeping it in its packet store. The first damagedPackets packets written
    // to it fail their checksum: each is answered with 6 once and not kept, and the radio waits on.
    // neverDecides: the radio answers "waiting" (1) after every start, whatever it is given.
    // failedRegistrations: the first that many registrations (counted by their starts) end with status 4.
    bool registrationMachine = false;
    int failedRegistrations = 0;
    int damagedPackets = 0;
    bool neverDecides = false;
    // Writes the radio turns down, by API id (op 3) or storage cell (op 139): a refused write is met with a refusal
    // (type 2) in place of its reply; an ignored one is answered as taken while the value stays what it was.
    QSet<int> refusedApiWrites, ignoredApiWrites, refusedCells, ignoredCells;
};

// One host request the radio took whole with a good check byte.
struct SimRadioRequest
{
    quint8 op = 0;
    QByteArray payload;
    int occurrence = 0; // 1 for the first request of this op, ...
    qint64 atMs = 0;
};

// The radio's answer to one request: a reply frame of this type with this payload, readable after delayMs.
struct SimRadioReply
{
    QByteArray payload;
    quint8 type = 1;
    qint64 delayMs = 0;
};

// A scripted misbehaviour, per op and occurrence.
struct SimRadioFault
{
    enum Kind {
        Silence,       // handled, not answered
        NakFirst,      // a refusal (type 2) for the op goes out before the reply
        SplitReply,    // the reply in several IN chunks, cut at splitAt (default: after byte 1)
        StrayFirst,    // data (default non-frame bytes) in its own chunk before the reply
        OtherOpFirst,  // a full reply frame for op param (0: the op + 1) before the reply, in the same chunk
        TraceFirst,    // param MAC trace records (two records each) in front of the reply, in the same chunk
        TraceStream,   // the radio's trace output runs on: param ms of trace records (one each 10 ms) before and after the reply
        WrongLength,   // the reply's length byte becomes param & 0xFF (the payload stays)
        IoError,       // the read that would bring the reply fails with code
        Unplug,        // the unit leaves the bus as the request arrives
        Delay,         // the reply comes param ms late
    };
    SimRadioFault(Kind k = Silence, int p = 0) : kind(k), param(p) {}

    Kind kind = Silence;
    int param = 0;
    int code = -1; // LIBUSB_ERROR_IO
    QByteArray data;
    QVector<int> splitAt;
};

// Where the radio's bytes go: the IN endpoint of the unit it sits in.
struct SimRadioPort
{
    std::function<void(const QByteArray &chunk, qint64 readyAfterMs)> out;
    std::function<void(int code, qint64 readyAfterMs)> error;
    // The unit leaves the bus (reattachAfterMs < 0: for good) once the host has read what was sent.
    std::function<void(qint64 reattachAfterMs)> leave;
    std::function<qint64()> nowMs;
};

class SimRadio
{
public:
    // nullopt: the request gets no reply.
    using OpHandler = std::function<std::optional<SimRadioReply>(const SimRadioRequest &)>;

    explicit SimRadio(const SimRadioProfile &profile = SimRadioProfile());

    void setPort(const SimRadioPort &port);
    // Whether the radio is attached by itself (its restart leaves the bus) or sits behind a controller.
    void setDirect(bool direct);

    SimRadioProfile profile() const;
    void setProfile(const SimRadioProfile &profile);
    // Access for handlers of other files (bootloader, MAC loader); the lock is recursive, handlers run under it.
    template <typename F>
    auto withProfile(F f)
    {
        QMutexLocker lock(&m_mutex);
        return f(m_profile);
    }

    void setOpHandler(quint8 op, OpHandler handler); // an empty handler removes the op
    OpHandler opHandler(quint8 op) const;            // the op's handler (empty when none), to wrap it
    // Raw data outside frames for a loader of another file (the MAC loader's chunks): while set, the taker sees the
    // bytes not yet read as frames first and returns how many it took (0: none, they are read as frames).
    void setRawDataTaker(std::function<int(const QByteArray &pending)> taker);
    // For handlers that answer more than once or speak first (a loader asking for the next chunk): bytes or a
    // reply frame out on the unit's IN endpoint after afterMs, the time on the unit's clock, and a restart that
    // takes a module attached by itself off the bus for reattachAfterMs (behind a controller: deaf that long).
    void send(const QByteArray &bytes, qint64 afterMs = 0);
    void sendReply(quint8 op, const QByteArray &payload, quint8 type = 1, qint64 afterMs = 0);
    qint64 now() const;
    bool isDirect() const;
    void restart(qint64 reattachAfterMs);
    void injectFault(quint8 op, int occurrence, const SimRadioFault &fault);
    void clearFaults();

    // Bytes the host wrote for the radio, in order (one OUT transfer at a time).
    void receive(const QByteArray &bytes);
    // Called with each request the radio took (for the unit's combined transcript).
    void setRequestObserver(std::function<void(const SimRadioRequest &)> observer);

    QVector<SimRadioRequest> requests() const;
    QVector<quint8> ops() const;
    int count(quint8 op) const;
    void clearRequests();
    QVector<quint8> keys() const; // on-screen-menu keys pressed, in order
    int pairModeCount() const;
    int restartCount() const;
    int restoreCount() const;
    QVector<QByteArray> registrationPacketsReceived() const; // API 402 writes
    // The packets the radio kept: every API 402 write whose checksum held (all of them for the scripted statuses).
    QVector<QByteArray> registrationStore() const;
    int registrationStarts() const; // API 400 writes
    QByteArray apiWritten(int apiId) const;                  // the last write's data (empty when none)
    QVector<QPair<int, QByteArray>> apiWrites() const;       // every write, in order
    QStringList protocolErrors() const;
    void clearProtocolErrors();

    // The reply frame the model sends: 00 24 01 type 00 op 00 length payload xor.
    static QByteArray replyFrame(quint8 op, const QByteArray &payload, quint8 type = 1);
    static QByteArray replyFrameWithLength(quint8 op, const QByteArray &payload, quint8 lengthByte, quint8 type = 1);
    // One MAC trace record: B7 AA, three bytes, the record count N, 7 x N bytes, then D9.
    static QByteArray traceRecord(int records);

private:
    struct ScriptedFault
    {
        quint8 op;
        int occurrence;
        SimRadioFault fault;
    };
    const SimRadioFault *faultFor(const SimRadioRequest &request, SimRadioFault::Kind kind) const;
    void takeFrames();
    void handle(const SimRadioRequest &request);
    void installDefaultHandlers();
    std::optional<SimRadioReply> apiCommand(const SimRadioRequest &request);
    std::optional<SimRadioReply> memoryRead(const SimRadioRequest &request);
    qint64 nowMs() const;

    mutable QMutex m_mutex{QMutex::Recursive};
    SimRadioProfile m_profile;
    SimRadioPort m_port;
    bool m_direct = false;
    QHash<quint8, OpHandler> m_handlers;
    QVector<ScriptedFault> m_faults;
    QByteArray m_pending;
    QHash<quint8, int> m_occurrences;
    QVector<SimRadioRequest> m_requests;
    std::function<void(const SimRadioRequest &)> m_observer;
    std::function<int(const QByteArray &)> m_rawTaker;
    QVector<quint8> m_keys;
    int m_pairModes = 0;
    int m_restarts = 0;
    int m_restores = 0;
    qint64 m_deafUntilMs = -1;
    int m_registrationReads = 0;
    QVector<QByteArray> m_packetsReceived;
    QVector<QByteArray> m_packetStore;
    int m_registrationStarts = 0;
    // The registration machine's state since the last start.
    bool m_regStarted = false;
    bool m_regPacketRead = false;
    bool m_regReceived = false;
    bool m_regDamaged = false;
    int m_damagedLeft = 0;
    QVector<QPair<int, QByteArray>> m_apiWrites;
    QStringList m_errors;
};
