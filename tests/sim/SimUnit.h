#pragma once

#include "UsbBackend.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWaitCondition>
#include <QtGlobal>

#include <deque>

class Clock;
class SimBus;

// What the device descriptor of a simulated unit says.
struct SimUsbIdentity
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 bcdDevice = 0;
    quint8 deviceClass = 0;
};

// One bulk transfer as the unit saw it.
struct SimTransfer
{
    enum Dir { Out, In };
    Dir dir = Out;
    quint8 endpoint = 0;
    QByteArray data;   // Out: the bytes the host offered (also when the write failed); In: the bytes delivered
    int requested = 0; // the length the host passed
    int result = LIBUSB_SUCCESS;
    qint64 atMs = 0; // clock time when the call returned
};

// One call the host made on the unit through the bus, in the order made.
struct SimCall
{
    enum Kind { Open, Close, Reset, KernelDriverActive, DetachKernelDriver, Claim, Release, Bulk };
    Kind kind = Open;
    int interfaceNumber = -1; // the interface calls only
    int result = LIBUSB_SUCCESS;
    qint64 atMs = 0;
    SimTransfer transfer; // Bulk only

    // One line for test failure messages, e.g. "claim 1 -> -6" or "out 0x02 7/7 -> 0: 12 34 00 ...".
    QString describe() const;
};

// Base of every unit on a SimBus: its USB identity and the knobs for the results of the USB calls, the transcript of
// what the host did, and the queue of IN chunks with the timed wait for them. A personality (controller application,
// bootloader, radio module) derives from it and decides what the OUT bytes mean.
//
// Locking: one mutex per unit (m_mutex), taken by every public method. Never hold it while calling into the bus or
// into test code; the only wait under it is the condition wait through the clock.
class SimUnit
{
public:
    SimUnit(const SimUsbIdentity &identity, int interfaceNumber, quint8 inEndpoint);
    virtual ~SimUnit();
    SimUnit(const SimUnit &) = delete;
    SimUnit &operator=(const SimUnit &) = delete;

    SimUsbIdentity usbIdentity() const;
    void setUsbIdentity(const SimUsbIdentity &identity);
    int interfaceNumber() const;
    quint8 inEndpoint() const;

    // Results of the USB calls (libusb codes). kernelDriverActive is what libusb_kernel_driver_active reports for the
    // unit's interface (0, 1 or an error); detaching a driver clears it, detaching when none is bound gives
    // LIBUSB_ERROR_NOT_FOUND.
    void setDescriptorResult(int result);
    void setOpenResult(int result);
    void setClaimResult(int result);
    void setResetResult(int result);
    void setKernelDriverActive(int active);

    // Attachment. A unit is attached while it is listed on its bus; a detached unit fails every call on its handles
    // with LIBUSB_ERROR_NO_DEVICE.
    bool isAttached() const;
    quint8 address() const; // 0 while detached
    SimBus *bus() const;    // the bus it was last attached to

    // IN data the host reads, one chunk per read (a shorter read takes the front of a chunk and leaves the rest).
    // readyAfterMs delays the chunk (and everything queued behind it) on the bus clock.
    void queueIn(const QByteArray &chunk, qint64 readyAfterMs = 0);
    // A read that fails: the host's read that would take this place in the queue gets the libusb error code.
    void queueInError(int code, qint64 readyAfterMs = 0);
    int pendingInChunks() const;
    void clearIn();

    QVector<SimCall> transcript() const;
    QVector<SimTransfer> transfers() const;                 // the Bulk entries of the transcript
    QVector<SimTransfer> transfers(SimTransfer::Dir) const; // those of one direction
    void clearTranscript();
    // Long transfers for benchmarks: keep no transcript (on by default).
    void setTranscriptEnabled(bool enabled);

    // Host behaviour the unit's firmware would not accept or that no correct host produces. Tests expect it empty.
    QStringList protocolErrors() const;
    void clearProtocolErrors();

protected:
    // The host wrote bytes (empty: a zero-length packet) to an OUT endpoint while the unit is attached. Called with
    // m_mutex held; return the libusb result of the write (the bytes count as moved only on LIBUSB_SUCCESS). Do not
    // run test code or wait here: anything slow goes in afterOut.
    virtual int acceptOutLocked(quint8 endpoint, const QByteArray &data) = 0;
    // Called after each OUT transfer has been recorded, without m_mutex: the place for request handlers.
    virtual void afterOut() {}
    // The unit lost power or restarted (unplugged): drop any half-received state. Called with m_mutex held.
    virtual void restartLocked() {}

