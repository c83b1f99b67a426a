#pragma once

// The seams of a fuzz target that drives the worker: a clock that moves only when the code waits, a USB backend
// with no devices and nothing to refuse, whose bulk transfers each target answers from its input, and a scripted
// unit built on it that answers every request frame with the next reply the input describes.
#include "Clock.h"
#include "DeviceTypes.h"
#include "UsbBackend.h"

#include <QMutex>
#include <QWaitCondition>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

class FuzzClock : public Clock
{
public:
    qint64 monotonicMs() const override { return now; }
    qint64 utcSeconds() const override { return 1800000000 + now / 1000; }
    void sleepMs(qint64 ms) override { now += ms; }
    bool wait(QWaitCondition &, QMutex &, qint64 ms) override
    {
        now += ms;
        return false;
    }
    qint64 now = 0;
};

class FuzzUsbBase : public UsbBackend
{
public:
    int init() override { return 0; }
    void exit() override {}
    int listDevices(QVector<UsbDeviceInfo> &devices) override
    {
        devices.clear();
        return 0;
    }
    int open(const UsbDeviceInfo &, UsbDeviceHandle **) override { return LIBUSB_ERROR_NO_DEVICE; }
    void close(UsbDeviceHandle *) override {}
    int resetDevice(UsbDeviceHandle *) override { return 0; }
    int kernelDriverActive(UsbDeviceHandle *, int) override { return 0; }
    int detachKernelDriver(UsbDeviceHandle *, int) override { return 0; }
    int claimInterface(UsbDeviceHandle *, int) override { return 0; }
    int releaseInterface(UsbDeviceHandle *, int) override { return 0; }
};

// The worker of a fuzz target, made once with the target's clock and scripted USB backend in place of the real ones.
template <class Worker, class Usb>
Worker *makeFuzzWorker(FuzzClock &clock, Usb &usb)
{
    usb.clock = &clock;
    Clock::setInstance(&clock);
    UsbBackend::setInstance(&usb);
    return new Worker;
}

// The controller firmware a target's worker believes it talks to, picked by the input: each way a reply can come.
struct FuzzFirmware
{
    quint8 type, subtype;
    FwVersion3 version;
};
inline constexpr FuzzFirmware kFuzzFirmware[4] = {
    {1, 2, {2, 40, 0}},   // per-packet replies
    {1, 0, {2, 40, 0}},   // streamed replies
    {3, 0, {2, 34, 1}},   // streamed, large chunks, padding
    {1, 0xFF, {0, 0, 0}}, // not read yet: streamed
};

// Bytes of a fuzz input taken from the front; past the end every take gives 0.
struct FuzzBytes
{
    const uint8_t *data = nullptr;
    size_t size = 0;

    bool empty() const { return size == 0; }
    uint8_t take()
    {
        if (!size)
            return 0;
        --size;
        return *data++;
    }
    std::vector<uint8_t> take(size_t n)
    {
        n = std::min(n, size);
        std::vector<uint8_t> out(data, data + n);
        data += n;
        size -= n;
        return out;
    }
};

// A unit whose controller answers each request frame from the fuzz input, so that reply payloads reach the code
// that reads them already framed. One script item per request:
//   byte k; k % 8: 0..3 a frame of the request's command whose payload is the next byte's count of input bytes;
//   4 the same frame with another command byte; 5 that many raw input bytes as one read; 6 nothing (the read times
//   out); 7 a transfer error. k & 8: the reply comes in two reads, cut at a place the next byte gives.
// When the input is used up every request goes unanswered. The requests (command and payload) are kept for checks.
class FuzzScriptedUsb : public FuzzUsbBase
{
public:
    struct Exchange
    {
        UsbDeviceHandle *handle = nullptr;
        quint8 command = 0;
        std::vector<uint8_t> request;
        bool framed = false;   // answered with one whole frame of the same command in one read
        std::vector<uint8_t> reply; // that frame's payload
    };

    FuzzClock *clock = nullptr;
    FuzzBytes script;
    std::vector<Exchange> exchanges;

    void reset(const uint8_t *data, size_t size)
    {
        script = FuzzBytes{data, size};
        exchanges.clear();
        out.clear();
        reads.clear();
    }

    int bulkTransfer(UsbDeviceHandle *handle, quint8 endpoint, quint8 *buffer, int length, int *transferred,
                     unsigned int timeoutMs) override
    {
        *transferred = 0;
        if (!(endpoint & 0x80)) {
            write(handle, buffer, length);
            *transferred = length;
            return 0;
        }
        if (timeoutMs == 0)
            std::abort(); // a read without a time-out would wait for ever on a silent unit
        if (reads.empty()) {
            clock->now += timeoutMs;
            return LIBUSB_ERROR_TIMEOUT;
        }
        Read r = std::move(reads.front());
        reads.pop_front();
        clock->now += 1;
        if (r.error)
            return LIBUSB_ERROR_IO;
        const int n = std::min(length, int(r.bytes.size()));
        std::copy(r.bytes.begin(), r.bytes.begin() + n, buffer);
        *transferred = n;
        return 0;
    }

private:
    struct Read
    {
        bool error = false;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> out;
    std::deque<Read> reads;

    void write(UsbDeviceHandle *handle, const quint8 *bytes, int length)
    {
        out.insert(out.end(), bytes, bytes + length);
        for (;;) {
            // Padding after a frame (controller type 3) and anything else before a frame start is not a request.
            while (!out.empty() && out[0] != 0x12)
                out.erase(out.begin());
            if (out.size() < 7)
                return;
            if (out[1] != 0x34)
                std::abort(); // the host never writes a broken frame
            const size_t n = size_t(out[3]) << 8 | out[4];
            if (out.size() < n + 7)
                return;
            Exchange e;
            e.handle = handle;
            e.command = out[2];
            e.request.assign(out.begin() + 5, out.begin() + 5 + long(n));
            out.erase(out.begin(), out.begin() + long(n + 7));
            answer(e);
            exchanges.push_back(std::move(e));
        }
    }

    void answer(Exchange &e)
    {
        // A new request finds no stale reply bytes: a real controller answers only what it was asked.
        reads.clear();
        if (script.empty())
            return;
        const uint8_t k = script.take();
        const int kind = k % 8;
        std::vector<uint8_t> bytes;
        if (kind == 6)
            return;
        if (kind == 7) {
            reads.push_back(Read{true, {}});
            return;
        }
        const std::vector<uint8_t> payload = script.take(script.take());
        if (kind == 5) {
            bytes = payload;
        } else {
            const uint8_t command = kind == 4 ? uint8_t(e.command + 1) : e.command;
            bytes = {0x12, 0x34, command, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
            bytes.insert(bytes.end(), payload.begin(), payload.end());
            bytes.push_back(0);
            bytes.push_back(0);
        }
        if (k & 8) {
            const size_t cut = std::min<size_t>(script.take(), bytes.size());
            reads.push_back(Read{false, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut))});
            reads.push_back(Read{false, std::vector<uint8_t>(bytes.begin() + long(cut), bytes.end())});
        } else {
            reads.push_back(Read{false, bytes});
            if (kind < 4) {
                e.framed = true;
                e.reply = payload;
            }
        }
    }
};
