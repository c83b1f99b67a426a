#pragma once

#include "DeviceTypes.h"
#include "SimUnit.h"

#include <QByteArray>
#include <QVector>

#include <deque>
#include <memory>
#include <optional>

class SimBus;
class SimController;

// The reports the LPC HID bootloader tells apart.
enum class SimLpcRequest {
    Prepare,  // command 0x02: a transfer begins
    ReadInfo, // command 0x03: three answers, the second with the identity
    Size,     // command 0x04: the image length, 24 bits
    Execute,  // command 0x0B: ends a transfer; answered with the probe answer
    Data,     // kind 2: up to 32 image bytes
};

// A scripted misbehaviour of the bootloader, chosen per request kind and occurrence (injectFault).
struct SimLpcFault
{
    enum Kind {
        WriteError,   // the host's write of the report fails (-1); the report is lost
        WriteNothing, // the host's write moves nothing (0), param times in a row; then it goes through
        NoAnswer,     // the report is taken, but the answers selected by reports are never sent (reads time out)
        ReadError,    // the host's first read for this report's answer fails (-1); the answer stays queued
        WrongAnswer,  // bytes is written over the selected answers at offset param
        ShortAnswer,  // the selected answers arrive with only param bytes
        Vanish,       // the unit drops off the bus as the report arrives (report lost); param >= 0: it is listed
                      // again, still in its bootloader, after param ms
    };
    Kind kind = NoAnswer;
    int param = 0;
    QByteArray bytes;
    // Which answers of a request the answer faults act on: bit i for the i-th answer (ReadInfo has three).
    unsigned reports = ~0u;

    static SimLpcFault writeError();
    static SimLpcFault writeNothing(int times);
    static SimLpcFault noAnswer(unsigned reports = ~0u);
    static SimLpcFault readError();
    static SimLpcFault wrongAnswer(int offset, const QByteArray &bytes, unsigned reports = ~0u);
    static SimLpcFault shortAnswer(int bytes, unsigned reports = ~0u);
    static SimLpcFault vanish(int reappearAfterMs = -1);
};

// What the bootloader reports about the unit.
struct SimLpcIdentity
{
    quint32 modelId = 2302;
    quint32 serialNumber = 12; // the running number: a bootloader knows no model prefix
    quint8 hwRevision = 1;
};

// One HID report the host wrote or read, in order.
struct SimHidReport
{
    bool fromHost = true;
    QByteArray data; // what the host offered, or what it was given
    int result = 0;  // what the host's call returned
    qint64 atMs = 0;
};

// The LPC-class controller in its USB HID bootloader: listed on the bus as 0x1FC9:0x0021 (no bulk endpoints: every
// bulk transfer is a protocol error) and reached through SimHidBus with 36-byte reports.
//
// It takes a prepare, then the image size (24 bits, non-zero), then data reports of 32 bytes (the last may be
// shorter) until the announced length is in; it answers prepare, size and the completed image once each (kind 3, byte
// 2 0x0C, byte 4 0xA0, byte 7 0x02, byte 12 what it answers: the command byte, 0x80 for the image), the identity
// request with three reports (the second: serial number u32 LE at 4, hardware revision at 8, model id u16 LE at 12),
// and execute with byte 12 = 0x0B. An execute after a completed image starts the application: once the host has read
// that answer or let go of the device, the bootloader leaves the bus and the application controller (if one is set)
// re-enumerates after applicationDelayMs, reporting versionAfterFlash as its controller version. Without a completed
// image the unit stays where it is, as a unit whose application is broken does. Leaving the bus drops a transfer in
// progress and any unread answers.
//
// Reports that do not have the exact layout the bootloader knows, an order it does not take (size before prepare,
// data before size, data past the announced length, a short data report that is not the last), and any bulk transfer
// are protocol errors. Thread-safe; never call it with the bus's lock held.
class SimLpcBootloader : public SimUnit
{
public:
    static constexpr quint16 kVendorId = 0x1FC9;
    static constexpr quint16 kProductId = 0x0021;
    static constexpr int kReportSize = 36;

    using Identity = SimLpcIdentity;

