#pragma once

#include "SimRadioBootloader.h"

#include "SimRadio.h"

#include <QMutex>

#include <memory>

class SimUnit;

// Puts the radio bootloader and MAC loader (SimRadioBootloader) into a simulated radio: the radio hands them the
// requests of their ops and the MAC chunks the host writes, and their answers go out on the IN endpoint of the unit
// the radio sits in (the controller behind whose bridge it sits, or the radio module attached by itself).
class SimRadioUpgrades
{
public:
    SimRadioUpgrades(std::shared_ptr<SimRadio> radio, SimUnit *inUnit,
                     const SimRadioBootloader::Profile &profile = SimRadioBootloader::Profile());
    ~SimRadioUpgrades();
    SimRadioUpgrades(const SimRadioUpgrades &) = delete;
    SimRadioUpgrades &operator=(const SimRadioUpgrades &) = delete;

    // The bootloader's state, read or changed under the peer's lock (the worker thread drives it).
    template <typename F>
    auto with(F f)
    {
        QMutexLocker lock(&m_mutex);
        return f(m_bootloader);
    }

private:
    void send(const QVector<SimRadioBootloader::Out> &out);

    // The radio's own restart and version ops, wrapped: a restart goes through the bootloader, and the
    // application's version read goes unanswered while the radio sits in its bootloader.
    std::function<std::optional<SimRadioReply>(const SimRadioRequest &)> m_restart;
    std::function<std::optional<SimRadioReply>(const SimRadioRequest &)> m_version;

    QMutex m_mutex{QMutex::Recursive};
    std::shared_ptr<SimRadio> m_radio;
    SimUnit *m_unit;
    SimRadioBootloader m_bootloader;
};
