// The radio trace dictionaries (XML, checked against Python's ElementTree and xmllint for a well-formed file and by
// hand for the loader's own rules) and the rendering of application and MAC traces through them. Expected texts are
// worked out by hand and were checked with coreutils printf(1) over the same values.

#include "LyraxCore.h"
#include "LyraxHostAdapters.h"
#include "TraceDatabase.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <cstring>

namespace {

// Loads XML dictionaries and direct inserts into a repository of trace texts, renders hand-built
// packets through it, and compares the text and the logged messages with fixed expectations. Stack
// ties the parts together: load() feeds a byte array to the loader through readSource, while app()
// and mac() pass a packet to the two render calls and hand back the text. The packet builders and
// unknown() supply input and expected fallback lines. This list is shared by the whole program: a
// new Stack empties it and routes Qt messages into it, so a test reads its messages while its own
// Stack is alive.
QStringList s_messages;
// Has no effect of its own; it is there to give the callbacks a log function. The texts that tests
// compare come in through collect.
void logSwitch(const char *) {}
// Severity and context are dropped and the text is kept exactly as logged, so expected strings
// must match down to the closing line feed, which one of the messages lacks.
void collect(QtMsgType, const QMessageLogContext &, const QString &text) { s_messages << text; }

// A dictionary file in memory, read a byte at a time; every offset asked for is kept.
struct Source
{
    QByteArray bytes;
    // One entry per call of readSource, including a call at or past the end that yields nothing.
    std::vector<uint32_t> offsets;
};

// Returns the number of bytes copied, 0 at the end. With 10 bytes held, a request for 4 at offset
// 8 copies 2.
uint32_t readSource(uint32_t offset, uint8_t *buffer, uint32_t count, void *context)
{
    auto *source = static_cast<Source *>(context);
    source->offsets.push_back(offset);
    // Must come before the subtraction below, which is unsigned: an offset past the end would wrap
    // to a huge remainder and the copy would run out of the array.
    if (offset >= uint32_t(source->bytes.size()))
        return 0;
    const uint32_t n = std::min<uint32_t>(count, uint32_t(source->bytes.size()) - offset);
    std::memcpy(buffer, source->bytes.constData() + offset, n);
    return n;
}

// The stack's repository of internal operations with the host's real locks and memory; no radio behind it.
struct Stack
{
    // The callbacks are filled in before the repository is built from them. The message list is
    // emptied and the handler installed last, so a test starts without the messages of earlier
    // Stacks or of this construction.
    Stack()
    {
        callbacks.lockFactory = &locks;
        callbacks.memory = &memory;
        callbacks.log = &logSwitch;
        repository = new InternalLogicRepository(&callbacks, nullptr);
        s_messages.clear();
        previous = qInstallMessageHandler(&collect);
    }
    // The handler goes back first, so anything logged during teardown does not reach the list. The
    // repository is deleted here in the body, while the locks, memory and callbacks it was given
    // still exist as members.
    ~Stack()
    {
        qInstallMessageHandler(previous);
        delete repository;
    }
    TraceDatabase &db() { return *repository->GetTraceDatabase(); }
    // Returns the loader's result, which the tests expect to be 0 for success and 1 for failure.
    // The source is replaced on each call, so its offsets describe the latest load alone.
    int load(const QByteArray &xml, bool mac = false)
    {
        source = Source{xml, {}};
        return mac ? repository->LoadMacTraceFile(&readSource, &source)
                   : repository->LoadTraceFile(&readSource, &source);
    }
    // The result is read up to the first NUL, so the render has to terminate its output even when
    // it fails. The '#' filling makes characters left unwritten before that NUL visible, and a
    // capacity of 0 reads nothing back.
    QByteArray app(const QByteArray &packet, uint32_t capacity = 512)
    {
        std::vector<char> out(capacity + 1, '#');
        repository->FormatTrace(reinterpret_cast<const uint8_t *>(packet.constData()), uint32_t(packet.size()),
                                out.data(), capacity);
        return capacity ? QByteArray(out.data()) : QByteArray();
    }
    // Like app(), but with no case for zero: capacity must be at least 1 for a NUL to be found.
    QByteArray mac(const QByteArray &data, uint32_t capacity = 512)
    {
        std::vector<char> out(capacity + 1, '#');
        repository->FormatMacTrace(reinterpret_cast<const uint8_t *>(data.constData()), uint32_t(data.size()),
                                   out.data(), capacity);
        return QByteArray(out.data());
    }

