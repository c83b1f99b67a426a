// The byte-at-a-time XML tokenizer of the trace dictionaries and the CVL configuration document. A well-formed
// fixture is checked against Python's ElementTree (xml/et_events.py) after xmllint accepts it; the tokenizer's own
// rules (self-closing tags, comments, references, limits) are checked against events written out by hand.

#include "XmlParser.h"

#include <QtTest>

#include <QFile>
#include <QProcess>

namespace {

// Callers pass this, not a null pointer, because a null log callback switches the parser's
// messages off. Its own argument is ignored, and errorMessages() picks the texts up through Qt's
// message handler.
void quietLog(const char *) {}

// Keeps each event on one line, since the expected list is made by splitting the Python output at
// line breaks. The backslash is escaped too, so a backslash followed by n in the input stays
// distinct from a real line break.
QString escaped(const QByteArray &text)
{
    QString out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += QChar::fromLatin1(c);
    }
    return out;
}

// Feeds the bytes; the events as "kind:token", stopping at the first error ("error").
QStringList events(const QByteArray &input)
{
    // A new parser for each call, so no state of one input, least of all a failed one, reaches the
    // next.
    XmlParser parser(quietLog);
    QStringList out;
    for (char c : input) {
        // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
        const XmlEvent event = parser.Deserialize(uint8_t(c));
        const QByteArray token(parser.GetToken());
        switch (event) {
        case XML_EVENT_NONE:
            break;
        case XML_EVENT_ERROR:
            out << "error";
            return out;
        case XML_EVENT_ELEMENT_START:
            out << "start:" + QString::fromLatin1(token);
            break;
        case XML_EVENT_ELEMENT_END:
            out << "end:" + QString::fromLatin1(token);
            break;
        case XML_EVENT_TEXT:
            // Texts and attribute values are escaped but names are not, so a tab inside a tag name
            // appears raw in the expected events.
            out << "text:" + escaped(token);
            break;
        case XML_EVENT_ATTRIBUTE_NAME:
            out << "attr:" + QString::fromLatin1(token);
            break;
        case XML_EVENT_ATTRIBUTE_VALUE:
            out << "value:" + escaped(token);
            break;
        }
    }
    return out;
}

} // namespace

class TestLyraxXml : public QObject
{
    Q_OBJECT

private slots:
    void wellFormedAsElementTreeReadsIt();
    void tokenizerRules_data();
    void tokenizerRules();
    void limits();
    void errorMessages();
};

void TestLyraxXml::wellFormedAsElementTreeReadsIt()
{
    const QString fixture = QStringLiteral(VORN_XML_FIXTURES "/wellformed.xml");
    // xmllint is looked up in the PATH, while Python is started by its absolute path. If either
    // cannot be started, waitForFinished() returns false and the test fails instead of being
    // skipped.
    QProcess lint;
    lint.start("xmllint", {"--noout", fixture});
    QVERIFY(lint.waitForFinished(30000));
    QCOMPARE(lint.exitCode(), 0);

    QProcess python;
    python.start("/usr/bin/python3", {QStringLiteral(VORN_XML_FIXTURES "/et_events.py"), fixture});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
    const QStringList want = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Guards against a comparison that proves nothing: a script that printed little or nothing
    // could otherwise agree with a tokenizer that reports as little.
    QVERIFY(want.size() > 20);

    QFile file(fixture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(events(file.readAll()), want);
}

void TestLyraxXml::tokenizerRules_data()
{
    // The column names and types must match the QFETCH lines in tokenizerRules().
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("want");
    QTest::newRow("self-closing tag: its end has no name")
        << QByteArray("<a><br/><c x=\"1\"/></a>")
        << QStringList{"start:a", "start:br", "end:", "start:c", "attr:x", "value:1", "end:", "end:a"};
    QTest::newRow("self-closing after a blank") << QByteArray("<a />") << QStringList{"start:a", "end:"};
    QTest::newRow("empty name") << QByteArray("<>x</>") << QStringList{"start:", "text:x", "end:"};
    QTest::newRow("text after an end tag is not reported")
        << QByteArray("<a><b>1</b>lost<c>2</c></a>")
        << QStringList{"start:a", "start:b", "text:1", "end:b", "start:c", "text:2", "end:c", "end:a"};
    // The two names differ (a tab against a line break) and still no error comes: an end tag is
    // not checked against its start tag.
    QTest::newRow("tab and line break belong to a tag name")
        << QByteArray("<a\tb>t</a\nb>") << QStringList{"start:a\tb", "text:t", "end:a\nb"};
    // The comment is over at the > after x. The rest, " y -->z", is then plain text that gives no
    // event.
    QTest::newRow("comment ends at its first > at depth 0")
        << QByteArray("<a><!-- x > y -->z</a>") << QStringList{"start:a", "end:a"};
    // The inner <!ELEMENT raises the depth, so its > only closes that level and the > after ] ends
    // the declaration.
    QTest::newRow("declaration with nested markup")
        << QByteArray("<!DOCTYPE r [<!ELEMENT r ANY>]><r>k</r>") << QStringList{"start:r", "text:k", "end:r"};
    QTest::newRow("processing instruction") << QByteArray("<?xml version=\"1.0\"?><r/>")
                                            << QStringList{"start:r", "end:"};
    // A numeric reference keeps only its low byte: 321 - 256 = 65, which is A again.
    QTest::newRow("references in text") << QByteArray("<s>&#65;&amp;&lt;&gt;&#321;</s>")
                                        << QStringList{"start:s", "text:A&<>A", "end:s"};
    QTest::newRow("reference not decoded in attribute value")
        << QByteArray("<a v=\"&amp;\"/>") << QStringList{"start:a", "attr:v", "value:&amp;", "end:"};
    QTest::newRow("blanks around =") << QByteArray("<a k = \"v\">")
                                     << QStringList{"start:a", "attr:k", "value:v"};
    // Nothing is reported for an empty value or text, so a consumer may see an attribute name with
    // no value event after it.
    QTest::newRow("empty attribute value and empty text")
        << QByteArray("<a k=\"\"></a>") << QStringList{"start:a", "attr:k", "end:a"};
    QTest::newRow("single quotes fail") << QByteArray("<a k='v'>") << QStringList{"start:a", "attr:k", "error"};
    QTest::newRow("&quot; fails") << QByteArray("<s>&quot;</s>") << QStringList{"start:s", "error"};
    QTest::newRow("hexadecimal reference fails") << QByteArray("<s>&#x41;</s>") << QStringList{"start:s", "error"};
    QTest::newRow("bare &# fails") << QByteArray("<s>&#;</s>") << QStringList{"start:s", "error"};
    // This row and the next give the same events. Only the message tells an unknown reference from
    // one that is too long, and errorMessages() checks those texts.
    QTest::newRow("reference of 15 characters is unknown")
        << QByteArray("<s>&abcdefghijklmno;</s>") << QStringList{"start:s", "error"};
    QTest::newRow("reference of 16 characters is too long")
        << QByteArray("<s>&abcdefghijklmnop;</s>") << QStringList{"start:s", "error"};
    QTest::newRow("unquoted attribute value fails") << QByteArray("<a k=x><b>ok</b>") << QStringList{"start:a", "attr:k", "error"};
}

void TestLyraxXml::tokenizerRules()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, want);
    QCOMPARE(events(input), want);
}

