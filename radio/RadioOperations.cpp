// Radio module operations. Until the radio module access is built, each answers as a radio that does not respond;
// the maintenance interpreters report that and, as always, return 0.
#include "VornCommsThread.h"

#include <QMutexLocker>

namespace {
constexpr int kNoResponse = 1;
}

int VornCommsThread::vorn_get_side(int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_get_side_bridged(int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_lyrax_get_side(UsbDeviceHandle *, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_get_version(UsbDeviceHandle *, quint8 *, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_get_version_bridged(UsbDeviceHandle *, quint8 *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_lyrax_get_version(UsbDeviceHandle *, quint8 *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_read_word(quint8 *, int *, bool)
{
    return kNoResponse;
}

int VornCommsThread::vorn_read_word_bridged(quint8 *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_storage_get(int, quint8 *, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_storage_get_bridged(int, quint8 *, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_storage_set(int, const quint8 *, int)
{
    return kNoResponse;
}

int VornCommsThread::vorn_storage_set_bridged(int, const quint8 *, int)
{
    return kNoResponse;
}

int VornCommsThread::vorn_api_get_bridged(UsbDeviceHandle *, int, const quint8 *, int, quint8 *, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_api_set_bridged(UsbDeviceHandle *, int, const quint8 *, int)
{
    return kNoResponse;
}

int VornCommsThread::vorn_api_set_resend_bridged(UsbDeviceHandle *, int, int)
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

int VornCommsThread::vorn_read_osd_name_block_bridged(quint8 *, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_write_osd_name_block_bridged(const quint8 *, int)
{
    return kNoResponse;
}

int VornCommsThread::vorn_osd_key(quint8)
{
    return kNoResponse;
}

int VornCommsThread::vorn_osd_key_bridged(quint8)
{
    return kNoResponse;
}

int VornCommsThread::vorn_osd_select_tx()
{
    return kNoResponse;
}

int VornCommsThread::vorn_osd_scan_macro()
{
    return kNoResponse;
}

int VornCommsThread::vorn_osd_scan_macro_bridged()
{
    return kNoResponse;
}

int VornCommsThread::vorn_pair_mode()
{
    return kNoResponse;
}

int VornCommsThread::vorn_pair_mode_bridged()
{
    return kNoResponse;
}

int VornCommsThread::vorn_corvel_system_restart(UsbDeviceHandle *, int)
{
    return kNoResponse;
}

int VornCommsThread::vorn_corvel_system_restart_bridged(UsbDeviceHandle *, int)
{
    return kNoResponse;
}

int VornCommsThread::upgradeRadioApp(const quint8 *, int, const QString &)
{
    return kNoResponse;
}

int VornCommsThread::upgradeRadioAppDirect(const quint8 *, int, const QString &)
{
    return kNoResponse;
}

int VornCommsThread::vorn_update_mac_array(const quint8 *, int)
{
    return kNoResponse;
}

int VornCommsThread::vorn_update_mac_array_bridged(const quint8 *, int)
{
    return kNoResponse;
}

int VornCommsThread::upgradeRadioStorage(const QString &)
{
    return kNoResponse;
}

int VornCommsThread::upgradeRadioStorageBridged(const QString &)
{
    return kNoResponse;
}

int VornCommsThread::vorn_lyrax_dual_upgrade(const QByteArray &, int *)
{
    return kNoResponse;
}

int VornCommsThread::vorn_wired_registration(ConnectedDevice, ConnectedDevice)
{
    return kNoResponse;
}

int VornCommsThread::scanWiredPairingDevices(quint16, quint16)
{
    return kNoResponse;
}

int VornCommsThread::runSendMessage(const QString &text)
{
    emit sendDebugOutput(QStringLiteral("Send Message - \"%1\": failed to respond!\n").arg(text.trimmed()));
    return 0;
}

int VornCommsThread::runSendMessageDirect(const QString &text)
{
    emit sendDebugOutput(QStringLiteral("Send Message - \"%1\": failed to respond!\n").arg(text.trimmed()));
    return 0;
}

bool VornCommsThread::vorn_lyrax_progress_enabled()
{
    QMutexLocker lock(&mutex);
    return dualUpgradeActive;
}
