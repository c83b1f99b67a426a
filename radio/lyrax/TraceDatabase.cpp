/*
 * Loads index/text pairs from XML into two fixed-size tables and expands one trace's raw arguments
 * through the text found there. Load feeds bytes to an XmlParser and appends a pair at each
 * "string" text; lookups then search the table by halving, which relies on entries having been
 * added in ascending index order. The public methods of the database take one lock shared by both
 * tables and hand over to the *Locked methods. TraceFormatter goes to FindLocked directly, so its
 * caller must already hold that lock. Format copies plain characters and passes each completed
 * specifier to FormatInternal, which takes one argument and has FormatArgument print it.
 */
#include "TraceDatabase.h"

#include "ByteBuffer.h"
#include "LyraxBytes.h"
#include "LyraxLog.h"
#include "Packets.h"
#include "XmlParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Holds the dictionary lock for the rest of the scope; without a lock (the factory had none) nothing is held and
// the callers do nothing.
class DictionaryLock
{
public:
    explicit DictionaryLock(LockInterface *lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->Acquire();
    }
    ~DictionaryLock()
    {
        if (m_lock)
            m_lock->Release();
    }
    // A copy would release the same lock a second time at the end of its own scope.
    DictionaryLock(const DictionaryLock &) = delete;
    DictionaryLock &operator=(const DictionaryLock &) = delete;

private:
    LockInterface *m_lock;
};

// A decimal number as atoi reads it (blanks, a sign, digits), kept to its low 16 bits, so that no text overflows.
uint16_t indexFromText(const char *text)
{
    // The blanks are those of isspace: the space and the range from tab to carriage return.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + uint32_t(*text - '0');
    // Unsigned arithmetic wraps without harming the low 16 bits: "65537" gives 1 and "-1" gives
    // 65535. Text without digits gives 0.
    return static_cast<uint16_t>(negative ? 0u - value : value);
}

} // namespace

// ---- TraceDatabase ----------------------------------------------------------------------------------------------

TraceDatabase::TraceDatabase(MemoryManagerInterface *allocator, LyraxLogSwitch log, LockFactoryInterface *lockFactory)
    : m_allocator(allocator), m_log(log), m_lockFactory(lockFactory)
{
    // Without a lock every insert, find and load returns its failure value at once.
    if (m_lockFactory)
        m_lock = m_lockFactory->CreateLock();
    if (m_allocator) {
        // The tables are allocated once and reused by each load. Their contents start undefined,
        // so only the first count entries may be read. A null table makes InsertLocked fail and
        // keeps count at 0.
        m_app.entries = static_cast<TraceEntry *>(LyraxAllocate(kCapacity * sizeof(TraceEntry), m_allocator));
        m_mac.entries = static_cast<TraceEntry *>(LyraxAllocate(kCapacity * sizeof(TraceEntry), m_allocator));
    }
}

TraceDatabase::~TraceDatabase()
{
    for (Dictionary *dictionary : {&m_app, &m_mac}) {
        // The texts go first, because their pointers are stored in the table freed next.
        FreeTexts(*dictionary);
        if (dictionary->entries)
            LyraxFree(dictionary->entries, m_allocator);
        dictionary->entries = nullptr;
    }
    if (m_lockFactory && m_lock)
        m_lockFactory->DestroyLock(m_lock);
}

void TraceDatabase::FreeTexts(Dictionary &dictionary)
{
    for (uint32_t i = 0; i < dictionary.count; ++i)
        LyraxFree(dictionary.entries[i].text, m_allocator);
    // With count at 0 the freed pointers are out of reach, and the next insert starts again at
    // entry 0.
    dictionary.count = 0;
}

// Appends at the end without sorting or looking for duplicates, so the caller's order is the order
// FindLocked searches. The caller holds the lock. Returns 0 when stored and 1 otherwise.
int32_t TraceDatabase::InsertLocked(Dictionary &dictionary, uint16_t index, const char *text)
{
    if (!dictionary.entries)
        return 1;
    if (dictionary.count >= kCapacity) {
        LyraxLog(m_log, "TraceDatabase::InsertTrace: maximum traces capacity reached\n");
        return 1;
    }
    const std::size_t length = std::strlen(text);
    // The dictionary needs its own copy: Load passes the parser's token, which later bytes
    // overwrite. FreeTexts releases the copy.
    auto *copy = static_cast<char *>(LyraxAllocate(length + 1, m_allocator));
    if (!copy)
        return 1;
    std::memcpy(copy, text, length + 1);
    dictionary.entries[dictionary.count++] = TraceEntry{index, copy};
    return 0;
}

