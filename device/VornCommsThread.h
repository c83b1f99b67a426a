#pragma once

#include "DeviceLists.h"
#include "DeviceTypes.h"
#include "RequestBits.h"
#include "SharedStamp.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>

class Clock;
class DeviceInterface;
class UsbBackend;
class UsbDeviceHandle;
struct UsbDeviceInfo;
class LutFileSystem;
class RadioUpgradeScript;
class RadioLink;

// Radio application version (bytes 0..2: major, minor, patch) and the radio MAC version as read (bytes 3..6).
using RadioVersionRecord = std::array<quint8, 7>;

// The value of the two characters at text read as a hexadecimal number the way strtol does it (stops at the first
// character that is no hex digit; no digit gives 0). A character with its top bit set is returned as it stands.
int hexByte(const char *text);

// The one object through which the program reaches the attached unit. The GUI thread calls its getters and request
// setters; the worker thread runs threadTask, which owns the USB link, serves the requests and reports by signals.
class VornCommsThread : public QObject
{
    Q_OBJECT

public:
    // USB endpoints and interface of the controller application.
    static constexpr quint8 kBulkOut = 0x02;
    static constexpr quint8 kBulkIn = 0x81;
    static constexpr int kReadBufferSize = 1024;
    static constexpr int kMaxPayload = 65535;

    explicit VornCommsThread(QObject *parent = nullptr);
    ~VornCommsThread() override;

    // Lifecycle.
    void requestStart();
    void requestStop();
    void waitForWork(int ms);

    // Controller command transport. wrgb_send_cmd returns 0 when the matching reply arrived, 1 when the time ran
    // out while only other data came, or the negative libusb error of a failed read (or LIBUSB_ERROR_NO_DEVICE when
    // the unit vanished while writing). reply/replyLength go together: capacity on entry, payload length on success.
    int wrgb_send_cmd(UsbDeviceHandle *handle, quint8 command, const quint8 *data, int length, quint8 *reply,
                      int *replyLength, int timeoutMs);
    int sendRawBulk(const quint8 *data, int length, int timeoutSeconds);
    int sendWrgbViaLyrax(quint8 command, const quint8 *data, int length);
    // The unit's uptime (controller command 78) on the calling thread; -1 on failure or when the link stays busy
    // for longer than the command's own time-out (1 s).
    qint64 wrgb_get_uptime();

    // Setting request setters (GUI thread): store the argument, raise the bit, wake the worker.
    bool requestRegion(quint8 region, bool unii5);
    // Drops a UNII5 conversion queued for a combined radio upgrade that was never handed over (the press that asked
    // for it stopped first). One queued for a combined radio upgrade still pending stays. True when none is queued.
    bool dropRegionConversion();
    bool requestChannels(const quint8 *block);
    bool requestChannelsEx(const quint8 *block, quint8 length, quint8 option);
    bool requestOsdName(const QString &name);
    bool requestFanMode(quint8 mode);
    bool requestAudioPhase(quint8 phase);
    bool requestQualityMode(quint8 mode);
    bool requestBroadcastMode(quint8 mode);
    bool requestStartPairMode();
    bool requestScanForTx();
    bool requestSelectTx();
    bool requestUnpairAll();
    bool requestFlashRead();
    bool requestLutOn();
    bool requestLutOff();
    bool requestSplitScreen();
    bool requestWiredPairing(quint8 action);
    bool requestPairedDevices(quint8 action);
    bool requestScreenControl(quint8 key);
    bool requestSendMessage(const QString &text);
    bool requestTraceLevel(quint8 level);
    bool requestTraceMode(bool on);
    bool requestFlashWrite(LutFileSystem *fileSystem);
    bool requestLutUpload(LutFileSystem *fileSystem);

    // Upload request setters. The worker keeps its own shared copy of each image.
    void requestFx3Upgrade(const QByteArray *image);
    void requestFpgaUpgrade(const QByteArray *image);
    void requestRadio2Upgrade(const QByteArray *image);
    void requestStorageUpgrade(const QByteArray *script);
    void requestControllerUpgrade(const QByteArray *image);
    void requestXmegaUpgrade(const QByteArray *image);
    void requestRadio1Upgrade(const QByteArray *image, const QByteArray *script);
    void requestDualRadioUpgrade(const QString &path);
    // The window hands over the components of one upgrade while holding: no upload starts before the last of them
    // is in, so the chain runs them in its own order and a fast first failure cannot leave later ones behind.
    // Releasing wakes the worker.
    void holdUploads(bool hold);

