// The wired-pairing scan of several attached units is not built yet: until then it answers as if no unit responded.
#include "VornCommsThread.h"

namespace {
constexpr int kNoResponse = 1;
}

int VornCommsThread::scanWiredPairingDevices(quint16, quint16)
{
    return kNoResponse;
}
