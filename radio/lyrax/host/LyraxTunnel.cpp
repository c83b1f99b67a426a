/*
 * Frames outgoing radio bytes for the bulk link and takes the incoming byte stream apart again.
 * TunnelParser gathers one frame's payload, then hands it to the sink as radio bytes or feeds it
 * to its MacTraceParser, which cuts records out of it. Both parsers keep their state between
 * calls, so a frame or record may be split over reads, but bytes must arrive in order. The sink
 * gets pointers into the parsers' own buffers, which later bytes overwrite.
 */
#include "LyraxTunnel.h"

#include <cstdio>
#include <cstring>

namespace LyraxTunnel {

Sink::~Sink() = default;

bool writesUnwrapped(const uint8_t *bytes, std::size_t length, bool controllerNeedsBridgeCommands)
{
    if (length < 2 || controllerNeedsBridgeCommands)
        return true;
    // Both bytes: radio data that merely begins with 0x12, or has 0x34 second, is radio data all the same.
    return bytes[0] == kFrameStart0 && bytes[1] == kFrameStart1;
}

std::vector<uint8_t> wrap(const uint8_t *bytes, std::size_t length)
{
    std::vector<uint8_t> frame;
    frame.reserve(length + kFraming);
    frame.push_back(kFrameStart0);
    frame.push_back(kFrameStart1);
    frame.push_back(kTypeRadioData);
    // High byte first: 300 payload bytes give 01 2C here and a frame of 307 bytes in all.
    frame.push_back(uint8_t(length >> 8));
    frame.push_back(uint8_t(length));
    if (length)
        frame.insert(frame.end(), bytes, bytes + length);
    frame.push_back(0);
    frame.push_back(0);
    return frame;
}

std::vector<uint8_t> speedFrame(uint32_t baud)
{
    return {kFrameStart0, kFrameStart1, baud == 921600 ? kTypeFastSpeed : kTypeSlowSpeed, 0, 0, 0, 0};
}

void MacTraceParser::drop()
{
    m_state = Idle;
    m_endPending = false;
    m_fill = 0;
}

void MacTraceParser::OnMacTraceByte(uint8_t byte, Sink &sink)
{
    switch (m_state) {
    case Idle:
        if (byte == 0xB7) {
            if (m_endPending)
                sink.macRecord(m_data, m_fill);
            m_endPending = false;
            m_fill = 0;
            m_state = Side;
        } else if (m_endPending) {
            // The earlier D9 was data after all.
            if (m_fill + 2 > sizeof m_data) {
                drop();
                return;
            }
            // Two bytes go in, the held-back D9 and the current one. After 510 stored bytes both
            // still fit; after 511 they would not, and the record is dropped.
            m_data[m_fill++] = 0xD9;
            m_data[m_fill++] = byte;
            m_endPending = false;
            m_state = Data;
        }
        return;
    case Side:
        if (byte == 0xAA || byte == 0xBB)
            m_state = Channel;
        else
            drop();
        return;
    case Channel:
        if (byte <= 3) {
            m_fill = 0;
            m_state = Data;
        } else {
            drop();
        }
        return;
    case Data:
        if (byte == 0xD9) {
            // m_fill stays as it is, since this D9 may yet turn out to be data and the record go
            // on.
            m_endPending = true;
            m_state = Idle;
        } else if (m_fill < sizeof m_data) {
            m_data[m_fill++] = byte;
        } else {
            drop();
        }
        return;
    }
}

void TunnelParser::OnUsbByte(uint8_t byte, Sink &sink)
{
    switch (m_state) {
    case 0:
        if (byte == kFrameStart0)
            m_state = 1;
        return;
    case 1:
        if (byte == kFrameStart1)
            m_state = 2;
        return;
    case 2:
        m_type = byte;
        m_state = 3;
        return;
    case 3:
        m_length = std::size_t(byte) << 8;
        m_state = 4;
        return;
    case 4:
        m_length |= byte;
        m_index = 0;
        // 01 FF gives 511 and is accepted; 00 00 or 02 00 (512) sends the parser back to look for
        // the next 12.
        m_state = m_length >= 1 && m_length <= sizeof m_payload ? 5 : 0;
        return;
    default:
        if (m_index < sizeof m_payload)
            m_payload[m_index] = byte;
        ++m_index;
        if (m_index < m_length)
            return;
        // The two closing zeros are not waited for: state 0 skips them because they are not 12.
        m_state = 0;
        if (m_type == kTypeRadioSerial) {
            sink.radioBytes(m_payload, m_length);
        } else {
            for (std::size_t i = 0; i < m_length; ++i)
                m_mac.OnMacTraceByte(m_payload[i], sink);
        }
        return;
    }
}

std::size_t tracePrefix(char *line, std::size_t capacity, long long elapsedMs, int32_t side, bool mac)
{
    if (!line || capacity == 0)
        return 0;
    if (elapsedMs < 0)
        elapsedMs = 0;
    const char *sideText = side == 1 ? "TX" : side == 2 ? "RX" : "UNDEF";
    const int n = std::snprintf(line, capacity, "[%lld.%d] %s %s: ", elapsedMs / 1000, int(elapsedMs % 1000),
                                sideText, mac ? "MAC" : "APP");
    if (n < 0) {
        line[0] = '\0';
        return 0;
    }
    // snprintf reports the length of the uncut text. For 12345 ms, side 1 and mac false that is
    // 17, for "[12.345] TX APP: "; with a capacity of 8 the line holds "[12.345" and 7 is
    // returned.
    return std::size_t(n) < capacity ? std::size_t(n) : capacity - 1;
}

} // namespace LyraxTunnel