    void setAppTraceFile(const QString &path);
    void setMacTraceFile(const QString &path);
    void setLutType(const QString &type);
    void requestCancelWiredPairing();

    // Pointers the main window hands over once after construction; not owned.
    void setLutFileSystem(LutFileSystem *fileSystem);
    void setWiredDeviceList(QList<ConnectedDevice> *list);
    // The window's access to the wired list it handed over: f gets the list (nullptr when none was set) under the
    // worker's lock, so that it never sees the worker half-way through a change. f must not call the worker.
    template <typename F>
    auto withWiredDeviceList(F f)
    {
        QMutexLocker lock(&mutex);
        return f(wiredDeviceList);
    }
    void setPairedDeviceList(QList<PairedDevice> *list);
    // The lock every reader and writer of those two lists holds, on either thread.
    QMutex &deviceListMutex() { return mutex; }

    // Getters (any thread, under the worker's lock).
    VornModelInfo getModelInfo();
    // The identity of the unit a USB handle belongs to (the worker's own, or a further unit of the wired list, or
    // the one the wired scan is reading); own tells which.
    VornModelInfo unitIdentityOfHandle(UsbDeviceHandle *deviceHandle, bool *own)
    {
        return identityOfHandle(deviceHandle, own);
    }
    void setModelInfo(const VornModelInfo &info, bool enable);
    quint32 getSerialNumber();
    bool isLpcBootloaderDetected();
    bool isHidBootloaderOpen();
    bool isBootloaderInfoRead();
    int getRadioSide();
    FwVersion3 getControllerVersion();
    FwVersion3 getVideoProcessorVersion();
    FwVersion3 getUsbDriverVersion();
    RadioVersionRecord getRadioVersions();
    quint16 getBleVersion();
    bool getRadioRange(quint16 *range);
    bool getRegion(quint8 *region);
    bool getRadioApi93Byte(quint8 *value);
    bool getFanMode(quint8 *mode);
    bool getAudioPhase(quint8 *phase);
    bool getQualityMode(quint8 *mode);
    bool getBroadcastMode(quint8 *mode);
    bool isRegionRead(bool *read);
    bool isChannelBlockRead(bool *read);
    bool isOsdNameRead(bool *read);
    bool isQualityModeRead(bool *read);
    bool isBroadcastModeRead(bool *read);
    bool getChannelBlock(quint8 *block, quint8 *length);
    bool getOsdName(char *name); // name: 31 bytes, NUL-terminated
    bool getWiredPairingAction(int *action);
    bool getPairedDevicesAction(int *action);
    quint64 pendingUpgradeMask();
    quint64 pendingSettingsMask();
    bool isModelSelectionPending();
    void clearModelSelectionPending();
    bool isDeviceOpen();
    int getUsbCommsMode();
    quint32 flashSize();

    // The window's timer during a long erase step: one tick further while ticks x step stays below the total, so the
    // estimate stops just short of it. False, and nothing changed, once it would reach the total.
    bool advanceTimerProgress(qint64 *bytes, qint64 *total)
    {
        QMutexLocker lock(&mutex);
        const qint64 next = qint64(timerProgressTicks) + 1;
        const qint64 estimate = qint64(timerProgressStep) * next;
        if (estimate >= timerProgressTotal)
            return false;
        timerProgressTicks = quint32(next);
        *bytes = estimate;
        *total = timerProgressTotal;
        return true;
    }

    // The upgrade stamp shared by every running instance: UTC seconds of the last upgrade step, 0 when none.
    quint32 readUpgradeStamp();
    void writeUpgradeStamp(quint32 utcSeconds);