int32_t TraceDatabase::InsertTrace(uint16_t index, const char *text)
{
    // DictionaryLock accepts a null lock and would let the insert run unguarded, hence the test
    // before it.
    if (!m_lock)
        return 1;
    DictionaryLock guard(m_lock);
    return InsertLocked(m_app, index, text);
}

int32_t TraceDatabase::InsertMacTrace(uint16_t index, const char *text)
{
    if (!m_lock)
        return 1;
    DictionaryLock guard(m_lock);
    return InsertLocked(m_mac, index, text);
}

// Binary search, valid only while the indexes ascend. With indexes 3, 8, 20, 31 a search for 20
// looks at entry 1 (8), moves low to 2 and finds it at entry 2. Among equal indexes it returns
// whichever the halving meets first.
const char *TraceDatabase::FindLocked(const Dictionary &dictionary, uint16_t index) const
{
    // An empty table would make count - 1 wrap to the largest uint32_t.
    if (dictionary.count == 0)
        return nullptr;
    uint32_t low = 0;
    uint32_t high = dictionary.count - 1;
    while (low <= high) {
        const uint32_t middle = low + (high - low) / 2;
        const uint16_t at = dictionary.entries[middle].index;
        if (at == index)
            return dictionary.entries[middle].text;
        if (at < index) {
            low = middle + 1;
        } else {
            // The wanted index is below the first entry; middle - 1 would wrap and the loop would
            // run on past the table.
            if (middle == 0)
                break;
            high = middle - 1;
        }
    }
    return nullptr;
}

const char *TraceDatabase::FindTrace(uint16_t index)
{
    if (!m_lock)
        return nullptr;
    DictionaryLock guard(m_lock);
    return FindLocked(m_app, index);
}

const char *TraceDatabase::FindMacTrace(uint16_t index)
{
    if (!m_lock)
        return nullptr;
    DictionaryLock guard(m_lock);
    return FindLocked(m_mac, index);
}

int32_t TraceDatabase::Load(bool mac, LyraxReadFunction read, void *context)
{
    if (!m_lock)
        return 1;
    // Held for the whole load, so the read callback runs under the lock and must not call a method
    // that takes it.
    DictionaryLock guard(m_lock);
    Dictionary &dictionary = mac ? m_mac : m_app;
    // The old entries are gone before the first byte is read, so a failed load does not bring them
    // back.
    FreeTexts(dictionary);

    XmlParser parser(m_log);
    char element[kElementNameBytes] = {};
    // Remembered across elements: a "string" text is stored under the latest "index" text, so the
    // index has to come first in each pair.
    uint16_t index = 0;
    for (uint32_t offset = 0;; ++offset) {
        uint8_t byte = 0;
        // The callback addresses 32 bits; a dictionary that long has ended long before (at most 3000 entries).
        if (!read || offset == UINT32_MAX || read(offset, &byte, 1, context) != 1) {
            LyraxLog(m_log, "TraceDatabase::LoadTraceFile: failed to read xml\n");
            return 1;
        }
        switch (parser.Deserialize(byte)) {
        case XML_EVENT_ERROR:
            LyraxLog(m_log, "TraceDatabase::LoadTraceFile: xml parser error\n");
            return 1;
        case XML_EVENT_ELEMENT_START:
            // The text event comes later and overwrites the token, so the name is copied here.
            // strncpy writes no NUL when it fills its room, which the next line makes up for.
            std::strncpy(element, parser.GetToken(), sizeof element - 1);
            element[sizeof element - 1] = '\0';
            break;
        case XML_EVENT_ELEMENT_END:
            // The end of root is the only successful way out; running out of bytes before it
            // counts as a failed read.
            if (std::strcmp(parser.GetToken(), "root") == 0)
                return 0;
            break;
        case XML_EVENT_TEXT:
            // Text in other elements, such as the line breaks directly after the root tag, falls
            // through both tests and is ignored.
            if (std::strcmp(element, "index") == 0) {
                index = indexFromText(parser.GetToken());
            } else if (std::strcmp(element, "string") == 0) {
                if (InsertLocked(dictionary, index, parser.GetToken()) != 0)
                    return 1;
            }
            break;
        default:
            break;
        }
    }
}

// ---- TraceFormatter ---------------------------------------------------------------------------------------------

TraceFormatter::TraceFormatter(MemoryManagerInterface *allocator, TraceDatabase *database, bool mac, char *output,
                               uint32_t capacity, LyraxLogSwitch log)
    : m_allocator(allocator), m_database(database), m_mac(mac), m_output(output), m_capacity(capacity), m_log(log)
{
    m_specifier[0] = '\0';
    if (m_capacity)
        m_output[0] = '\0';
}

