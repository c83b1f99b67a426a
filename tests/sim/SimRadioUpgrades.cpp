/*
 * Hooks a SimRadioBootloader into a radio by replacing op handlers and the raw-data taker for as
 * long as this object lives. A request or chunk goes to the bootloader under m_mutex, and its
 * answers go straight to the unit's IN queue, so the handlers of kOps return no reply for the
 * radio to send. The unit is held as a bare pointer and has to outlive this object.
 */
#include "SimRadioUpgrades.h"

#include "SimRadio.h"
#include "SimUnit.h"

namespace {
// The ops the bootloader and the MAC loader answer; op 255 (restart) stays the radio's. The bootloader stays
// ready after a restart: a host sends its ops only after op 146 anyway.
constexpr quint8 kOps[] = {123, 140, 141, 142, 143, 144, 146};
} // namespace

SimRadioUpgrades::SimRadioUpgrades(std::shared_ptr<SimRadio> radio, SimUnit *inUnit,
                                   const SimRadioBootloader::Profile &profile)
    : m_radio(std::move(radio)), m_unit(inUnit), m_bootloader(profile)
{
    for (const quint8 op : kOps) {
        m_radio->setOpHandler(op, [this](const SimRadioRequest &request) -> std::optional<SimRadioReply> {
            QVector<SimRadioBootloader::Out> out;
            SimRadioBootloader::Restart restart = SimRadioBootloader::Restart::None;
            QMutexLocker lock(&m_mutex);
            m_bootloader.onFrame(request.op, request.payload, &out, &restart);
            send(out);
            return std::nullopt;
        });
    }
    constexpr quint8 kOpRestart = 255;
    constexpr quint8 kOpVersion = 226;
    // Saved before the wrappers go in; read afterwards, these would be the wrappers and call
    // themselves without end.
    m_restart = m_radio->opHandler(kOpRestart);
    m_version = m_radio->opHandler(kOpVersion);
    m_radio->setOpHandler(kOpRestart, [this](const SimRadioRequest &request) -> std::optional<SimRadioReply> {
        {
            QMutexLocker lock(&m_mutex);
            m_bootloader.restarted();
        }
        return m_restart ? m_restart(request) : std::nullopt;
    });
    m_radio->setOpHandler(kOpVersion, [this](const SimRadioRequest &request) -> std::optional<SimRadioReply> {
        {
            QMutexLocker lock(&m_mutex);
            if (m_bootloader.inBootloader())
                return std::nullopt; // the bootloader knows no application version
        }
        return m_version ? m_version(request) : std::nullopt;
    });
    m_radio->setRawDataTaker([this](const QByteArray &pending) {
        QMutexLocker lock(&m_mutex);
        if (!m_bootloader.wantsRawData())
            return 0;
        // Capped at the size asked: of 200 pending bytes with 128 asked, 128 are taken, and that
        // count goes back to the radio.
        const int taken = qMin(pending.size(), m_bootloader.rawDataAsked());
        QVector<SimRadioBootloader::Out> out;
        m_bootloader.onRawData(pending.left(taken), &out);
        send(out);
        return taken;
    });
}

SimRadioUpgrades::~SimRadioUpgrades()
{
    // The handlers capture this while the radio is shared and may live on, so they are taken out
    // and the saved ones put back.
    for (const quint8 op : kOps)
        m_radio->setOpHandler(op, {});
    m_radio->setOpHandler(255, m_restart);
    m_radio->setOpHandler(226, m_version);
    m_radio->setRawDataTaker({});
}

void SimRadioUpgrades::send(const QVector<SimRadioBootloader::Out> &out)
{
    for (const SimRadioBootloader::Out &o : out)
        m_unit->queueIn(o.bytes, o.delayMs);
}