    // The callbacks hold the addresses of these two members, and the repository gets the address
    // of the callbacks, so a Stack must stay where it was built and not be copied.
    LockFactory locks;
    MemoryManager memory;
    LyraxCallbacks callbacks;
    InternalLogicRepository *repository = nullptr;
    Source source;
    QtMessageHandler previous = nullptr;
};

// Blanks are there for the reader and are taken out first; two digits make one byte, so "ff fe"
// gives FF FE.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// A whole application trace packet: header (02 A1, type 1, length, one fragment, header CRC left 0), the payload
// (module, level, index little-endian, argument count, arguments) and a packet CRC left 0 (rendering does not check
// CRCs; the reader did).
QByteArray appPacket(uint32_t index, const QList<QByteArray> &arguments, uint8_t module = 3)
{
    // For index 7 and one argument FF FE the payload becomes 03 02 07 00 00 00 01 02 FF FE: ten
    // bytes, the last three being the argument behind its own length byte.
    QByteArray payload;
    payload += char(module);
    payload += char(2);
    // Lowest byte first: 0x30007 is written as 07 00 03 00.
    for (int i = 0; i < 4; ++i)
        payload += char((index >> (8 * i)) & 0xFF);
    // Count and argument length are one byte each, so neither may exceed 255.
    payload += char(arguments.size());
    for (const QByteArray &a : arguments)
        payload += char(a.size()) + a;
    QByteArray packet = hex("02 a1 01");
    // The packet is the payload plus 8 bytes (seven of header, one of CRC), and this byte holds
    // that total less 5. A ten-byte payload gives 18 - 5 = 13. From 253 payload bytes on, the
    // value no longer fits and its low eight bits remain.
    packet += char((payload.size() + 8 - 5) & 0xFF);
    packet += hex("01 00 00");
    return packet + payload + hex("00");
}

// MAC trace data: index big-endian, argument count, then per argument a tag, a big-endian 16-bit length, the bytes.
QByteArray macData(uint16_t index, const QList<QByteArray> &arguments)
{
    // Index 0x1234 with one argument 01 F4 gives 12 34 01 11 00 02 01 F4. The argument bytes are
    // the same as in an application packet, which lets formats() send one set of arguments through
    // both layouts.
    QByteArray data;
    data += char(index >> 8);
    data += char(index & 0xFF);
    data += char(arguments.size());
    for (const QByteArray &a : arguments) {
        data += char(0x11);
        data += char(a.size() >> 8);
        data += char(a.size() & 0xFF);
        data += a;
    }
    return data;
}

// The expected fallback line: two lower-case digits and a blank per byte, the last byte included,
// so 07 becomes "07 ". The cast to an unsigned byte keeps values from 0x80 up from turning
// negative. Application traces end in a line feed, MAC traces do not.
QByteArray unknown(const QByteArray &bytes, bool lineFeed)
{
    QByteArray out = "Unknown trace: ";
    for (char c : bytes)
        out += QByteArray::number(uint8_t(c), 16).rightJustified(2, '0') + ' ';
    return lineFeed ? out + '\n' : out;
}

// Texts are inserted without escaping, so they must not contain & or <. Entries keep the order
// given, which matters to a lookup that needs ascending indexes.
QByteArray dictionaryOf(const QList<QPair<int, QByteArray>> &entries)
{
    QByteArray xml = "<root>";
    for (const auto &e : entries)
        xml += "<index>" + QByteArray::number(e.first) + "</index><string>" + e.second + "</string>";
    return xml + "</root>";
}

} // namespace

// No slot hands a repository on to another. The slots with a _data partner run once per row, each
// run with a new Stack, so neither entries nor messages carry over from row to row.
class TestLyraxTrace : public QObject
{
    Q_OBJECT

private slots:
    void dictionaryAsElementTreeReadsIt();
    void loaderRules_data();
    void loaderRules();
    void capacityAndTokenLimits();
    void reloadAndFailedLoad();
    void lookupByHalving();
    void formats_data();
    void formats();
    void formatFailures_data();
    void formatFailures();
    void hostileWidthsAndCounts();
    void nativeAndShortTraces();
    void macTraces();
    void formattingWaitsForALoad();
};

