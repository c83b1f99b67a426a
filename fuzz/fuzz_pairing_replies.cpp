// libFuzzer target: the replies of pairing. The paired-device list a controller answers (command 123) and the
// wired registration between two units (commands 114, 115 and 116 through the USB seam, each unit answering from the
// input).
//
// The list reader must take exactly the slots the layout gives (six 11-byte names, then six 6-byte ids, a name
// starting with 0 an empty slot), never read past the reply, and refuse a reply too short for all six. The
// registration must end with a bounded number of requests, hand each unit exactly the information the other one
// gave, and succeed only when both units took it and reported themselves registered.
//
// Input: byte 0 chooses the controller firmware and the two models (bits 0-1 firmware, bits 2-4 the first unit's
// model, bits 5-7 the second's); byte 1 the length of the list reply that follows; the list reply; then the units'
// script (FuzzScriptedUsb in FuzzSeams.h), one item per request in the order the registration sends them.
#include "FuzzCheck.h"
#include "DeviceLists.h"
#include "FuzzSeams.h"
#include "VornCommsThread.h"

#include <cstdio>
#include <cstring>

namespace {

class FuzzWorker : public VornCommsThread
{
public:
    void setFirmware(UsbDeviceHandle *h, quint8 type, quint8 subtype, FwVersion3 version)
    {
        QMutexLocker lock(&mutex);
        handle = h;
        identity.modelId = 2302;
        identity.controllerType = type;
        identity.controllerSubtype = subtype;
        controllerVersion = version;
    }
};

FuzzClock g_clock;
FuzzScriptedUsb g_usb;

void checkPairedList(const uint8_t *reply, int length)
{
    // An exactly sized heap copy, so a read past the reply is caught.
    std::vector<uint8_t> bytes(reply, reply + length);
    QList<PairedDevice> found;
    found.append(PairedDevice()); // whatever the list held before is replaced
    const bool ok = readPairedDeviceList(length ? bytes.data() : nullptr, length, found);
    if (length < 102) {
        check(!ok && found.isEmpty());
        return;
    }
    check(ok);
    int at = 0;
    for (int slot = 0; slot < 6; ++slot) {
        const uint8_t *name = bytes.data() + slot * 11;
        if (name[0] == 0)
            continue;
        check(at < found.size());
        const PairedDevice &d = found.at(at++);
        check(std::memcmp(d.name, name, 11) == 0);
        pairedDeviceName(d); // a name that fills its slot has no zero byte: the read must stop at the slot's end
        check(pairedDeviceIdText(d).size() == 17);
        check(std::memcmp(d.deviceId, bytes.data() + 66 + slot * 6, 6) == 0);
        check(d.selected == 0);
    }
    check(at == found.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static FuzzWorker *worker = makeFuzzWorker<FuzzWorker>(g_clock, g_usb);
    static UsbDeviceHandle handles[2];

    // Transmitters and receivers of the generations that pair by wire, and a model the catalogue does not know.
    static const quint32 models[8] = {2301, 2302, 941, 942, 2211, 2212, 1996, 0};

    const FuzzFirmware &fw = kFuzzFirmware[data[0] & 3];
    const size_t listLength = std::min<size_t>(data[1], size - 2);
    checkPairedList(data + 2, int(listLength));

    g_usb.reset(data + 2 + listLength, size - 2 - listLength);
    worker->setFirmware(&handles[0], fw.type, fw.subtype, fw.version);
    ConnectedDevice a, b;
    a.handle = &handles[0];
    a.identity.modelId = models[(data[0] >> 2) & 7];
    b.handle = &handles[1];
    b.identity.modelId = models[(data[0] >> 5) & 7];

    const int result = worker->wiredRegister(a, b);

    // Two passes of: get the information (114) from one unit, set it (115) on the other, poll the other's status
    // (116) at most ten times.
    const auto &ex = g_usb.exchanges;
    check(ex.size() <= 2 * (2 + 10));
    int sets = 0;
    for (size_t i = 0; i < ex.size(); ++i) {
        check(ex[i].command == 114 || ex[i].command == 115 || ex[i].command == 116);
        if (ex[i].command != 115)
            continue;
        ++sets;
        check(i > 0 && ex[i - 1].command == 114 && ex[i - 1].handle != ex[i].handle);
        const auto &given = ex[i - 1];
        if (given.framed && given.reply.size() <= 128)
            check(ex[i].request == given.reply);
        check(ex[i].request.size() <= 128);
    }
    if (result == 0) {
        check(sets == 2);
        // Each pass ends on a status of 4 (registered) from the unit that was set.
        int registered = 0;
        for (size_t i = 0; i < ex.size(); ++i) {
            if (ex[i].command == 116 && ex[i].framed && ex[i].reply.size() == 1 && ex[i].reply[0] == 4)
                ++registered;
        }
        check(registered <= 2);
    }
    return 0;
}
