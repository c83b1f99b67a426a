/*
 * Carries command and bootloader exchanges with a radio by turning incoming packets into events
 * that the sending side waits for. ReceiveData() feeds the packet reader; the On...Packet handlers
 * copy each answer into an event, and the send methods take it from there into m_responseBuffer.
 * AppBoardWorker fragments commands and matches answers by id and token, while
 * BootloaderBoardWorker works packet by packet with acknowledgements. Both workers use
 * LYRAX_EVENT_COMMAND_RESPONSE, so a send method resets the event it will wait on before it
 * writes, or a late answer could pass for the new one.
 */
#include "BoardWorkers.h"

#include "LyraxBytes.h"
#include "LyraxNames.h"

#include <algorithm>

namespace {
// An answer is taken whole: a fragmented answer is longer than one fragment, and the largest one that the fragment
// count allows still fits the 16-bit length of an event's bytes.
constexpr uint16_t kLargestAnswer = uint16_t(ApplicationPacket::kMaxPayload + ApplicationPacket::kFrameSize);
// A command answer without its fixed fields cannot be matched to anything.
constexpr uint16_t kShortestCommand = uint16_t(ApplicationPacket::kFrameSize + Command::kFixedFields);
// Given to the device after a send and before the wait for its answer.
constexpr int32_t kPauseAfterSendMs = 20;
constexpr int32_t kPauseBeforeQuickBurnMs = 3;
// Room for one serialized data packet while reading; a short-write response gets the smaller
// capacity below.
constexpr uint16_t kReadDataCapacity = 64;
constexpr uint16_t kShortWriteCapacity = 16;

// Limits the size to what the 16-bit event length can hold. A bare cast would wrap: 70000 would
// become 4464, whereas here it becomes 65535.
uint16_t eventLength(uint64_t size)
{
    return static_cast<uint16_t>(std::min<uint64_t>(size, 0xFFFF));
}
} // namespace

// Sleeps by waiting on the restart event and ignoring the result. Without an event interface, or
// with a time of zero or less, it returns at once.
void LyraxPause(EventInterface *events, int32_t ms)
{
    if (events && ms > 0)
        events->WaitForEvent(LYRAX_EVENT_DEVICE_RESTART, ms);
}

// ---- AppBoardWorker -------------------------------------------------------------------------------------------

AppBoardWorker::AppBoardWorker(const LyraxCallbacks *callbacks, PacketReader *reader)
    : m_callbacks(callbacks),
      m_allocator(callbacks->memory),
      m_events(callbacks->events),
      m_reader(reader),
      m_fragmenter(callbacks->memory, PacketFragmenter::kMaxPacketSize),
      m_reassembler(callbacks->memory),
      m_responseBuffer(callbacks->memory, nullptr, 0, kLargestAnswer),
      m_response(callbacks->memory, &m_responseBuffer),
      m_mutex(callbacks->lockFactory ? callbacks->lockFactory->CreateLock() : nullptr)
{
}

AppBoardWorker::~AppBoardWorker()
{
    // The lock goes back to the factory that created it, so the callbacks structure and its
    // factory must still exist when the worker is destroyed.
    if (m_mutex)
        m_callbacks->lockFactory->DestroyLock(m_mutex);
}

// Entry point for received bytes. The result is LYRAX_OK in every case; what the bytes contained
// shows up through the packet handlers, not here.
int32_t AppBoardWorker::ReceiveData(const uint8_t *bytes, uint32_t length)
{
    // Without a lock factory there is no lock, and the caller has to keep calls from overlapping,
    // since the reader is then fed unguarded.
    if (!m_mutex) {
        m_reader->ReceivePacket(bytes, length);
        return LYRAX_OK;
    }
    LockGuard guard(m_mutex);
    m_reader->ReceivePacket(bytes, length);
    return LYRAX_OK;
}