// Runs one dictionary file through xmllint, through a Python script that prints index, tab and
// text per entry, and through the loader, then compares the last two. It needs both programs on
// the machine.
void TestLyraxTrace::dictionaryAsElementTreeReadsIt()
{
    const QString fixture = QStringLiteral(VORN_XML_FIXTURES "/dictionary.xml");
    QProcess lint;
    lint.start("xmllint", {"--noout", fixture});
    QVERIFY(lint.waitForFinished(30000));
    QCOMPARE(lint.exitCode(), 0);
    QProcess python;
    python.start("/usr/bin/python3", {QStringLiteral(VORN_XML_FIXTURES "/dict_entries.py"), fixture});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');

    QFile file(fixture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    Stack stack;
    QCOMPARE(stack.load(file.readAll()), 0);
    int entries = 0;
    for (const QByteArray &line : lines) {
        // The output ends in a line break, so splitting leaves an empty last piece.
        if (line.isEmpty())
            continue;
        ++entries;
        const int tab = line.indexOf('\t');
        const uint16_t index = uint16_t(line.left(tab).toUInt());
        QByteArray want = line.mid(tab + 1);
        want.replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\");
        const char *text = stack.db().FindTrace(index);
        QVERIFY2(text, line.constData());
        QCOMPARE(QByteArray(text), want);
        QVERIFY(!stack.db().FindMacTrace(index)); // the other dictionary stays empty
    }
    // The loop above finds entries the loader missed; equal counts show that it added none of its
    // own. The fixed number below keeps the test from passing on two empty lists.
    QCOMPARE(int(stack.db().GetCount(false)), entries);
    QCOMPARE(entries, 6);
    // The file is read one byte at a time from offset 0 up to the end of </root>, and no further.
    QCOMPARE(stack.source.offsets.size(), size_t(file.size() - 1)); // all but the final line break
    // Consecutive offsets show that no byte was skipped or asked for twice.
    for (size_t i = 0; i < stack.source.offsets.size(); ++i)
        QCOMPARE(stack.source.offsets[i], uint32_t(i));
}

void TestLyraxTrace::loaderRules_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("entries"); // "index=text"
    // An empty message means that the log is not checked for that row.
    QTest::addColumn<QString>("message");

    // The input runs out before the end tag, which makes the load fail, yet the entry completed
    // before that point stays in the dictionary.
    QTest::newRow("no end tag root") << QByteArray("<root><index>1</index><string>a</string>") << 1
                                     << QStringList{"1=a"} << "TraceDatabase::LoadTraceFile: failed to read xml\n";
    QTest::newRow("reading stops at </root>") << QByteArray("<root><index>1</index><string>a</string></root>junk&")
                                              << 0 << QStringList{"1=a"} << "";
    QTest::newRow("&#65; is A") << QByteArray("<root><index>2</index><string>&#65;</string></root>") << 0
                                << QStringList{"2=A"} << "";
    QTest::newRow("&quot; fails") << QByteArray("<root><index>2</index><string>&quot;</string></root>") << 1
                                  << QStringList{} << "TraceDatabase::LoadTraceFile: xml parser error\n";
    QTest::newRow("single quotes fail") << QByteArray("<root a='1'></root>") << 1 << QStringList{}
                                        << "TraceDatabase::LoadTraceFile: xml parser error\n";
    QTest::newRow("other elements and attributes ignored")
        << QByteArray("<root x=\"1\"><meta>9</meta><index n=\"3\">4</index><note>n</note><string>s</string></root>")
        << 0 << QStringList{"4=s"} << "";
    QTest::newRow("a string without index takes 0, then the last index again")
        << QByteArray("<root><string>a</string><index>5</index><string>b</string><string>c</string></root>") << 0
        << QStringList{"0=a", "5=b", "5=c"} << "";
    // 70000 - 65536 = 4464, and -1 keeps its low 16 bits as 65535. The long number is 10^20 + 5;
    // 10^20 is a multiple of 65536, so arithmetic that wraps leaves 5, whereas a conversion
    // clamped to the largest integer would leave 65535.
    QTest::newRow("index as atoi reads it, cut to 16 bits")
        << QByteArray("<root><index> 70000x</index><string>a</string><index>-1</index><string>b</string>"
                      "<index>100000000000000000005</index><string>c</string></root>")
        << 0 << QStringList{"4464=a", "65535=b", "5=c"} << "";
    QTest::newRow("empty string adds nothing") << QByteArray("<root><index>1</index><string></string></root>") << 0
                                               << QStringList{} << "";
    // Neither longer name may pass for the shorter one: <indexes> leaves the index at 0, and
    // <strings> adds no entry.
    QTest::newRow("element names compared whole")
        << QByteArray("<root><indexes>3</indexes><string>a</string><strings>b</strings></root>") << 0
        << QStringList{"0=a"} << "";
    QTest::newRow("a self-closing root does not end the file") << QByteArray("<root/>") << 1 << QStringList{}
                                                               << "TraceDatabase::LoadTraceFile: failed to read xml\n";
}

void TestLyraxTrace::loaderRules()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, result);
    QFETCH(QStringList, entries);
    QFETCH(QString, message);
    Stack stack;
    QCOMPARE(stack.load(xml), result);
    QCOMPARE(int(stack.db().GetCount(false)), entries.size());
    QStringList got;
    // Walks the entries by position rather than looking them up, so their order and repeated
    // indexes are compared too. Row "5=b", "5=c" could not be told apart by a lookup.
    for (uint32_t i = 0; i < stack.db().GetCount(false); ++i)
        got << QString::number(stack.db().GetEntry(false, i)->index) + "=" + stack.db().GetEntry(false, i)->text;
    QCOMPARE(got, entries);
    // Looks for the message anywhere in the list, since a failing load may log further lines.
    if (!message.isEmpty())
        QVERIFY2(s_messages.contains(message), qPrintable(s_messages.join('|')));
}

