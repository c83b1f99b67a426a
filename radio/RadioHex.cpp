/*
 * Turns Intel-HEX text into checked records and builds the bootloader payload for a data record.
 * checkImage walks a whole text with LineReader and hands each line to parseRecord, stopping at
 * the first refusal or at the end record. dataPayload stands apart from that walk: its caller has
 * to remember the upper address half and pass it in. Nothing is shared between calls except the
 * position inside a LineReader.
 */
#include "RadioHex.h"

#include <cstring>

namespace radiohex {

namespace {

// Value of each character as a hex digit, -1 for any other character.
struct HexDigits
{
    signed char value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9' ? static_cast<signed char>(c - '0')
                     : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                     : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                            : static_cast<signed char>(-1);
    }
};
constexpr HexDigits kHexDigits;

// The byte at text[0..1]; -1 when either character is no hex digit.
inline int hexPair(const char *text)
{
    // The cast keeps the table index within 0..255 where char is signed and the text holds bytes
    // above 127.
    const int high = kHexDigits.value[static_cast<unsigned char>(text[0])];
    const int low = kHexDigits.value[static_cast<unsigned char>(text[1])];
    // -1 has all bits set, so the OR is negative as soon as one digit is bad. "3A" gives 3 << 4 |
    // 10 = 58.
    return (high | low) < 0 ? -1 : (high << 4) | low;
}

} // namespace

bool parseRecord(const char *line, std::size_t length, Record *record)
{
    if (!line || length < 11 || line[0] != ':')
        return false;
    const int dataLength = hexPair(line + 1);
    if (dataLength < 0 || dataLength > kMaxDataBytes)
        return false;
    // The 11 fixed characters are the colon, two for the length, four for the address, two for the
    // type and two for the checksum, so 16 data bytes need 43. This check comes before the later
    // fields are read, which keeps those reads inside the line.
    const std::size_t needed = 11 + 2 * static_cast<std::size_t>(dataLength);
    if (length < needed)
        return false;
    for (std::size_t i = needed; i < length; ++i) {
        if (line[i] != '\r' && line[i] != ' ' && line[i] != '\t')
            return false;
    }
    const int addressHigh = hexPair(line + 3);
    const int addressLow = hexPair(line + 5);
    const int type = hexPair(line + 7);
    if (addressHigh < 0 || addressLow < 0 || type < 0)
        return false;
    // The sum over all bytes including the checksum must be 0 modulo 256. For ":00000001FF" it is
    // 1 + 0xFF = 0x100, which passes.
    unsigned sum = static_cast<unsigned>(dataLength + addressHigh + addressLow + type);
    for (int i = 0; i < dataLength; ++i) {
        const int value = hexPair(line + 9 + 2 * i);
        if (value < 0)
            return false;
        // Data goes into the record before the checksum is known, so after a false return its
        // contents must not be used. Type, address and length are set only on success.
        record->data[i] = static_cast<quint8>(value);
        sum += static_cast<unsigned>(value);
    }
    const int checksum = hexPair(line + 9 + 2 * dataLength);
    if (checksum < 0 || ((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0)
        return false;
    switch (type) {
    case Data:
    case EndOfFile:
    case StartSegment:
    case StartLinear:
        break;
    case ExtendedLinear:
        if (dataLength < 2)
            return false;
        break;
    default:
        return false;
    }
    record->type = type;
    record->address = static_cast<quint16>((addressHigh << 8) | addressLow);
    record->length = dataLength;
    return true;
}

// The payload buffer needs room for 8 bytes more than the record's length, at most 136.
int dataPayload(const Record &record, quint16 upperAddress, quint8 *payload)
{
    const quint32 address = (static_cast<quint32>(upperAddress) << 16) | record.address;
    // Rounds up to whole words: 5 data bytes count as 2 words. The data itself is not padded, so
    // that payload is 13 bytes long.
    payload[0] = static_cast<quint8>((record.length + 3) / 4);
    payload[1] = payload[2] = payload[3] = 0;
    payload[4] = static_cast<quint8>(address);
    payload[5] = static_cast<quint8>(address >> 8);
    payload[6] = static_cast<quint8>(address >> 16);
    payload[7] = static_cast<quint8>(address >> 24);
    std::memcpy(payload + kDataHeaderBytes, record.data, static_cast<std::size_t>(record.length));
    return record.length + kDataHeaderBytes;
}

bool LineReader::next(const char **line, std::size_t *length)
{
    // A text that ends in a line feed gives no extra empty line, because the position has then
    // reached the size.
    if (m_pos >= m_size)
        return false;
    const char *start = m_text + m_pos;
    const void *end = std::memchr(start, '\n', m_size - m_pos);
    const std::size_t lineLength = end ? static_cast<std::size_t>(static_cast<const char *>(end) - start)
                                       : m_size - m_pos;
    *line = start;
    *length = lineLength;
    m_pos += lineLength + (end ? 1 : 0);
    return true;
}

bool checkImage(const char *text, std::size_t size, bool skipFirstLine, int *badLine)
{
    LineReader reader(text, size);
    const char *line = nullptr;
    std::size_t length = 0;
    int number = 0;
    // The skipped line is still counted, so *badLine matches the line numbers of the whole text.
    if (skipFirstLine && reader.next(&line, &length))
        ++number;
    Record record;
    bool data = false;
    while (reader.next(&line, &length)) {
        ++number;
        // An end record before any data byte ends an image that would erase the radio and write nothing.
        if (!parseRecord(line, length, &record) || (record.type == EndOfFile && !data)) {
            if (badLine)
                *badLine = number;
            return false;
        }
        if (record.type == EndOfFile)
            return true;
        // A data record of length 0 does not count as data.
        data = data || (record.type == Data && record.length > 0);
    }
    if (badLine)
        *badLine = 0;
    return false;
}

} // namespace radiohex
