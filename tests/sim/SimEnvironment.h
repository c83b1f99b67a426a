#pragma once

#include "SimBus.h"
#include "SimHidBus.h"
#include "VirtualClock.h"

// One test's world: a virtual clock, an empty simulated bus (with its HID side) and an upgrade stamp of its
// own, installed in place of the real ones for as long as the object lives. Create it before the objects under test.
class SimEnvironment
{
public:
    SimEnvironment();
    ~SimEnvironment();
    SimEnvironment(const SimEnvironment &) = delete;
    SimEnvironment &operator=(const SimEnvironment &) = delete;

    VirtualClock &clock() { return m_clock; }
    SimBus &bus() { return m_bus; }
    SimHidBus &hid() { return m_hid; }

private:
    VirtualClock m_clock;
    SimBus m_bus;
    SimHidBus m_hid{m_bus};
};
