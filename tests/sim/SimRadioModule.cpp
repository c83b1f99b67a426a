/*
 * Joins a SimRadio to a USB unit of its own. Host bytes pass from acceptOutLocked into m_pending
 * and from there, in afterOut, to the radio, whose answers come back through the port callbacks
 * into the unit's IN queue. The callbacks capture this, so the radio must not be driven through
 * them once the module is gone.
 */
#include "SimRadioModule.h"

namespace {
// A restart waits for the host to read the reply, or this long when it never does.
constexpr qint64 kUnreadReplyGraceMs = 100;
} // namespace

SimRadioModule::SimRadioModule(const SimRadioProfile &profile)
    : SimUnit(SimUsbIdentity{kVendorId, kProductId, kBcdDevice, 0}, kInterface, kInEndpoint),
      m_radio(std::make_shared<SimRadio>(profile))
{
    SimRadioPort port;
    port.out = [this](const QByteArray &chunk, qint64 after) { queueIn(chunk, after); };
    port.error = [this](int code, qint64 after) { queueInError(code, after); };
    port.leave = [this](qint64 reattachAfterMs) {
        QMutexLocker lock(&m_mutex);
        if (reattachAfterMs < 0)
            unplugLocked(-1);
        else
            leaveAfterInLocked(nowMsLocked() + kUnreadReplyGraceMs, reattachAfterMs);
    };
    port.nowMs = [this] {
        QMutexLocker lock(&m_mutex);
        return nowMsLocked();
    };
    m_radio->setPort(port);
    m_radio->setDirect(true);
}

QVector<QByteArray> SimRadioModule::receivedWrites() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

void SimRadioModule::clearReceivedWrites()
{
    QMutexLocker lock(&m_mutex);
    m_writes.clear();
}

int SimRadioModule::acceptOutLocked(quint8 endpoint, const QByteArray &data)
{
    if (endpoint != kOutEndpoint) {
        protocolErrorLocked(QStringLiteral("OUT transfer on endpoint 0x%1").arg(endpoint, 2, 16, QLatin1Char('0')));
        return LIBUSB_ERROR_IO;
    }
    m_writes.append(data);
    m_pending.append(data);
    return LIBUSB_SUCCESS;
}

void SimRadioModule::afterOut()
{
    QByteArray bytes;
    {
        QMutexLocker lock(&m_mutex);
        // Takes the bytes out under the lock but calls the radio without it, because the port's
        // leave and nowMs callbacks lock m_mutex themselves. A zero-length transfer adds nothing
        // here and shows only in m_writes.
        bytes.swap(m_pending);
    }
    if (!bytes.isEmpty())
        m_radio->receive(bytes);
}
