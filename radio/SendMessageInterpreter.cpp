/*
 * Turns one typed line into device exchanges and console lines. The text is split at white space;
 * the first word picks the handler, and the remaining words are joined without spaces and cut at
 * equals signs, so that a handler can tell a read from an assignment. Handlers reach the device
 * through SendMessageOps, where 0 means success, and report through console(), so failures end up
 * as text and not as a return value. In direct mode several words are refused and the model id is
 * not asked for.
 */
#include "SendMessageInterpreter.h"

#include "ModelCatalogue.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace sendmessage {
namespace {

// These four numbers are the command argument of controllerCommand(). The reset one is sent by
// fpgaResetCommand(); apicmd chooses among the other three by API id and by whether it reads or
// writes.
constexpr int kCommandFpgaReset = 39;
constexpr int kCommandApiWrite = 26;
constexpr int kCommandApiRead = 27;
constexpr int kCommandApiTunnel = 115;
constexpr int kTraceResends = 1000;
// Applies to osdname reads in direct mode; in controller mode a single attempt is made.
constexpr int kNameReadTries = 4;

// The typed text goes into the lines by concatenation only: it is never read as a format, so a "%1" or "%s" in it is
// shown as typed.
QString line(const QString &text, const char *outcome)
{
    // The outcome brings its own line end. osdName() relies on this: it passes an outcome without
    // one, so that the name can still be added to the same line.
    return QStringLiteral("Send Message - \"") + text + QStringLiteral("\": ") + QLatin1String(outcome);
}

QString unrecognised(const QString &text)
{
    return line(text, "Unrecognized request!\n");
}

// The whole element has to parse: an empty element or trailing letters give no value, not a
// partial or zero one.
std::optional<qint64> number(const QString &element, int base)
{
    bool ok = false;
    const qint64 value = element.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return value;
}

// Elements that do not parse are dropped without a message: "1,x,3" gives 1 and 3. Callers
// therefore test for an empty result, not for a bad element.
QVector<qint64> numbers(const QString &part, int base)
{
    QVector<qint64> out;
    for (const QString &e : part.split(QLatin1Char(',')))
        if (const auto v = number(e, base))
            out.append(*v);
    return out;
}

// Keeps the low eight bits of each number: in base 10, 256 becomes 0 and -1 becomes 255. Larger
// values are not refused here.
QByteArray bytesOf(const QString &part, int base)
{
    QByteArray out;
    for (qint64 v : numbers(part, base))
        out.append(char(quint8(v & 0xFF)));
    return out;
}

// The key of an assignment: a number from 0 to 65535.
std::optional<int> key(const QString &part)
{
    // Assignments are stricter than reads: 65536 is refused here, whereas the read paths mask it
    // with 0xFFFF and would read 0.
    const auto v = number(part, 10);
    if (!v || *v < 0 || *v > 0xFFFF)
        return std::nullopt;
    return int(*v);
}

// The first format carries the lead-in and the further one the comma, so separators stand between
// values only. A length of 0 gives an empty string and the caller's line then shows no value.
QString listed(const quint8 *bytes, int length, const char *first, const char *further)
{
    QString out;
    for (int i = 0; i < length; ++i)
        out += QString::asprintf(i == 0 ? first : further, int(bytes[i]));
    return out;
}

// The bytes are looked at only after a success. Cell 5 holding 1 and 2 gives "successful response
// = 1,2".
QString cellLine(int cell, int result, const quint8 *bytes, int length)
{
    if (result != 0)
        return QString::asprintf("Send Message - \"storage %d\": failed to respond!\n", cell);
    return QString::asprintf("Send Message - \"storage %d\": successful response", cell)
           + listed(bytes, length, " = %d", ",%d") + QLatin1Char('\n');
}

// With hex set, each byte is shown as at least two digits, as in " = 0a,ff". apicmd asks for this
// form and maccmd for decimal, matching the base in which each reads its data.
QString apiLine(int apiId, int result, const quint8 *bytes, int length, bool hex)
{
    if (result != 0)
        return QString::asprintf("Send Message - \"apicmd %d\": failed to respond!\n", apiId);
    return QString::asprintf("Send Message - \"apicmd %d\": successful response", apiId)
           + (hex ? listed(bytes, length, " = %02x", ",%02x") : listed(bytes, length, " = %d", ",%d"))
           + QLatin1Char('\n');
}

// Lengths come back from the device side, so they are forced into 0..capacity before they bound a
// loop over a fixed buffer.
int clampedLength(int length, int capacity)
{
    return std::clamp(length, 0, capacity);
}

// Holds the state of one typed line. run() has to fill m_argument, m_parts and m_assignment before
// a handler starts, since the handlers read them without checking that they are set. The
// operations object is borrowed and must outlive the interpreter.
class Interpreter
{
public:
    Interpreter(const QString &text, bool direct, SendMessageOps &ops)
        : m_text(text), m_direct(direct), m_ops(ops), m_words(splitWords(text))
    {
    }