// Collects fragments and acts once a whole packet is there. Traces and transfers to the host go to
// callbacks, command answers and other transfers are signalled as events, and device events are
// only logged.
void AppBoardWorker::OnApplicationPacket(ApplicationPacket *packet)
{
    if (!m_reassembler.AddFragment(packet))
        return;
    ApplicationPacket *whole = m_reassembler.GetPacket();
    if (!whole)
        return;
    const LyraxLogSwitch log = m_callbacks->log;
    switch (whole->GetType()) {
    case APPLICATION_PACKET_TRACE:
        if (m_callbacks->applicationTrace)
            m_callbacks->applicationTrace(whole->GetData(), static_cast<uint32_t>(whole->GetSize()));
        break;
    case APPLICATION_PACKET_DATA_TRANSFER: {
        DataTransferPacket transfer(m_allocator, whole->GetBytes());
        // The callback gets the transfer data without its packet fields, whereas the event for the
        // other direction carries the packet's full data.
        if (transfer.GetDirection() == DataTransferPacket::kDirectionToHost) {
            if (m_callbacks->dataTransfer)
                m_callbacks->dataTransfer(transfer.GetTransferData(), static_cast<uint32_t>(transfer.GetDataSize()));
        } else {
            m_events->SetEventWithParams(LYRAX_EVENT_DATA_TRANSFER, whole->GetData(), eventLength(whole->GetSize()));
        }
        break;
    }
    case APPLICATION_PACKET_COMMAND:
        LyraxLogHex(log, "AppBoardWorker::OnApplicationPacket received command: ", whole->GetData(), whole->GetSize());
        // The bytes are signalled unparsed. SendCommand() receives them in m_responseBuffer and
        // reads id, token and type there through m_response.
        m_events->SetEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, whole->GetData(), eventLength(whole->GetSize()));
        break;
    case APPLICATION_PACKET_EVENT: {
        Event event(m_allocator, whole->GetBytes());
        LyraxLog(log, "AppBoardWorker::OnApplicationPacket received event id=%d\n", event.GetId());
        break;
    }
    default:
        LyraxLog(log, "OnApplicationPacket: skip application packet\n");
        break;
    }
}

void AppBoardWorker::OnAckPacket(AckPacket *)
{
}

// Every packet the radio sends signals the awaited answer exactly once: the application worker signals command
// responses, the bootloader worker acknowledgements and refusals. A second signal of the same packet would be taken as
// a second answer by a waiter that ran in between, and use up one more of the answers a command may pass over.
void AppBoardWorker::OnNackPacket(NackPacket *)
{
}

// Reports the count and the verdict separately, so that the caller can log how much was written. A
// missing write callback counts as 0 bytes and a negative result as an error; both are short
// writes for a packet that has bytes.
int32_t AppBoardWorker::Write(const uint8_t *bytes, uint64_t length, bool *shortWrite)
{
    const int32_t written =
        m_callbacks->write ? m_callbacks->write(bytes, static_cast<uint32_t>(length), m_callbacks->writeContext) : 0;
    *shortWrite = written < 0 || static_cast<uint64_t>(written) != length;
    return written;
}