void TestLyraxTrace::capacityAndTokenLimits()
{
    QList<QPair<int, QByteArray>> entries;
    for (int i = 0; i < 3000; ++i)
        entries << qMakePair(i, QByteArray("t") + QByteArray::number(i));
    {
        Stack stack;
        QCOMPARE(stack.load(dictionaryOf(entries)), 0);
        QCOMPARE(stack.db().GetCount(false), 3000u);
        QCOMPARE(QByteArray(stack.db().FindTrace(2999)), QByteArray("t2999"));
    }
    // The same list with one entry more, loaded into a new Stack: the 3001st is refused, the load
    // reports failure and the first 3000 stay.
    entries << qMakePair(3000, QByteArray("over"));
    {
        Stack stack;
        QCOMPARE(stack.load(dictionaryOf(entries)), 1);
        QCOMPARE(stack.db().GetCount(false), 3000u);
        QVERIFY(s_messages.contains("TraceDatabase::InsertTrace: maximum traces capacity reached\n"));
        // A direct insert meets the same limit as the loader.
        QCOMPARE(stack.db().InsertTrace(4000, "x"), 1);
    }
    {
        Stack stack;
        // 511 characters are the longest text that loads; one more fills the parser's buffer and
        // fails the load.
        QCOMPARE(stack.load(dictionaryOf({{1, QByteArray(511, 'a')}})), 0);
        QCOMPARE(QByteArray(stack.db().FindTrace(1)), QByteArray(511, 'a'));
        QCOMPARE(stack.load(dictionaryOf({{1, QByteArray(512, 'a')}})), 1);
        QVERIFY(s_messages.contains("XmlParser::AppendDataByte: internal buffer is full\n"));
    }
}

void TestLyraxTrace::reloadAndFailedLoad()
{
    Stack stack;
    QCOMPARE(stack.load(dictionaryOf({{1, "one"}, {2, "two"}})), 0);
    QCOMPARE(stack.load(dictionaryOf({{9, "nine"}})), 0);
    QVERIFY(!stack.db().FindTrace(1)); // replaced, not added to
    QCOMPARE(QByteArray(stack.db().FindTrace(9)), QByteArray("nine"));
    // A load that fails keeps what it inserted before the fault.
    QCOMPARE(stack.load("<root><index>3</index><string>three</string><index>4</index><string>&bad;"), 1);
    QCOMPARE(QByteArray(stack.db().FindTrace(3)), QByteArray("three"));
    // The failing load had already dropped the previous dictionary, so index 9 does not come back.
    // The text of index 4 broke off at the bad entity.
    QVERIFY(!stack.db().FindTrace(9));
    // The MAC dictionary is its own.
    QCOMPARE(stack.load(dictionaryOf({{3, "mac three"}}), true), 0);
    QCOMPARE(QByteArray(stack.db().FindTrace(3)), QByteArray("three"));
    QCOMPARE(QByteArray(stack.db().FindMacTrace(3)), QByteArray("mac three"));
}

void TestLyraxTrace::lookupByHalving()
{
    Stack stack;
    QVERIFY(!stack.db().FindTrace(0)); // empty
    // Inserted in ascending order, which a search by halving depends on. The lookups below hit
    // both ends and the middle, then miss below the first entry, between neighbours and just under
    // the last.
    for (int i : {2, 4, 8, 100, 1000, 65535})
        QCOMPARE(stack.db().InsertTrace(uint16_t(i), QByteArray::number(i).constData()), 0);
    for (int i : {2, 4, 8, 100, 1000, 65535})
        QCOMPARE(QByteArray(stack.db().FindTrace(uint16_t(i))), QByteArray::number(i));
    for (int i : {0, 1, 3, 9, 999, 65534})
        QVERIFY(!stack.db().FindTrace(uint16_t(i)));
}