    void run()
    {
        // Empty text still splits into one empty word, which matches no command and ends in the
        // unrecognised line.
        const QString typed = m_words.value(0);
        const QString word = typed.toLower();
        // Joining without spaces lets the user space freely: "storage 5 = 1, 2" leaves "5=1,2".
        // The command word itself needs white space after it, since "storage5=1" would be one
        // unknown word.
        m_argument = m_words.mid(1).join(QString());
        // The split yields at least one part even for an empty argument, so m_parts[0] can be read
        // in each handler. m_parts[1] needs m_assignment or a size check first.
        m_parts = m_argument.split(QLatin1Char('='));
        m_assignment = m_parts.size() >= 2;

        if (word == QLatin1String("corvelside"))
            return corvelSide();
        if (word == QLatin1String("storagerestore"))
            return storageRestore();
        // Words guarded by !m_direct fall through to the unrecognised line in direct mode, which
        // keeps the controller-only operations from being called there.
        if (!m_direct && (word == QLatin1String("traceoff") || word == QLatin1String("traceon")))
            return trace(word == QLatin1String("traceon"));
        if (word == QLatin1String("corvelrestart"))
            return simple("corvelrestart", m_ops.restart());
        if (word == QLatin1String("storagereadrange"))
            return storageReadRange();
        if (word == QLatin1String("storage"))
            return storage(false);
        // Compared as typed, not in lower case, so "StorageRx2Tx" is not accepted; osdname below
        // is matched the same way.
        if (!m_direct && typed == QLatin1String("storagerx2tx"))
            return storage(true);
        if (!m_direct && word == QLatin1String("apicmd"))
            return apiCmd();
        if (!m_direct && word == QLatin1String("maccmd"))
            return macCmd();
        if (!m_direct && word == QLatin1String("fpgareset"))
            return fpgaReset();
        if (typed == QLatin1String("osdname"))
            return osdName();
        say(unrecognised(m_text));
    }

private:
    const QString m_text;
    const bool m_direct;
    SendMessageOps &m_ops;
    const QStringList m_words;
    QString m_argument;
    QStringList m_parts;
    bool m_assignment = false;

    void say(const QString &text) { m_ops.console(text); }
    quint32 model() { return m_ops.modelId(); }
    bool fourthGeneration() { return isFourthGenModel(model()); }
    bool transmitter() { return getDeviceType(model()) == 1; }

    // For commands that echo a fixed word. Others quote the full typed text, so that the arguments
    // appear in the answer.
    void simple(const char *word, int result)
    {
        const QString w = QLatin1String(word);
        say(line(w, result == 0 ? "successful response\n" : "failed to respond!\n"));
    }