// Sends a command in fragments and waits for the answer with the same id and token. On LYRAX_OK
// the answer stays in m_responseBuffer, readable through m_response until the next command. A
// failed wait returns the wait code itself.
int32_t AppBoardWorker::SendCommand(Command *command, int32_t timeoutMs)
{
    const LyraxLogSwitch log = m_callbacks->log;
    // Has to come before the first write: a reset after sending could discard an answer that
    // arrived quickly.
    m_events->ResetEvent(LYRAX_EVENT_COMMAND_RESPONSE);
    // A command without bytes (no memory, or data no fragment count can carry) is refused before anything is sent.
    if (!command || !command->IsBuilt() || !m_fragmenter.SetPacket(command))
        return LYRAX_REFUSED;
    const uint16_t id = command->GetId();
    // A fragment that cannot be serialized or fully written ends the command; the fragments after
    // it are not sent.
    while (ApplicationPacket *fragment = m_fragmenter.GetNextFragment()) {
        ByteBuffer *bytes = fragment->Serialize();
        if (!bytes)
            return LYRAX_REFUSED;
        LyraxLog(log, "AppBoardWorker::SendCommand %s(%d) Size = %d\n", GetCommandName(id), id, int(bytes->size()));
        LyraxLogHex(log, "AppBoardWorker::SendCommand", bytes->data(), bytes->size());
        bool shortWrite = false;
        const int32_t written = Write(bytes->data(), bytes->size(), &shortWrite);
        if (shortWrite) {
            LyraxLog(log, "Error: Incorrect size written Expected = %d, Actual = %d\n", int(bytes->size()), written);
            return LYRAX_SHORT_WRITE;
        }
    }
    LyraxPause(m_events, kPauseAfterSendMs);

    const uint8_t type = command->GetCommandType();
    // Answers to other commands are passed over, up to kMaxAnswers in total. Each wait gets the
    // full timeout again, so the call can last several times timeoutMs.
    for (int answer = 0; answer < kMaxAnswers; ++answer) {
        // The buffer is grown to full capacity before the wait writes into it, and cut to the
        // received length afterwards so that m_response sees just the answer.
        if (!m_responseBuffer.resize(kLargestAnswer))
            return LYRAX_REFUSED;
        uint16_t length = 0;
        const int32_t waited = m_events->WaitForEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, timeoutMs,
                                                                m_responseBuffer.data(), kLargestAnswer, &length);
        if (waited != LYRAX_WAIT_SIGNALLED) {
            m_responseBuffer.clear();
            LyraxLog(log, "SendCommand: WaitForEventWithParams(): Got error=%d\n", waited);
            return waited;
        }
        m_responseBuffer.resize(length);
        // One byte is a refusal: the bootloader worker's OnNackPacket() signals the error code
        // alone on this event.
        if (length == 1) {
            LyraxLog(log, "SendCommand: got NACK error=%d\n", *m_responseBuffer.at(0));
            return LYRAX_REFUSED;
        }
        // Id, token and type are read only if the fixed fields are there; an acknowledgement,
        // which has length 0, is handled as a mismatch.
        const bool whole = length >= kShortestCommand;
        const bool matches = whole && m_response.GetToken() == command->GetToken() && m_response.GetId() == id;
        const uint8_t answerType = whole ? m_response.GetCommandType() : 0;
        // A read has to be answered by a read response and a write by a write-done; for other
        // command types any answer type will do.
        const bool typeFits = type == COMMAND_TYPE_READ    ? answerType == COMMAND_TYPE_READ_RESPONSE
                              : type == COMMAND_TYPE_WRITE ? answerType == COMMAND_TYPE_WRITE_DONE
                                                           : true;
        // Matching id and token settle the exchange. If the type is wrong the command fails at
        // once, as waiting longer would not bring a better answer to the same token.
        if (matches) {
            if (typeFits)
                return LYRAX_OK;
            LyraxLog(log, type == COMMAND_TYPE_READ ? "SendCommand: command type is not COMMAND_TYPE_READ_RESPONSE\n"
                                                    : "SendCommand: command type is not COMMAND_TYPE_WRITE_DONE\n");
            return LYRAX_REFUSED;
        }
        // An acknowledgement or a packet too short to be an answer counts as a mismatch, as one of another command.
        LyraxLog(log, "SendCommand: response command not match res[id,token]=[%d,%d]  cmd[id,token]=[%d,%d]\n",
                 whole ? m_response.GetId() : 0, whole ? m_response.GetToken() : 0, id, command->GetToken());
        if (answer == kMaxAnswers - 1 && !typeFits)
            LyraxLog(log, type == COMMAND_TYPE_READ ? "SendCommand: command type is not COMMAND_TYPE_READ_RESPONSE\n"
                                                    : "SendCommand: command type is not COMMAND_TYPE_WRITE_DONE\n");
    }
    return LYRAX_REFUSED;
}

int32_t AppBoardWorker::SendCommandNoData(uint16_t commandId, uint8_t commandType, int32_t timeoutMs)
{
    Command command(m_allocator, commandId, commandType, nullptr, 0, Command::kHostFirstByte);
    return SendCommand(&command, timeoutMs);
}

// On failure *out is left unchanged, so the caller must check the result before using it.
int32_t AppBoardWorker::ReadByteCommand(uint16_t commandId, uint8_t *out)
{
    const int32_t result = SendCommandNoData(commandId, COMMAND_TYPE_READ, kByteCommandTimeoutMs);
    if (result != LYRAX_OK)
        return result;
    // m_response still holds the answer accepted by SendCommand(). Exactly one data byte is
    // required; an empty or longer answer is refused.
    if (m_response.GetDataSize() != 1)
        return LYRAX_REFUSED;
    *out = m_response.GetCommandData()[0];
    return LYRAX_OK;
}

