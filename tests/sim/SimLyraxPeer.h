#pragma once

// The radio module's side of the radio host protocol: its application (commands and their answers, traces, events,
// data transfers) and its bootloader (short writes with ACK/NACK, block reads and writes, quick-burn packets). It
// speaks bytes in and bytes out and knows nothing of the host's stack: tests hand it what the host writes and deliver
// what it sends when its time has come (every packet it sends has a virtual release time). Its packet code is its
// own, written from the protocol's description, with a bitwise CRC-8.
//
// Fault hooks apply to the packets it sends, counted from the moment they are set: drop one, damage its CRC or its
// header, cut it short, split it over two deliveries, put garbage before it, send stale answers before it, send a NACK in its place,
// or hold it back. A request can also be met with silence.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

class SimLyraxPeer
{
public:
    using Bytes = std::vector<uint8_t>;

    static uint8_t crc8(const uint8_t *bytes, size_t length); // polynomial 0x07, initial 0, bit by bit
    static uint8_t crc8(const Bytes &bytes) { return crc8(bytes.data(), bytes.size()); }

    // Application packet types and command types.
    enum : uint8_t { TypeTrace = 1, TypeDataTransfer = 2, TypeCommand = 3, TypeEvent = 4 };
    enum : uint8_t { CmdWrite = 1, CmdRead = 2, CmdReadResponse = 3, CmdWriteDone = 4 };
    // Bootloader packet types.
    enum : uint8_t { BlWrite = 0x01, BlShortWrite = 0x02, BlRead = 0x03, BlData = 0x04, BlAck = 0x10, BlNack = 0x11 };

    // A command the host sent (reassembled from its fragments).
    struct Command
    {
        uint8_t firstByte = 0;
        uint8_t type = 0;
        uint8_t token = 0;
        uint16_t id = 0;
        Bytes data;
        int fragments = 1;
    };
    // A bootloader packet the host sent.
    struct BootPacket
    {
        uint8_t type = 0;
        uint16_t id = 0;
        uint32_t value = 0; // length (read, write), block (data), value (ack)
        Bytes data;
    };
    // What the application answers to a command.
    struct Reply
    {
        enum Kind { Answer, Nack, Silence } kind = Answer;
        Bytes data;
        uint16_t error = 0;
        static Reply answer(Bytes d) { return Reply{Answer, std::move(d), 0}; }
        static Reply nack(uint16_t e) { return Reply{Nack, {}, e}; }
        static Reply silence() { return Reply{Silence, {}, 0}; }
    };
    using Handler = std::function<Reply(const Command &)>;

    struct Fault
    {
        enum Kind {
            Drop,          // the packet is not sent
            CorruptCrc,    // its last byte is changed
            CorruptHeader, // an application packet's header CRC (byte 6) is changed
            Split,         // delivered in two pieces, cut before byte `at`
            Garbage,       // `bytes` come before it in the stream
            Stale,         // `count` answers with the same token (another command id) come first, one by one
            WrongToken,    // `count` answers with the same command id and another token come first, one by one
            Nack,          // a NACK with `error` is sent in its place
            Delay,         // it (and all after it) comes `delayMs` later
            Replace,       // `bytes` are sent in its place
            Truncate,      // only its first `at` bytes are sent
        } kind = Drop;
        int skip = 0; // packets sent unharmed before the one this fault hits
        size_t at = 1;
        Bytes bytes;
        int count = 1;
        uint16_t error = 1;
        int64_t delayMs = 0;
    };

    enum class Mode { Application, Bootloader };

    explicit SimLyraxPeer(std::function<int64_t()> nowMs = {});

    // --- the link ---
    // Bytes the host wrote; answers are queued at once, released at the current time plus the answer latency.
    void write(const uint8_t *bytes, size_t length);
    void write(const Bytes &bytes) { write(bytes.data(), bytes.size()); }
    // The next piece of the radio's stream whose time has come, or nothing.
    bool takeDue(Bytes &piece);
    // Release time of the next piece still to come; the largest value when nothing waits.
    int64_t nextRelease() const;
    bool idle() const { return m_out.empty(); }
    // Cuts the stream into pieces of at most n bytes as they are delivered (0: one piece per packet).
    void setPieceSize(size_t n) { m_pieceSize = n; }
    void setLatencyMs(int64_t ms) { m_latencyMs = ms; }