    // ---- Controller commands (worker thread unless noted) ----
    int wrgb_get_identity(UsbDeviceHandle *deviceHandle, VornModelInfo *info);
    int wrgb_get_controller_type(UsbDeviceHandle *deviceHandle, VornModelInfo *info);
    int wrgb_get_controller_version(FwVersion3 *version);
    int wrgb_get_video_processor_version(FwVersion3 *version);
    int wrgb_get_usb_driver_version(FwVersion3 *version);
    int wrgb_get_ble_version(quint16 *version);
    int wrgb_get_fan_mode(quint8 *mode);
    int wrgb_set_fan_mode(quint8 mode);
    int wrgb_get_audio_phase(quint8 *phase);
    int wrgb_set_audio_phase(quint8 phase);
    int wrgb_start_pair_mode();
    int wrgb_unpair_all();
    int wrgb_unpair_device(const quint8 *deviceId);
    int wrgb_enable_lut();
    int wrgb_disable_lut();
    int wrgb_set_split_screen();
    int wrgb_upgrade_session_begin();
    int wrgb_upgrade_session_end();
    // GUI thread: clears the pending uploads at once, then ends the unit's session unless the link is busy.
    int wrgb_cancel_upgrade();
    int wrgb_storage_commit();
    int wrgb_api_cmd(const quint8 *header, const quint8 *data, int count, quint8 *reply, int *replyLength);
    bool wrgb_enter_bootloader();
    // The video processor's 3D LUT grid size into the LUT file system image (1 to 64, else 17).
    int wrgb_get_lut_grid_size();

    // ---- Flash file system ----
    // Reads the unit's LUT flash file system into the image; 0 on success, -1 to -4 by what failed.
    int readFlashFilesystem(LutFileSystem *fileSystem, bool legacyLayout);
    int writeFlashFilesystem(LutFileSystem *fileSystem);
    // The live LUT of the image into the video processor.
    int uploadLut(LutFileSystem *fileSystem);
    // The single steps of the flash transfers (commands 80 to 86 and 107), each 0 or the failing exchange's result.
    int wrgb_flash_erase(quint32 start, quint32 endBound);
    int wrgb_flash_write(quint32 address, const quint8 *data, int length);
    int wrgb_flash_close();
    int wrgb_flash_read_begin();
    int wrgb_flash_read_end();
    // Appends length bytes read from address to out.
    int wrgb_flash_read(quint32 address, QByteArray &out, int length);
    int sendLutData(const quint8 *data, int length);

    // ---- Wired pairing ----
    // False when the units may be paired; true (and wiredPairingStatus(-1, false, code)) when the list is refused:
    // by the first broken rule of: at most five units (1), one transmitter at most (2), listed models only (3), the
    // first unit's region (4), radio software new enough (5).
    bool checkWiredDeviceList(const QList<ConnectedDevice> &units);
    // Hands each unit's registration to the other through their controllers; 0 when both report it done.
    int wiredRegister(ConnectedDevice a, ConnectedDevice b);

    // ---- Component uploads ----
    int upgradeController(const quint8 *image, int length);
    int upgradeFpga(const quint8 *image, int length);
    int upgradeFx3(const quint8 *image, int length);
    static int trimTrailingErasedBlocks(const quint8 *data, int length);

    // ---- USB discovery and link ----
    bool isControllerListed();
    bool isXmegaDfuListed();
    bool isRadioDirectListed();
    void openFirstController(quint16 vendorId, quint16 productId);
    void openSameController(quint16 vendorId, quint16 productId, quint32 serialNumber);
    bool connectController(bool silent);
    bool openRadioDirect();
    bool connectRadioDirect(bool silent);
    void closeRadioDirect(bool keepPending, bool silent);
    void disconnectAll(bool keepPending, bool silent);
    // Takes transferMutex from a thread other than the worker's, waiting at most ms (on the clock) for it.
    bool lockTransferWithin(qint64 ms);
    // connectionChange(false, 1), remembered so that the unit is reported gone once.
    void announceControllerClosed();
    bool onWiredDeviceRemoved(UsbDeviceHandle *deviceHandle);

    // ---- Controller bootloaders ----
    bool checkLpcBootloader(bool prompt);
    int upgradeXmegaWithDfuTool(const QString &imagePath);