int32_t AppBoardWorker::WriteByteCommand(uint16_t commandId, uint8_t byte)
{
    Command command(m_allocator, commandId, COMMAND_TYPE_WRITE, &byte, 1, Command::kHostFirstByte);
    return SendCommand(&command, kByteCommandTimeoutMs);
}

// Shared by the storage cell commands: the payload is the two-byte cell id followed by the data,
// if there is any.
int32_t AppBoardWorker::SendCellCommand(uint16_t commandId, uint8_t commandType, uint16_t cellId,
                                        const uint8_t *data, uint32_t length)
{
    // Starts with two bytes for the id and reserves room for the data. A size other than 2 means
    // that the buffer could not be set up, and writing the id through at() would then have no
    // bytes to go to.
    ByteBuffer payload(m_allocator, nullptr, 2, uint64_t(length) + 2);
    if (payload.size() != 2)
        return LYRAX_REFUSED;
    SplitU16(cellId, payload.at(1), payload.at(0));
    if (length && !payload.append(data, length))
        return LYRAX_REFUSED;
    Command command(m_allocator, commandId, commandType, payload.data(), payload.size(), Command::kHostFirstByte);
    return SendCommand(&command, kByteCommandTimeoutMs);
}

// Writes a cell; success means that a write-done answer for this very command arrived.
int32_t AppBoardWorker::SetStorageCellbyId(uint16_t cellId, const uint8_t *data, uint32_t length)
{
    LyraxLog(m_callbacks->log, "SetStorageCellbyId cell=%d\n", cellId);
    return SendCellCommand(COMMAND_SET_STORAGE_CELL, COMMAND_TYPE_WRITE, cellId, data, length);
}

// The cell's content is not returned here: after LYRAX_OK it is in m_response and must be taken
// before another command replaces it.
int32_t AppBoardWorker::GetStorageCellbyId(uint16_t cellId)
{
    LyraxLog(m_callbacks->log, "GetStorageCellbyId cell=%d\n", cellId);
    return SendCellCommand(COMMAND_GET_STORAGE_CELL, COMMAND_TYPE_READ, cellId, nullptr, 0);
}

// Goes out as a read, so SendCommand() accepts only a read response as its answer.
int32_t AppBoardWorker::VerifyStorageCellbyId(uint16_t cellId)
{
    LyraxLog(m_callbacks->log, "GetStorageCellbyId cell=%d\n", cellId);
    return SendCellCommand(COMMAND_VERIFY_STORAGE_CELL, COMMAND_TYPE_READ, cellId, nullptr, 0);
}

// ---- BootloaderBoardWorker ------------------------------------------------------------------------------------

// The reader hands it packets; it never feeds the reader itself (the application worker does).
BootloaderBoardWorker::BootloaderBoardWorker(const LyraxCallbacks *callbacks, PacketReader *)
    : m_callbacks(callbacks),
      m_allocator(callbacks->memory),
      m_events(callbacks->events),
      m_responseBuffer(callbacks->memory, nullptr, 0, kLargestAnswer),
      m_response(callbacks->memory, &m_responseBuffer)
{
}

BootloaderBoardWorker::~BootloaderBoardWorker() = default;

// The event carries the packet's raw bytes, from which ReadData() builds a DataPacket again.
void BootloaderBoardWorker::OnDataPacket(DataPacket *packet)
{
    m_events->SetEventWithParams(LYRAX_EVENT_BOOTLOADER_DATA, packet->GetData(), eventLength(packet->GetSize()));
}

// The answer to a quick-burn control packet is a command response: the application worker signals it (see
// AppBoardWorker::OnNackPacket).
void BootloaderBoardWorker::OnApplicationPacket(ApplicationPacket *)
{
}

// Uses an event of its own, because a short-write response follows an acknowledgement and must not
// be mixed up with it.
void BootloaderBoardWorker::OnShortWritePacket(ShortWritePacket *packet)
{
    m_events->SetEventWithParams(LYRAX_EVENT_SHORT_WRITE_RESPONSE, packet->GetData(), eventLength(packet->GetSize()));
}

// Signalled without bytes: the waiter sees length 0 and takes that as the acknowledgement.
void BootloaderBoardWorker::OnAckPacket(AckPacket *)
{
    m_events->SetEvent(LYRAX_EVENT_COMMAND_RESPONSE);
}

