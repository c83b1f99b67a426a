/*
 * Carries bytes between a simulated controller and a simulated radio. Payloads the controller
 * hands over go straight to the peer, and pump() then wraps whatever the peer has due into frames
 * and queues them as controller input. Handlers, tests and accessors share the peer and the
 * counters under one mutex, which pump() takes itself, so callers release it first. Nothing here
 * runs on a timer: an answer with a later release time waits in the peer until another pump().
 */
#include "SimLyraxTunnel.h"

#include "Clock.h"
#include "SimController.h"

#include <QMutexLocker>

#include <memory>
#include <optional>

SimLyraxTunnel::SimLyraxTunnel(SimController &controller, Clock &clock)
    : m_controller(controller), m_clock(clock), m_peer([&clock] { return clock.monotonicMs(); })
{
    using Reply = std::optional<QByteArray>;
    const auto take = [this](const QByteArray &payload) {
        const quint8 address = m_controller.address();
        {
            // The block ends before pump(), which locks the same mutex. A stored address of 0
            // never counts as a change, so the first payload causes no power cycle.
            QMutexLocker lock(&m_mutex);
            // The unit was unplugged and is back: its radio lost power with it and starts afresh.
            if (m_address != 0 && address != m_address)
                m_peer.plugIn();
            m_address = address;
            m_received += payload;
            m_peer.write(reinterpret_cast<const uint8_t *>(payload.constData()), size_t(payload.size()));
        }
        pump();
    };
    controller.setHandler(kTypeRadioData, [take](const QByteArray &payload) -> Reply {
        take(payload);
        return std::nullopt; // radio data gets no controller reply
    });
    // A controller that wants the bracket of 49 and 50 takes the radio's bytes bare inside it.
    controller.setRawRadioHandler(take);
    for (quint8 speed : {kTypeFast, kTypeSlow}) {
        controller.setHandler(speed, [this, speed](const QByteArray &) -> Reply {
            QMutexLocker lock(&m_mutex);
            m_speeds.append(speed);
            return std::nullopt;
        });
    }
    controller.setHandler(54, [this](const QByteArray &) -> Reply {
        QMutexLocker lock(&m_mutex);
        m_open = true;
        // An empty array is still a reply, unlike nullopt. The flag is only recorded: radio data
        // passes whether or not the tunnel is open.
        return QByteArray();
    });
    controller.setHandler(55, [this](const QByteArray &) -> Reply {
        QMutexLocker lock(&m_mutex);
        m_open = false;
        return QByteArray();
    });
    for (quint8 command : {quint8(62), quint8(51), quint8(52)})
        controller.setHandler(command, [](const QByteArray &) -> Reply { return QByteArray(); });
}

SimLyraxTunnel &SimLyraxTunnel::attachTo(SimController &controller, Clock &clock)
{
    auto tunnel = std::make_shared<SimLyraxTunnel>(controller, clock);
    controller.keepAlongside(tunnel);
    // The local pointer ends here, so the reference relies on the share handed to the controller.
    return *tunnel;
}

QByteArray SimLyraxTunnel::frame(quint8 type, const QByteArray &payload, int lengthField)
{
    // A non-negative lengthField overrides the stated length only; the payload still goes out
    // whole. The length is high byte first and leaves out the two trailing zeros: 300 bytes give
    // 0x01 0x2C.
    const int length = lengthField >= 0 ? lengthField : payload.size();
    QByteArray f;
    f.append(char(0x12)).append(char(0x34)).append(char(type));
    f.append(char((length >> 8) & 0xFF)).append(char(length & 0xFF));
    f.append(payload);
    f.append(2, '\0');
    return f;
}

void SimLyraxTunnel::withPeer(const std::function<void(SimLyraxPeer &)> &f)
{
    {
        QMutexLocker lock(&m_mutex);
        // Runs with the mutex held, so f should work through its argument and not call the
        // tunnel's locking methods.
        f(m_peer);
    }
    pump();
}

void SimLyraxTunnel::queueLocked(const QByteArray &bytes)
{
    // The caller holds the mutex. Stray bytes are used once and chunked with the frames: 10 bytes
    // in chunks of 4 go out as 4, 4 and 2.
    QByteArray stream = m_stray + bytes;
    m_stray.clear();
    if (m_chunkSize <= 0) {
        m_controller.queueIn(stream);
        return;
    }
    for (int i = 0; i < stream.size(); i += m_chunkSize)
        m_controller.queueIn(stream.mid(i, m_chunkSize));
}

void SimLyraxTunnel::pump()
{
    QMutexLocker lock(&m_mutex);
    SimLyraxPeer::Bytes piece;
    QByteArray out;
    while (m_peer.takeDue(piece)) {
        // Silence discards due pieces for good; they do not come later.
        if (m_silent)
            continue;
        for (size_t i = 0; i < piece.size(); i += kLargestPayload) {
            const size_t n = std::min<size_t>(kLargestPayload, piece.size() - i);
            out += frame(0, QByteArray(reinterpret_cast<const char *>(piece.data() + i), int(n)));
            ++m_framesSent;
        }
    }
    if (!out.isEmpty())
        queueLocked(out);
}

void SimLyraxTunnel::setChunkSize(int n)
{
    QMutexLocker lock(&m_mutex);
    m_chunkSize = n;
}

void SimLyraxTunnel::strayBytesBeforeNextFrame(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    m_stray += bytes;
}

void SimLyraxTunnel::sendFrame(quint8 type, const QByteArray &payload, int lengthField)
{
    QMutexLocker lock(&m_mutex);
    // Bypasses the peer, so neither silence nor the framesSent() count applies.
    queueLocked(frame(type, payload, lengthField));
}

void SimLyraxTunnel::sendMacRecord(quint8 side, quint8 channel, const QByteArray &data)
{
    QByteArray record;
    record.append(char(0xB7)).append(char(side)).append(char(channel)).append(data).append(char(0xD9));
    sendFrame(1, record);
}

void SimLyraxTunnel::setSilent(bool silent)
{
    QMutexLocker lock(&m_mutex);
    m_silent = silent;
}

QByteArray SimLyraxTunnel::radioBytesReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QVector<quint8> SimLyraxTunnel::speedFrames() const
{
    QMutexLocker lock(&m_mutex);
    return m_speeds;
}

bool SimLyraxTunnel::tunnelOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

int SimLyraxTunnel::framesSent() const
{
    QMutexLocker lock(&m_mutex);
    return m_framesSent;
}