    // ---- Radio module operations ----
    int vorn_get_side(int *side);
    int vorn_get_side_bridged(int *side);
    int vorn_lyrax_get_side(UsbDeviceHandle *deviceHandle, int *side);
    int vorn_get_version(UsbDeviceHandle *deviceHandle, quint8 *version, int *length);
    int vorn_get_version_bridged(UsbDeviceHandle *deviceHandle, quint8 *version);
    int vorn_lyrax_get_version(UsbDeviceHandle *deviceHandle, quint8 *version);
    int vorn_read_word(quint8 *word, int *length, bool selector);
    int vorn_read_word_bridged(quint8 *word);
    int vorn_storage_get(int cellId, quint8 *data, int *length);
    int vorn_storage_get_bridged(int cellId, quint8 *data, int *length);
    int vorn_storage_set(int cellId, const quint8 *data, int length);
    int vorn_storage_set_bridged(int cellId, const quint8 *data, int length);
    int vorn_api_get_bridged(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *request, int requestLength,
                             quint8 *reply, int *replyLength);
    int vorn_api_set_bridged(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *data, int length);
    int vorn_api_set_resend_bridged(UsbDeviceHandle *deviceHandle, int flag, int repeats);
    int vorn_lyrax_api_get(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *request, int requestLength,
                           quint8 *reply, int *replyLength);
    int vorn_lyrax_api_set(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *data, int length);
    int vorn_lyrax_keep_open(UsbDeviceHandle *deviceHandle, bool open);
    int vorn_read_osd_name_block_bridged(quint8 *name, int *length);
    int vorn_write_osd_name_block_bridged(const quint8 *name, int length);
    int vorn_osd_key(quint8 key);
    int vorn_osd_key_bridged(quint8 key);
    int vorn_osd_select_tx();
    int vorn_osd_scan_macro();
    int vorn_osd_scan_macro_bridged();
    int vorn_pair_mode();
    int vorn_pair_mode_bridged();
    int vorn_corvel_system_restart(UsbDeviceHandle *deviceHandle, int flag);
    int vorn_corvel_system_restart_bridged(UsbDeviceHandle *deviceHandle, int flag);
    // The bridge frames on the worker's link (or the handle given): 0 or a libusb error; the reply readers -1 on
    // time-out, refusal or overflow. The awaited op is passed in reply[0].
    int vorn_send_frame(UsbDeviceHandle *deviceHandle, quint8 *frame, int timeoutSeconds);
    int vorn_clear_cmd();
    int vorn_recv_response(UsbDeviceHandle *deviceHandle, quint8 *reply, int *length, int timeoutSeconds);
    int vorn_recv_memory_response(quint8 *reply, int *length, int timeoutSeconds);
    int vorn_api_set(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *data, int length);
    int vorn_api_set_resend(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *data, int length, int resends);
    int vorn_api_get(UsbDeviceHandle *deviceHandle, int apiId, const quint8 *request, int requestLength,
                     quint8 *reply, int *replyLength);
    int vorn_debug_set(UsbDeviceHandle *deviceHandle, int on);
    int vorn_storage_restore();
    int vorn_storage_restore_bridged();
    int vorn_write_osd_name_block(const quint8 *name, int length);
    int vorn_read_osd_name_block(quint8 *name, int *length);
    int runSendMessage(const QString &text);
    int runSendMessageDirect(const QString &text);
    class SendMessageLink;
    int upgradeRadioApp(const quint8 *image, int length, const QString &script);
    int upgradeRadioAppDirect(const quint8 *image, int length, const QString &script);
    int vorn_update_mac_array(const quint8 *image, int length);
    int vorn_update_mac_array_bridged(const quint8 *image, int length);
    int upgradeRadioStorage(const QString &script);
    int upgradeRadioStorageBridged(const QString &script);
    int vorn_lyrax_dual_upgrade(const QByteArray &pathUtf8, int *errorCode);
    int vorn_wired_registration(ConnectedDevice transmitter, ConnectedDevice receiver);
    int scanWiredPairingDevices(quint16 vendorId, quint16 productId);
    bool vorn_lyrax_progress_enabled();
    // The stack's upgrade progress (reader thread): emits upgradeProgess with the three values; returns 0.
    int vorn_lyrax_progress(qint64 bytesDone, qint64 bytesInAll, int fileId);
    // The size of the combined radio firmware file being installed (reader thread); 0 when it cannot be told.
    qint64 vorn_lyrax_image_size();