    explicit SimLpcBootloader(const Identity &identity = Identity());

    Identity identity() const;
    void setIdentity(const Identity &identity);

    // The application the unit starts after a successful flash, and the version it then reports.
    void setApplication(std::shared_ptr<SimController> application, qint64 applicationDelayMs = 1000);
    void setVersionAfterFlash(const FwVersion3 &version);

    // What the unit received: the last image that arrived whole, the bytes of a transfer in progress (or cut off),
    // the announced length of the last size command.
    QByteArray flashedImage() const;
    QByteArray receivingImage() const;
    int completedImages() const;
    quint32 announcedSize() const;
    int executeCount() const;
    int applicationStarts() const;

    void injectFault(SimLpcRequest request, int occurrence, const SimLpcFault &fault); // occurrence 0: every one
    void clearFaults();

    // Every report in order, host writes and reads alike (reads that timed out or failed included, data empty).
    QVector<SimHidReport> reports() const;
    QVector<QByteArray> writtenReports() const; // the reports the bootloader took
    void clearReports();

    // The HID side, as SimHidBus routes it. generation identifies the attachment a device was opened on: calls on a
    // device of an earlier attachment fail with -1.
    quint64 hidGeneration() const;
    int hidWrite(quint64 generation, const quint8 *data, std::size_t length);
    // Returns the answer's byte count, 0 when none came within timeoutMs (the bus clock moves by that much), -1 when
    // the unit is gone.
    int hidRead(quint64 generation, quint8 *data, std::size_t length, int timeoutMs);
    void hidClosed(quint64 generation);

protected:
    int acceptOutLocked(quint8 endpoint, const QByteArray &data) override;
    void restartLocked() override;

private:
    struct ScriptedFault
    {
        SimLpcRequest request;
        int occurrence;
        SimLpcFault fault;
    };
    struct Answer
    {
        QByteArray data;
        bool failFirstRead = false;
    };
    // What to do on the bus once the unit's lock is released.
    enum class BusAction { None, Vanish, StartApplication };

    const SimLpcFault *findFaultLocked(SimLpcRequest request, int occurrence, SimLpcFault::Kind kind) const;
    static QByteArray answerReport(quint8 answers);
    QByteArray identityReport() const;
    void queueAnswersLocked(SimLpcRequest request, int occurrence, QVector<QByteArray> answers);
    // Handles one report the host wrote whole; returns what the bus has to do.
    BusAction takeReportLocked(SimLpcRequest request, int occurrence, const QByteArray &report);
    bool checkCommandLocked(const QByteArray &report, const QByteArray &expected, const char *name);
    void recordLocked(bool fromHost, const QByteArray &data, int result);
    void runBusAction(BusAction action, qint64 reappearAfterMs);

    Identity m_identity;
    std::weak_ptr<SimController> m_application;
    qint64 m_applicationDelayMs = 1000;
    std::optional<FwVersion3> m_versionAfterFlash;

    quint64 m_generation = 1;
    bool m_prepared = false;
    bool m_sizeKnown = false;
    bool m_shortDataSeen = false;
    quint32 m_announced = 0;
    QByteArray m_receiving;
    QByteArray m_flashed;
    bool m_imageComplete = false; // since the last prepare: execute starts the application
    int m_completed = 0;
    int m_executes = 0;
    int m_applicationStarts = 0;
    bool m_startPending = false; // execute after a completed image: leave once the host is done
    int m_writeNothingLeft = 0;
    std::deque<Answer> m_answers;
    QVector<ScriptedFault> m_faults;
    int m_counts[5] = {};
    QVector<SimHidReport> m_reports;
};

// One LPC-class unit in both of its forms: controller command 254 takes the type-3 application off the bus and the
// bootloader is listed enumerationDelayMs later; after a successful flash the bootloader leaves and the application
// re-enumerates applicationDelayMs later.
void connectLpcBootloader(SimBus &bus, const std::shared_ptr<SimController> &application,
                          const std::shared_ptr<SimLpcBootloader> &bootloader, qint64 enumerationDelayMs = 200,
                          qint64 applicationDelayMs = 1000);