    void queueInLocked(const QByteArray &chunk, qint64 readyAtMs, int error = LIBUSB_SUCCESS);
    void protocolErrorLocked(const QString &text);
    // Detach now; with reattachAfterMs >= 0 the bus lists the unit again under a new address once that much time
    // has passed on its clock.
    void unplugLocked(qint64 reattachAfterMs = -1);
    // A firmware that restarts after its last reply: the unit detaches (unplugLocked(reattachAfterMs)) as soon as
    // the host has read every IN chunk queued so far, or once the clock reaches latestAtMs when the host leaves them
    // unread. With nothing queued it detaches now.
    void leaveAfterInLocked(qint64 latestAtMs, qint64 reattachAfterMs);
    bool transcriptEnabledLocked() const;
    bool attachedLocked() const;
    qint64 nowMsLocked() const;

    mutable QMutex m_mutex;

private:
    friend class SimBus;

    struct InChunk
    {
        QByteArray data;
        qint64 readyAtMs = 0;
        int error = LIBUSB_SUCCESS;
    };

    struct UsbKnobs
    {
        int descriptorResult = LIBUSB_SUCCESS;
        int openResult = LIBUSB_SUCCESS;
        int claimResult = LIBUSB_SUCCESS;
        int resetResult = LIBUSB_SUCCESS;
        int kernelDriverActive = 0;
    };

    // Called by SimBus with the bus's lock held (bus before unit is the only lock order).
    void plugIn(SimBus *bus, Clock *clock, quint8 address);
    void unplug(qint64 reattachAfterMs);
    void forgetBus();
    bool reattachDue(qint64 nowMs) const;
    // Carries out a leaveAfterInLocked whose latest time has come; true when the unit left.
    bool leaveIfDue(qint64 nowMs);
    bool leaveDueLocked(qint64 nowMs);
    quint64 attachment() const;
    UsbDeviceInfo deviceInfo() const;

    // The USB calls routed by SimBus; attachment is the one the handle was opened on.
    int usbCall(SimCall::Kind kind, quint64 attachment, int interfaceNumber, bool claimed);
    int usbBulk(quint64 attachment, bool claimed, quint8 endpoint, quint8 *data, int length, int *transferred,
                unsigned int timeoutMs);

    int writeOut(quint64 attachment, bool claimed, quint8 endpoint, const quint8 *data, int length, int *transferred);
    int readIn(quint64 attachment, bool claimed, quint8 endpoint, quint8 *data, int length, int *transferred,
               unsigned int timeoutMs);
    int waitForInLocked(quint64 attachment, unsigned int timeoutMs);
    bool attachedAsLocked(quint64 attachment) const;
    void recordLocked(SimCall call);
    void recordTransferLocked(SimTransfer::Dir dir, quint8 endpoint, const QByteArray &data, int requested,
                              int result);

    SimUsbIdentity m_identity;
    const int m_interfaceNumber;
    const quint8 m_inEndpoint;
    UsbKnobs m_knobs;

    SimBus *m_bus = nullptr;
    Clock *m_clock = nullptr;
    quint8 m_address = 0;
    quint64 m_attachment = 0; // 0 while detached; a new value for every attachment
    quint64 m_attachCount = 0;
    qint64 m_reattachAtMs = -1;

    // A departure waiting for the host to read what the unit sent last (leaveAfterInLocked).
    struct Departure
    {
        bool pending = false;
        int chunksLeft = 0; // IN chunks still to be read whole before the unit goes
        qint64 latestAtMs = 0;
        qint64 reattachAfterMs = -1;
    };
    Departure m_departure;

    std::deque<InChunk> m_in;
    QWaitCondition m_inChanged;
    // IN reads in a row that ran out with nothing (no OUT transfer or data between them): the first of them gave
    // other threads their real-time chance to act, the rest of the spell's long reads wait only briefly in real
    // time.
    int m_quietReads = 0;
    QVector<SimCall> m_transcript;
    bool m_transcriptEnabled = true;
    QStringList m_protocolErrors;
};
