#pragma once

#include "SimRadio.h"
#include "SimUnit.h"

#include <QVector>

#include <memory>

// A radio module attached to the computer by itself: USB 0x22CA:0x1111, bcdDevice 0, class 0, interface 0, bulk OUT
// 0x02 and IN 0x81. It keeps whatever the host writes to OUT 0x02 in order (also with the transcript off) and hands
// it to its radio firmware (SimRadio), which answers on IN 0x81. Its restart (op 255) takes it off the bus once the
// host has read the reply, and it is listed again under a new address after the profile's restart time.
class SimRadioModule : public SimUnit
{
public:
    static constexpr quint16 kVendorId = 0x22CA;
    static constexpr quint16 kProductId = 0x1111;
    static constexpr quint16 kBcdDevice = 0;
    static constexpr int kInterface = 0;
    static constexpr quint8 kOutEndpoint = 0x02;
    static constexpr quint8 kInEndpoint = 0x81;

    explicit SimRadioModule(const SimRadioProfile &profile = SimRadioProfile());

    SimRadio &radio() { return *m_radio; }
    std::shared_ptr<SimRadio> radioPtr() { return m_radio; }

    // The OUT transfers it took, zero-length ones included.
    QVector<QByteArray> receivedWrites() const;
    void clearReceivedWrites();

protected:
    int acceptOutLocked(quint8 endpoint, const QByteArray &data) override;
    void afterOut() override;

private:
    QVector<QByteArray> m_writes;
    QByteArray m_pending;
    std::shared_ptr<SimRadio> m_radio;
};
