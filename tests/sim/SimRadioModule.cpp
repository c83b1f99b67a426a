#include "SimRadioModule.h"

SimRadioModule::SimRadioModule()
    : SimUnit(SimUsbIdentity{kVendorId, kProductId, kBcdDevice, 0}, kInterface, kInEndpoint)
{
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
    return LIBUSB_SUCCESS;
}
