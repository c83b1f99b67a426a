#pragma once

// Stand-ins for the host services the radio host stack is given, for tests that feed the stack bytes.

#include "LyraxInterfaces.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

// The process heap with a record of every block: sizes asked for, blocks still out, and a switch that makes the next
// allocations fail.
class CountingMemory : public MemoryManagerInterface
{
public:
    ~CountingMemory() override
    {
        for (auto &block : live)
            std::free(block.first);
    }
    void *Allocate(std::size_t size) override
    {
        requests.push_back(size);
        if (failFrom >= 0 && int(requests.size()) > failFrom)
            return nullptr;
        void *p = std::malloc(size ? size : 1);
        live[p] = size;
        return p;
    }
    void Free(void *pointer) override
    {
        if (!pointer)
            return;
        const auto block = live.find(pointer);
        if (block == live.end()) {
            ++badFrees;
        } else {
            // A block given back no longer holds its bytes: a read of it afterwards sees 0xDD.
            std::memset(pointer, 0xDD, block->second);
            live.erase(block);
        }
        std::free(pointer);
    }
    std::size_t liveBlocks() const { return live.size(); }

    std::vector<std::size_t> requests;
    std::map<void *, std::size_t> live;
    int badFrees = 0;
    int failFrom = -1; // allocations after this many requests fail; -1: never
};

// Bytes from hex text such as "02 a1 03"; spaces are ignored.
inline QByteArray hexBytes(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

inline const uint8_t *u8(const QByteArray &bytes) { return reinterpret_cast<const uint8_t *>(bytes.constData()); }

// Deterministic test data: the high bytes of the C library's classic linear congruential generator. The CRC tables
// hold what Python's crcmod computes over the same sequence.
inline QByteArray lcgBytes(quint32 seed, int length)
{
    QByteArray out(length, '\0');
    quint32 x = seed;
    for (int i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char((x >> 16) & 0xFF);
    }
    return out;
}

// CRC-8 (polynomial 0x07, initial 0) bit by bit, as the radio computes it: the test side's own encoder, checked
// against crcmod's values in the byte suite, never the stack's table.
inline quint8 referenceCrc8(const QByteArray &bytes)
{
    quint8 crc = 0;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? quint8((crc << 1) ^ 0x07) : quint8(crc << 1);
    }
    return crc;
}

// Application packet bytes as the radio sends them: 02 A1, type, payload length + 3, count, index, header CRC,
// payload, packet CRC.
inline QByteArray encodeApplicationPacket(quint8 type, quint8 index, quint8 count, const QByteArray &payload)
{
    QByteArray p;
    p.append(char(0x02)).append(char(0xA1)).append(char(type)).append(char(quint8(payload.size() + 3)));
    p.append(char(count)).append(char(index));
    p.append(char(referenceCrc8(p)));
    p.append(payload);
    p.append(char(referenceCrc8(p)));
    return p;
}

// Bootloader packet bytes: the given bytes and their CRC.
inline QByteArray withCrc(const QByteArray &bytes) { return bytes + char(referenceCrc8(bytes)); }

inline QByteArray toQByteArray(const uint8_t *data, quint64 size)
{
    return size ? QByteArray(reinterpret_cast<const char *>(data), int(size)) : QByteArray();
}

// Every debug line written while it lives, with its category.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines;
    QStringList categories;

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (!s_current)
            return;
        s_current->lines << message;
        s_current->categories << QString::fromLatin1(context.category ? context.category : "");
    }
    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous;
};

// A log switch that is set; the stack never calls it.
inline void lyraxLogOn(const char *) {}
