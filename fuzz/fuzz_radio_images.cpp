// libFuzzer target: the radio firmware files a package hands the radio upgrades: the Intel-HEX application and
// bootloader images (the check every line gets before the radio bootloader starts, and the record reader and
// payload builder the transfer uses) and the MAC image's part layout.
//
// Each must return for any input, and: an image the check accepts is sent whole by the same record reader (every
// line up to its end record reads, at least one data byte comes before that record, no payload is longer than 136
// bytes and each says its own word count); a record read from a line writes back as the same line (its checksum
// recomputed); the MAC parts the layout finds lie inside the image, one behind the other.
//
// Input: the whole input is the image text and also the MAC image; its first byte, when odd, makes the HEX check
// pass over the first line as it does for a bootloader image.
#include "FuzzCheck.h"
#include "RadioHex.h"
#include "RadioImages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Writes a record back as an Intel-HEX line (upper-case digits), apart from the program's code.
std::size_t writeLine(const radiohex::Record &record, char *out)
{
    static const char digits[] = "0123456789ABCDEF";
    unsigned char bytes[4 + radiohex::kMaxDataBytes + 1];
    bytes[0] = static_cast<unsigned char>(record.length);
    bytes[1] = static_cast<unsigned char>(record.address >> 8);
    bytes[2] = static_cast<unsigned char>(record.address);
    bytes[3] = static_cast<unsigned char>(record.type);
    std::memcpy(bytes + 4, record.data, static_cast<std::size_t>(record.length));
    unsigned sum = 0;
    for (int i = 0; i < 4 + record.length; ++i)
        sum += bytes[i];
    bytes[4 + record.length] = static_cast<unsigned char>(-sum);
    std::size_t n = 0;
    out[n++] = ':';
    for (int i = 0; i < 5 + record.length; ++i) {
        out[n++] = digits[bytes[i] >> 4];
        out[n++] = digits[bytes[i] & 15];
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const bool skipFirst = size > 0 && (data[0] & 1);

    int badLine = -1;
    const bool accepted = radiohex::checkImage(text, size, skipFirst, &badLine);
    check(accepted == (badLine == -1));

    radiohex::LineReader reader(text, size);
    const char *line = nullptr;
    std::size_t length = 0;
    if (skipFirst)
        reader.next(&line, &length);
    bool ended = false;
    bool sawData = false;
    int number = skipFirst ? 1 : 0;
    std::size_t lastConsumed = reader.consumed();
    while (!ended && reader.next(&line, &length)) {
        ++number;
        check(reader.consumed() > lastConsumed && reader.consumed() <= size);
        lastConsumed = reader.consumed();
        radiohex::Record record;
        const bool ok = radiohex::parseRecord(line, length, &record);
        if (!ok) {
            check(!accepted && badLine == number);
            break;
        }
        check(record.length >= 0 && record.length <= radiohex::kMaxDataBytes);
        quint8 payload[radiohex::kDataHeaderBytes + radiohex::kMaxDataBytes];
        const int n = radiohex::dataPayload(record, 0x1234, payload);
        check(n == record.length + 8 && payload[0] == (record.length + 3) / 4 && payload[6] == 0x34);
        char rewritten[1 + 2 * (5 + radiohex::kMaxDataBytes)];
        const std::size_t written = writeLine(record, rewritten);
        radiohex::Record again;
        check(radiohex::parseRecord(rewritten, written, &again));
        check(again.type == record.type && again.address == record.address && again.length == record.length &&
              std::memcmp(again.data, record.data, static_cast<std::size_t>(record.length)) == 0);
        ended = record.type == radiohex::EndOfFile;
        if (ended && !sawData)
            check(!accepted && badLine == number);
        sawData = sawData || (record.type == radiohex::Data && record.length > 0);
    }
    if (accepted)
        check(ended && sawData);

    MacImageLayout layout;
    if (layout.parse(data, static_cast<qint64>(size))) {
        check(layout.partA == 33 && layout.headerB == layout.partA + layout.lengthA);
        check(layout.partB == layout.headerB + 33 && layout.headerC == layout.partB + layout.lengthB);
        check(layout.partC == layout.headerC + 33 && layout.partC <= static_cast<qint64>(size));
        check(layout.lengthC == static_cast<qint64>(size) - layout.partC);
    }
    return 0;
}
