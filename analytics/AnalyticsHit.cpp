#include "AnalyticsHit.h"

#include <QList>
#include <QUrl>

#include <limits>

namespace AnalyticsHit {

namespace {

// Printable marks left as they are: none of them separates or decodes anything in a form body, and keeping them
// plain matches what Qt's own query builder writes for ordinary texts.
const QByteArray kPlainMarks = QByteArrayLiteral(" !$'()*,;:@/?[]");

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isPlain(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || kPlainMarks.contains(c);
}

// Well-formed UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const QByteArray &bytes)
{
    const int n = bytes.size();
    int i = 0;
    while (i < n) {
        const uchar c = uchar(bytes[i]);
        int extra = 0;
        uint cp = 0;
        uint min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const uchar cc = uchar(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Decodes one value; false for a byte outside the encoder's alphabet, a broken escape, bytes that are not UTF-8 or
// a spelling the encoder would not write.
bool decodeValue(const QByteArray &encoded, QString *out)
{
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (int i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            if (i + 2 >= encoded.size())
                return false;
            if (!isHex(encoded[i + 1]) || !isHex(encoded[i + 2]))
                return false;
            bytes.append(char(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
            i += 2;
        } else if (isPlain(c)) {
            bytes.append(c);
        } else {
            return false;
        }
    }
    if (!isUtf8(bytes))
        return false;
    // Only the encoder's own spelling of the text: its upper-case escapes, and no escape for a character it leaves
    // plain. Another spelling ("%c3%a9", "%41", "v=%31") was not written by this program.
    // All of the bytes: the QByteArray overload of fromUtf8 would stop at an escaped NUL, which the encoder writes.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    if (encodeValue(text) != encoded)
        return false;
    if (out)
        *out = text;
    return true;
}

// Only what QByteArray::number writes: an optional minus and digits, without a plus, spaces, escapes or leading
// zeros, inside the 32-bit range.
bool parseDecimal32(const QByteArray &text, qint32 *out)
{
    const int start = text.startsWith('-') ? 1 : 0;
    const int digits = text.size() - start;
    if (digits < 1 || digits > 10)
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    if (text[start] == '0' && (digits > 1 || start == 1))
        return false;
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return false;
    *out = qint32(v);
    return true;
}

} // namespace

QByteArray encodeValue(const QString &text)
{
    return QUrl::toPercentEncoding(text, kPlainMarks);
}

QByteArray build(const QString &propertyId, const QString &clientId, const AnalyticsEvent &event)
{
    QByteArray body;
    body += "v=1";
    body += "&tid=" + encodeValue(propertyId);
    body += "&cid=" + encodeValue(clientId);
    body += "&t=event";
    body += "&ec=" + encodeValue(event.category);
    body += "&ea=" + encodeValue(event.action);
    if (!event.label.isEmpty())
        body += "&el=" + encodeValue(event.label);
    if (event.value != -1)
        body += "&ev=" + QByteArray::number(event.value);
    return body;
}

bool parse(const QByteArray &body, Fields *out)
{
    const QList<QByteArray> pairs = body.split('&');
    if (pairs.size() < 6 || pairs.size() > 8)
        return false;

    static const char *const kNames[] = {"v", "tid", "cid", "t", "ec", "ea"};
    QString values[6];
    for (int i = 0; i < 6; ++i) {
        const QByteArray prefix = QByteArray(kNames[i]) + '=';
        if (!pairs[i].startsWith(prefix) || !decodeValue(pairs[i].mid(prefix.size()), &values[i]))
            return false;
    }
    if (values[0] != QLatin1String("1") || values[3] != QLatin1String("event") || values[1].isEmpty()
        || values[2].isEmpty())
        return false;

    Fields f;
    f.propertyId = values[1];
    f.clientId = values[2];
    f.event.category = values[4];
    f.event.action = values[5];

    int next = 6;
    if (next < pairs.size() && pairs[next].startsWith("el=")) {
        if (!decodeValue(pairs[next].mid(3), &f.event.label) || f.event.label.isEmpty())
            return false;
        ++next;
    }
    if (next < pairs.size() && pairs[next].startsWith("ev=")) {
        if (!parseDecimal32(pairs[next].mid(3), &f.event.value) || f.event.value == -1)
            return false;
        ++next;
    }
    if (next != pairs.size())
        return false;
    if (out)
        *out = f;
    return true;
}

} // namespace AnalyticsHit
