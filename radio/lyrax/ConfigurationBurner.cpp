/*
 * Streams an XML configuration section out of a firmware image and writes it to the module through
 * AppBoardWorker. Run first asks the module for a partial storage restore, then feeds the parser
 * one byte at a time; an element's name decides what its text means, and SetElementValue hands
 * that text to a setter. Version, side and signature are just remembered in members, whereas cell
 * data is sent and checked as soon as it is parsed, so the version and the cell's id must come
 * before it. ApplyBootParams ends the run; a failure before it returns at once.
 */
#include "ConfigurationBurner.h"

#include "LyraxBytes.h"
#include "XmlParser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
// A decimal number as scanf's %u reads it: blanks skipped, an optional sign, at least one digit; the value wraps
// modulo 2^32 instead of overflowing.
const char *ScanUnsigned(const char *p, uint32_t *value)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return nullptr;
    // Unsigned arithmetic does the wrapping: "4294967296" ends as 0, and "-1" is negated to
    // 4294967295.
    uint32_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        v = v * 10 + uint32_t(*p++ - '0');
    *value = negative ? uint32_t(0) - v : v;
    return p;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits (at least one) at p; the low byte of their value.
const char *ScanHexDigits(const char *p, uint8_t *value)
{
    if (HexDigit(*p) < 0)
        return nullptr;
    // Each shift pushes older digits out of the byte, so "1F2" yields 0xF2.
    uint8_t v = 0;
    while (HexDigit(*p) >= 0)
        v = static_cast<uint8_t>((v << 4) | HexDigit(*p++));
    *value = v;
    return p;
}
} // namespace

ConfigurationBurner::ConfigurationBurner(AppBoardWorker *worker, MemoryManagerInterface *allocator,
                                         LyraxLogSwitch log)
    : m_worker(worker), m_allocator(allocator), m_log(log)
{
}

int32_t ConfigurationBurner::BurnConfig(AppBoardWorker *worker, MemoryManagerInterface *allocator,
                                        FirmwareImageReader *reader, uint32_t sectionSize, LyraxLogSwitch log)
{
    // A new burner for each call, so no version, cell id or signature carries over from an earlier
    // section.
    ConfigurationBurner burner(worker, allocator, log);
    return burner.Run(reader, sectionSize);
}

int32_t ConfigurationBurner::Run(FirmwareImageReader *reader, uint32_t sectionSize)
{
    // Nothing is read from the image until the module has accepted the restore.
    int32_t result = m_worker->SendCommandNoData(kPartialRestoreCommand, COMMAND_TYPE_WRITE, kPartialRestoreTimeoutMs);
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "BurnConfig: failed to perform partial storage restore\n");
        return result;
    }
    XmlParser parser(m_log);
    Element current = ElementNone;
    bool structureAttribute = false;
    for (uint32_t i = 0; i < sectionSize; ++i) {
        uint8_t byte = 0;
        if (reader->Read(&byte, 1) != 1) {
            LyraxLog(m_log, "BurnConfig: failed to read firmware\n");
            return LYRAX_REFUSED;
        }
        // The pointer is taken before Deserialize but read after it, in the cases below, so it has
        // to stay valid across that call.
        const char *token = parser.GetToken();
        switch (parser.Deserialize(byte)) {
        case XML_EVENT_ERROR:
            LyraxLog(m_log, "BurnConfig: xml parser error\n");
            return LYRAX_REFUSED;
        case XML_EVENT_ELEMENT_START: {
            static const struct
            {
                const char *name;
                Element element;
            } kNames[] = {{"Version", ElementVersion}, {"Side", ElementSide}, {"Signature", ElementSignature},
                          {"AppCell", ElementAppCell}, {"id", ElementId},     {"data", ElementData}};
            // A name missing from the table leaves ElementNone, which makes the text case skip its
            // text. The match is exact, case included.
            current = ElementNone;
            for (const auto &n : kNames)
                if (std::strcmp(token, n.name) == 0)
                    current = n.element;
            break;
        }
        case XML_EVENT_ELEMENT_END:
            if (current == ElementAppCell) {
                m_inCell = false;
                m_cellId = kNoCell;
            }
            current = ElementNone;
            break;
        case XML_EVENT_TEXT:
            if (current != ElementNone) {
                result = SetElementValue(current, token);
                if (result != LYRAX_OK) {
                    LyraxLog(m_log, "BurnConfig: failed to set element value\n");
                    return result;
                }
                // One text per start tag: later text is ignored until another known element
                // starts.
                current = ElementNone;
            }
            break;
        case XML_EVENT_ATTRIBUTE_NAME:
            // Name and value arrive as separate events, so this flag carries the match from one to
            // the other.
            structureAttribute = std::strcmp(token, "ConfigurationStructureVersion") == 0;
            break;
        case XML_EVENT_ATTRIBUTE_VALUE:
            if (structureAttribute)
                m_structureVersion = static_cast<uint32_t>(std::strtoul(token, nullptr, 10));
            break;
        case XML_EVENT_NONE:
            break;
        }
    }
    return ApplyBootParams();
}