    // --- faults ---
    void addFault(const Fault &fault) { m_faults.push_back(fault); }
    // The next n requests (commands or bootloader packets that would be answered) get no answer at all.
    void silence(int requests) { m_silentRequests = requests; }
    // Quick-burn data packets that are lost on the way (each once).
    void loseQuickBurnPackets(const std::set<uint16_t> &indexes) { m_lostQuickBurn = indexes; }
    // Quick-burn data packets that never arrive, however often they are sent.
    std::set<uint16_t> quickBurnAlwaysLost;

    // --- the radio speaks unasked ---
    void sendAppTrace(uint8_t module, uint8_t level, uint32_t index, const std::vector<Bytes> &arguments);
    void sendNativeTrace(const std::string &text);
    void sendEvent(uint16_t id, const Bytes &data);
    void sendDataTransfer(uint8_t direction, const Bytes &data);
    void sendCommandResponse(uint8_t token, uint16_t id, uint8_t type, const Bytes &data);
    void sendRaw(const Bytes &bytes); // as it is: garbage, hand-made packets

    // --- the model ---
    Mode mode = Mode::Application;
    uint8_t boardType = 1;          // 1 transmitter, 2 receiver
    Bytes cvlVersion{7, 8, 13};
    bool bootloaderAnswersIsBootloader = true; // in the bootloader: IS_BOOTLDR answered with 1 (else NACK)
    uint8_t basicInfoMode = 1;      // first byte of the bootloader's basic information: 1 bootloader, 2 application
    uint32_t basicInfoWord = 0x01020304;
    uint8_t shortWriteStatus = 1;   // third byte of the bootloader's short-write responses
    uint8_t eraseStatus = 2;        // answer to the quick-burn erase
    std::map<uint16_t, Bytes> storageCells;
    // The application's and bootloader's boot sources (0: boot the application); a restart or reboot with either
    // set comes up in the bootloader.
    uint8_t bootSourceApp = 0, bootSourceMac = 0;
    bool quickBurnSupported = true; // the bootloader answers IS_QUICK_BURN_SUPPORTED
    bool baudRateAnswered = true;   // SET_BAUD_RATE
    std::vector<uint8_t> baudRates; // SET_BAUD_RATE data bytes taken
    std::vector<uint8_t> burnModes; // command 501
    std::vector<Bytes> cvlVersionsWritten; // CMD_SET_CVL_VERSION
    Bytes productId;                // SET_PRODUCT_ID
    int partialRestores = 0;  // command 211
    int bootParamsApplied = 0; // command 502
    Bytes bootParams;         // data of command 1003
    std::map<uint16_t, Handler> handlers; // replace the built-in answer of a command id
    // The application's settings, as a fourth-generation unit's first reads and setting requests reach them.
    uint8_t region = 1;                  // API 87 reads it, API 88 writes it (one byte)
    bool regionWritesIgnored = false;    // API 88 is answered but the region stays as it was
    uint16_t range = 0;                  // API 334 answers 64 bytes with the range at bytes 48 and 49, low byte first
    Bytes osdName;                       // API 346 answers it; API 345 replaces it with the bytes written
    uint8_t traceLevel = 3;              // API 1007 writes it (one byte)
    std::vector<uint8_t> traceLevels;    // every trace level written, in order
    uint8_t pairedCount = 0;             // API 171
    // Any other id: a read answers the bytes stored under it, a write stores its data; ids not here get a NACK.
    std::map<uint16_t, Bytes> apiValues;
    // The ids of every command taken, in order.
    std::vector<uint16_t> commandIds() const;
    Bytes flash = Bytes(0x40000, 0xFF);

    // --- the bootloader's flash burning ---
    // A region of the bootloader's flash lookup table (header at 0x200, 11-byte entries from 0x209).
    struct Region
    {
        uint8_t id = 0;
        uint32_t address = 0;
        uint32_t size = 0;
    };
    static constexpr uint8_t RegionMac = 6, RegionApplication = 9;
    // The table the flash holds from the start: the MAC at 0x10000 and the application at 0x20000, 64 KiB each.
    static std::vector<Region> defaultRegions();
    // Writes the header and the table into the flash, with its CRC-32 (reflected 0xEDB88320 from 0, no final XOR).
    void installLookupTable(const std::vector<Region> &regions);
    static uint32_t crc32(const uint8_t *bytes, size_t length); // bit by bit
    // The start of a region in the installed table (the flash as it stands), or -1.
    int64_t regionAddress(uint8_t id) const;