    // ---- Radio application and MAC transfers (radio/RadioUpgrades.cpp) ----
    // One Intel-HEX line: a data record goes out as the bootloader's data frame (0 or the send's libusb error);
    // otherwise the record type (1, 3, 4, 5); -1 for a line the radio must not be sent.
    int vorn_send_hex_record(const char *line, std::size_t length);
    // The radio application image through the radio bootloader, updating that bootloader first when it is old.
    int vorn_update_app_array(const quint8 *image, int size);

signals:
    void threadStartRequested();
    void threadStopped();
    void killTaskWait();
    void connectionChange(bool isConnected, int usbCommsMode);
    void upgradeProgess(qlonglong bytesRead, qlonglong totalBytes, int fileId);
    void upgradeFinished(bool succeeded, int fileId, int upgradeErrorCodes = 0, int libusbErrorCode = 0);
    void deviceInfoChanged(qlonglong deviceInfoId);
    void setFinished(bool succeeded, qlonglong deviceInfoId);
    void upgradeFailed();
    void promptRecoverBrickedBootloaderDevice();
    void hide_recoveryUpgradeBtn();
    void hide_recoveryUpgradeBtn_2();
    void updateFirmwareUpgradeForLPCBootloader();
    void wiredPairingStatus(int deviceIndex, bool active, int errorCode);
    void pairedDeviceStatus(int deviceIndex, bool active, int errorCode);
    void sendDebugOutput(QString qsDebugOutput);
    void sendAppLogOutput(QString qsLogOutput);
    void sendMacLogOutput(QString qsLogOutput);
    void upgradeProgressByTimer(bool bStart, int fileId);
    void updateRadioNoteLabelonAdvFwUpgrade();

public slots:
    void threadTask();

protected:
    // One exchange on a handle; the caller holds transferMutex when the handle is the worker's own. Commands 49
    // and 50 follow the worker's own unit unless bridgeRuleChecked says the caller decided for another unit.
    int wrgbExchange(UsbDeviceHandle *handle, quint8 command, const quint8 *data, int length, quint8 *reply,
                     int *replyLength, int timeoutMs, bool bridgeRuleChecked = false);
    // Radio operations run with transferMutex held for their whole length, on the given handle; the bracketed
    // ones between controller commands 49 and 50 of the unit that handle belongs to.
    int runRadio(UsbDeviceHandle *deviceHandle, const std::function<int(RadioLink &)> &operation);
    int runRadioBridged(UsbDeviceHandle *deviceHandle, int rule, const std::function<int(RadioLink &)> &operation);
    // The identity of the unit a handle belongs to: the worker's own, or a further unit of the wired list.
    VornModelInfo identityOfHandle(UsbDeviceHandle *deviceHandle, bool *own);
    // A controller command around a fourth-generation radio operation (bridge and tunnel commands) on the unit the
    // handle belongs to: through the open trace session when it is that unit's, else on the handle itself, another
    // unit's bracket following that unit's listed identity.
    int lyraxTunnelCommand(UsbDeviceHandle *deviceHandle, quint8 command, int timeoutMs);
    // Every setter: store its argument and raise its bit under the lock, then wake the worker and tell the window.
    template <typename Store>
    bool raiseSetting(quint64 bit, Store store)
    {
        {
            QMutexLocker lock(&mutex);
            store();
            PendingSettingsMask |= bit;
        }
        wakeWorker();
        return true;
    }
    template <typename Store>
    void raiseUpgrade(int fileId, Store store)
    {
        {
            QMutexLocker lock(&mutex);
            store();
            PendingUpgradeMask |= static_cast<quint64>(fileId);
        }
        wakeWorker();
    }
    void wakeWorker();

    // Link helpers.
    void openMatchingDevice(const std::function<bool(const UsbDeviceInfo &)> &match, int interfaceNumber,
                            const std::function<bool(UsbDeviceHandle *)> &probe);
    void setLinkHandle(UsbDeviceHandle *deviceHandle);
    void closeLinkHandle(int interfaceNumber);
    void closeRadioHostStack();
    bool isHidBootloaderListed();
    // Reports every pending upload (with this code) and setting as failed and clears both masks.
    void failPendingRequests(int upgradeErrorCode);

