// libFuzzer target: a radio trace dictionary file loaded through the XML tokenizer into the application and MAC
// dictionaries, then application and MAC traces rendered through it; and the same file fed to a bare tokenizer.
//
// Checks: every token the tokenizer hands out is NUL-terminated within its 512 bytes and as long as it says; after
// an error only errors come; a load leaves at most 3000 entries, each findable text NUL-terminated; every rendered
// line ends inside its output (a guard byte past the capacity stays untouched).
//
// Input: byte 0 the output capacity (times 2, plus 1), bytes 1..2 the dictionary's length (big-endian), the
// dictionary, then traces, each a length byte and its bytes, alternately an application packet and MAC data.
#include "FuzzCheck.h"
#include "LyraxCore.h"
#include "LyraxHostAdapters.h"
#include "TraceDatabase.h"
#include "XmlParser.h"

#include <QtGlobal>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void logSwitch(const char *) {}
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Source
{
    const uint8_t *data;
    size_t size;
};

uint32_t readSource(uint32_t offset, uint8_t *buffer, uint32_t count, void *context)
{
    auto *source = static_cast<Source *>(context);
    check(count == 1);
    if (offset >= source->size)
        return 0;
    *buffer = source->data[offset];
    return 1;
}

void render(InternalLogicRepository &repository, bool mac, const uint8_t *bytes, uint32_t length, uint32_t capacity)
{
    std::vector<char> out(capacity + 1, '\x5a');
    if (mac)
        repository.FormatMacTrace(bytes, length, out.data(), capacity);
    else
        repository.FormatTrace(bytes, length, out.data(), capacity);
    check(out[capacity] == '\x5a');
    check(std::memchr(out.data(), 0, capacity) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)once;
    if (size < 3)
        return 0;
    const uint32_t capacity = uint32_t(data[0]) * 2 + 1;
    const size_t xmlLength = std::min<size_t>((size_t(data[1]) << 8) | data[2], size - 3);
    Source xml{data + 3, xmlLength};

    XmlParser parser(&logSwitch);
    bool failed = false;
    for (size_t i = 0; i < xml.size; ++i) {
        const XmlEvent event = parser.Deserialize(xml.data[i]);
        check(event >= XML_EVENT_NONE && event <= XML_EVENT_ATTRIBUTE_VALUE);
        check(!failed || event == XML_EVENT_ERROR);
        failed |= event == XML_EVENT_ERROR;
        check(parser.GetTokenLength() < XmlParser::kTokenBytes);
        if (event != XML_EVENT_NONE && event != XML_EVENT_ERROR)
            check(std::strlen(parser.GetToken()) <= parser.GetTokenLength());
    }

    LockFactory locks;
    MemoryManager memory;
    LyraxCallbacks callbacks;
    callbacks.lockFactory = &locks;
    callbacks.memory = &memory;
    callbacks.log = &logSwitch;
    InternalLogicRepository repository(&callbacks, nullptr);
    TraceDatabase &database = *repository.GetTraceDatabase();
    const int32_t app = repository.LoadTraceFile(&readSource, &xml);
    const int32_t mac = repository.LoadMacTraceFile(&readSource, &xml);
    check(app == mac && (app == 0 || app == 1));
    check(database.GetCount(false) == database.GetCount(true));
    check(database.GetCount(false) <= TraceDatabase::kCapacity);
    for (uint32_t i = 0; i < database.GetCount(false); ++i) {
        const TraceEntry *entry = database.GetEntry(false, i);
        check(std::strlen(entry->text) < XmlParser::kTokenBytes);
        (void)database.FindTrace(entry->index);
    }

    size_t at = 3 + xmlLength;
    bool macNext = false;
    while (at < size) {
        const uint32_t length = std::min<uint32_t>(data[at], uint32_t(size - at - 1));
        render(repository, macNext, data + at + 1, length, capacity);
        macNext = !macNext;
        at += 1 + length;
    }
    return 0;
}
