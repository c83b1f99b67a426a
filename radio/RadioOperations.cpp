// The fourth generation's radio operations through the radio host stack are not wired yet: until then each answers
// as a radio that does not respond.
#include "VornCommsThread.h"

#include <QMutexLocker>

namespace {
constexpr int kNoResponse = 1;
}

int VornCommsThread::vorn_lyrax_get_side(UsbDeviceHandle *, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_lyrax_get_version(UsbDeviceHandle *, quint8 *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_lyrax_api_get(UsbDeviceHandle *, int, const quint8 *, int, quint8 *, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_lyrax_api_set(UsbDeviceHandle *, int, const quint8 *, int)
{
    return kNoResponse;
}

int VornCommsThread::vorn_lyrax_keep_open(UsbDeviceHandle *, bool)
{
    return kNoResponse;
}

int VornCommsThread::scanWiredPairingDevices(quint16, quint16)
{
    return kNoResponse;
}

bool VornCommsThread::vorn_lyrax_progress_enabled()
{
    QMutexLocker lock(&mutex);
    return dualUpgradeActive;
}