    void corvelSide()
    {
        int side = 0;
        int result = 0;
        // For a third-generation model behind the controller the side follows from the model id,
        // so no exchange takes place and result stays 0. Otherwise the radio is asked.
        if (!m_direct && isThirdGenModel(model()))
            side = getDeviceType(model());
        else
            result = m_ops.getSide(&side);
        const QString w = QStringLiteral("corvelside");
        if (result != 0)
            return say(line(w, "failed to respond!\n"));
        // 2 stands for RX and 1 for TX; another value is still a successful exchange and prints
        // UNKNOWN.
        say(line(w, side == 2 ? "successful response = RX\n"
                              : side == 1 ? "successful response = TX\n" : "successful response = UNKNOWN\n"));
    }

    void storageRestore()
    {
        if (!m_direct)
            m_ops.debugLog("storagerestore start");
        const int result = m_ops.storageRestore();
        if (!m_direct)
            m_ops.debugLog("storagerestore end");
        simple("storagerestore", result);
    }

    void trace(bool on)
    {
        m_ops.debugLog(on ? "traceon start" : "traceoff start");
        const int result = m_ops.traceSwitch(on, kTraceResends);
        m_ops.debugLog(on ? "traceon end" : "traceoff end");
        simple(on ? "traceon" : "traceoff", result);
    }

    void storageReadRange()
    {
        // The bounds stand after the equals sign, as in "storagereadrange =10,20"; what stands
        // before it is not looked at.
        if (m_parts.size() < 2)
            return say(unrecognised(m_text));
        const QStringList bounds = m_parts[1].split(QLatin1Char(','));
        if (bounds.size() < 2)
            return say(unrecognised(m_text));
        const auto first = number(bounds[0], 10);
        const auto last = number(bounds[1], 10);
        if (!first || !last)
            return;
        say(line(m_text, "starting...\n\n"));
        // Cells are 16-bit: the walk stays inside 0..65535, and a stop ends it before the next cell.
        const qint64 from = std::max<qint64>(*first, 0);
        const qint64 to = std::min<qint64>(*last, kLastCell);
        // The counter is 64-bit and both ends were limited above, so the cast to int below loses
        // nothing. If the first bound exceeds the last, no cell is read, but the starting and
        // finished lines are still written.
        for (qint64 cell = from; cell <= to; ++cell) {
            if (m_ops.stopping())
                break;
            quint8 data[kReplyBuffer] = {};
            int length = kReplyBuffer;
            if (m_ops.storageGet(int(cell), data, &length) != 0) {
                // A failed cell gets its own line and the walk goes on, so one unreadable cell
                // does not hide the ones after it.
                say(QString::asprintf(" - Cell %d = failed to read\n", int(cell)));
                continue;
            }
            length = clampedLength(length, kReplyBuffer);
            // A cell that answers with no bytes gets no line at all.
            if (length > 0)
                say(QString::asprintf(" - Cell %d = ", int(cell)) + listed(data, length, "%d", ",%d")
                    + QLatin1Char('\n'));
        }
        say(QStringLiteral("\nSend Message - \"") + m_text + QStringLiteral("\": finished!\n"));
    }

    // Gives both storage variants one calling form. On entry *length is the capacity of data, and
    // the relay path lowers it to kRx2TxReplyBuffer before the call.
    int readCell(bool rx2tx, int cell, quint8 *data, int *length)
    {
        if (!rx2tx)
            return m_ops.storageGet(cell, data, length);
        // The relay header starts with 2, 0 for a read, whereas rx2txWrite() starts it with 1, 1.
        // The read also sends a single zero data byte.
        const quint8 header[3] = {2, 0, quint8(cell & 0xFF)};
        const quint8 one = 0;
        *length = std::min(*length, kRx2TxReplyBuffer);
        return m_ops.apiRelay(header, &one, 1, data, length);
    }

