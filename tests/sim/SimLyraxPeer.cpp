/*
 * Simulates the radio's side of a byte-stream link for tests, both as a running application and as
 * a bootloader. Host bytes enter through write(), and parse() cuts them into checked packets and
 * passes each to the application, boot or quick-burn handler, which records it and changes shared
 * state such as flash, the boot sources and mode. Replies and unsolicited messages pass through
 * sendPacket(), where one scripted fault may alter them, into a queue of timed pieces that
 * takeDue() hands out once the clock reaches their release time. Flash writes and reads use an
 * address that an earlier short write configured.
 */
#include "SimLyraxPeer.h"

#include <algorithm>
#include <string>

namespace {
uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(SimLyraxPeer::Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(SimLyraxPeer::Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// With the 3 bytes that the length field also counts, a full fragment gives 251, which still fits
// the one-byte length.
constexpr size_t kFragmentPayload = 248;
// A boot data packet adds 7 bytes around its data, so a full block makes a 64-byte packet.
constexpr size_t kDataBlock = 57;
constexpr int64_t kStaleSpacingMs = 30; // longer than the host's pause after a send, so each is seen by itself
} // namespace

// Bitwise CRC-8 with polynomial 0x07, start value 0, top bit first and no final XOR. The single
// byte 0x01 shifts up to 0x80 in seven steps, and the eighth step gives 0x07. Running it over data
// followed by that data's own CRC yields 0.
uint8_t SimLyraxPeer::crc8(const uint8_t *bytes, size_t length)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

SimLyraxPeer::SimLyraxPeer(std::function<int64_t()> nowMs) : m_now(std::move(nowMs))
{
    installLookupTable(defaultRegions());
}

std::vector<SimLyraxPeer::Region> SimLyraxPeer::defaultRegions()
{
    return {{1, 0x1000, 0x1000}, {RegionMac, 0x10000, 0x10000}, {RegionApplication, 0x20000, 0x10000}};
}

// Uses the reflected CRC-32 polynomial but starts at 0 and does not invert the result, so it does
// not match the usual zlib value. Leading zero bytes leave the result unchanged.
uint32_t SimLyraxPeer::crc32(const uint8_t *bytes, size_t length)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Writes the table at 0x209, right behind a 9-byte header at 0x200: two marker bytes, the table
// length, the entry count at 0x204 and the table's CRC-32. Each entry takes 11 bytes (id, address,
// size, two zeros), so the three default regions make a 33-byte table. A shorter table leaves old
// entries behind it in flash, and the count is what hides them.
void SimLyraxPeer::installLookupTable(const std::vector<Region> &regions)
{
    Bytes table;
    for (const Region &r : regions) {
        table.push_back(r.id);
        put32(table, r.address);
        put32(table, r.size);
        table.push_back(0);
        table.push_back(0);
    }
    Bytes header{0x4C, 0x54};
    put16(header, static_cast<uint16_t>(table.size()));
    header.push_back(static_cast<uint8_t>(regions.size()));
    put32(header, crc32(table.data(), table.size()));
    // Flash only grows here, filled with 0xFF as erased memory reads; a larger flash keeps its
    // size and its other contents.
    if (flash.size() < 0x209 + table.size())
        flash.resize(0x209 + table.size(), 0xFF);
    std::copy(header.begin(), header.end(), flash.begin() + 0x200);
    std::copy(table.begin(), table.end(), flash.begin() + 0x209);
}

// Looks the region up in the flash bytes themselves, so a table that was erased or overwritten in
// flash changes the result. The first entry with the id wins, an entry that would run past the end
// of flash ends the search, and -1 means not found. The table's CRC is not checked.
int64_t SimLyraxPeer::regionAddress(uint8_t id) const
{
    const size_t count = flash[0x204];
    for (size_t i = 0; i < count && 0x209 + 11 * (i + 1) <= flash.size(); ++i)
        if (flash[0x209 + 11 * i] == id)
            return le32(&flash[0x209 + 11 * i + 1]);
    return -1;
}

// The length byte counts the payload plus count, index and header CRC, so the whole packet is that
// byte plus 5: a 10-byte payload gives length 13 and 18 bytes in all. The first CRC covers the six
// header bytes, the last one everything before it. The payload may have at most 252 bytes before
// the length byte wraps.
SimLyraxPeer::Bytes SimLyraxPeer::buildApplication(uint8_t type, uint8_t count, uint8_t index, const Bytes &payload)
{
    Bytes p{0x02, 0xA1, type, static_cast<uint8_t>(payload.size() + 3), count, index};
    p.push_back(crc8(p));
    p.insert(p.end(), payload.begin(), payload.end());
    p.push_back(crc8(p));
    return p;
}

SimLyraxPeer::Bytes SimLyraxPeer::buildBoot(uint8_t type, uint16_t id, const Bytes &fields)
{
    Bytes p{type};
    put16(p, id);
    p.insert(p.end(), fields.begin(), fields.end());
    p.push_back(crc8(p));
    return p;
}

// --- the host's stream ---

void SimLyraxPeer::write(const uint8_t *bytes, size_t length)
{
    // Bytes written while unplugged are lost rather than kept for a later plugIn().
    if (unplugged)
        return;
    m_in.insert(m_in.end(), bytes, bytes + length);
    parse();
}

// Consumes as many whole packets as m_in holds and returns when more bytes are needed, leaving the
// partial packet for the next write(). The total length must be known before the CRC can be
// checked, so each packet form first waits for its own length field.
void SimLyraxPeer::parse()
{
    // Drops a single byte, not the whole packet, so that a valid packet starting inside the
    // damaged bytes is still found. One damaged packet can therefore raise badPackets several
    // times.
    auto reject = [&] {
        ++badPackets;
        m_in.erase(m_in.begin());
    };
    while (!m_in.empty()) {
        const uint8_t first = m_in[0];
        size_t total = 0;
        if (first == 0x02) {
            if (m_in.size() < 2)
                return;
            // Application packets and boot short writes share the first byte 0x02 and are told
            // apart by the second, which in a short write is the low byte of its id.
            if (m_in[1] == 0xA1) {
                if (m_in.size() < 7)
                    return;
                // The header CRC is checked before the length is used, so a damaged length cannot
                // leave the parser waiting for bytes that will not come. A length under 3 could
                // not even cover count, index and header CRC, and the payload range taken later
                // would be invalid.
                if (crc8(m_in.data(), 6) != m_in[6] || m_in[3] < 3) {
                    reject();
                    continue;
                }
                total = size_t(m_in[3]) + 5;
            } else {
                if (m_in.size() < 4)
                    return;
                total = size_t(m_in[3]) + 5;
            }
        } else if (first == BlWrite || first == BlRead || first == BlNack) {
            total = 8;
        } else if (first == BlData) {
            if (m_in.size() < 6)
                return;
            total = size_t(m_in[5]) + 7;
        } else if (first == BlAck) {
            total = 6;
        } else if (first == 0xA1) {
            if (m_in.size() < 2)
                return;
            if (m_in[1] != 0xA2) {
                reject();
                continue;
            }
            // Two start bytes, a 16-bit index, 256 data bytes, a CRC and two end bytes make 263.
            // The CRC at offset 260 covers index and data but not the start bytes.
            total = 263;
        } else {
            reject();
            continue;
        }
        if (m_in.size() < total)
            return;
        const Bytes packet(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(total));
        const bool good = first == 0xA1
                              ? packet[261] == 0xB1 && packet[262] == 0xB2 && crc8(&packet[2], 258) == packet[260]
                              : crc8(packet.data(), total - 1) == packet[total - 1];
        if (!good) {
            reject();
            continue;
        }
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(total));
        // m_unplugAfter counts valid packets still to be handled, and a negative value turns it
        // off. With 2, two packets are handled and the third pulls the plug and is lost, together
        // with all input and output still queued. Setting it to -1 keeps the unplugging from
        // repeating after plugIn().
        if (m_unplugAfter == 0 || unplugged) {
            unplugged = true;
            m_unplugAfter = -1;
            m_in.clear();
            m_out.clear();
            return;
        }
        if (m_unplugAfter > 0)
            --m_unplugAfter;
        if (first == 0x02 && packet[1] == 0xA1) {
            onApplicationPacket(packet);
        } else if (first == 0xA1) {
            onQuickBurn(le16(&packet[2]), Bytes(packet.begin() + 4, packet.begin() + 260));
        } else {
            BootPacket p;
            p.type = first;
            p.id = le16(&packet[1]);
            if (first == BlWrite || first == BlRead)
                p.value = le32(&packet[3]);
            else if (first == BlAck || first == BlNack)
                p.value = le16(&packet[3]);
            else if (first == BlData) {
                // For data packets value holds the block number; the data itself starts behind the
                // length byte and stops before the CRC.
                p.value = le16(&packet[3]);
                p.data.assign(packet.begin() + 6, packet.end() - 1);
            } else if (first == BlShortWrite) {
                p.data.assign(packet.begin() + 4, packet.end() - 1);
            }
            bootPackets.push_back(p);
            onBootPacket(p);
        }
    }
}

// Joins fragments into one command and acts only when the last has arrived. Index 0 always starts
// afresh, and later fragments must follow in order with the same count and type; otherwise the
// collection is dropped and counted as bad. An m_collectNext of -1 means nothing is being
// collected.
void SimLyraxPeer::onApplicationPacket(const Bytes &packet)
{
    const uint8_t type = packet[2], count = packet[4], index = packet[5];
    const Bytes payload(packet.begin() + 7, packet.end() - 1);
    Bytes whole;
    int fragments = 1;
    if (count <= 1 && index == 0) {
        whole = payload;
        m_collectNext = -1;
    } else {
        if (index == 0) {
            m_collect = payload;
            m_collectType = type;
            m_collectFragments = count;
            m_collectNext = 1;
        } else if (m_collectNext == index && m_collectFragments == count && m_collectType == type) {
            m_collect.insert(m_collect.end(), payload.begin(), payload.end());
            ++m_collectNext;
        } else {
            ++badPackets;
            m_collectNext = -1;
            return;
        }
        if (m_collectNext != count)
            return;
        whole.swap(m_collect);
        fragments = count;
        m_collectNext = -1;
    }
    // A command needs five bytes before its data: first byte, type, token and a 16-bit id.
    if (type != TypeCommand || whole.size() < 5) {
        ++badPackets;
        return;
    }
    Command c;
    c.firstByte = whole[0];
    c.type = whole[1];
    c.token = whole[2];
    c.id = le16(&whole[3]);
    c.data.assign(whole.begin() + 5, whole.end());
    c.fragments = fragments;
    // Recorded before it is handled, so tests also see commands that get no answer.
    commands.push_back(c);
    onCommand(c);
}

// Uses up one scripted silence. Callers return at once when it is true, so the request has no
// effect as well as no answer.
bool SimLyraxPeer::takeSilence()
{
    if (m_silentRequests <= 0)
        return false;
    --m_silentRequests;
    return true;
}

void SimLyraxPeer::onCommand(const Command &command)
{
    if (takeSilence())
        return;
    const auto h = handlers.find(command.id);
    // A scripted handler replaces the built-in reply together with its side effects, such as a
    // stored value or a restart.
    answer(command, h != handlers.end() ? h->second(command) : builtInReply(command));
    // The restart waits until the answer is queued. restart() leaves the output queue alone, so
    // the host still receives that answer.
    if (m_restartPending) {
        m_restartPending = false;
        restart();
    }
}

// Decides the reply and applies the command's effect on the simulated unit. Many commands depend
// on the mode, and one sent in the wrong mode or with the wrong data length is refused without
// changing anything.
SimLyraxPeer::Reply SimLyraxPeer::builtInReply(const Command &c)
{
    const bool boot = mode == Mode::Bootloader;
    switch (c.id) {
    case 148: // IS_BOOTLDR
        if (!boot)
            return Reply::answer({0});
        return bootloaderAnswersIsBootloader ? Reply::answer({1}) : Reply::nack(1);
    case 122: // GET_APP_BOARD_TYPE
        return boot ? Reply::nack(1) : Reply::answer({boardType});
    case 1002: // CMD_GET_CVL_VERSION
        return boot ? Reply::nack(1) : Reply::answer(cvlVersion);
    case 97: // write a storage cell
        if (c.data.size() < 2)
            return Reply::nack(3);
        storageCells[le16(c.data.data())] = Bytes(c.data.begin() + 2, c.data.end());
        return Reply::answer({});
    case 98:  // read a storage cell
    case 204: // verify a storage cell
        if (c.data.size() < 2)
            return Reply::nack(3);
        // Reading a cell that was never written creates it empty and answers with no data. Verify
        // returns the contents too, not a verdict.
        return Reply::answer(storageCells[le16(c.data.data())]);
    case 225: // SET_BOOT_SRC {1 application or 0 MAC, value}
        if (boot || c.data.size() != 2)
            return Reply::nack(3);
        (c.data[0] ? bootSourceApp : bootSourceMac) = c.data[1];
        return Reply::answer({});
    case 255: // SYSTEM_RESTART: answered, then the restart
        if (boot)
            return Reply::nack(2);
        m_restartPending = true;
        return Reply::answer({});
    case 361: // SET_BAUD_RATE
        if (!baudRateAnswered || c.data.size() != 1)
            return Reply::nack(2);
        baudRates.push_back(c.data[0]);
        return Reply::answer({});
    case 501: // the application burn mode, taken by the bootloader
        if (!boot || c.data.size() != 1)
            return Reply::nack(2);
        burnModes.push_back(c.data[0]);
        return Reply::answer({});
    case 1001: // CMD_SET_CVL_VERSION
        if (boot || c.data.size() != 4)
            return Reply::nack(2);
        cvlVersionsWritten.push_back(c.data);
        // A version of four 0xFF bytes is recorded as written but leaves the reported version as
        // it was. Otherwise the first three of the four bytes become the new version.
        if (c.data != Bytes{0xFF, 0xFF, 0xFF, 0xFF})
            cvlVersion.assign(c.data.begin(), c.data.begin() + 3);
        return Reply::answer({});
    case 99: // SET_PRODUCT_ID
        if (boot)
            return Reply::nack(2);
        productId = c.data;
        return Reply::answer({});
    case 211: // partial storage restore
        if (boot)
            return Reply::nack(2);
        ++partialRestores;
        return Reply::answer({});
    case 502: // apply boot parameters
        if (boot)
            return Reply::nack(2);
        ++bootParamsApplied;
        return Reply::answer({});
    case 1003: // boot parameters: version big-endian, signature
        if (boot || c.data.size() != 8)
            return Reply::nack(3);
        bootParams = c.data;
        return Reply::answer({});
    case 3001: // IS_QUICK_BURN_SUPPORTED
        return quickBurnSupported ? Reply::answer({1}) : Reply::nack(2);
    case 3000: // START_QUICK_BURN
        if (c.data.size() < 5)
            return Reply::nack(3);
        // The size and target stored here decide later which packets count as missing and where
        // the image goes. Any image collected so far is dropped.
        quickBurnSize = le32(c.data.data());
        quickBurnTarget = c.data[4];
        quickBurnImage.clear();
        return Reply::answer({});
    case 87: // region
        return boot ? Reply::nack(2) : Reply::answer({region});
    case 88:
        if (boot || c.data.size() != 1)
            return Reply::nack(3);
        // With regionWritesIgnored the write is still acknowledged, so the host can notice only by
        // reading the region back.
        if (!regionWritesIgnored)
            region = c.data[0];
        return Reply::answer({});
    case 334: { // radio information: the range at bytes 48 and 49
        if (boot)
            return Reply::nack(2);
        Bytes info(64, 0);
        info[48] = uint8_t(range);
        info[49] = uint8_t(range >> 8);
        return Reply::answer(info);
    }
    case 346: // on-screen name
        return boot ? Reply::nack(2) : Reply::answer(osdName);
    case 345:
        if (boot || c.data.empty())
            return Reply::nack(3);
        osdName = c.data;
        return Reply::answer({});
    case 1007: // trace level
        if (boot || c.data.size() != 1)
            return Reply::nack(3);
        traceLevel = c.data[0];
        traceLevels.push_back(c.data[0]);
        return Reply::answer({});
    case 171: // paired units
        return boot ? Reply::nack(2) : Reply::answer({pairedCount});
    default: {
        // Only ids already present in apiValues are known; others are refused. A write replaces
        // the value that later reads return, and any type other than a write is treated as a read.
        const auto value = apiValues.find(c.id);
        if (boot || value == apiValues.end())
            return Reply::nack(2);
        if (c.type == CmdWrite) {
            value->second = c.data;
            return Reply::answer({});
        }
        return Reply::answer(value->second);
    }
    }
}

std::vector<uint16_t> SimLyraxPeer::commandIds() const
{
    std::vector<uint16_t> ids;
    for (const Command &c : commands)
        ids.push_back(c.id);
    return ids;
}

// Sends the reply in the form the command asked for: a read gets a read response, a write gets a
// write-done, and other types are echoed. Token and id come back unchanged so that the host can
// match them. A refusal goes out as a boot-style NACK, which carries the id but no token.
void SimLyraxPeer::answer(const Command &command, const Reply &reply)
{
    if (reply.kind == Reply::Silence)
        return;
    if (reply.kind == Reply::Nack) {
        sendPacket(buildNack(command.id, 0, reply.error), &command);
        return;
    }
    const uint8_t type = command.type == CmdRead    ? uint8_t(CmdReadResponse)
                         : command.type == CmdWrite ? uint8_t(CmdWriteDone)
                                                    : command.type;
    Bytes payload{command.firstByte, type, command.token};
    put16(payload, command.id);
    payload.insert(payload.end(), reply.data.begin(), reply.data.end());
    sendApplication(TypeCommand, payload, &command);
}

// --- the bootloader ---

void SimLyraxPeer::onBootPacket(const BootPacket &p)
{
    if (mode != Mode::Bootloader)
        return; // the application does not speak the bootloader's packets
    // The final status of an operation, separate from the ACK that only confirms the packet. Its
    // data is 3 bytes long: the id being answered and shortWriteStatus.
    auto shortWriteResponse = [&](uint16_t id) {
        sendBoot(buildBoot(BlShortWrite, id, {3, uint8_t(id), uint8_t(id >> 8), shortWriteStatus}));
    };
    switch (p.type) {
    case BlShortWrite: {
        if (takeSilence())
            return;
        const Bytes &d = p.data;
        // Ids 9 and 15 set the address for later flash writes and reads. For id 6, bit 0 picks the
        // application or MAC boot source and the other bits are its new value: 0x03 sets the
        // application source to 1, 0x02 the MAC source to 1, and 0x01 clears the application
        // source. Id 18 erases 64 KiB from the given address.
        if ((p.id == 9 || p.id == 15) && d.size() >= 8) {
            (p.id == 9 ? m_writeAddress : m_readAddress) = le32(&d[0]);
            (p.id == 9 ? m_writeLengthConfigured : m_readLength) = le32(&d[4]);
        } else if (p.id == 6 && d.size() == 1) {
            (d[0] & 1 ? bootSourceApp : bootSourceMac) = uint8_t(d[0] >> 1);
        } else if (p.id == 18 && d.size() >= 4) {
            // Clamping the start to the end of flash keeps the iterators valid for an address
            // beyond it; the erase then does nothing.
            const size_t start = std::min<size_t>(le32(&d[0]), flash.size());
            std::fill(flash.begin() + start, flash.begin() + std::min(flash.size(), start + 0x10000), 0xFF);
        }
        sendBoot(buildAck(p.id, 0));
        if (p.id == 6 || p.id == 7 || p.id == 9 || p.id == 15 || p.id == 18)
            shortWriteResponse(p.id);
        if (p.id == 4) // REBOOT
            restart();
        return;
    }
    case BlRead: {
        if (takeSilence())
            return;
        // Builds the full answer first. Only the first block is sent here, and each matching ACK
        // from the host then releases the next one.
        Bytes source;
        if (p.id == 3) { // BASIC_INFORMATION
            source = {basicInfoMode, boardType};
            put32(source, basicInfoWord);
        } else if (p.id == 16) { // READ_FLASH_DATA, at the configured address
            const size_t start = std::min<size_t>(m_readAddress, flash.size());
            source.assign(flash.begin() + start, flash.begin() + std::min(flash.size(), start + p.value));
        } else if (p.id == 20) { // checksum of the last block written: sum of its whole 32-bit words
            if (!checksumSupported) {
                sendBoot(buildNack(p.id, 0, 2));
                return;
            }
            // The sum runs over the data as received, not over flash, and leaves out a trailing
            // piece shorter than four bytes. Ten bytes are summed as two words.
            uint32_t sum = 0;
            for (size_t i = 0; i + 4 <= lastWrittenData.size(); i += 4)
                sum += le32(&lastWrittenData[i]);
            if (checksumMismatches > 0) {
                --checksumMismatches;
                ++sum;
            }
            put32(source, sum);
        }
        // The answer has exactly the requested length: longer sources are cut and shorter ones
        // padded with zeros, as for a flash read that runs past the end.
        source.resize(p.value, 0);
        sendBoot(buildAck(p.id, 0));
        if (p.id == 16 || p.id == 20)
            shortWriteResponse(p.id);
        m_readId = p.id;
        m_readData = source;
        // Blocks are numbered from 1. A 130-byte answer goes out as blocks of 57, 57 and 16 bytes;
        // a request for zero bytes sends no block.
        m_readOffset = 0;
        m_readBlock = 1;
        m_reading = !m_readData.empty();
        if (m_reading) {
            const size_t n = std::min(kDataBlock, m_readData.size());
            Bytes f{uint8_t(m_readBlock), uint8_t(m_readBlock >> 8), uint8_t(n)};
            f.insert(f.end(), m_readData.begin(), m_readData.begin() + static_cast<std::ptrdiff_t>(n));
            sendBoot(buildBoot(BlData, m_readId, f));
        }
        return;
    }
    case BlAck:
        // Only an ACK for the block just sent moves the transfer on, so a repeated or late ACK
        // cannot skip data. The ACK of the last block ends the read.
        if (m_reading && p.id == m_readId && p.value == m_readBlock) {
            m_readOffset += std::min(kDataBlock, m_readData.size() - m_readOffset);
            ++m_readBlock;
            if (m_readOffset >= m_readData.size()) {
                m_reading = false;
                return;
            }
            const size_t n = std::min(kDataBlock, m_readData.size() - m_readOffset);
            Bytes f{uint8_t(m_readBlock), uint8_t(m_readBlock >> 8), uint8_t(n)};
            f.insert(f.end(), m_readData.begin() + static_cast<std::ptrdiff_t>(m_readOffset),
                     m_readData.begin() + static_cast<std::ptrdiff_t>(m_readOffset + n));
            sendBoot(buildBoot(BlData, m_readId, f));
        }
        return;
    case BlWrite:
        if (takeSilence())
            return;
        // A new write request discards whatever a previous unfinished write had collected.
        m_writing = true;
        m_writeLength = p.value;
        m_writeBlock = 1;
        m_writeData.clear();
        sendBoot(buildAck(p.id, 0));
        return;
    case BlData: {
        if (!m_writing)
            return;
        // A block out of sequence is refused while the expected number stays the same, so the host
        // can still send the right one. Repeating a block that was already accepted is refused
        // too.
        if (p.value != m_writeBlock) {
            sendBoot(buildNack(p.id, uint16_t(p.value), 3));
            return;
        }
        // Checked before the block is stored, so after a scripted silence the host can send the
        // same block number again.
        if (takeSilence())
            return;
        m_writeData.insert(m_writeData.end(), p.data.begin(), p.data.end());
        sendBoot(buildAck(p.id, uint16_t(p.value)));
        ++m_writeBlock;
        // The image reaches flash only once the announced length is in, and the status follows the
        // last block's ACK. The write address does not advance by itself, so the host must
        // configure it again before writing elsewhere. Data beyond the end of flash is cut off.
        if (m_writeData.size() >= m_writeLength) {
            m_writing = false;
            lastWrittenData = m_writeData;
            const size_t start = std::min<size_t>(m_writeAddress, flash.size());
            const size_t n = std::min(m_writeData.size(), flash.size() - start);
            std::copy(m_writeData.begin(), m_writeData.begin() + static_cast<std::ptrdiff_t>(n), flash.begin() + start);
            // Flips one bit in flash but not in lastWrittenData, so the checksum read still
            // matches and only reading flash back shows the damage.
            if (damagedFlashWrites > 0 && n > 0) {
                --damagedFlashWrites;
                flash[start] ^= 0x01;
            }
            shortWriteResponse(p.id);
        }
        return;
    }
    default:
        return;
    }
}

// Indexes below 0xFFFB carry image data and get no answer; the host learns of losses by asking for
// the missing list with 0xFFFE. The indexes from 0xFFFB up are control requests and are answered.
void SimLyraxPeer::onQuickBurn(uint16_t index, const Bytes &data)
{
    quickBurnIndexes.push_back(index);
    if (index < 0xFFFB) {
        // An index in m_lostQuickBurn is lost once, because erase() removes it, and arrives when
        // sent again. One in quickBurnAlwaysLost never arrives.
        if (m_lostQuickBurn.erase(index) || quickBurnAlwaysLost.count(index))
            return;
        quickBurnImage[index] = data;
        return;
    }
    if (takeSilence())
        return;
    Bytes answerData;
    if (index == 0xFFFF) {
        quickBurnImage.clear();
        answerData = {eraseStatus};
    } else if (index == 0xFFFE) {
        if (silentMissingLists > 0) {
            --silentMissingLists;
            return;
        }
        // Rounds up to whole packets: 1000 bytes need 4. The list holds at most missingPerAnswer
        // indexes, so the host may have to ask again after resending.
        const uint32_t expected = (quickBurnSize + 255) / 256;
        std::vector<uint16_t> missing;
        for (uint32_t i = 0; i < expected && missing.size() < missingPerAnswer; ++i)
            if (!quickBurnImage.count(static_cast<uint16_t>(i)))
                missing.push_back(static_cast<uint16_t>(i));
        // missingCountExtra makes the announced count differ from the indexes that follow, to test
        // how the host copes.
        put16(answerData, static_cast<uint16_t>(missing.size() + missingCountExtra));
        for (uint16_t i : missing)
            put16(answerData, i);
        // Each entry shortens one answer to that many bytes, which may cut through the count or an
        // index; a negative entry leaves its answer whole.
        if (!missingListBytes.empty()) {
            const int keep = missingListBytes.front();
            missingListBytes.pop_front();
            if (keep >= 0 && size_t(keep) < answerData.size())
                answerData.resize(size_t(keep));
        }
    } else {
        // 0xFFFD is only acknowledged, while 0xFFFB and 0xFFFC also commit the image.
        answerData = {1};
        if (index == 0xFFFB || index == 0xFFFC)
            commitQuickBurn();
    }
    // Quick-burn packets are not commands, so a read command is made up to reuse answer(). The
    // host sees a read response with the index as its id.
    Command c;
    c.firstByte = 0xFF;
    c.type = CmdRead;
    c.id = index;
    answer(c, Reply::answer(answerData));
}

// The bootloader writes the received image to its region and restarts into the application.
void SimLyraxPeer::commitQuickBurn()
{
    // Without an entry for the target region nothing is written, yet the unit still starts the
    // application.
    const int64_t address = regionAddress(quickBurnTarget == 1 ? RegionMac : RegionApplication);
    if (address >= 0) {
        for (const auto &packet : quickBurnImage) {
            const size_t at = size_t(address) + size_t(packet.first) * 256;
            // Cuts the last packet to the image size: with 1000 bytes, packet 3 starts at 768 and
            // gives 232 bytes. Packets wholly beyond the size give none, and missing packets leave
            // flash as it was.
            const size_t n = std::min<size_t>(256, quickBurnSize > packet.first * 256u ? quickBurnSize - packet.first * 256u : 0);
            if (at + n > flash.size())
                flash.resize(at + n, 0xFF);
            std::copy(packet.second.begin(), packet.second.begin() + static_cast<std::ptrdiff_t>(n), flash.begin() + at);
        }
    }
    quickBurnImage.clear();
    // Both boot sources are cleared so that a later restart stays in the application.
    bootSourceApp = bootSourceMac = 0;
    mode = Mode::Application;
    ++restarts;
}

// Discards bytes from before the reconnect and boots again. The boot sources survive, so a unit
// with one set comes back in its bootloader.
void SimLyraxPeer::plugIn()
{
    unplugged = false;
    m_in.clear();
    m_out.clear();
    restart();
}

// Either boot source being non-zero selects the bootloader. Unfinished boot reads and writes are
// abandoned, but queued output stays.
void SimLyraxPeer::restart()
{
    mode = bootSourceApp || bootSourceMac ? Mode::Bootloader : Mode::Application;
    m_reading = m_writing = false;
    ++restarts;
}

// --- what the radio sends ---

void SimLyraxPeer::sendApplication(uint8_t type, const Bytes &payload, const Command *answered)
{
    // An empty payload still needs one packet. 500 bytes become three fragments of 248, 248 and 4.
    // Only the first is passed with the answered command, so stale answers are put before the
    // whole reply and not between its fragments.
    const size_t count = std::max<size_t>(1, (payload.size() + kFragmentPayload - 1) / kFragmentPayload);
    for (size_t i = 0; i < count; ++i) {
        const size_t from = i * kFragmentPayload;
        const size_t to = std::min(payload.size(), from + kFragmentPayload);
        sendPacket(buildApplication(type, uint8_t(count), uint8_t(i),
                              Bytes(payload.begin() + static_cast<std::ptrdiff_t>(from),
                                    payload.begin() + static_cast<std::ptrdiff_t>(to))),
             i == 0 ? answered : nullptr);
    }
}

void SimLyraxPeer::sendBoot(const Bytes &packet)
{
    sendPacket(packet);
}

void SimLyraxPeer::sendAppTrace(uint8_t module, uint8_t level, uint32_t index, const std::vector<Bytes> &arguments)
{
    Bytes p{module, level};
    put32(p, index);
    p.push_back(static_cast<uint8_t>(arguments.size()));
    for (const Bytes &a : arguments) {
        p.push_back(static_cast<uint8_t>(a.size()));
        p.insert(p.end(), a.begin(), a.end());
    }
    sendApplication(TypeTrace, p);
}

void SimLyraxPeer::sendNativeTrace(const std::string &text)
{
    Bytes p{0xFF};
    p.insert(p.end(), text.begin(), text.end());
    sendApplication(TypeTrace, p);
}

void SimLyraxPeer::sendEvent(uint16_t id, const Bytes &data)
{
    Bytes p;
    put16(p, id);
    p.insert(p.end(), data.begin(), data.end());
    sendApplication(TypeEvent, p);
}

void SimLyraxPeer::sendDataTransfer(uint8_t direction, const Bytes &data)
{
    Bytes p{direction, 0, 0};
    p.insert(p.end(), data.begin(), data.end());
    sendApplication(TypeDataTransfer, p);
}

// Sends a response that no received command caused, for tests that choose token, id and type
// themselves.
void SimLyraxPeer::sendCommandResponse(uint8_t token, uint16_t id, uint8_t type, const Bytes &data)
{
    Bytes p{0xFF, type, token};
    put16(p, id);
    p.insert(p.end(), data.begin(), data.end());
    sendApplication(TypeCommand, p);
}

// Queues the bytes as they are, with no framing and without using up a scripted fault.
void SimLyraxPeer::sendRaw(const Bytes &bytes)
{
    queue(bytes, std::max(now() + m_latencyMs, m_lastRelease));
}

void SimLyraxPeer::sendPacket(Bytes packet, const Command *answered)
{
    // Never earlier than the last queued piece, so the byte order holds even if the latency is
    // lowered in between.
    int64_t release = std::max(now() + m_latencyMs, m_lastRelease);
    // Only the front fault counts packets. A skip of 2 lets two through and hits the third, and
    // the next fault starts counting after that.
    if (m_faults.empty() || m_faults.front().skip-- > 0) {
        queue(std::move(packet), release);
        return;
    }
    const Fault f = m_faults.front();
    m_faults.pop_front();
    switch (f.kind) {
    case Fault::Drop:
        return;
    case Fault::CorruptCrc:
        packet.back() ^= 0x5A;
        break;
    case Fault::CorruptHeader:
        if (packet.size() > 6)
            packet[6] ^= 0x5A;
        break;
    // Both parts get the same release time but stay separate pieces, so the host receives them in
    // two reads.
    case Fault::Split: {
        const size_t at = std::min(f.at, packet.size());
        queue(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(at)), release);
        packet.erase(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    }
    case Fault::Garbage:
        queue(f.bytes, release);
        break;
    case Fault::Stale:
    case Fault::WrongToken:
        // Puts made-up answers before the real one: Stale changes the id, WrongToken the token,
        // which wraps within 0 to 254. With a count of 2 they come 30 and 60 ms after the normal
        // time and the real answer after 90 ms. For a packet that answers no command the fault is
        // used up without effect.
        if (answered) {
            const uint8_t type = answered->type == CmdRead ? uint8_t(CmdReadResponse) : uint8_t(CmdWriteDone);
            for (int k = 0; k < f.count; ++k) {
                Command other = *answered;
                if (f.kind == Fault::Stale)
                    other.id = static_cast<uint16_t>(answered->id + 1 + k);
                else
                    other.token = static_cast<uint8_t>((answered->token + 1 + k) % 255);
                Bytes p{other.firstByte, type, other.token};
                put16(p, other.id);
                release += kStaleSpacingMs;
                queue(buildApplication(TypeCommand, 1, 0, p), release);
            }
            release += kStaleSpacingMs;
        }
        break;
    case Fault::Nack:
        packet = buildNack(answered ? answered->id : 0, 0, f.error);
        break;
    case Fault::Delay:
        // Counts from now and replaces the latency, but queue() still holds the packet behind
        // earlier ones. Later packets wait for it as well.
        release = now() + f.delayMs;
        break;
    case Fault::Replace:
        packet = f.bytes;
        break;
    case Fault::Truncate:
        packet.resize(std::min(f.at, packet.size()));
        break;
    }
    queue(std::move(packet), release);
}

// Keeps release times from going backwards, which lets takeDue() and nextRelease() look at the
// front piece alone. Empty pieces are dropped, as after a truncation to zero bytes.
void SimLyraxPeer::queue(Bytes bytes, int64_t release)
{
    if (bytes.empty())
        return;
    m_lastRelease = std::max(m_lastRelease, release);
    m_out.push_back(Piece{m_lastRelease, std::move(bytes)});
}

// Hands out at most one piece per call, so the caller repeats it until it returns false. With
// m_pieceSize set, a longer piece is given in parts, and the rest stays at the front, already due;
// 0 means no limit.
bool SimLyraxPeer::takeDue(Bytes &piece)
{
    if (m_out.empty() || m_out.front().release > now())
        return false;
    Piece &front = m_out.front();
    if (m_pieceSize && front.bytes.size() > m_pieceSize) {
        piece.assign(front.bytes.begin(), front.bytes.begin() + static_cast<std::ptrdiff_t>(m_pieceSize));
        front.bytes.erase(front.bytes.begin(), front.bytes.begin() + static_cast<std::ptrdiff_t>(m_pieceSize));
        return true;
    }
    piece = std::move(front.bytes);
    m_out.pop_front();
    return true;
}

// The largest 64-bit value stands for an empty queue, so a caller can take the minimum with its
// own deadline.
int64_t SimLyraxPeer::nextRelease() const
{
    return m_out.empty() ? std::numeric_limits<int64_t>::max() : m_out.front().release;
}
