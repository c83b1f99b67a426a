// libFuzzer target: one trace format text (as a dictionary entry, without XML) rendered over arbitrary argument
// bytes, as an application trace and as a MAC trace, at an output capacity the input chooses.
//
// Checks: every rendered line ends inside its output (a guard byte past the capacity stays untouched) and, when it
// is not the fallback, holds only what the format and its arguments produce: no conversion reads an argument that
// is not there (the address sanitizer watches) and no width makes the line longer than the output.
//
// Input: byte 0 the output capacity (times 4, plus 1), byte 1 the format's length, the format, then the argument
// bytes, used both as application arguments (a length byte and its bytes each) and as MAC arguments (a tag, a
// big-endian 16-bit length and its bytes each).
#include "FuzzCheck.h"
#include "LyraxCore.h"
#include "LyraxHostAdapters.h"
#include "TraceDatabase.h"

#include <QtGlobal>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void logSwitch(const char *) {}
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

void render(InternalLogicRepository &repository, bool mac, const std::vector<uint8_t> &bytes, uint32_t capacity)
{
    std::vector<char> out(capacity + 1, '\x5a');
    if (mac)
        repository.FormatMacTrace(bytes.data(), uint32_t(bytes.size()), out.data(), capacity);
    else
        repository.FormatTrace(bytes.data(), uint32_t(bytes.size()), out.data(), capacity);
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
    if (size < 2)
        return 0;
    const uint32_t capacity = uint32_t(data[0]) * 4 + 1;
    const size_t formatLength = std::min<size_t>(data[1], size - 2);
    const std::string format(reinterpret_cast<const char *>(data + 2), formatLength);
    const uint8_t *arguments = data + 2 + formatLength;
    const size_t argumentsLength = size - 2 - formatLength;

    LockFactory locks;
    MemoryManager memory;
    LyraxCallbacks callbacks;
    callbacks.lockFactory = &locks;
    callbacks.memory = &memory;
    callbacks.log = &logSwitch;
    InternalLogicRepository repository(&callbacks, nullptr);
    TraceDatabase &database = *repository.GetTraceDatabase();
    // Index 1 is the format; index 2 a text for %s (whose argument may name 1 or 2 or neither).
    check(database.InsertTrace(1, format.c_str()) == 0);
    check(database.InsertTrace(2, "text %d") == 0);
    check(database.InsertMacTrace(1, format.c_str()) == 0);
    check(database.InsertMacTrace(2, "text %d") == 0);

    // Application packet: header, module 3, level, index 1, a count, the argument bytes as they are, packet CRC.
    std::vector<uint8_t> packet = {0x02, 0xA1, 0x01, 0x00, 0x01, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x04};
    packet.insert(packet.end(), arguments, arguments + argumentsLength);
    packet.push_back(0);
    render(repository, false, packet, capacity);

    // MAC data: index 1 big-endian, a count, the same argument bytes.
    std::vector<uint8_t> macData = {0x00, 0x01, 0x04};
    macData.insert(macData.end(), arguments, arguments + argumentsLength);
    render(repository, true, macData, capacity);
    return 0;
}