    // The loop's parts.
    void runTurn();
    void lookForUnit();
    void radioDirectTurn();
    bool controllerTurn();
    bool watchUnitWithoutLink();
    bool controllerFirstReads();
    bool radioDirectFirstReads();
    void radioFirstReads(quint64 &bits);
    void storeOsdName(const quint8 *name, int length, bool printableOnly);
    void enterConnectedUnitInWiredList();
    void checkLutSizeAndReread();
    void serveSettingRequests();
    void serveControllerSettings();
    void serveRadioDirectSettings();
    bool isSettingPending(quint64 bit);
    void reportSetting(quint64 bit, bool succeeded);
    void serveSetting(quint64 bit, const std::function<int()> &operation, const std::function<void()> &extras);
    void answerUnserved(quint64 bit);
    int setChannelCell(int side, bool bridged);
    void restartRadioAsTransmitter(qint32 model);
    void restartRadioAsReceiver(qint32 model);
    void restartAfterNameOrChannels(qint32 model);
    int sendRadioRestartCommand(UsbDeviceHandle *deviceHandle);
    int setRegion(qint32 model, int side);
    int setOsdName(qint32 model);
    int setChannels(qint32 model, int side);
    int setTraceMode(bool on);
    void servePairedDevices();
    void serveWiredPairing();
    void runWiredPairingScan();
    bool runWiredPairing();
    // Closes every listed unit but the worker's own and takes it off the list; without keepOwnEntry the list ends
    // empty. Tells the window the list changed.
    void dropWiredUnits(bool keepOwnEntry);
    // Every wait of the worker: sleeps ms on the clock in slices of at most a quarter second and gives up as soon as
    // the stop flag is set. True when the whole pause ran, false when a stop ended it (or came before it); a wait
    // ended so ends its step, and nothing that would have followed it is sent.
    bool pauseUnlessStopped(qint64 ms);
    // The stop flag, read under the lock.
    bool stopping();
    void runUploadChain();
    bool waitForXmegaDfu();
    bool runDfuFlash(bool lookingForUnit);
    bool reconnectController(int attempts);
    bool reconnectBetweenUploads(int upgradeErrorCode);
    bool runLpcUpgrade(const QByteArray &image);
    // True once the radio reads back the new region; false when it never did (or a stop ended the rounds).
    bool convertRegionToUnii5();

    // Radio transfers (radio/RadioUpgrades.cpp). A frame of the transfers with an empty or given payload, sent
    // with 10 s; the reply of an op awaited into a 128-byte buffer; both in one step (0 or 1).
    int radioUpgradeSend(quint8 op, const quint8 *payload, int length);
    int radioUpgradeAwait(quint8 op, quint8 *reply, int *replyLength, int timeoutSeconds);
    int radioUpgradeExchange(quint8 op, quint8 *reply, int *replyLength);
    // Op 140 and the erase-done frame behind it; false when either does not come.
    bool startFirmwareWrite(bool alwaysAwaitErase);
    // A bootloader image the radio needs is missing: restart the radio and say on the console where it came back.
    void reportMissingBootloaderImage(int side);
    // The records of one HEX image, each data record awaiting its reply; 1 on any failure or when the upload
    // is no longer pending. progress gets the characters consumed after each record.
    int sendHexImage(const char *text, std::size_t size, bool skipFirstLine,
                     const std::function<void(std::size_t)> &progress);
    bool isUploadStillPending(int fileId);
    // One line of an upgrade script other than upgradeapp; its outcome in *result. 1 when a stop ended it.
    int runScriptLine(const RadioUpgradeScript &script, int index, const QString &prefix, bool drainAfterRestart,
                      int restartReport, QMap<quint16, QByteArray> *kept, int *result);
    // The upper address of the HEX image being sent; 0 at the start of each image.
    quint16 hexUpperAddress = 0;

