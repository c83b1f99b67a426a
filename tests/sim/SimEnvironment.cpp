#include "SimEnvironment.h"

#include "PlatformFacts.h"
#include "SharedStamp.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>

SimEnvironment::SimEnvironment() : m_bus(m_clock)
{
    // Tests run in parallel: a stamp name per process and per environment keeps their stamps apart.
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
    // The stamp outlives the instances that wrote it, as it does for the program; this one is the test's alone.
    const SharedStamp stamp = SharedStamp::upgradeStamp(m_clock);
    QFile::remove(stamp.filePath());
    QFile::remove(stamp.lockFilePath());
    HidBackend::setInstance(nullptr);
    UsbBackend::setInstance(nullptr);
    Clock::setInstance(nullptr);
    resetPlatformFacts();
}
