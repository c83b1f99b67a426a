#include "SimEnvironment.h"

#include "PlatformFacts.h"

#include <QAtomicInt>
#include <QCoreApplication>

SimEnvironment::SimEnvironment() : m_bus(m_clock)
{
    // Tests run in parallel: a segment key per process and per environment keeps their stamps apart.
    static QAtomicInt serial;
    PlatformFacts facts = PlatformFacts::system();
    facts.sharedMemoryKey = QStringLiteral("VornTest-%1-%2").arg(QCoreApplication::applicationPid()).arg(serial.fetchAndAddRelaxed(1));
    setPlatformFacts(facts);
    Clock::setInstance(&m_clock);
    UsbBackend::setInstance(&m_bus);
    HidBackend::setInstance(&m_hid);
}

SimEnvironment::~SimEnvironment()
{
    HidBackend::setInstance(nullptr);
    UsbBackend::setInstance(nullptr);
    Clock::setInstance(nullptr);
    resetPlatformFacts();
}
