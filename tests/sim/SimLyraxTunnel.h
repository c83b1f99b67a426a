#pragma once

// A fourth-generation controller's tunnel to its radio module: the controller takes radio serial data in frames of
// type 0x95 (12 34 95 <length BE> <data> 00 00) on its command endpoint (or bare inside the bracket of 49 and 50, on
// firmware that wants the bracket), with the speed frames 0x80 (921600 baud) and
// 0x81 (115200 baud), and sends the radio's serial output back on IN 0x81 in frames of type 0
// (12 34 00 <length BE, 1..511> <data> 00 00). The radio's MAC debug stream comes in frames of another type, cut into
// records B7 <AA|BB> <channel 0..3> <data> D9. Behind the tunnel sits the radio host protocol peer.
//
// It also answers the controller commands around the tunnel: 54 and 55 (tunnel open and closed), 62, 51 and 52 (the
// combined radio upgrade's steps), each with an empty reply.
//
// The radio is powered by the unit: once the unit was unplugged and is back (a new bus address), the peer is plugged
// in again before it takes the next radio byte, and comes up where its boot sources say.
//
// Fault hooks: the IN stream cut into chunks of any size across frames, stray bytes before the next frame, frames
// of a length the controller never sends (0, 512), MAC records and application traces on demand, silence of the
// radio (setSilent: the controller still answers its own commands, the radio none), and (through the controller's own fault script) a failed OUT piece or an unplug on a tunnel frame.
//
// Thread-safe: the host's threads write while the test sends traces.

#include "SimLyraxPeer.h"

#include <QByteArray>
#include <QMutex>
#include <QVector>

#include <functional>

class Clock;
class SimController;

class SimLyraxTunnel
{
public:
    static constexpr quint8 kTypeRadioData = 0x95;
    static constexpr quint8 kTypeFast = 0x80;
    static constexpr quint8 kTypeSlow = 0x81;
    static constexpr int kLargestPayload = 511;

    SimLyraxTunnel(SimController &controller, Clock &clock);
    // A tunnel and its radio that the controller keeps for as long as it lives (the unit's fourth-generation radio);
    // the reference stays valid while the controller does.
    static SimLyraxTunnel &attachTo(SimController &controller, Clock &clock);

    // Runs f on the radio host peer under the tunnel's lock, then sends what the peer has to say.
    void withPeer(const std::function<void(SimLyraxPeer &)> &f);

    // The radio's output: whatever of the peer's stream is due goes out on IN as type-0 frames.
    void pump();
    // IN chunks of at most n bytes, cut across frame borders (0: one chunk per frame).
    void setChunkSize(int n);
    // Bytes that go out before the next frame, in the same chunk.
    void strayBytesBeforeNextFrame(const QByteArray &bytes);
    // A hand-made frame of any type and length field, as it is.
    void sendFrame(quint8 type, const QByteArray &payload, int lengthField = -1);
    // One MAC trace record, in a frame of type 1 (the record's closing D9 included).
    void sendMacRecord(quint8 side, quint8 channel, const QByteArray &data);
    // The radio's output is dropped while set.
    void setSilent(bool silent);

    // What the controller saw.
    QByteArray radioBytesReceived() const;  // every 0x95 payload, in order
    QVector<quint8> speedFrames() const;     // types 0x80/0x81, in order
    bool tunnelOpen() const;                 // after 54, before 55
    int framesSent() const;                  // type-0 frames sent to the host

    static QByteArray frame(quint8 type, const QByteArray &payload, int lengthField = -1);

private:
    void queueLocked(const QByteArray &bytes);

    SimController &m_controller;
    Clock &m_clock;
    mutable QMutex m_mutex;
    SimLyraxPeer m_peer;
    int m_chunkSize = 0;
    QByteArray m_stray;
    bool m_silent = false;
    QByteArray m_received;
    QVector<quint8> m_speeds;
    bool m_open = false;
    int m_framesSent = 0;
    quint8 m_address = 0; // the unit's bus address when it last sent radio bytes
};