// Arguments are raw bytes, highest first. Two-byte and four-byte values are signed for %d, while
// one-byte and three-byte values are not: FF FE is -2 but FF is 255. Rows with %s rely on the
// texts formats() stores at 9 and 10.
void TestLyraxTrace::formats_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QByteArray>("text");
    using L = QList<QByteArray>;
    QTest::newRow("%5d over FF FE") << QByteArray("%5d") << L{hex("ff fe")} << QByteArray("   -2");
    QTest::newRow("%5u over FF FE") << QByteArray("%5u") << L{hex("ff fe")} << QByteArray("65534");
    QTest::newRow("one byte is unsigned for %d") << QByteArray("%d") << L{hex("ff")} << QByteArray("255");
    QTest::newRow("%x over two bytes") << QByteArray("%x") << L{hex("00 ff")} << QByteArray("ff");
    QTest::newRow("%X over four") << QByteArray("%X") << L{hex("00 00 ab cd")} << QByteArray("ABCD");
    QTest::newRow("%08x") << QByteArray("%08x") << L{hex("de ad be ef")} << QByteArray("deadbeef");
    QTest::newRow("%#x") << QByteArray("%#x") << L{hex("1f")} << QByteArray("0x1f");
    QTest::newRow("%d of four bytes above 0x7FFFFFFF") << QByteArray("%d") << L{hex("ff ff ff ff")}
                                                      << QByteArray("-1");
    QTest::newRow("%u of four bytes") << QByteArray("%u") << L{hex("ff ff ff ff")} << QByteArray("4294967295");
    QTest::newRow("%i of three bytes is unsigned") << QByteArray("%i") << L{hex("80 00 00")}
                                                   << QByteArray("8388608");
    // The l is accepted and changes nothing: 0x1234 is 4660.
    QTest::newRow("%lu is %u") << QByteArray("%lu") << L{hex("12 34")} << QByteArray("4660");
    QTest::newRow("%-4d") << QByteArray("[%-4d|") << L{hex("00 00 00 07")} << QByteArray("[7   |");
    QTest::newRow("%+d") << QByteArray("%+d") << L{hex("00 05")} << QByteArray("+5");
    QTest::newRow("%05d and %-05d") << QByteArray("%05d,%-05d|") << L{hex("2a"), hex("2a")}
                                    << QByteArray("00042,42   |");
    QTest::newRow("%+5d negative") << QByteArray("%+5d") << L{hex("ff fd")} << QByteArray("   -3");
    QTest::newRow("%#X") << QByteArray("%#X") << L{hex("ff")} << QByteArray("0XFF");
    QTest::newRow("upper-case letters but X render lower") << QByteArray("%D %U %I %C") << L{hex("ff fe"), hex("ff fe"), hex("01"), hex("00 00 00 62")}
                                                           << QByteArray("-2 65534 1 b");
    QTest::newRow("%c takes the last of four bytes") << QByteArray("<%c><%3c>") << L{hex("00 00 00 41"), hex("11 22 33 41")}
                                                     << QByteArray("<A><  A>");
    // The argument of %s is a four-byte index of another text, cut to 16 bits like the trace's
    // own: 00 01 00 09 is 65545, which leaves 9 and finds "tx".
    QTest::newRow("%s looks the index up") << QByteArray("[%s][%-6s|][%6s]")
                                           << L{hex("00 00 00 09"), hex("00 00 00 09"), hex("00 01 00 09")}
                                           << QByteArray("[tx][tx    |][    tx]");
    // Text fetched for %s must be copied as it stands. Were it read as a format, its specifiers
    // would ask for arguments that the packet does not carry.
    QTest::newRow("%s text is not a format") << QByteArray("%s") << L{hex("00 00 00 0a")} << QByteArray("%n%s%d");
    QTest::newRow("%% and literal text") << QByteArray("100%% at %d%%") << L{hex("03")} << QByteArray("100% at 3%");
    QTest::newRow("flags undefined for the conversion are dropped") << QByteArray("%#d %0c %0s") << L{hex("05"), hex("00 00 00 5a"), hex("00 00 00 09")}
                                                                    << QByteArray("5 Z tx");
    // The unfinished specifier is dropped without a failure, unlike an unknown one.
    QTest::newRow("a specifier left open at the end") << QByteArray("abc%12") << L{} << QByteArray("abc");
    QTest::newRow("arguments beyond the format are ignored") << QByteArray("x=%d") << L{hex("01"), hex("02")}
                                                             << QByteArray("x=1");
    QTest::newRow("white space kept") << QByteArray(" a\tb\n") << L{} << QByteArray(" a\tb\n");
}

void TestLyraxTrace::formats()
{
    QFETCH(QByteArray, format);
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QByteArray, text);
    Stack stack;
    QCOMPARE(stack.db().InsertTrace(7, format.constData()), 0);
    QCOMPARE(stack.db().InsertTrace(9, "tx"), 0);
    QCOMPARE(stack.db().InsertTrace(10, "%n%s%d"), 0);
    QCOMPARE(stack.app(appPacket(7, arguments)), text);
    // The index is cut to 16 bits.
    QCOMPARE(stack.app(appPacket(0x30007, arguments)), text);
    // Covers both application renders above: a successful one logs nothing.
    QVERIFY2(s_messages.isEmpty(), qPrintable(s_messages.join('|')));

    // The same through the MAC dictionary and its argument layout.
    QCOMPARE(stack.db().InsertMacTrace(7, format.constData()), 0);
    QCOMPARE(stack.db().InsertMacTrace(9, "tx"), 0);
    QCOMPARE(stack.db().InsertMacTrace(10, "%n%s%d"), 0);
    QCOMPARE(stack.mac(macData(7, arguments)), text);
}

