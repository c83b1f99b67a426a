#pragma once

#include "SimUnit.h"

#include <QVector>

// A radio module attached to the computer by itself: USB 0x22CA:0x1111, bcdDevice 0, class 0, interface 0, bulk OUT
// 0x02 and IN 0x81. It takes whatever the host writes to OUT 0x02 and keeps it in order (also with the transcript
// off); it does not answer yet. Tests queue its replies with queueIn.
class SimRadioModule : public SimUnit
{
public:
    static constexpr quint16 kVendorId = 0x22CA;
    static constexpr quint16 kProductId = 0x1111;
    static constexpr quint16 kBcdDevice = 0;
    static constexpr int kInterface = 0;
    static constexpr quint8 kOutEndpoint = 0x02;
    static constexpr quint8 kInEndpoint = 0x81;

    SimRadioModule();

    // The OUT transfers it took, zero-length ones included.
    QVector<QByteArray> receivedWrites() const;
    void clearReceivedWrites();

protected:
    int acceptOutLocked(quint8 endpoint, const QByteArray &data) override;

private:
    QVector<QByteArray> m_writes;
};