int32_t ConfigurationBurner::SetElementValue(Element element, const char *text)
{
    switch (element) {
    case ElementVersion:
        return SetVersion(text);
    case ElementSide:
        return SetSide(text);
    case ElementSignature:
        return SetSignature(text);
    case ElementAppCell:
        // The cell is entered on AppCell's own text event, not on its start tag; id and data have
        // no effect before that.
        m_inCell = true;
        return LYRAX_OK;
    case ElementId:
        if (m_inCell)
            m_cellId = static_cast<uint32_t>(std::atoi(text));
        return LYRAX_OK;
    case ElementData:
        // Data that comes before any id is skipped yet counts as success, so the run goes on
        // without writing it.
        if (m_inCell && m_cellId != kNoCell)
            return SetStorageCell(text);
        return LYRAX_OK;
    case ElementNone:
        break;
    }
    return LYRAX_OK;
}

int32_t ConfigurationBurner::SetVersion(const char *text)
{
    uint32_t n[4] = {};
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') {
                p = nullptr;
                break;
            }
            ++p;
        }
        p = ScanUnsigned(p, &n[i]);
        if (!p)
            break;
    }
    if (!p) {
        LyraxLog(m_log, "ConfigurationBurner: bad configuration version\n");
        return LYRAX_REFUSED;
    }
    m_version = ((n[0] & 0xFF) << 24) | ((n[1] & 0xFF) << 16) | ((n[2] & 0xFF) << 8) | (n[3] & 0xFF);
    return LYRAX_OK;
}

// The text must be exactly RX or TX; anything else, surrounding blanks included, is refused and
// ends the run.
int32_t ConfigurationBurner::SetSide(const char *text)
{
    if (std::strcmp(text, "RX") == 0)
        m_side = 2;
    else if (std::strcmp(text, "TX") == 0)
        m_side = 1;
    else
        return LYRAX_REFUSED;
    return LYRAX_OK;
}

int32_t ConfigurationBurner::SetSignature(const char *text)
{
    // Each Signature element is a whole signature: a second one starts again rather than writing past four bytes.
    m_signatureLength = 0;
    // Stays false until the whole text has parsed, because ApplyBootParams copies the signature
    // bytes only when it is set.
    m_signatureRead = false;
    const char *p = text;
    for (;;) {
        char *end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 16);
        if (end == p) {
            LyraxLog(m_log, "SetSignature: invalid signature");
            return LYRAX_REFUSED;
        }
        m_signature[m_signatureLength++] = static_cast<uint8_t>(value);
        const char *colon = std::strchr(p, ':');
        // A missing colon, or one that ends the text, closes the signature: "12:34" and "12:34:"
        // both give the two bytes 0x12 and 0x34.
        if (!colon || colon[1] == '\0') {
            m_signatureRead = true;
            return LYRAX_OK;
        }
        // Tested before the next round can store a byte, so a fifth value is refused rather than
        // written: "1:2:3:4:5" fails once the 4 is stored.
        if (m_signatureLength == 4) {
            LyraxLog(m_log, "SetSignature: signature is too big");
            return LYRAX_REFUSED;
        }
        p = colon + 1;
    }
}