// Signalled with one byte, the error code. That length alone tells a refusal from an
// acknowledgement, even if the code is 0.
void BootloaderBoardWorker::OnNackPacket(NackPacket *packet)
{
    const uint8_t error = static_cast<uint8_t>(packet->GetErrorCode());
    m_events->SetEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, &error, 1);
}

int32_t BootloaderBoardWorker::Write(const uint8_t *bytes, uint64_t length)
{
    const int32_t written =
        m_callbacks->write ? m_callbacks->write(bytes, static_cast<uint32_t>(length), m_callbacks->writeContext) : 0;
    return written >= 0 && static_cast<uint64_t>(written) == length ? LYRAX_OK : LYRAX_SHORT_WRITE;
}

// Afterwards m_responseBuffer holds exactly the answer, or nothing if the wait failed. Success is
// LYRAX_WAIT_SIGNALLED, not LYRAX_OK, so callers have to compare with the former.
int32_t BootloaderBoardWorker::WaitForAnswer(uint8_t id, int32_t timeoutMs, uint16_t capacity)
{
    if (!m_responseBuffer.resize(capacity))
        return LYRAX_REFUSED;
    uint16_t length = 0;
    const int32_t waited = m_events->WaitForEventWithParams(id, timeoutMs, m_responseBuffer.data(), capacity, &length);
    m_responseBuffer.resize(waited == LYRAX_WAIT_SIGNALLED ? length : 0);
    return waited;
}

// Sends without waiting for anything, which makes it usable for the worker's own acknowledgements
// as well as for the first half of SendPacketAndWaitAck().
int32_t BootloaderBoardWorker::SendPacket(BootloaderPacket *packet)
{
    const LyraxLogSwitch log = m_callbacks->log;
    if (!packet || !packet->IsBuilt())
        return LYRAX_REFUSED;
    LyraxLog(log, "BootloaderBoardWorker::SendPacket %s(%d)\n", GetBootloaderCommandName(packet->GetId()),
             packet->GetId());
    ByteBuffer *bytes = packet->Serialize();
    LyraxLogHex(log, "BootloaderBoardWorker::SendPacket data", bytes->data(), bytes->size());
    if (Write(bytes->data(), bytes->size()) != LYRAX_OK) {
        LyraxLog(log, "SendPacket: failed to send packet\n");
        return LYRAX_SHORT_WRITE;
    }
    return LYRAX_OK;
}

// The basic step of the bootloader exchange. LYRAX_OK means acknowledged, LYRAX_REFUSED that the
// packet was refused or could not be built, and a failed wait returns its own code.
int32_t BootloaderBoardWorker::SendPacketAndWaitAck(BootloaderPacket *packet)
{
    const LyraxLogSwitch log = m_callbacks->log;
    m_events->ResetEvent(LYRAX_EVENT_COMMAND_RESPONSE);
    const int32_t sent = SendPacket(packet);
    if (sent != LYRAX_OK)
        return sent;
    LyraxPause(m_events, kPauseAfterSendMs);
    // One byte of room is enough, since the two bootloader handlers signal either nothing or a
    // single error code.
    uint8_t error = 0;
    uint16_t length = 0;
    const int32_t waited =
        m_events->WaitForEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, kAckTimeoutMs, &error, 1, &length);
    if (waited != LYRAX_WAIT_SIGNALLED) {
        LyraxLog(log, "SendPacketAndWaitAck: no acknowledge packet\n");
        return waited;
    }
    if (length == 0)
        return LYRAX_OK;
    LyraxLog(log, "SendPacketAndWaitAck: got NACK error=%d\n", error);
    return LYRAX_REFUSED;
}

int32_t BootloaderBoardWorker::SendShortWritePacket(ShortWritePacket *packet)
{
    LyraxLog(m_callbacks->log, "BootloaderBoardWorker::SendShortWritePacket\n");
    return SendPacketAndWaitAck(packet);
}

// Two answers are awaited in order: the acknowledgement of the packet, then the device's own
// short-write packet with the outcome.
int32_t BootloaderBoardWorker::SendShortWriteWithResponse(ShortWritePacket *packet)
{
    // A response left over from an earlier exchange must not pass for this one's.
    m_events->ResetEvent(LYRAX_EVENT_SHORT_WRITE_RESPONSE);
    const int32_t result = SendPacketAndWaitAck(packet);
    return result != LYRAX_OK ? result : ReceiveShortWriteResponse();
}