void TestLyraxTrace::formatFailures_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QList<QByteArray>>("arguments");
    // Holds the messages expected before the closing "failed on string" line, which
    // formatFailures() adds to every row.
    QTest::addColumn<QStringList>("messages");
    using L = QList<QByteArray>;
    const QString unexpected = "TraceFormatter::FormatInternal: unexpected format specifier\n";
    QTest::newRow("%.2f with an argument") << QByteArray("%.2f") << L{hex("01")}
                                           << QStringList{"TraceFormatter::FormatInternal: unknown specifier %.\n"};
    // With no argument left, the missing argument is reported before the conversion is looked at,
    // so the message differs from that of the row above.
    QTest::newRow("%.2f without") << QByteArray("%.2f") << L{} << QStringList{unexpected};
    QTest::newRow("%n") << QByteArray("%n") << L{hex("00 00 00 00")}
                        << QStringList{"TraceFormatter::FormatInternal: unknown specifier %n\n"};
    QTest::newRow("%s without argument") << QByteArray("%s") << L{} << QStringList{unexpected};
    // Two values could be rendered here, but a failure at the third gives up the whole line for
    // the fallback.
    QTest::newRow("more specifiers than arguments") << QByteArray("%d %d %d") << L{hex("01"), hex("02")}
                                                    << QStringList{unexpected};
    QTest::newRow("%h %*d %.5s % d") << QByteArray("%hd") << L{hex("01")}
                                     << QStringList{"TraceFormatter::FormatInternal: unknown specifier %h\n"};
    QTest::newRow("%*d") << QByteArray("%*d") << L{hex("01")}
                         << QStringList{"TraceFormatter::FormatInternal: unknown specifier %*\n"};
    QTest::newRow("% d") << QByteArray("% d") << L{hex("01")}
                         << QStringList{"TraceFormatter::FormatInternal: unknown specifier % \n"};
    QTest::newRow("%d of five bytes") << QByteArray("%d") << L{hex("01 02 03 04 05")}
                                      << QStringList{"TraceFormatter::FormatInternal: invalid integer argument\n"};
    QTest::newRow("%d of no bytes") << QByteArray("%d") << L{QByteArray()}
                                    << QStringList{"TraceFormatter::FormatInternal: invalid integer argument\n"};
    QTest::newRow("%c of one byte") << QByteArray("%c") << L{hex("41")}
                                    << QStringList{"TraceFormatter::FormatInternal: invalid character argument\n"};
    QTest::newRow("%s of two bytes") << QByteArray("%s") << L{hex("00 09")}
                                     << QStringList{"TraceFormatter::FormatInternal: invalid string argument\n"};
    // A text that is not found logs nothing itself; the closing line is the one message.
    QTest::newRow("%s index not found") << QByteArray("%s") << L{hex("00 00 00 63")} << QStringList{};
    // The percent sign, 62 digits and the d make 64 characters, one more than a specifier may
    // have. hostileWidthsAndCounts() renders one of 63.
    QTest::newRow("specifier of 64 characters") << QByteArray("%" + QByteArray(62, '1') + "d") << L{hex("01")}
        << QStringList{"TraceFormatter::AppendFormatParameter: format specifier is too long\n"};
}

void TestLyraxTrace::formatFailures()
{
    QFETCH(QByteArray, format);
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QStringList, messages);
    Stack stack;
    QCOMPARE(stack.db().InsertTrace(7, format.constData()), 0);
    QCOMPARE(stack.db().InsertTrace(9, "tx"), 0);
    const QByteArray packet = appPacket(7, arguments);
    // The fallback shows the entire packet, header and CRC byte included, and not just the
    // arguments.
    QCOMPARE(stack.app(packet), unknown(packet, true));
    messages << "TraceFormatter::Format: failed on string " + QString::fromLatin1(format) + "\n";
    // Compares the complete list in order, so an additional message fails the test as well.
    QCOMPARE(s_messages, messages);
}

