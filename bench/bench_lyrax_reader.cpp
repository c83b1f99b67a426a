// Throughput of the radio host packet reader on one core: a recorded stream of mixed application packets (command
// answers, traces with arguments, native text traces, data transfers, an answer cut into two fragments, a few ACKs)
// fed in 511-byte chunks (the most a tunnel frame from the controller carries) to listeners that only count. With
// the log switch off the target is at least 100 MB/s, so that parsing never limits a tunnel that carries at most
// USB 2.0 rates. The figures with the log switch on are printed too: a 511-byte chunk is too long for a hex dump
// and logs one line, a 256-byte chunk is dumped whole. The debug lines are dropped by a handler that only counts
// them, so the figures are the stack's own formatting cost, not a terminal's.
#include "BenchSmoke.h"
#include "LyraxBytes.h"
#include "PacketReader.h"

#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 511;
constexpr double kTargetMBps = 100.0;

class Heap : public MemoryManagerInterface
{
public:
    void *Allocate(std::size_t size) override { return std::malloc(size ? size : 1); }
    void Free(void *pointer) override { std::free(pointer); }
};

class Counter : public ApplicationPacketListenerInterface
{
public:
    void OnApplicationPacket(ApplicationPacket *) override { ++packets; }
    void OnAckPacket(AckPacket *) override { ++packets; }
    void OnNackPacket(NackPacket *) override { ++packets; }
    long long packets = 0;
};

// Every packet the bootloader side hears, the application side hears too (or it is not in the stream).
class BootCounter : public BootloaderPacketListenerInterface
{
public:
    void OnDataPacket(DataPacket *) override {}
    void OnApplicationPacket(ApplicationPacket *) override {}
    void OnShortWritePacket(ShortWritePacket *) override {}
    void OnAckPacket(AckPacket *) override {}
    void OnNackPacket(NackPacket *) override {}
};

void append(std::vector<uint8_t> &out, uint8_t type, uint8_t index, uint8_t count, const std::vector<uint8_t> &payload)
{
    const std::size_t start = out.size();
    out.insert(out.end(), {0x02, 0xA1, type, uint8_t(payload.size() + 3), count, index});
    out.push_back(Crc8(out.data() + start, 6));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(Crc8(out.data() + start, out.size() - start));
}

std::vector<uint8_t> recordedStream(std::size_t streamBytes)
{
    std::vector<uint8_t> period;
    append(period, 3, 0, 1, {0x00, 0x03, 0x11, 0x7A, 0x00, 0x02}); // an answer with one data byte
    append(period, 1, 0, 1, {0x03, 0x02, 0x10, 0x27, 0x00, 0x00, 0x03, 0x04, 0, 0, 0x12, 0x34, 0x01, 0x7F, 0x02, 0xAB,
                             0xCD}); // a trace with three arguments
    std::vector<uint8_t> text{0xFF};
    for (char c : std::string("link quality 87, channel 149, retries 0"))
        text.push_back(uint8_t(c));
    append(period, 1, 0, 1, text);
    std::vector<uint8_t> transfer{0x02, 0x00, 0x00};
    for (int i = 0; i < 200; ++i)
        transfer.push_back(uint8_t(i));
    append(period, 2, 0, 1, transfer);
    std::vector<uint8_t> big{0x00, 0x03, 0x12, 0x62, 0x00};
    for (int i = 0; i < 300; ++i)
        big.push_back(uint8_t(i * 7));
    append(period, 3, 0, 2, std::vector<uint8_t>(big.begin(), big.begin() + 248));
    append(period, 3, 1, 2, std::vector<uint8_t>(big.begin() + 248, big.end()));
    const uint8_t ack[5] = {0x10, 0x0A, 0x00, 0x01, 0x00};
    period.insert(period.end(), ack, ack + 5);
    period.push_back(Crc8(ack, 5));

    std::vector<uint8_t> stream;
    while (stream.size() < streamBytes)
        stream.insert(stream.end(), period.begin(), period.end());
    return stream;
}

long long g_lines = 0;
void countLine(QtMsgType, const QMessageLogContext &, const QString &) { ++g_lines; }
void logOn(const char *) {}

double run(const std::vector<uint8_t> &stream, std::size_t bytes, LyraxLogSwitch log, long long *packets,
           std::size_t chunk = kChunk)
{
    Heap heap;
    Counter counter;
    BootCounter boot;
    PacketReader reader(&heap, log, &counter, &boot);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes; at += chunk)
        reader.ReceivePacket(stream.data() + at, bytes - at < chunk ? bytes - at : chunk);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *packets = counter.packets;
    return double(bytes) / seconds / 1e6;
}

} // namespace

int main()
{
    qInstallMessageHandler(countLine);
    const bool smoke = benchSmokeRun();
    const std::vector<uint8_t> stream = recordedStream(smoke ? 1024 * 1024 : 64 * 1024 * 1024);
    long long packets = 0;
    run(stream, stream.size() / 8, nullptr, &packets); // warm up
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const double mbps = run(stream, stream.size(), nullptr, &packets);
        best = mbps > best ? mbps : best;
    }
    std::printf("packet reader, log off: %.1f MB/s (best of 3 over %.1f MB, %lld packets a pass; target %.0f MB/s)\n",
                best, stream.size() / 1e6, packets, kTargetMBps);
    const std::size_t loggedBytes = stream.size() / 8;
    const double logged = run(stream, loggedBytes, &logOn, &packets);
    std::printf("packet reader, log on:  %.1f MB/s (511-byte chunks: each too long for a dump; over %.1f MB, %lld debug "
                "lines)\n",
                logged, loggedBytes / 1e6, g_lines);
    g_lines = 0;
    const double dumped = run(stream, loggedBytes, &logOn, &packets, 256);
    std::printf("packet reader, log on:  %.1f MB/s (256-byte chunks, each dumped as hex; over %.1f MB, %lld debug "
                "lines)\n",
                dumped, loggedBytes / 1e6, g_lines);
    // A smoke run's small stream gives no speed verdict.
    return best >= kTargetMBps || smoke ? 0 : 1;
}
