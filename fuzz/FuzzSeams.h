#pragma once

// The seams of a fuzz target that drives the worker: a clock that moves only when the code waits, a USB backend
// with no devices and nothing to refuse, whose bulk transfers each target answers from its input, and a scripted
// unit built on it that answers every request frame with the next reply the input describes.
//
// Like libusb, the backends may be called from several threads at once: with a fourth-generation unit the radio host
// stack's reader thread reads the IN endpoint while the worker writes. The clock is atomic and the scripted unit
// holds one lock across each transfer and each reset.
#include "Clock.h"
#include "DeviceTypes.h"
#include "UsbBackend.h"

#include <QMutex>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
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
    std::atomic<qint64> now{0};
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
//
// With radio set, a write that does not start a controller frame (a radio request frame AA BB op length payload
// check, or raw bytes such as MAC image data) is kept in radioWrites and answered by radio script items:
//   byte k; k % 8: 0 and 3 a reply frame (00 '$' . type . op . length payload .) of type 1 with the request's op
//   (raw bytes: op 0) and the next byte's count of input bytes as payload; 1 the same of type 3; 2 a refusal (type 2);
//   4 a reply of type 1 whose op is the next byte, then its payload; 5 raw bytes; 6 nothing; 7 a transfer error.
//   k & 8: the reply comes in two reads, cut where the next byte says; k & 16: a further item answers the same write.
// Radio answers are queued behind what is still unread (a radio keeps what it sent until it is read or drained).
//
// bulkTransfer and reset hold one recursive lock, as libusb serialises transfers on a handle: a transfer re-enters
// through write and answer, and a target's reset may come while another thread still reads.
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

    struct RadioWrite
    {
        bool frame = false; // starts with the sync bytes of a radio request frame
        bool raw = false;   // written straight from the caller's rawSource
        size_t offset = 0;  // where in rawSource
        quint8 op = 0;
        std::vector<uint8_t> bytes;
    };

    FuzzClock *clock = nullptr;
    FuzzBytes script;
    std::vector<Exchange> exchanges;
    bool radio = false;
    std::vector<RadioWrite> radioWrites;
    // Bytes that go out as they are (an image the code sends in raw chunks): a write from inside them is raw data
    // whatever its first bytes look like.
    const quint8 *rawSource = nullptr;
    size_t rawSize = 0;

    void reset(const uint8_t *data, size_t size)
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        script = FuzzBytes{data, size};
        exchanges.clear();
        radioWrites.clear();
        out.clear();
        reads.clear();
    }

    int bulkTransfer(UsbDeviceHandle *handle, quint8 endpoint, quint8 *buffer, int length, int *transferred,
                     unsigned int timeoutMs) override
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        *transferred = 0;
        if (!(endpoint & 0x80)) {
            if (!radio) {
                write(handle, buffer, length);
            } else if (length > 0) {
                // Controller commands between radio exchanges carry no payload: a whole frame in one write.
                const bool raw = rawSource && buffer >= rawSource && buffer < rawSource + rawSize;
                if (!raw && length >= 7 && buffer[0] == 0x12 && buffer[1] == 0x34
                    && 7 + (size_t(buffer[3]) << 8 | buffer[4]) <= size_t(length)) {
                    write(handle, buffer, length);
                    out.clear();
                } else {
                    radioWrite(buffer, length, raw);
                }
            }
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
    std::recursive_mutex lock;
    std::vector<uint8_t> out;
    std::deque<Read> reads;

    void radioWrite(const quint8 *bytes, int length, bool raw)
    {
        RadioWrite w;
        w.bytes.assign(bytes, bytes + length);
        w.raw = raw;
        w.offset = raw ? size_t(bytes - rawSource) : 0;
        w.frame = !raw && length >= 5 && bytes[0] == 0xAA && bytes[1] == 0xBB;
        w.op = w.frame ? bytes[2] : 0;
        const quint8 op = w.op;
        radioWrites.push_back(std::move(w));
        for (bool more = true; more && !script.empty();) {
            const uint8_t k = script.take();
            more = k & 16;
            const int kind = k % 8;
            if (kind == 6)
                continue;
            if (kind == 7) {
                reads.push_back(Read{true, {}});
                continue;
            }
            const uint8_t replyOp = kind == 4 ? script.take() : op;
            const std::vector<uint8_t> payload = script.take(script.take());
            std::vector<uint8_t> bytes;
            if (kind == 5) {
                bytes = payload;
            } else {
                const uint8_t type = kind == 1 ? 3 : kind == 2 ? 2 : 1;
                bytes = {0x00, 0x24, 0x00, type, 0x00, replyOp, 0x00, uint8_t(payload.empty() ? 0x8E : payload.size())};
                bytes.insert(bytes.end(), payload.begin(), payload.end());
                bytes.push_back(0);
            }
            queueReply(k, bytes);
        }
    }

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
        queueReply(k, bytes);
        if (!(k & 8) && kind < 4) {
            e.framed = true;
            e.reply = payload;
        }
    }

    // A reply as one read, or with k & 8 as two, cut where the next script byte says.
    void queueReply(uint8_t k, const std::vector<uint8_t> &bytes)
    {
        if (k & 8) {
            const size_t cut = std::min<size_t>(script.take(), bytes.size());
            reads.push_back(Read{false, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut))});
            reads.push_back(Read{false, std::vector<uint8_t>(bytes.begin() + long(cut), bytes.end())});
        } else {
            reads.push_back(Read{false, bytes});
        }
    }
};