void TestLyraxXml::limits()
{
    // 511 characters fit the token, the 512th fails; the same for a name, a text and an attribute value.
    const QByteArray fits(511, 'n');
    const QByteArray over(512, 'n');
    QCOMPARE(events("<" + fits + ">"), QStringList({"start:" + QString(fits)}));
    QCOMPARE(events("<" + over + ">"), QStringList({"error"}));
    QCOMPARE(events("<s>" + fits + "</s>"), QStringList({"start:s", "text:" + QString(fits), "end:s"}));
    QCOMPARE(events("<s>" + over + "</s>"), QStringList({"start:s", "error"}));
    QCOMPARE(events("<s v=\"" + fits + "\">"), QStringList({"start:s", "attr:v", "value:" + QString(fits)}));
    // A reference takes the room of its decoded character, not of its spelling: 510 + 1 = 511
    // still fits.
    QCOMPARE(events("<s>" + QByteArray(510, 't') + "&amp;</s>"),
             QStringList({"start:s", "text:" + QString(QByteArray(510, 't')) + "&", "end:s"}));
    // Here the decoded & would be character 512.
    QCOMPARE(events("<s>" + fits + "&amp;</s>"), QStringList({"start:s", "error"}));

    // A long document of short tokens never fills the token.
    QByteArray many = "<r>";
    // The numbers alone come to 6890 characters, far over 511, so this passes only if the token
    // starts afresh for each event.
    for (int i = 0; i < 2000; ++i)
        many += "<i>" + QByteArray::number(i) + "</i>";
    // One start for r, then start, text and end for each of the 2000 elements, and one end for r:
    // 6002 events.
    QCOMPARE(events(many + "</r>").size(), 1 + 3 * 2000 + 1);
}

void TestLyraxXml::errorMessages()
{
    struct Case
    {
        const char *input;
        const char *message;
    };
    // Each input stops at the byte that fails: x where a quote is due, the ; that completes an
    // unknown name, and the 16th character of a reference, which fails without waiting for a ;.
    const Case cases[] = {
        {"<a k=x", "XmlParser::Deserialize: unexpected character while reading attribute value\n"},
        {"<s>&quot;", "XmlParser::Deserialize: unknown escaped character quot\n"},
        {"<s>&abcdefghijklmnop", "XmlParser::Deserialize: escaped character is too long\n"},
    };
    for (const Case &c : cases) {
        // Static because a message handler is a plain function pointer, so the lambda cannot
        // capture. It therefore outlives each round and has to be cleared for the next case.
        static QStringList seen;
        seen.clear();
        QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { seen << text; });
        XmlParser parser([](const char *) {});
        XmlEvent last = XML_EVENT_NONE;
        // Stops at the first error, so the list holds what was logged up to that byte and no more.
        for (const char *p = c.input; *p && last != XML_EVENT_ERROR; ++p)
            last = parser.Deserialize(uint8_t(*p));
        // The handler is put back before the checks, because a failing QCOMPARE returns from the
        // function at once and would leave it installed for later tests.
        qInstallMessageHandler(previous);
        QCOMPARE(last, XML_EVENT_ERROR);
        QCOMPARE(seen, QStringList({QString::fromLatin1(c.message)}));
    }
    // Without the log switch nothing is written.
    static int lines = 0;
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { ++lines; });
    XmlParser silent(nullptr);
    // The same input as the first case above, which is known to log a message, so a count of 0
    // comes from the null callback and not from a lack of errors.
    for (char c : QByteArray("<a k=x"))
        silent.Deserialize(uint8_t(c));
    qInstallMessageHandler(previous);
    QCOMPARE(lines, 0);
}

QTEST_GUILESS_MAIN(TestLyraxXml)
#include "tst_lyrax_xml.moc"