    // Upload mask bookkeeping; the UNII5 conversion is dropped whenever the combined radio upgrade leaves the mask.
    bool isUploadPending(quint64 bits);
    // Pending, and not held back while the window is still handing an upgrade over.
    bool isUploadStartable(quint64 bits);
    void clearUploads(quint64 bits);
    void clearUploadsLocked(quint64 bits); // with mutex held
    // Tests the controller bit and marks the controller write in one step under mutex; true when the image is to be
    // written. The cancel clears the mask and reads the mark under the same lock, so it can never fall between.
    bool takeControllerWrite();
    // Called on the worker thread right after the chain took the controller write, before anything of it is sent.
    // Nothing in the program overrides it; tests cancel here, the moment a cancel would have ended the session of a
    // unit about to take its controller image.
    virtual void controllerWriteTaken() {}
    void finishUpload(int fileId);
    void failUpload(int fileId, int upgradeErrorCode, int libusbErrorCode = 0);

    // Reads shared state under the worker's lock.
    template <typename Read>
    auto locked(Read read)
    {
        QMutexLocker lock(&mutex);
        return read();
    }
    template <typename T, typename Read>
    bool readOut(T *out, Read read)
    {
        QMutexLocker lock(&mutex);
        if (out)
            *out = read();
        return true;
    }

    // Seams, fixed at construction.
    UsbBackend &usb;
    Clock &clock;

    qint32 bleReadAttempts = 0;
    bool running = false;
    bool stopRequested = false;
    QMutex mutex;
    quint8 reconnectCounter = 100;
    quint8 radioVersionRetries = 0;
    std::atomic<bool> deviceOpen{false};
    UsbDeviceHandle *handle = nullptr;
    qint32 usbCommsMode = 0;
    // The window has been told that the controller link closed; the search that follows sets the mode to 0 without
    // telling it again. Cleared when a link opens.
    bool controllerCloseAnnounced = false;
    quint64 PendingUpgradeMask = 0;
    quint64 PendingSettingsMask = 0;
    bool dualUpgradeActive = false;
    bool lpcBootloaderDetected = false;
    bool bootloaderRecoveryPending = false;
    bool hidBootloaderOpen = false;
    bool bootloaderInfoRead = false;
    bool modelInfoOverride = false;
    bool identityRead = false;
    bool controllerTypeRead = false;
    quint8 controllerTypeAttempts = 0;
    // Failed controller version reads in this connection; after the third the version is taken as 0.0.0.
    quint8 controllerVersionFailures = 0;
    VornModelInfo identity;
    FwVersion3 controllerVersion;
    FwVersion3 videoProcessorVersion;
    FwVersion3 usbDriverVersion;
    RadioVersionRecord radioVersions{};
    quint16 bleVersion = 0;
    // Implicitly shared copies: a package reload on the GUI thread cannot free an image during its upload.
    QByteArray fx3Image;
    QByteArray fpgaImage;
    QByteArray controllerImage;
    QByteArray radioAppScript; // null when the upload has no script
    QByteArray radioAppImage;
    QByteArray radioMacImage;
    QByteArray storageScript;
    QString dualRadioFilePath;
    quint8 region = 0;
    quint16 radioRange = 0;
    quint8 radioApi93Byte = 0;
    quint8 channelOption = 0;
    std::array<quint8, 52> channelBlock{};
    quint8 fanMode = 0;
    quint8 audioPhase = 0;
    quint8 qualityMode = 0;
    quint8 broadcastMode = 0;
    quint8 requestedRegion = 0;
    quint8 regionChannelByte = 0;
    std::array<quint8, 52> requestedChannelBlock{};
    // The length of the requested block, apart from the length of the block read from the unit (channelBlockLength):
    // a read in the turn that serves a channel request must not change what the request sends.
    quint8 requestedChannelBlockLength = 0;
    quint8 channelBlockLength = 0;
    quint8 requestedFanMode = 0;
    // On-screen name: up to 30 bytes of UTF-8 and always a terminating NUL.
    std::array<char, 31> osdName{};
    quint8 requestedAudioPhase = 0;
    quint8 requestedQualityMode = 0;
    quint8 requestedBroadcastMode = 0;
    quint8 screenControlKey = 0;
    quint8 wiredPairingAction = 0;
    // Every wired-pairing request gets a number; a pairing run remembers the one it served, so that a request whose
    // next action comes late is not paired a second time.
    quint64 wiredPairingRequestNumber = 0;
    quint64 wiredPairingRunServed = 0;
    quint8 pairedDevicesAction = 0;
    quint8 traceLevel = 0;
    bool traceModeOn = false;
    QString appTraceFile;
    QString macTraceFile;