// Takes the device's outcome packet, acknowledges it and judges it. Callers reset the event before
// they send their request, not here, because the response may already have arrived by now.
int32_t BootloaderBoardWorker::ReceiveShortWriteResponse()
{
    const int32_t waited = WaitForAnswer(LYRAX_EVENT_SHORT_WRITE_RESPONSE, kAckTimeoutMs, kShortWriteCapacity);
    if (waited != LYRAX_WAIT_SIGNALLED)
        return waited;
    ShortWritePacket answer(m_allocator, &m_responseBuffer);
    // The acknowledgement goes out before the outcome is judged, so the device gets it for a
    // negative outcome too. SendPacket() leaves m_responseBuffer alone, so the answer can still be
    // read below.
    AckPacket ack(m_allocator, answer.GetId(), 0);
    const int32_t sent = SendPacket(&ack);
    if (sent != LYRAX_OK)
        return sent;
    // Success is exactly three data bytes with the third equal to 1; anything else is a refusal.
    return answer.GetDataSize() == 3 && answer.GetPacketData()[2] == 1 ? LYRAX_OK : LYRAX_REFUSED;
}

// Requests length bytes, then takes data blocks and acknowledges each until that many have
// arrived. Data is appended to out, so earlier content stays, and after a failure out may hold
// part of the read.
int32_t BootloaderBoardWorker::ReadData(uint16_t commandId, uint32_t length, ByteBuffer *out, bool withResponse)
{
    const LyraxLogSwitch log = m_callbacks->log;
    // Blocks and responses left over from an earlier, broken-off read must not pass for this one's.
    m_events->ResetEvent(LYRAX_EVENT_BOOTLOADER_DATA);
    m_events->ResetEvent(LYRAX_EVENT_SHORT_WRITE_RESPONSE);
    ReadPacket request(m_allocator, commandId, length);
    int32_t result = SendPacketAndWaitAck(&request);
    if (result != LYRAX_OK) {
        LyraxLog(log, "ReadData: failed to send read packet\n");
        return result;
    }
    // For requests that the device answers with an outcome packet before the first data block.
    if (withResponse) {
        result = ReceiveShortWriteResponse();
        if (result != LYRAX_OK) {
            LyraxLog(log, "ReadData: failed to handle incoming packet\n");
            return result;
        }
    }
    uint64_t received = 0;
    // With a length of 0 no block is awaited. The timeout applies to each block, not to the whole
    // read.
    while (received < length) {
        result = WaitForAnswer(LYRAX_EVENT_BOOTLOADER_DATA, kAckTimeoutMs, kReadDataCapacity);
        if (result != LYRAX_WAIT_SIGNALLED) {
            LyraxLog(log, "ReadData: data packet timeout\n");
            return result;
        }
        DataPacket block(m_allocator, &m_responseBuffer);
        // A block without data would never bring the read to its end.
        if (block.GetDataSize() == 0)
            return LYRAX_REFUSED;
        if (!out->append(block.GetPacketData(), block.GetDataSize()))
            return LYRAX_REFUSED;
        received += block.GetDataSize();
        // Names the received block by id and number, and is sent after the data has been stored,
        // so a block that could not be kept is not acknowledged.
        AckPacket ack(m_allocator, block.GetId(), block.GetBlockNumber());
        result = SendPacket(&ack);
        if (result != LYRAX_OK) {
            LyraxLog(log, "ReadData: failed to send ack packet\n");
            return result;
        }
    }
    return LYRAX_OK;
}