bool ConfigurationBurner::ParseCellData(const char *text, ByteBuffer *out)
{
    // The notation is chosen once for the whole text: a single x anywhere makes every value
    // hexadecimal, so "0x10 20" is refused at the 20, which does not begin with 0.
    const bool hex = std::strchr(text, 'x') || std::strchr(text, 'X');
    const char *start = text;
    for (;;) {
        uint8_t byte = 0;
        if (hex) {
            if (start[0] != '0' || start[1] == '\0' || !ScanHexDigits(start + 2, &byte))
                return false;
        } else {
            char *end = nullptr;
            const long value = std::strtol(start, &end, 10);
            if (end == start)
                return false;
            // Just the low byte is kept: 300 becomes 44 and -1 becomes 255.
            byte = static_cast<uint8_t>(value);
        }
        if (!out->push_back(byte))
            return false;
        // The next value is searched from where this one's parse began: a blank right there counts.
        const char *blank = std::strchr(start, ' ');
        // One blank at the very end is accepted and adds no byte.
        if (!blank || blank[1] == '\0')
            return true;
        start = blank + 1;
    }
}

int32_t ConfigurationBurner::SetStorageCell(const char *text)
{
    if (m_version == 0) {
        LyraxLog(m_log, "SetStorageCell: unknown version\n");
        return LYRAX_REFUSED;
    }
    // The command carries a 16-bit id: a larger one would write some other cell.
    if (m_cellId > kLargestCellId) {
        LyraxLog(m_log, "SetStorageCell: cell id %u out of range\n", m_cellId);
        return LYRAX_REFUSED;
    }
    ByteBuffer bytes(m_allocator);
    if (!ParseCellData(text, &bytes)) {
        LyraxLog(m_log, "SetStorageCell: unrecognized data format\n");
        return LYRAX_REFUSED;
    }
    const uint16_t cell = static_cast<uint16_t>(m_cellId);
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    int32_t result = m_worker->SetStorageCellbyId(cell, bytes.data(), length);
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "SetStorageCell: SetStorageCellbyId failed with code=%d\n", result);
        return result;
    }
    result = m_worker->GetStorageCellbyId(cell);
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "SetStorageCell: GetStorageCellbyId failed with code=%d\n", result);
        return result;
    }
    // The answer lives in the worker's single response object, so it has to be compared before the
    // next command replaces it. A match in both size and content settles the cell without the
    // verify command.
    const Command *answer = m_worker->GetResponse();
    if (answer->GetDataSize() == length && (length == 0 || std::memcmp(answer->GetCommandData(), bytes.data(), length) == 0))
        return LYRAX_OK;
    result = m_worker->VerifyStorageCellbyId(cell);
    // A refusal or no answer means firmware without the command; a write that the link did not take means the
    // command never reached the radio, and a cell read back wrong must not pass for written.
    if (result == LYRAX_SHORT_WRITE) {
        LyraxLog(m_log, "SetStorageCell: VerifyStorageCellbyId failed with code=%d\n", result);
        return result;
    }
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "SetStorageCell: VerifyStorageCellbyId is not supported by FW version.\n");
        return LYRAX_OK;
    }
    LyraxLog(m_log, "SetStorageCell: VerifyStorageCellbyId is supported by FW and found mismatch.\n");
    answer = m_worker->GetResponse();
    // Unlike the first comparison, this one accepts a longer answer as long as it begins with the
    // bytes written: for 4 bytes written, an 8-byte answer passes if its first 4 agree.
    if (answer->GetDataSize() < length || (length && std::memcmp(answer->GetCommandData(), bytes.data(), length) != 0)) {
        LyraxLog(m_log, "SetStorageCell: VerifyStorageCellbyId failed, cell has wrong value.\n");
        return LYRAX_REFUSED;
    }
    return LYRAX_OK;
}

// Sends two commands in order, and the parameters go out only if the first succeeds. The result of
// the second becomes the result of the whole run.
int32_t ConfigurationBurner::ApplyBootParams()
{
    int32_t result = m_worker->SendCommandNoData(kApplyBootParamsCommand, COMMAND_TYPE_WRITE, kApplyTimeoutMs);
    if (result != LYRAX_OK) {
        LyraxLog(m_log, "Cannot apply boot params\n");
        return result;
    }
    // Four bytes of version, then up to four of signature. Zero filling covers what is absent:
    // with no signature the last four stay 0, and with a two-byte one the last two do.
    uint8_t params[8] = {};
    SplitU32(m_version, &params[0], &params[1], &params[2], &params[3]);
    if (m_signatureRead)
        std::memcpy(params + 4, m_signature, m_signatureLength);
    Command command(m_allocator, kBootParamsCommand, COMMAND_TYPE_WRITE, params, sizeof params);
    return m_worker->SendCommand(&command, kBootParamsTimeoutMs);
}
