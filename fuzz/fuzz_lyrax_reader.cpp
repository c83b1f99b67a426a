// libFuzzer target: the radio host packet reader fed an arbitrary byte stream in chunks, with a reassembler and
// both listeners behind it, as the board workers stand behind it.
//
// Checks: every packet handed out is whole and checked (application packets: header and packet CRC, size as the
// length byte says; bootloader packets: size as their kind or length byte says, CRC), never longer than 263 bytes;
// the bootloader listener hears an ACK, NACK or application packet first and the application listener then hears
// the same bytes; a reassembled packet has the fixed fields of its type and its readers stay inside it; a whole
// packet that fits 255 fragments, cut again and put back together, gives the same payload.
//
// Input: byte 0 chooses the chunk size (low six bits, plus one) and switches the stack's log lines on (bit 7); the
// rest is the stream.
#include "FuzzCheck.h"
#include "LyraxBytes.h"
#include "PacketReader.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class Heap : public MemoryManagerInterface
{
public:
    void *Allocate(std::size_t size) override { return std::malloc(size ? size : 1); }
    void Free(void *pointer) override { std::free(pointer); }
};

void logSwitch(const char *) {}
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

std::vector<uint8_t> bytesOf(const PacketInterface &p)
{
    return p.GetSize() ? std::vector<uint8_t>(p.GetData(), p.GetData() + p.GetSize()) : std::vector<uint8_t>();
}

bool crcCloses(const PacketInterface &p)
{
    return p.GetSize() >= 1 && p.GetData()[p.GetSize() - 1] == Crc8(p.GetData(), p.GetSize() - 1);
}

// Reads every field of a whole application packet the way the workers and the trace formatting do.
void readWhole(Heap &heap, ApplicationPacket *whole)
{
    check(whole->HasFixedFields());
    ByteBuffer bytes(*whole->GetBytes());
    ByteBuffer out(&heap);
    switch (whole->GetType()) {
    case APPLICATION_PACKET_COMMAND: {
        Command c(&heap, &bytes);
        check(c.GetDataSize() + 5 == c.GetPayloadSize());
        if (c.GetDataSize())
            check(c.GetCommandData()[c.GetDataSize() - 1] == bytes.data()[bytes.size() - 2]);
        (void)c.GetId();
        (void)c.GetToken();
        break;
    }
    case APPLICATION_PACKET_DATA_TRANSFER: {
        DataTransferPacket d(&heap, &bytes);
        check(d.GetDataSize() + 3 == d.GetPayloadSize());
        break;
    }
    case APPLICATION_PACKET_TRACE: {
        Trace t(&heap, &bytes);
        uint64_t delivered = 0;
        int n = 0;
        while (t.GetNextArgument(&out)) {
            delivered += out.size() + 1;
            check(delivered <= t.GetPayloadSize());
            check(++n <= 256);
        }
        // The same payload read as MAC trace data.
        ByteBuffer mac(&heap, t.GetPayload(), t.GetPayloadSize(), 0);
        Trace m(&heap, &mac);
        delivered = 0;
        while (m.GetNextMacArgument(&out)) {
            delivered += out.size() + 3;
            check(delivered + 3 <= mac.size());
        }
        break;
    }
    default:
        break;
    }

    // Cut again and put back together.
    ApplicationPacket copy(*whole);
    PacketFragmenter fragmenter(&heap);
    const bool fits = fragmenter.SetPacket(&copy);
    check(fits == (copy.GetPayloadSize() <= ApplicationPacket::kMaxPayload));
    if (!fits)
        return;
    PacketReassembler again(&heap);
    bool done = false;
    while (ApplicationPacket *fragment = fragmenter.GetNextFragment()) {
        ByteBuffer *wire = fragment->Serialize();
        check(wire->size() <= PacketFragmenter::kMaxPacketSize);
        ByteBuffer received(*wire);
        ApplicationPacket view(&heap, &received);
        check(view.IsHeaderValid() && view.IsPayloadValid());
        check(!done);
        done = again.AddFragment(&view);
        if (done) {
            ApplicationPacket *back = again.GetPacket();
            check(back->GetPayloadSize() == whole->GetPayloadSize());
            check(back->GetPayloadSize() == 0 ||
                  std::memcmp(back->GetPayload(), whole->GetPayload(), back->GetPayloadSize()) == 0);
        }
    }
    check(done);
}

class Listeners : public ApplicationPacketListenerInterface
{
public:
    explicit Listeners(Heap &heap) : m_heap(heap), m_appSide(&heap), m_bootSide(&heap) {}

    // Application listener side.
    void OnApplicationPacket(ApplicationPacket *p) override { second(p); }
    void OnAckPacket(AckPacket *p) override { second(p); }
    void OnNackPacket(NackPacket *p) override { second(p); }

    // Bootloader listener side: in its own object, since both interfaces name OnApplicationPacket alike.
    struct Boot : BootloaderPacketListenerInterface
    {
        Listeners *l = nullptr;
        void OnDataPacket(DataPacket *p) override
        {
            l->none();
            check(p->GetSize() == uint64_t(p->GetData()[5]) + 7 && p->IsValid());
            check(p->GetDataSize() + 7 == p->GetSize());
        }
        void OnApplicationPacket(ApplicationPacket *p) override
        {
            l->first(p);
            check(p->IsHeaderValid() && p->IsPayloadValid());
            check(p->GetSize() == uint64_t(uint8_t(p->GetData()[3] - 3)) + 8);
            if (l->m_bootSide.AddFragment(p))
                readWhole(l->m_heap, l->m_bootSide.GetPacket());
        }
        void OnShortWritePacket(ShortWritePacket *p) override
        {
            l->none();
            check(p->GetSize() == uint64_t(p->GetData()[3]) + 5 && p->IsValid());
        }
        void OnAckPacket(AckPacket *p) override
        {
            l->first(p);
            check(p->GetSize() == 6 && p->IsValid());
        }
        void OnNackPacket(NackPacket *p) override
        {
            l->first(p);
            check(p->GetSize() == 8 && p->IsValid());
            (void)p->GetErrorCode();
        }
    } boot;

    void none() { check(m_pending.empty() && !m_waiting); }
    void first(PacketInterface *p)
    {
        none();
        check(p->GetSize() <= PacketReader::kLongestPacket && crcCloses(*p));
        m_pending = bytesOf(*p);
        m_waiting = true;
    }
    void second(PacketInterface *p)
    {
        check(m_waiting && bytesOf(*p) == m_pending);
        m_pending.clear();
        m_waiting = false;
        if (p->GetSize() >= 8 && p->GetData()[0] == 0x02) {
            auto *a = static_cast<ApplicationPacket *>(p);
            if (m_appSide.AddFragment(a))
                (void)m_appSide.GetPacket()->GetType();
        }
    }

private:
    Heap &m_heap;
    PacketReassembler m_appSide;
    PacketReassembler m_bootSide;
    std::vector<uint8_t> m_pending;
    bool m_waiting = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = (qInstallMessageHandler(quiet), true);
    (void)once;
    if (size < 1)
        return 0;
    const std::size_t chunk = (data[0] & 0x3F) + 1;
    const LyraxLogSwitch log = (data[0] & 0x80) ? &logSwitch : nullptr;
    Heap heap;
    Listeners listeners(heap);
    listeners.boot.l = &listeners;
    PacketReader reader(&heap, log, &listeners, &listeners.boot);
    for (std::size_t at = 1; at < size; at += chunk) {
        const std::size_t n = size - at < chunk ? size - at : chunk;
        reader.ReceivePacket(data + at, n);
        listeners.none();
    }
    return 0;
}
