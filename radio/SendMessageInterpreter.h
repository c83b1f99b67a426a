#pragma once

// The device-side maintenance words typed into "Send Message...": the text is split into words, the command word
// chosen, its arguments read, and each outcome written as console text. The radio and controller exchanges are the
// worker's (SendMessageOps); this file only reads the text and writes the lines, so it can be driven with any text.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace sendmessage {

constexpr int kReplyBuffer = 128;
constexpr int kNameBlockLength = 30;
constexpr int kMaxCellBytes = 253;
constexpr int kRx2TxReplyBuffer = 64;
constexpr int kLastCell = 65535;

// What the interpreter needs of the worker. Every exchange returns 0 for success; reply buffers carry their capacity
// in *length on entry and the bytes received on return.
class SendMessageOps
{
public:
    virtual ~SendMessageOps() = default;
    virtual quint32 modelId() = 0;
    virtual bool stopping() = 0;
    virtual void console(const QString &text) = 0;
    virtual void debugLog(const char *text) = 0;

    // The radio operations of the mode the interpreter runs in (unbracketed when the radio is attached by itself).
    virtual int getSide(int *side) = 0;
    virtual int storageRestore() = 0;
    virtual int restart() = 0;
    virtual int storageGet(int cell, quint8 *data, int *length) = 0;
    virtual int storageSet(int cell, const quint8 *data, int length) = 0;
    virtual int readNameBlock(quint8 *block, int *length) = 0;
    virtual int writeNameBlock(const quint8 *block, int length) = 0;

    // Controller mode only.
    virtual int traceSwitch(bool on, int resends) = 0;
    virtual int apiGetBridged(int apiId, const quint8 *data, int length, quint8 *reply, int *replyLength) = 0;
    virtual int apiSetBridged(int apiId, const quint8 *data, int length) = 0;
    virtual int lyraxApiGet(int apiId, const quint8 *data, int length, quint8 *reply, int *replyLength) = 0;
    virtual int lyraxApiSet(int apiId, const quint8 *data, int length) = 0;
    virtual int storageCommit() = 0;
    // Controller command 6 (the radio API relay) with its three header bytes.
    virtual int apiRelay(const quint8 *header, const quint8 *data, int count, quint8 *reply, int *replyLength) = 0;
    // Any other controller command; reply may be null when nothing of it is used.
    virtual int controllerCommand(quint8 command, const quint8 *data, int length, quint8 *reply, int *replyLength,
                                  int timeoutMs) = 0;
};

// The words after trimming, split at every single white-space character (empty words kept).
QStringList splitWords(const QString &text);
// The 30-byte name block for a new name: at most 29 bytes of its UTF-8 text, cut at a whole character, then zeros.
QByteArray nameBlock(const QString &name);

// direct: the radio module attached by itself. Always 0: every outcome is a console text.
int run(const QString &text, bool direct, SendMessageOps &ops);

} // namespace sendmessage