bool TraceFormatter::OutputChar(char c)
{
    // One byte is kept for the NUL: a capacity of 4 takes three characters and refuses the fourth.
    // Capacity 0 is tested first because capacity - 1 would wrap.
    if (m_capacity == 0 || m_length >= m_capacity - 1) {
        LyraxLog(m_log, "TraceFormatter::OutputChar: output string is too long\n");
        return false;
    }
    m_output[m_length++] = c;
    m_output[m_length] = '\0';
    return true;
}

bool TraceFormatter::AppendFormatParameter(char c)
{
    if (m_specifierLength >= kSpecifierBytes - 1) {
        LyraxLog(m_log, "TraceFormatter::AppendFormatParameter: format specifier is too long\n");
        return false;
    }
    m_specifier[m_specifierLength++] = c;
    m_specifier[m_specifierLength] = '\0';
    return true;
}

void TraceFormatter::FormatArgument(char conversion, const char *flags, uint32_t width, int kind, int64_t number,
                                    const char *text)
{
    // Exactly one conversion, built here from checked parts: flags, a width of at most kLargestWidth, the letter.
    char format[16];
    // The longest result is '%', four flags, three width digits, the letter and the NUL, 10 bytes
    // of the 16.
    std::snprintf(format, sizeof format, "%%%s%u%c", flags, width, conversion);
    // A width of 0 has to be left out, since the C library would read that 0 as the zero-padding
    // flag.
    if (width == 0)
        std::snprintf(format, sizeof format, "%%%s%c", flags, conversion);
    const uint32_t room = m_capacity - m_length;
    int written = -1;
    // Variadic arguments are not converted to what the format expects, so each kind casts to the
    // exact type its letter reads; passing the int64_t itself would be undefined.
    switch (kind) {
    case 0:
        written = std::snprintf(m_output + m_length, room, format, static_cast<int>(number));
        break;
    case 1:
        written = std::snprintf(m_output + m_length, room, format, static_cast<unsigned>(number));
        break;
    case 2:
        written = std::snprintf(m_output + m_length, room, format, static_cast<int>(number));
        break;
    default:
        written = std::snprintf(m_output + m_length, room, format, text);
        break;
    }
    if (written < 0) {
        m_output[m_length] = '\0';
        LyraxLog(m_log, "TraceFormatter::FormatArgument: failed to format '%s'\n", m_specifier);
        return;
    }
    // snprintf returns the length it wanted, not what it stored. With a room of 4, "12345" returns
    // 5 but stores 3 characters, so the length grows by room - 1 = 3. A cut text is not reported
    // here; the next OutputChar fails.
    m_length += std::min<uint32_t>(static_cast<uint32_t>(written), room - 1);
}