void TestLyraxTrace::hostileWidthsAndCounts()
{
    Stack stack;
    // A width past what a line holds renders at the cap and is cut to the room left; a width past INT_MAX too.
    QCOMPARE(stack.db().InsertTrace(0, "%999999999999d"), 0);
    QCOMPARE(stack.db().InsertTrace(1, "%999999999999d|"), 0);
    QElapsedTimer timer;
    timer.start();
    QByteArray line = stack.app(appPacket(0, {hex("05")}));
    // At the capped width of 512 the value is 511 blanks and the 5. The default capacity of 512
    // leaves room for 511 characters and the NUL, so the digit is what gets cut.
    QCOMPARE(line, QByteArray(511, ' '));
    line = stack.app(appPacket(1, {hex("05")}), 600);
    // With room for 599 characters the whole field fits, and the literal after it shows that
    // rendering went on behind the capped value.
    QCOMPARE(line, QByteArray(511, ' ') + "5|");
    // A generous bound: it fails if the work grows with the width asked for instead of the capped
    // one.
    QVERIFY(timer.elapsed() < 5000);
    // 63 characters are still a specifier: the width caps at 512.
    QCOMPARE(stack.db().InsertTrace(2, ("%" + QByteArray(61, '9') + "d").constData()), 0);
    QCOMPARE(stack.app(appPacket(2, {hex("07")}), 1024), QByteArray(511, ' ') + "7");

    // Many conversions, each with its argument.
    QByteArray many;
    QList<QByteArray> arguments;
    QByteArray want;
    // The values 0 to 119 take one byte each and, with their length bytes, 240 bytes of payload.
    // Together with the seven bytes before them that is 247, still within what the packet's length
    // byte can express.
    for (int i = 0; i < 120; ++i) {
        many += "%x";
        arguments << QByteArray(1, char(i));
        want += QByteArray::number(i, 16);
    }
    QCOMPARE(stack.db().InsertTrace(3, many.constData()), 0);
    QCOMPARE(stack.app(appPacket(3, arguments)), want);
    // Literal text past the output fails the render, and the fallback is cut to the output.
    QCOMPARE(stack.db().InsertTrace(4, QByteArray(40, 'L').constData()), 0);
    s_messages.clear();
    const QByteArray packet = appPacket(4, {});
    // Capacity 20 leaves 19 characters and the NUL, for the fallback too.
    QCOMPARE(stack.app(packet, 20), unknown(packet, true).left(19));
    QCOMPARE(s_messages.first(), QString("TraceFormatter::OutputChar: output string is too long\n"));
    // Exactly capacity − 1 characters fit.
    QCOMPARE(stack.app(packet, 41), QByteArray(40, 'L'));
    // A rendered value is cut to the room left.
    QCOMPARE(stack.db().InsertTrace(5, "ab%d"), 0);
    // 0x3039 is 12345. Capacity 5 leaves four characters, two of them taken by "ab", so the first
    // two digits remain. A value is shortened where literal text would have failed the render.
    QCOMPARE(stack.app(appPacket(5, {hex("00 00 30 39")}), 5), QByteArray("ab12"));
}

void TestLyraxTrace::nativeAndShortTraces()
{
    Stack stack;
    // Module 0xFF: the text after the module byte, cut to the output.
    const QByteArray native = hex("02 a1 01 0a 01 00 00") + QByteArray("\xff" "hello") + hex("00");
    QCOMPARE(stack.app(native), QByteArray("hello"));
    QCOMPARE(stack.app(native, 4), QByteArray("hel"));
    QCOMPARE(stack.app(native, 1), QByteArray());
    // The text is kept whole while the output has room for it and its NUL: its last character is not given up.
    QCOMPARE(stack.app(native, 6), QByteArray("hello"));
    // The literal is split because A is a hex digit: written together, the escape would take it in
    // as part of its number.
    QCOMPARE(stack.app(hex("02 a1 01 04 01 00 00") + QByteArray("\xff" "A") + hex("00")), QByteArray("A"));
    QVERIFY(s_messages.isEmpty());
    // The module byte is followed directly by the CRC byte, so there is no text to show.
    const QByteArray empty = hex("02 a1 01 0a 01 00 00 ff 00");
    QCOMPARE(stack.app(empty), unknown(empty, true));
    QCOMPARE(s_messages, QStringList{"TraceFormatter::Format: cannot get native trace parameter"});

    // Six bytes: an empty line and the size message.
    s_messages.clear();
    QCOMPARE(stack.app(hex("02 a1 01 00 01 00")), QByteArray());
    QCOMPARE(s_messages, QStringList{"InternalLogicRepository::FormatTrace invalid trace size\n"});
    // An index the dictionary lacks.
    s_messages.clear();
    const QByteArray packet = appPacket(42, {hex("01")});
    QCOMPARE(stack.app(packet), unknown(packet, true));
    QCOMPARE(s_messages, QStringList{"TraceFormatter::Format: cannot find index 42\n"});
    // An argument claiming more bytes than the packet holds is no argument.
    QCOMPARE(stack.db().InsertTrace(6, "%d"), 0);
    QByteArray cut = appPacket(6, {hex("01 02")});
    // Counted from the end: CRC, the two argument bytes, then their length byte, which now claims
    // 9 instead of 2. With its one argument gone, %d fails.
    cut[cut.size() - 4] = char(9);
    QCOMPARE(stack.app(cut), unknown(cut, true));
}