    // What has been read from the unit in this connection; all cleared together when a link closes.
    struct ConnectionFlags
    {
        bool fanRead = false;
        bool audioRead = false;
        quint8 audioTimeouts = 0;
        bool osdNameRead = false;
        bool qualityRead = false;
        bool broadcastRead = false;
        bool controllerVersionRead = false;
        bool usbDriverVersionRead = false;
        bool videoProcessorVersionRead = false;
        bool sideRead = false;
        bool radioVersionRead = false;
        bool macVersionRead = false;
        bool channelBlockRead = false;
        bool api93Read = false;
        bool regionRead = false;
        bool bleVersionRead = false;
        bool lutSizeChecked = false;
        bool videoProcessorUpgraded = false;
    };
    ConnectionFlags conn;
    void runUploadStep(int fileId, const char *what, int upgradeErrorCode, bool ConnectionFlags::*staleAfterSuccess,
                       const std::function<int()> &upload);

    bool flashRereadPending = false;
    bool uploadsHeld = false;
    // Set while a controller image is being written: a cancel then leaves the session to the worker, since a session
    // end between two chunks would cut the unit's controller off half-written. Set only under mutex, together with
    // the test of the controller bit (takeControllerWrite).
    std::atomic<bool> controllerWriteActive{false};
    // Flash transfers with the image's lock held (the public ones take it), and the count of reads in a row that
    // asked to be read again.
    int readFlashImage(LutFileSystem &fs, bool legacyLayout);
    int writeFlashImage(LutFileSystem &fs, bool headerLast = false);
    int flashRereadsInARow = 0;
    // The result id that reports a failed flash read, one rule for the requested read and the automatic one after a
    // video processor upload: only a missing file system is reported as one (the window then lays a new one with
    // default LUTs over whatever the flash holds); a header whose sum is wrong and damaged entries have their own
    // ids, and every other failure (a transfer that failed, repeated requests to read again) is a plain read
    // failure. Not for 0, nor for -4, which is read again and reported later.
    static quint64 flashReadFailureId(int result);
    // False while the controller version, which decides where an entry-tier unit keeps its file system, is still
    // being read: no flash transfer is made before the layout is known.
    bool flashLayoutKnown();
    bool radioRangeKnown = false;
    std::atomic<bool> wiredPairingCancel{false};
    qint32 radioSide = 0;
    // Paired-list loads that may still fail before the failure is reported; never reset by a success.
    int pairedListFailuresLeft = 4;
    QString sendMessageText;
    // Shared with the other running instances through the application-data folder; its lock is a lock file with a
    // bounded wait, never a system semaphore that another program's could share a key with.
    SharedStamp upgradeStamp;
    QWaitCondition waitCondition;
    QString lutType;
    quint32 timerProgressTicks = 0;
    quint32 timerProgressStep = 0;
    qint32 timerProgressTotal = 0;
    bool modelSelectionPending = false;
    std::atomic<bool> traceSessionOpen{false};
    LutFileSystem *lutFileSystem = nullptr;
    QList<ConnectedDevice> *wiredDeviceList = nullptr;
    // Where the units this program holds sit on the bus (bus number << 8 | address): the worker's own unit and the
    // further units of the wired list. The scan never opens them a second time.
    quint16 linkDevicePort = 0;
    QHash<UsbDeviceHandle *, quint16> wiredUnitPorts;
    // The unit the scan is reading before it joins the list: its radio exchanges follow its own identity.
    UsbDeviceHandle *wiredScanHandle = nullptr;
    VornModelInfo wiredScanIdentity;
    QList<PairedDevice> *pairedDeviceList = nullptr;
    QMutex transferMutex;
};

// The one worker of the program; set by the main window right after it creates the worker.
extern VornCommsThread *gCommsThread;