    // Without an equals sign the argument is a list of cells to read, each with its own result
    // line; with one, it is a single cell and the decimal bytes to write.
    void storage(bool rx2tx)
    {
        if (!m_assignment) {
            const QVector<qint64> cells = numbers(m_parts[0], 10);
            if (cells.isEmpty())
                return say(unrecognised(m_text));
            for (qint64 c : cells) {
                // Reads wrap to 16 bits: 65537 reads cell 1, and the line shows the wrapped
                // number.
                const int cell = int(c & 0xFFFF);
                // Buffer and length are set anew for each cell, because the previous call has
                // replaced the capacity in length with its received count.
                quint8 data[kReplyBuffer] = {};
                int length = kReplyBuffer;
                const int result = readCell(rx2tx, cell, data, &length);
                say(cellLine(cell, result, data, clampedLength(length, kReplyBuffer)));
            }
            return;
        }
        const auto cell = key(m_parts[0]);
        const QByteArray bytes = bytesOf(m_parts[1], 10);
        // An assignment without one usable byte, such as "storage 5=", is refused, so a cell
        // cannot be written with nothing.
        if (!cell || bytes.isEmpty())
            return say(unrecognised(m_text));
        const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
        if (rx2tx)
            return rx2txWrite(*cell, bytes);
        // Data above kMaxCellBytes is turned into a failure without calling the radio.
        const int result = bytes.size() > kMaxCellBytes ? 1 : m_ops.storageSet(*cell, data, bytes.size());
        say(line(m_text, result == 0 ? "successful response\n" : "failed to respond!\n"));
        // storageCommit() belongs to controller mode. The cell test stands before transmitter(),
        // so the model id is asked for only when cell 1 or 127 was addressed.
        if (!m_direct && (*cell == 1 || *cell == 127) && transmitter())
            m_ops.storageCommit();
    }

    // A relayed write is confirmed by its echo: a zero result is not enough, the reply must also
    // begin with the bytes that were sent.
    void rx2txWrite(int cell, const QByteArray &bytes)
    {
        if (bytes.size() > kMaxCellBytes)
            return say(line(m_text, "failed to respond!\n"));
        const quint8 header[3] = {1, 1, quint8(cell & 0xFF)};
        quint8 reply[kRx2TxReplyBuffer] = {};
        int length = kRx2TxReplyBuffer;
        if (m_ops.apiRelay(header, reinterpret_cast<const quint8 *>(bytes.constData()), bytes.size(), reply, &length)
            != 0)
            return say(line(m_text, "failed to respond!\n"));
        length = clampedLength(length, kRx2TxReplyBuffer);
        // The length is tested first because the reply buffer starts zeroed: with an empty reply,
        // a write of 0,0 would otherwise compare equal. Bytes after the echoed part are ignored.
        if (length >= bytes.size()
            && QByteArray(reinterpret_cast<const char *>(reply), bytes.size()) == bytes)
            return say(line(m_text, "successful response\n"));
        say(QString::asprintf("Send Message - Wrong response! Data in Cell %d:", cell)
            + listed(reply, length, " %d", ",%d") + QLatin1Char('\n'));
    }

    // apicmd's argument text: words 1 to 3 as they are, then a comma before each further word unless one is there.
    QString apiArgument() const
    {
        // "apicmd 1 = 0a 0b" has "1", "=" and "0a" as words 1 to 3, and "0b" as word 4 gets a
        // comma, giving "1=0a,0b". The words are used directly because m_argument has already lost
        // their boundaries.
        QString out;
        for (int i = 1; i < m_words.size(); ++i) {
            const QString &w = m_words[i];
            if (i >= 4 && !w.startsWith(QLatin1Char(',')) && !out.endsWith(QLatin1Char(',')))
                out += QLatin1Char(',');
            out += w;
        }
        return out;
    }