bool TraceFormatter::FormatInternal(Trace *trace, char c)
{
    // A percent sign consumes no argument. It also ends a specifier with flags or width, so "%5%"
    // prints a single '%'.
    if (c == '%')
        return OutputChar('%');

    ByteBuffer argument(m_allocator);
    // The trace hands out its arguments in sequence, so each specifier takes exactly one, even if
    // it is then refused.
    const bool have = m_mac ? trace->GetNextMacArgument(&argument) : trace->GetNextArgument(&argument);
    if (!have) {
        LyraxLog(m_log, "TraceFormatter::FormatInternal: unexpected format specifier\n");
        return false;
    }
    const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    const uint8_t *a = argument.data();
    const uint64_t n = argument.size();
    // Tells FormatArgument which type to pass: 0 and 2 an int, 1 an unsigned, 3 the text.
    int kind = 0;
    int64_t number = 0;
    const char *text = nullptr;
    switch (lower) {
    case 'd':
    case 'i':
    case 'u':
    case 'x': {
        const bool isSigned = lower == 'd' || lower == 'i';
        // The argument's byte count decides how it is read, not the specifier. A single byte is
        // not sign-extended, so 0xFF prints as 255 even through %d.
        if (n == 1) {
            number = a[0];
        } else if (n == 2) {
            const uint16_t value = MakeU16(a[0], a[1]);
            // The value 0xFFFE is -2 for %d and 65534 for %u.
            number = isSigned ? int64_t(int16_t(value)) : int64_t(value);
        } else if (n == 3) {
            number = MakeU32(0, a[0], a[1], a[2]);
        } else if (n == 4) {
            const uint32_t value = MakeU32(a[0], a[1], a[2], a[3]);
            // As the C library prints a 32-bit value through %d: above 0x7FFFFFFF it is negative.
            number = isSigned ? int64_t(int32_t(value)) : int64_t(value);
        } else {
            LyraxLog(m_log, "TraceFormatter::FormatInternal: invalid integer argument\n");
            return false;
        }
        kind = isSigned ? 0 : 1;
        break;
    }
    case 'c':
        if (n != 4) {
            LyraxLog(m_log, "TraceFormatter::FormatInternal: invalid character argument\n");
            return false;
        }
        kind = 2;
        number = a[3];
        break;
    case 's': {
        if (n != 4) {
            LyraxLog(m_log, "TraceFormatter::FormatInternal: invalid string argument\n");
            return false;
        }
        // The argument is itself an index into the same dictionary. The text found is printed
        // through %s, so a '%' inside it stays an ordinary character.
        const uint16_t index = static_cast<uint16_t>(MakeU32(a[0], a[1], a[2], a[3]));
        text = m_database->FindLocked(m_mac ? m_database->m_mac : m_database->m_app, index);
        if (!text)
            return false;
        kind = 3;
        break;
    }
    default:
        LyraxLog(m_log, "TraceFormatter::FormatInternal: unknown specifier %s\n", m_specifier);
        return false;
    }

    // The collected flags and width, keeping only what the C library defines for the conversion: '#' for
    // hexadecimal only, '0' not for characters and texts.
    const char conversion = c == 'X' ? 'X' : lower;
    bool minus = false, plus = false, hash = false, zero = false;
    uint32_t width = 0;
    bool inWidth = false, widthDone = false;
    // Skips the leading '%' and the closing letter. In "%08d" the 0 is a flag and 8 the width; in
    // "%10d" the 0 follows a digit and belongs to the width. In "%5-3d" the '-' closes the width
    // at 5 and the 3 is ignored.
    for (uint32_t i = 1; i + 1 < m_specifierLength; ++i) {
        const char s = m_specifier[i];
        if (s >= '1' && s <= '9' && !inWidth && !widthDone) {
            inWidth = true;
        } else if (s == '0' && !inWidth && !widthDone) {
            zero = true;
            continue;
        } else if (s < '0' || s > '9') {
            if (inWidth) {
                inWidth = false;
                widthDone = true;
            }
            minus |= s == '-';
            plus |= s == '+';
            hash |= s == '#';
            continue;
        }
        // Capping after every digit keeps the product small: "9999" goes 9, 99, 512, 512.
        if (inWidth)
            width = std::min<uint32_t>(width * 10 + uint32_t(s - '0'), kLargestWidth);
    }
    // Room for the four flags and the NUL.
    char flags[5];
    int f = 0;
    if (minus)
        flags[f++] = '-';
    if (plus)
        flags[f++] = '+';
    if (hash && lower == 'x')
        flags[f++] = '#';
    if (zero && lower != 'c' && lower != 's')
        flags[f++] = '0';
    flags[f] = '\0';
    FormatArgument(conversion, flags, width, kind, number, text);
    return true;
}

bool TraceFormatter::Format(uint16_t index, Trace *trace)
{
    // FindTrace would acquire the lock that the caller already holds and could block forever on a
    // lock that is not recursive.
    const char *format = m_mac ? m_database->FindLocked(m_database->m_mac, index)
                               : m_database->FindLocked(m_database->m_app, index);
    if (!format) {
        LyraxLog(m_log, "TraceFormatter::Format: cannot find index %d\n", index);
        return false;
    }
    for (const char *p = format; *p; ++p) {
        const char c = *p;
        bool ok = true;
        // Inside a specifier an 'l' is dropped, so "%ld" is collected as "%d"; the argument's own
        // size makes the length letter needless.
        if (!m_inSpecifier) {
            if (c == '%') {
                m_inSpecifier = true;
                m_specifierLength = 0;
                ok = AppendFormatParameter('%');
            } else {
                ok = OutputChar(c);
            }
        } else if (c != 'l') {
            ok = AppendFormatParameter(c);
            // These characters keep the specifier open; any other closes it as the conversion
            // letter. A '.' therefore ends it and is refused by FormatInternal as unknown.
            const bool open = c == '#' || c == '+' || c == '-' || (c >= '0' && c <= '9');
            if (ok && !open) {
                m_inSpecifier = false;
                ok = FormatInternal(trace, c);
            }
        }
        if (!ok) {
            LyraxLog(m_log, "TraceFormatter::Format: failed on string %s\n", format);
            return false;
        }
    }
    return true;
}
