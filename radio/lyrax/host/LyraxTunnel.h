#pragma once

// The radio's serial link inside the controller's bulk link. Outgoing radio bytes travel in tunnel frames
//   12 34 <type> <length, big-endian> <payload> 00 00
// of type 0x95; the two speed frames set the controller's serial bridge. Incoming frames of type 0 carry the radio's
// serial bytes, any other type the radio's MAC debug stream, which is cut into MAC trace records
//   B7 <side AA|BB> <channel 0..3> <data, up to 512 bytes> D9
// where a record is known to be complete only when the B7 of the next one arrives.
//
// These parsers take bytes from the unit and so from outside the program: every length is checked before use and
// nothing they are fed can make them read or write past their buffers.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace LyraxTunnel {

constexpr uint8_t kFrameStart0 = 0x12;
constexpr uint8_t kFrameStart1 = 0x34;
constexpr uint8_t kTypeRadioData = 0x95;  // host to controller
constexpr uint8_t kTypeFastSpeed = 0x80;  // 921600 baud
constexpr uint8_t kTypeSlowSpeed = 0x81;  // 115200 baud
constexpr uint8_t kTypeRadioSerial = 0x00; // controller to host
constexpr int kFraming = 7;               // header and the two closing zero bytes
constexpr int kLargestIncomingPayload = 511;
constexpr int kLargestMacRecordData = 512;

// Whether a buffer goes to the controller as it is: one that is too short to be wrapped, every buffer when the
// controller still wants the explicit radio bridge commands, and one that already is a frame of the controller's
// layout (a controller command or a speed frame: it begins 12 34).
bool writesUnwrapped(const uint8_t *bytes, std::size_t length, bool controllerNeedsBridgeCommands);
// The buffer as a tunnel frame of type 0x95.
std::vector<uint8_t> wrap(const uint8_t *bytes, std::size_t length);
// 12 34 80 00 00 00 00 for 921600 baud, 12 34 81 00 00 00 00 for any other rate.
std::vector<uint8_t> speedFrame(uint32_t baud);

// What the two parsers hand on.
class Sink
{
public:
    virtual ~Sink();
    // The payload of a whole incoming frame of type 0: the radio's serial bytes.
    virtual void radioBytes(const uint8_t *bytes, std::size_t length) = 0;
    // The data of a whole MAC trace record.
    virtual void macRecord(const uint8_t *data, std::size_t length) = 0;
};

// The MAC debug stream, one byte at a time.
class MacTraceParser
{
public:
    void OnMacTraceByte(uint8_t byte, Sink &sink);

private:
    enum State { Idle, Side, Channel, Data };
    void drop();

    State m_state = Idle;
    bool m_endPending = false;
    uint8_t m_data[kLargestMacRecordData] = {};
    std::size_t m_fill = 0;
};

// The controller's bulk IN stream, one byte at a time. Its state lasts from one read to the next.
class TunnelParser
{
public:
    void OnUsbByte(uint8_t byte, Sink &sink);

private:
    int m_state = 0;
    uint8_t m_type = 0;
    std::size_t m_length = 0;
    std::size_t m_index = 0;
    uint8_t m_payload[kLargestIncomingPayload] = {};
    MacTraceParser m_mac;
};

// "[S.M] SIDE APP: " or "... MAC: ": S whole seconds and M the remaining milliseconds (no leading zeros) of
// elapsedMs; SIDE is TX for side 1, RX for side 2, UNDEF otherwise. Written into line (at most capacity bytes with
// the closing zero); returns the length written, cut to capacity - 1.
std::size_t tracePrefix(char *line, std::size_t capacity, long long elapsedMs, int32_t side, bool mac);

} // namespace LyraxTunnel