    // The id is decimal and the data bytes are hexadecimal. Units before the fourth generation use
    // the bridged calls; fourth-generation ones use the lyrax calls, except for a few ids that go
    // out as controller commands.
    void apiCmd()
    {
        const QStringList parts = apiArgument().split(QLatin1Char('='));
        const bool fourth = fourthGeneration();
        if (parts.size() < 2) {
            // In a read the first element is the id and the others are request data: "10,1f" asks
            // for id 10 with the byte 0x1f.
            QStringList elements = parts[0].split(QLatin1Char(','));
            const auto id = number(elements.value(0), 10);
            if (!id)
                return say(unrecognised(m_text));
            const int apiId = int(*id & 0xFFFF);
            const QByteArray data = bytesOf(elements.mid(1).join(QLatin1Char(',')), 16);
            const auto *d = reinterpret_cast<const quint8 *>(data.constData());
            quint8 reply[kReplyBuffer] = {};
            int length = kReplyBuffer;
            int result;
            if (!fourth) {
                result = m_ops.apiGetBridged(apiId, d, data.size(), reply, &length);
            } else if (data.isEmpty() && apiId == 0) {
                // Id 0 without data is read by a controller command with room for one reply byte
                // and the longer 2000 ms timeout.
                length = 1;
                result = m_ops.controllerCommand(kCommandApiRead, nullptr, 0, reply, &length, 2000);
            } else {
                result = m_ops.lyraxApiGet(apiId, d, data.size(), reply, &length);
            }
            return say(apiLine(apiId, result, reply, clampedLength(length, kReplyBuffer), true));
        }
        const auto apiId = key(parts[0]);
        if (!apiId)
            return say(unrecognised(m_text));
        const QByteArray data = bytesOf(parts[1], 16);
        const auto *d = reinterpret_cast<const quint8 *>(data.constData());
        int result;
        if (!fourth) {
            result = m_ops.apiSetBridged(*apiId, d, data.size());
        } else if (data.isEmpty()) {
            // An assignment with nothing after the equals sign is valid here and sends the id
            // alone. It is tested before the special ids, so an empty write to id 0 also takes
            // this path.
            result = m_ops.lyraxApiSet(*apiId, nullptr, 0);
        } else if (*apiId == 1300 || *apiId == 1301 || *apiId == 0) {
            // For these ids the typed bytes alone are sent; the id selects the command number and
            // timeout and is not part of the data.
            quint8 reply[kReplyBuffer] = {};
            int length = kReplyBuffer;
            result = m_ops.controllerCommand(*apiId == 0 ? kCommandApiWrite : kCommandApiTunnel, d, data.size(),
                                             reply, &length, *apiId == 0 ? 2000 : 1000);
        } else {
            result = m_ops.lyraxApiSet(*apiId, d, data.size());
        }
        say(line(m_text, result == 0 ? "successful response\n" : "failed to apply!\n"));
        // These four ids are followed by an FPGA reset on units that use the bridged calls. Its
        // result is not reported, as the outcome line has already been written.
        if (!fourth && (*apiId == 88 || *apiId == 103 || *apiId == 358 || *apiId == 359))
            fpgaResetCommand();
    }

    // The reply content is dropped and the status is returned. fpgaReset() reports that status,
    // while the callers that reset after a setting ignore it.
    int fpgaResetCommand()
    {
        quint8 reply[kReplyBuffer] = {};
        int length = kReplyBuffer;
        return m_ops.controllerCommand(kCommandFpgaReset, nullptr, 0, reply, &length, 1000);
    }

    // API commands through the controller bridge exist only on fourth-generation units; elsewhere nothing is sent
    // and the failure line is written.
    void macCmd()
    {
        const bool able = fourthGeneration();
        if (!m_assignment) {
            const QVector<qint64> ids = numbers(m_parts[0], 10);
            if (ids.isEmpty())
                return say(unrecognised(m_text));
            for (qint64 v : ids) {
                const int apiId = int(v & 0xFFFF);
                quint8 reply[kReplyBuffer] = {};
                int length = kReplyBuffer;
                // A unit that cannot do this gets result 1 with no call made, so each listed id
                // still produces its failure line.
                const int result = able ? m_ops.apiGetBridged(apiId, nullptr, 0, reply, &length) : 1;
                say(apiLine(apiId, result, reply, clampedLength(length, kReplyBuffer), false));
            }
            return;
        }
        const auto apiId = key(m_parts[0]);
        if (!apiId)
            return say(unrecognised(m_text));
        // Data is decimal here, unlike in apicmd: "10" is the byte 10, where apicmd would send 16.
        const QByteArray data = bytesOf(m_parts[1], 10);
        const int result =
            able ? m_ops.apiSetBridged(*apiId, reinterpret_cast<const quint8 *>(data.constData()), data.size()) : 1;
        say(line(m_text, result == 0 ? "successful response\n" : "failed to apply!\n"));
        if (able)
            fpgaResetCommand();
    }

