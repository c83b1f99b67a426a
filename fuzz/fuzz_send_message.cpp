// libFuzzer target: the texts typed into "Send Message..." through the worker's maintenance interpreter, with a
// radio and controller whose answers (success or failure, reply lengths and bytes, including lengths above the
// buffer) come from the input.
//
// The interpreter must return 0 for any text and answer; every console text it writes is a non-empty text; no reply
// length it is handed back is read past its buffer (ASan); a range walk ends on the stop flag; a name block is always
// 30 bytes ending in a zero, and its text part is whole UTF-8.
//
// Input: byte 0 picks the attachment (bit 0: radio by itself) and the model (bits 1-3); the bytes up to the first
// line feed are the typed text (UTF-8); the rest feeds the answers.
#include "FuzzCheck.h"
#include "SendMessageInterpreter.h"

#include <cstdint>
#include <cstring>

namespace {

const quint32 kModels[8] = {768, 911, 912, 987, 986, 2101, 2110, 2111};

class Answers : public sendmessage::SendMessageOps
{
public:
    Answers(const QByteArray &bytes, quint32 model) : m_bytes(bytes), m_model(model) {}

    quint32 modelId() override { return m_model; }
    bool stopping() override { return ++m_stopChecks > 64; }
    void console(const QString &text) override { check(!text.isEmpty()); }
    void debugLog(const char *) override {}

    int getSide(int *side) override
    {
        *side = next();
        return result();
    }
    int storageRestore() override { return result(); }
    int restart() override { return result(); }
    int storageGet(int, quint8 *data, int *length) override { return reply(data, length); }
    int storageSet(int, const quint8 *, int length) override { return sent(length, 253); }
    int readNameBlock(quint8 *block, int *length) override { return reply(block, length); }
    int writeNameBlock(const quint8 *block, int length) override
    {
        check(length == 30 && block[29] == 0);
        const QByteArray text(reinterpret_cast<const char *>(block));
        check(QString::fromUtf8(text).toUtf8() == text);
        return result();
    }
    int traceSwitch(bool, int) override { return result(); }
    int apiGetBridged(int, const quint8 *, int length, quint8 *reply, int *replyLength) override
    {
        sent(length, 255);
        return this->reply(reply, replyLength);
    }
    int apiSetBridged(int, const quint8 *, int length) override { return sent(length, 1 << 20); }
    int lyraxApiGet(int, const quint8 *, int, quint8 *reply, int *replyLength) override
    {
        return this->reply(reply, replyLength);
    }
    int lyraxApiSet(int, const quint8 *, int length) override { return sent(length, 1 << 20); }
    int storageCommit() override { return result(); }
    int apiRelay(const quint8 *, const quint8 *, int count, quint8 *reply, int *replyLength) override
    {
        sent(count, 253);
        return this->reply(reply, replyLength);
    }
    int controllerCommand(quint8, const quint8 *, int, quint8 *reply, int *replyLength, int) override
    {
        return reply ? this->reply(reply, replyLength) : result();
    }

private:
    QByteArray m_bytes;
    int m_at = 0;
    int m_stopChecks = 0;
    quint32 m_model;

    int next() { return m_at < m_bytes.size() ? quint8(m_bytes[m_at++]) : 0; }
    int result() { return next() & 1; }
    int sent(int length, int most)
    {
        check(length >= 0 && length <= most);
        return result();
    }
    // Fills the buffer up to its capacity and then claims a length of its own choosing, possibly above it.
    int reply(quint8 *data, int *length)
    {
        check(data && length && *length > 0);
        const int capacity = *length;
        for (int i = 0; i < capacity; ++i)
            data[i] = quint8(next());
        *length = next() * 2 - 16;
        return result();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const int cut = input.indexOf('\n');
    const QString text = QString::fromUtf8(cut < 0 ? input : input.left(cut));
    Answers answers(cut < 0 ? QByteArray() : input.mid(cut + 1), kModels[(data[0] >> 1) & 7]);
    check(sendmessage::run(text, data[0] & 1, answers) == 0);
    const QByteArray block = sendmessage::nameBlock(text);
    check(block.size() == 30 && block[29] == 0);
    return 0;
}