void TestLyraxTrace::macTraces()
{
    Stack stack;
    // Three bytes with an index the dictionary lacks: the fallback without a line feed.
    QCOMPARE(stack.mac(hex("00 07 00")), QByteArray("Unknown trace: 00 07 00 "));
    s_messages.clear();
    // Two bytes hold the index but no argument count, so nothing is rendered, not even the
    // fallback.
    QCOMPARE(stack.mac(hex("00 07")), QByteArray());
    QCOMPARE(s_messages, QStringList{"InternalLogicRepository::FormatTrace invalid trace size\n"});
    QCOMPARE(stack.db().InsertMacTrace(0x1234, "rate %u, snr %d"), 0);
    // 01 F4 is 500, and FF F6 read as a signed 16-bit value is -10.
    QCOMPARE(stack.mac(macData(0x1234, {hex("01 f4"), hex("ff f6")})), QByteArray("rate 500, snr -10"));
    // A length running past the data ends the arguments.
    QByteArray cut = macData(0x1234, {hex("01 f4"), hex("ff f6")});
    // The low length byte of the second argument: 3 where two bytes are left. The first argument
    // still counts, but %d finds none and the whole line falls back.
    cut[cut.size() - 3] = char(3);
    QCOMPARE(stack.mac(cut), unknown(cut, false));
}

void TestLyraxTrace::formattingWaitsForALoad()
{
    // Every argument is taken (into memory of its own) while the dictionary lock is held, from the lookup of the
    // format to its last character: the %s text and the format stay the loader's to free only after the render.
    {
        // Counts instead of blocking, so the depth at which the lock is held can be read at any
        // moment on this one thread.
        struct CountedLock : LockInterface
        {
            void Acquire() override { ++held; }
            void Release() override { --held; }
            int held = 0;
        };
        struct Factory : LockFactoryInterface
        {
            // Hands out the same lock on every call, so the count covers whatever locks the
            // repository asks for. It is a member of the factory, which is why destroying it does
            // nothing.
            LockInterface *CreateLock() override { return &lock; }
            void DestroyLock(LockInterface *) override {}
            CountedLock lock;
        };
        struct Memory : MemoryManager
        {
            void *Allocate(std::size_t size) override
            {
                // Both arguments in the packet below are four bytes long, and this size is how
                // their allocations are told from others. Arguments of another length would go
                // unrecorded.
                if (size == 4)
                    heldAtArgument.push_back(factory->lock.held);
                return MemoryManager::Allocate(size);
            }
            Factory *factory = nullptr;
            std::vector<int> heldAtArgument;
        };
        Factory factory;
        Memory memory;
        // Set before the repository is built, because an allocation of four bytes reads the lock
        // through this pointer.
        memory.factory = &factory;
        LyraxCallbacks callbacks;
        callbacks.lockFactory = &factory;
        callbacks.memory = &memory;
        InternalLogicRepository repository(&callbacks, nullptr);
        QCOMPARE(repository.GetTraceDatabase()->InsertTrace(1, "%s and %d"), 0);
        QCOMPARE(repository.GetTraceDatabase()->InsertTrace(2, "value"), 0);
        const QByteArray packet = appPacket(1, {hex("00 00 00 02"), hex("00 00 00 05")});
        char out[64];
        // Drops what construction and the two inserts may have recorded, leaving the render's own
        // allocations.
        memory.heldAtArgument.clear();
        repository.FormatTrace(reinterpret_cast<const uint8_t *>(packet.constData()), uint32_t(packet.size()), out,
                               sizeof out);
        QCOMPARE(QByteArray(out), QByteArray("value and 5"));
        // One entry per argument, taken while the lock was held exactly once; a 0 would mean that
        // an argument was fetched outside the lock.
        QCOMPARE(memory.heldAtArgument, std::vector<int>({1, 1}));
        // Every Acquire was matched by a Release by the time the render returned.
        QCOMPARE(factory.lock.held, 0);
    }

    // The same with a loader on another thread (for the thread sanitizer).

    // The dictionary lock is held while a trace renders: a load on another thread cannot free the texts in use.
    Stack stack;
    // Stored before the thread starts, so there is something to render before the first load.
    QCOMPARE(stack.db().InsertTrace(1, "%s"), 0);
    QCOMPARE(stack.db().InsertTrace(2, "value"), 0);
    std::atomic<bool> stop{false};
    QThread *loader = QThread::create([&] {
        // The thread reads from a source of its own, not from the Stack's, and stores the same two
        // texts on each round.
        Source source{dictionaryOf({{1, "%s"}, {2, "value"}}), {}};
        while (!stop)
            stack.repository->LoadTraceFile(&readSource, &source);
    });
    loader->start();
    for (int i = 0; i < 300; ++i) {
        const QByteArray line = stack.app(appPacket(1, {hex("00 00 00 02")}));
        // The fallback is allowed for a render that does not find its entries; a mixed or broken
        // text is not.
        QVERIFY(line == "value" || line.startsWith("Unknown trace: "));
    }
    // The order matters: the flag ends the loop, wait() returns once the thread has finished, and
    // only then may the QThread be deleted. The thread uses the flag and the Stack by reference,
    // so it must be over before they go out of scope.
    stop = true;
    loader->wait();
    delete loader;
}

// Creates a QCoreApplication without a GUI around the tests, one of which starts other programs
// through QProcess.
QTEST_GUILESS_MAIN(TestLyraxTrace)
#include "tst_lyrax_trace.moc"
