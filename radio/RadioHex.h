#pragma once

#include <QtGlobal>

#include <cstddef>

// Intel-HEX text as the radio bootloader takes it: one record a line, each data record sent as one op-142 frame.
namespace radiohex {

enum RecordType {
    Data = 0,
    EndOfFile = 1,
    StartSegment = 3,
    ExtendedLinear = 4,
    StartLinear = 5,
};

// The radio takes at most this many data bytes in one record.
constexpr int kMaxDataBytes = 0x80;
// Op of the bootloader's data write and the fixed part of its payload in front of the data bytes.
constexpr quint8 kDataOp = 142;
constexpr int kDataHeaderBytes = 8;

struct Record
{
    int type = -1;
    quint16 address = 0;
    int length = 0;
    quint8 data[kMaxDataBytes] = {};
};

// Reads one line (without its line feed; a trailing carriage return or blanks after the checksum are allowed).
// False for anything the radio must not be sent: no ':' first, a field that is not two hex digits, more than 128
// data bytes, a line shorter than its length byte says, a wrong checksum, a type other than 0, 1, 3, 4 and 5, or an
// extended linear address record without its two address bytes.
bool parseRecord(const char *line, std::size_t length, Record *record);

// The op-142 payload of a data record: word count, three zero bytes, the load address (little-endian, the upper
// half from the last extended linear address record) and the data. Returns the payload length (record length + 8).
int dataPayload(const Record &record, quint16 upperAddress, quint8 *payload);

// Walks the lines of an image text the way the transfer sends them: lines end in a line feed, the last one may not.
// One call gives the next line; false at the end of the text.
class LineReader
{
public:
    LineReader(const char *text, std::size_t size) : m_text(text), m_size(size) {}
    bool next(const char **line, std::size_t *length);
    // Characters consumed so far: up to the start of the next line.
    std::size_t consumed() const { return m_pos; }

private:
    const char *m_text;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Every line of an image up to and including its end-of-file record is a record the radio may be sent, at least
// one data byte comes before that record, and the image has an end-of-file record (the transfer sends lines up to
// it; the lines after it are never sent, so they are not looked at). With skipFirstLine the image's first line
// (empty in the bootloader images) is passed over.
// On failure *badLine (when given) holds the 1-based number of the line that was refused (the end record itself
// when no data came before it), or 0 for a missing end.
bool checkImage(const char *text, std::size_t size, bool skipFirstLine, int *badLine = nullptr);

} // namespace radiohex