    bool checksumSupported = true; // command 20 answered (else NACK: the host verifies by reading back)
    int checksumMismatches = 0;    // the next n checksum answers are off by one
    int damagedFlashWrites = 0;    // the next n block writes land in the flash with their first byte changed
    size_t missingPerAnswer = 24;  // indexes listed in one missing-packet answer
    uint16_t missingCountExtra = 0; // the missing-packet answer states this many more indexes than it lists
    uint8_t quickBurnTarget = 0;   // from START_QUICK_BURN: 0 application, 1 MAC
    int restarts = 0;              // quick-burn resets, reboots and system restarts taken
    // Pulled out: from now on the radio takes nothing and answers nothing. unplugAfter(n): after n more packets of
    // the host (taken normally).
    bool unplugged = false;
    void unplugAfter(int packets) { m_unplugAfter = packets; }
    // Plugged in again: a power cycle (the boot sources decide where it comes up), nothing of the old stream kept.
    void plugIn();
    int silentMissingLists = 0; // the next n missing-packet requests get no answer
    // The next missing-packet answers, one entry each, keep only that many bytes of their data (count and
    // indexes); a negative entry leaves its answer whole.
    std::deque<int> missingListBytes;

    // --- what the host sent ---
    std::vector<Command> commands;
    std::vector<BootPacket> bootPackets;
    std::vector<uint16_t> quickBurnIndexes; // every quick-burn packet taken, control ones included
    std::map<uint16_t, Bytes> quickBurnImage; // image packets taken, by index
    uint32_t quickBurnSize = 0;                // from START_QUICK_BURN
    Bytes lastWrittenData;                     // data of the last block write
    int badPackets = 0;                        // damaged packets and stray bytes seen in the host's stream

    static Bytes buildApplication(uint8_t type, uint8_t count, uint8_t index, const Bytes &payload);
    static Bytes buildBoot(uint8_t type, uint16_t id, const Bytes &fields);
    static Bytes buildAck(uint16_t id, uint16_t value) { return buildBoot(BlAck, id, {uint8_t(value), uint8_t(value >> 8)}); }
    static Bytes buildNack(uint16_t id, uint16_t value, uint16_t error)
    {
        return buildBoot(BlNack, id, {uint8_t(value), uint8_t(value >> 8), uint8_t(error), uint8_t(error >> 8)});
    }

private:
    struct Piece
    {
        int64_t release;
        Bytes bytes;
    };

    void parse();
    void onApplicationPacket(const Bytes &packet);
    void onCommand(const Command &command);
    void onBootPacket(const BootPacket &packet);
    void onQuickBurn(uint16_t index, const Bytes &data);
    void commitQuickBurn();
    void restart();
    Reply builtInReply(const Command &command);
    void answer(const Command &command, const Reply &reply);
    // Sends one whole application packet, cut into fragments of 248 payload bytes.
    void sendApplication(uint8_t type, const Bytes &payload, const Command *answered = nullptr);
    void sendBoot(const Bytes &packet);
    void sendPacket(Bytes packet, const Command *answered = nullptr);
    void queue(Bytes bytes, int64_t release);
    bool takeSilence();
    int64_t now() const { return m_now ? m_now() : 0; }

    std::function<int64_t()> m_now;
    Bytes m_in;
    std::deque<Piece> m_out;
    int64_t m_lastRelease = std::numeric_limits<int64_t>::min();
    size_t m_pieceSize = 0;
    int64_t m_latencyMs = 0;
    std::deque<Fault> m_faults;
    int m_silentRequests = 0;
    std::set<uint16_t> m_lostQuickBurn;
    int m_unplugAfter = -1;
    bool m_restartPending = false;

    // Host fragments being collected.
    Bytes m_collect;
    uint8_t m_collectType = 0;
    int m_collectFragments = 0;
    int m_collectNext = -1;

    // Bootloader transfers in progress.
    uint16_t m_readId = 0;
    Bytes m_readData;
    size_t m_readOffset = 0;
    uint16_t m_readBlock = 0;
    bool m_reading = false;
    bool m_writing = false;
    uint32_t m_writeLength = 0;
    uint16_t m_writeBlock = 0;
    Bytes m_writeData;
    uint32_t m_readAddress = 0, m_readLength = 0;
    uint32_t m_writeAddress = 0, m_writeLengthConfigured = 0;
};