// Announces the total length, sends the data in numbered blocks, each acknowledged before the next
// goes out, and ends with the device's outcome packet.
int32_t BootloaderBoardWorker::WriteData(const uint8_t *data, uint64_t length)
{
    const LyraxLogSwitch log = m_callbacks->log;
    // Reset before the request and not before the final wait, where it could wipe out a response
    // that came right after the last block.
    m_events->ResetEvent(LYRAX_EVENT_SHORT_WRITE_RESPONSE);
    WritePacket request(m_allocator, BOOTLOADER_COMMAND_WRITE_DATA, static_cast<uint32_t>(length));
    int32_t result = SendPacketAndWaitAck(&request);
    if (result != LYRAX_OK) {
        LyraxLog(log, "FirmwareUpgradeApi::WriteData failed to send write packet\n");
        return result;
    }
    uint64_t offset = 0;
    // Block numbers start at 1: a length of two full blocks and one byte is sent as blocks 1, 2
    // and 3, the last with a single byte.
    uint16_t blockNumber = 1;
    // The test stands at the end so that a length of 0 still sends one empty block before the
    // outcome is awaited.
    do {
        const uint64_t n = std::min(kDataBlock, length - offset);
        DataPacket block(m_allocator, BOOTLOADER_COMMAND_WRITE_DATA, blockNumber, data ? data + offset : nullptr, n);
        result = SendPacketAndWaitAck(&block);
        if (result != LYRAX_OK) {
            LyraxLog(log, "FirmwareUpgradeApi::WriteData failed to send data packet\n");
            return result;
        }
        offset += n;
        ++blockNumber;
    } while (offset < length);
    return ReceiveShortWriteResponse();
}

// Writes one packet and returns without waiting. LYRAX_OK therefore says that the bytes were
// handed over in full, not that the device accepted them.
int32_t BootloaderBoardWorker::SendQuickBurnPacket(QuickBurnPacket *packet)
{
    const LyraxLogSwitch log = m_callbacks->log;
    if (!packet || !packet->IsBuilt())
        return LYRAX_REFUSED;
    ByteBuffer *bytes = packet->Serialize();
    LyraxLog(log, "BootloaderBoardWorker::SendQuickBurnPacket (%d) (Size = %d)\n", packet->GetIndex(),
             int(bytes->size()));
    if (Write(bytes->data(), bytes->size()) != LYRAX_OK) {
        LyraxLog(log, "SendPacket: failed to send packet\n");
        return LYRAX_SHORT_WRITE;
    }
    return LYRAX_OK;
}

// Data packets are not acknowledged one by one; the short pause before each spaces them out
// instead.
int32_t BootloaderBoardWorker::SendQuickBurnData(uint16_t index, const uint8_t *data, uint64_t length)
{
    QuickBurnPacket packet(m_allocator, index, data, length);
    LyraxPause(m_events, kPauseBeforeQuickBurnMs);
    return SendQuickBurnPacket(&packet);
}

// Sends a quick-burn control packet and waits for its command answer, which the application worker
// signals. Unlike AppBoardWorker::SendCommand() it takes a single answer and does not pass over
// foreign ones.
int32_t BootloaderBoardWorker::SendCommand(QuickBurnPacket *packet, int32_t timeoutMs)
{
    const LyraxLogSwitch log = m_callbacks->log;
    m_events->ResetEvent(LYRAX_EVENT_COMMAND_RESPONSE);
    int32_t result = SendQuickBurnPacket(packet);
    if (result != LYRAX_OK) {
        LyraxLog(log, "SendCommand: Failed sending quick burn packet! Result =%d\n", result);
        return result;
    }
    LyraxPause(m_events, kPauseAfterSendMs);
    // Fills the buffer that m_response reads, so the fields below come from this answer.
    result = WaitForAnswer(LYRAX_EVENT_COMMAND_RESPONSE, timeoutMs, kLargestAnswer);
    if (result != LYRAX_WAIT_SIGNALLED) {
        LyraxLog(log, "SendCommand: Failed at wait for event with params. Result =%d\n", result);
        return result;
    }
    if (m_responseBuffer.size() == 1) {
        LyraxLog(log, "SendCommand: got NACK error=%d\n", *m_responseBuffer.at(0));
        return LYRAX_REFUSED;
    }
    const bool whole = m_responseBuffer.size() >= kShortestCommand;
    // The packet carries no token to compare, so the answer is matched by its id against the
    // packet's index. An answer too short for the fixed fields is refused before they are read.
    if (!whole || m_response.GetId() != packet->GetIndex()) {
        LyraxLog(log, "SendCommand: response command not match res[id,token]=[%d,%d]  cmd[id]=[%d]\n",
                 whole ? m_response.GetId() : 0, whole ? m_response.GetToken() : 0, packet->GetIndex());
        return LYRAX_REFUSED;
    }
    return LYRAX_OK;
}
