#pragma once

#include "UsbBackend.h"

#include <QByteArray>
#include <QVector>

#include <cstring>

// A USB backend in front of another one that times the program without the unit behind the seam. While recording it
// passes every call on and keeps each bulk transfer's outcome (and the bytes of every read); while replaying it
// answers the same transfers in the same order from that record, at the cost of a copy, without asking the unit. A
// timed run against the replay is the program's own time: the simulated unit, which reassembles and checks every
// frame, is left out. A replayed transfer whose endpoint or write length differs from the record puts the replay out
// of step: it fails, and so does every later one. Install it before the worker is made (the worker takes its backend
// then) and use it from one thread.
class SeamReplay : public UsbBackend
{
public:
    explicit SeamReplay(UsbBackend &inner) : m_inner(inner) {}

    void record()
    {
        m_replaying = false;
        m_transfers.clear();
        m_readBytes.clear();
    }
    void replay()
    {
        m_replaying = true;
        m_next = 0;
        m_readAt = 0;
        m_inStep = true;
    }
    // Replayed so far: every transfer matched the record, and all of the record was used.
    bool replayedWhole() const { return m_inStep && m_next == m_transfers.size(); }
    int transfers() const { return m_transfers.size(); }

    int init() override { return m_inner.init(); }
    void exit() override { m_inner.exit(); }
    int listDevices(QVector<UsbDeviceInfo> &devices) override { return m_inner.listDevices(devices); }
    int open(const UsbDeviceInfo &device, UsbDeviceHandle **handle) override { return m_inner.open(device, handle); }
    void close(UsbDeviceHandle *handle) override { m_inner.close(handle); }
    int resetDevice(UsbDeviceHandle *handle) override { return m_inner.resetDevice(handle); }
    int kernelDriverActive(UsbDeviceHandle *handle, int interfaceNumber) override
    {
        return m_inner.kernelDriverActive(handle, interfaceNumber);
    }
    int detachKernelDriver(UsbDeviceHandle *handle, int interfaceNumber) override
    {
        return m_inner.detachKernelDriver(handle, interfaceNumber);
    }
    int claimInterface(UsbDeviceHandle *handle, int interfaceNumber) override
    {
        return m_inner.claimInterface(handle, interfaceNumber);
    }
    int releaseInterface(UsbDeviceHandle *handle, int interfaceNumber) override
    {
        return m_inner.releaseInterface(handle, interfaceNumber);
    }
    int bulkTransfer(UsbDeviceHandle *handle, quint8 endpoint, quint8 *data, int length, int *transferred,
                     unsigned int timeoutMs) override
    {
        const bool reading = endpoint & 0x80;
        if (!m_replaying) {
            const int result = m_inner.bulkTransfer(handle, endpoint, data, length, transferred, timeoutMs);
            m_transfers.append({endpoint, length, result, *transferred});
            if (reading && *transferred > 0)
                m_readBytes.append(reinterpret_cast<const char *>(data), *transferred);
            return result;
        }
        *transferred = 0;
        if (!m_inStep || m_next >= m_transfers.size())
            return outOfStep();
        const Transfer &t = m_transfers.at(m_next++);
        if (t.endpoint != endpoint || (reading ? t.transferred > length : t.length != length))
            return outOfStep();
        if (reading && t.transferred > 0) {
            std::memcpy(data, m_readBytes.constData() + m_readAt, size_t(t.transferred));
            m_readAt += t.transferred;
        }
        *transferred = t.transferred;
        return t.result;
    }

private:
    struct Transfer
    {
        quint8 endpoint;
        int length;
        int result;
        int transferred;
    };

    int outOfStep()
    {
        m_inStep = false;
        return LIBUSB_ERROR_IO;
    }

    UsbBackend &m_inner;
    bool m_replaying = false;
    bool m_inStep = true;
    QVector<Transfer> m_transfers;
    QByteArray m_readBytes;
    int m_next = 0;
    qint64 m_readAt = 0;
};