    void fpgaReset()
    {
        // The generation is tested first, so on other units no reset is sent and the failure line
        // below is written.
        if (fourthGeneration() && fpgaResetCommand() == 0)
            return say(QStringLiteral("Send Message - \"fpgareset\": successful response"));
        say(line(QStringLiteral("fpgareset"), "failed to respond!\n"));
    }

    void osdName()
    {
        // The direct test comes first, so a radio attached by itself is not asked for its model
        // and uses the name block calls.
        const bool third = !m_direct && isThirdGenModel(model());
        if (!m_direct && !transmitter())
            return say(line(m_text, "failed to respond!\n"));
        if (!m_assignment) {
            quint8 block[kNameBlockLength] = {};
            int length = kNameBlockLength;
            int result = 1;
            if (third) {
                // Third-generation units read the name through API id 346 and write it through
                // 345; the others use the name block operations.
                result = m_ops.apiGetBridged(346, nullptr, 0, block, &length);
            } else {
                for (int i = 0; i < (m_direct ? kNameReadTries : 1) && result != 0; ++i) {
                    // The capacity is restored before each try, since a failed call may have
                    // changed length.
                    length = kNameBlockLength;
                    result = m_ops.readNameBlock(block, &length);
                }
            }
            if (result != 0)
                return say(line(m_text, "failed to respond!\n"));
            length = clampedLength(length, kNameBlockLength);
            QString out = line(m_text, "successful response");
            if (length > 0) {
                const QByteArray raw(reinterpret_cast<const char *>(block), length);
                // The name ends at the first zero byte; a block without one is shown in full.
                const int end = raw.indexOf('\0');
                out += QStringLiteral(" = ") + QString::fromUtf8(end < 0 ? raw : raw.left(end));
            }
            return say(out + QLatin1Char('\n'));
        }
        // An empty value is allowed and gives a block of zeros, which clears the name.
        const QByteArray block = nameBlock(m_parts[1]);
        const auto *b = reinterpret_cast<const quint8 *>(block.constData());
        const int result = third ? m_ops.apiSetBridged(345, b, block.size()) : m_ops.writeNameBlock(b, block.size());
        say(line(m_text, result == 0 ? "successful response\n" : "failed to respond!\n"));
        // The reset follows only a successful write through the API.
        if (result == 0 && third)
            fpgaResetCommand();
    }
};

} // namespace

QStringList splitWords(const QString &text)
{
    // Each white-space character is its own separator, so "a  b" gives "a", "" and "b". The empty
    // words vanish in the joined argument but count as positions in apiArgument().
    static const QRegularExpression space(QStringLiteral("\\s"));
    return text.trimmed().split(space);
}

QByteArray nameBlock(const QString &name)
{
    QByteArray utf8 = name.toUtf8();
    // One byte is held back so that at least one zero ends the name. With 28 ASCII letters and a
    // two-byte character, cut starts at 29, finds the second byte of that character, and backs off
    // to 28, leaving two zeros.
    int cut = std::min(utf8.size(), kNameBlockLength - 1);
    // Back off continuation bytes so the name ends on a whole character.
    if (cut < utf8.size())
        while (cut > 0 && (quint8(utf8[cut]) & 0xC0) == 0x80)
            --cut;
    QByteArray block = utf8.left(cut);
    block.append(QByteArray(kNameBlockLength - cut, '\0'));
    return block;
}

int run(const QString &text, bool direct, SendMessageOps &ops)
{
    Interpreter(text, direct, ops).run();
    return 0;
}

} // namespace sendmessage
