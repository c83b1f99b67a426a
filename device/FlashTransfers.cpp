// Transfers between the unit's flash and the LUT file system image, and the upload of the live LUT to the video
// processor.
//
// Everything read here comes from the unit: every block, entry and LUT is bounded and checked before it is used, and
// nothing is written to the flash from an image that would not read back as it was meant to. The image's own lock is
// held for the whole of a transfer, so the colour tab (which only ever tries the lock) never sees half a read.
#include "VornCommsThread.h"

#include "Clock.h"
#include "LutFileSystem.h"
#include "LutHwModules.h"
#include "ModelCatalogue.h"
#include "WrgbCommands.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// A refused step or image, and a transfer cut short by a stop request.
constexpr int kFailed = 1;

// Read results the setting service maps to its own results.
constexpr int kHeaderMissing = -1;
constexpr int kHeaderSumWrong = -2;
constexpr int kEntryCorrupt = -3;
constexpr int kReadAgain = -4;

constexpr quint8 kFlashErase = 80;
constexpr quint8 kFlashWriteBegin = 81;
constexpr quint8 kFlashWriteData = 82;
constexpr quint8 kFlashWriteClose = 83;
constexpr quint8 kFlashReadBegin = 84;
constexpr quint8 kFlashReadBlock = 85;
constexpr quint8 kFlashReadEnd = 86;
static_assert(kFlashErase == WrgbCommand::FlashFirst && kFlashReadEnd == WrgbCommand::FlashLast,
              "the flash commands are 80 to 86");

constexpr int kLutGridSizeTimeoutMs = 1000;
constexpr int kEraseTimeoutMs = 120000;
constexpr int kWriteBeginTimeoutMs = 120000;
constexpr int kWriteDataTimeoutMs = 2000;
constexpr int kWriteCloseTimeoutMs = 1000;
constexpr int kReadBeginTimeoutMs = 10000;
constexpr int kReadBlockTimeoutMs = 5000;
constexpr int kReadEndTimeoutMs = 1000;
constexpr int kLutBeginTimeoutMs = 1000;
constexpr int kLutDataTimeoutMs = 2000;
constexpr int kLutEndTimeoutMs = 1000;

// Reply capacities the unit's answers are taken into; their contents are not examined.
constexpr int kStatusReply = 1;
constexpr int kWriteBeginReply = 4;
constexpr int kWriteDataReply = 57;

// Fourth-generation units move 64 bytes per flash command, keeping request and reply within one USB packet.
constexpr int kFourthGenBlock = 64;
constexpr int kOlderBlock = 128;
constexpr int kLutChunk = 57;
// A block read that fails is asked for once more after this pause.
constexpr qint64 kReadRetryPauseMs = 50;

// The layout of an entry-tier unit before its controller firmware 2.26.1, and where it moves with that firmware.
constexpr quint32 kLegacyFlashSize = 0x800000;
constexpr quint32 kRelocatedFlashSize = 0x1000000;
constexpr FwVersion3 kFirstRelocatingController{2, 26, 1};
constexpr quint32 kRelocatedBaseLowest = 0x320000;
constexpr quint32 kRelocatedBaseHighest = 0xFF0000;

constexpr int kLargeDirectory = 30; // fourth-generation units outside the entry tier
constexpr int kSmallDirectory = 16;

constexpr quint8 kLutMode1D = 16;
constexpr quint8 kLutMode3D = 0;
constexpr quint8 kUnitTakesModuleImage = 3;
constexpr quint8 kUnitTakesLoadedData = 1;

// A read that keeps asking to be read again (a unit that fails the same entry every time, or whose flash does not
// keep a relocated file system) would hold the busy dialog up for ever; after this many in a row it fails.
constexpr int kRereadsInARowAllowed = 5;

std::array<quint8, 4> bigEndian32(quint32 value)
{
    return {quint8(value >> 24), quint8(value >> 16), quint8(value >> 8), quint8(value)};
}

// The read's own codes -1 to -4 carry meanings of their own for the setting service (-1 and -2 make the colour tab
// start a new file system on the unit, -4 reads again). Transfer errors that share those numbers (libusb's I/O
// error is -1, its vanished device -4) are reported as the plain failure they are.
int asReadFailure(int result)
{
    return result >= kReadAgain && result <= kHeaderMissing ? kFailed : result;
}

struct FlashUnit
{
    bool fourthGen = false;
    bool entryTier = false;
    FwVersion3 controller;

    int block() const { return fourthGen ? kFourthGenBlock : kOlderBlock; }
    int directoryCapacity() const { return fourthGen && !entryTier ? kLargeDirectory : kSmallDirectory; }
    bool relocates() const { return entryTier && !versionLess(controller, kFirstRelocatingController); }
};

// Used entries at the start of a directory image.
int usedEntries(const QByteArray &directory)
{
    int count = 0;
    while ((count + 1) * LutFs::kEntrySize <= directory.size()
           && quint8(directory.at(count * LutFs::kEntrySize)) == LutFs::kEntryMarker)
        ++count;
    return count;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// LUT grid size

int VornCommsThread::wrgb_get_lut_grid_size()
{
    quint8 reply[1] = {};
    int length = sizeof reply;
    const int result =
        wrgb_send_cmd(handle, WrgbCommand::LutGridSize, nullptr, 0, reply, &length, kLutGridSizeTimeoutMs);
    if (result != 0)
        return result;
    if (length < 1)
        return 1;
    if (LutFileSystem *fs = locked([&] { return lutFileSystem; })) {
        LutFileSystem::Locker lock(*fs);
        fs->setHwSizeFromUnit(reply[0]);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Single flash steps

int VornCommsThread::wrgb_flash_erase(quint32 start, quint32 endBound)
{
    std::array<quint8, 8> payload{};
    const auto from = bigEndian32(start);
    const auto to = bigEndian32(endBound);
    std::copy(from.cbegin(), from.cend(), payload.begin());
    std::copy(to.cbegin(), to.cend(), payload.begin() + 4);
    quint8 reply[kStatusReply] = {};
    int length = kStatusReply;
    return wrgb_send_cmd(handle, kFlashErase, payload.data(), int(payload.size()), reply, &length, kEraseTimeoutMs);
}

int VornCommsThread::wrgb_flash_write(quint32 address, const quint8 *data, int length)
{
    if (length < 0 || (!data && length > 0))
        return kFailed;
    const auto where = bigEndian32(address);
    quint8 reply[kWriteDataReply] = {};
    int replyLength = kWriteBeginReply;
    int result = wrgb_send_cmd(handle, kFlashWriteBegin, where.data(), int(where.size()), reply, &replyLength,
                               kWriteBeginTimeoutMs);
    if (result != 0)
        return result;

    // The area was erased before the write: its erased tail is there already. No stop is taken between the blocks
    // (see writeFlashImage).
    const int trimmed = trimTrailingErasedBlocks(data, length);
    const int chunk = locked([&] { return isFourthGenModel(identity.modelId); }) ? kFourthGenBlock : kOlderBlock;
    for (int offset = 0; offset < trimmed; offset += chunk) {
        replyLength = kWriteDataReply;
        result = wrgb_send_cmd(handle, kFlashWriteData, data + offset, std::min(chunk, trimmed - offset), reply,
                               &replyLength, kWriteDataTimeoutMs);
        if (result != 0)
            return result;
    }
    return 0;
}

int VornCommsThread::wrgb_flash_close()
{
    quint8 reply[kStatusReply] = {};
    int length = kStatusReply;
    return wrgb_send_cmd(handle, kFlashWriteClose, nullptr, 0, reply, &length, kWriteCloseTimeoutMs);
}

int VornCommsThread::wrgb_flash_read_begin()
{
    return wrgb_send_cmd(handle, kFlashReadBegin, nullptr, 0, nullptr, nullptr, kReadBeginTimeoutMs);
}

int VornCommsThread::wrgb_flash_read_end()
{
    return wrgb_send_cmd(handle, kFlashReadEnd, nullptr, 0, nullptr, nullptr, kReadEndTimeoutMs);
}

int VornCommsThread::wrgb_flash_read(quint32 address, QByteArray &out, int length)
{
    if (length < 0 || quint64(address) + quint64(length) > 0x100000000ull)
        return kFailed;
    const int block = locked([&] { return isFourthGenModel(identity.modelId); }) ? kFourthGenBlock : kOlderBlock;
    quint8 reply[kOlderBlock];

    // One block; a reply that is not a whole block is as good as none.
    auto readBlock = [&](quint32 at) {
        const auto where = bigEndian32(at);
        std::memset(reply, 0, sizeof reply);
        int replyLength = block;
        const int result =
            wrgb_send_cmd(handle, kFlashReadBlock, where.data(), int(where.size()), reply, &replyLength,
                          kReadBlockTimeoutMs);
        if (result == 0 && replyLength != block) {
            qDebug().noquote() << QStringLiteral("wrgb_flash_read(): block at 0x%1 came with %2 of %3 bytes")
                                      .arg(at, 0, 16)
                                      .arg(replyLength)
                                      .arg(block);
            return kFailed;
        }
        return result;
    };

    out.reserve(out.size() + length);
    for (qint64 done = 0; done < length; done += block) {
        if (locked([&] { return stopRequested; }))
            return kFailed;
        const quint32 at = quint32(address + done);
        int result = readBlock(at);
        if (result != 0) {
            if (!pauseUnlessStopped(kReadRetryPauseMs))
                return kFailed;
            result = readBlock(at);
            if (result != 0)
                return result;
        }
        out.append(reinterpret_cast<const char *>(reply), int(std::min<qint64>(block, length - done)));
    }
    return 0;
}

int VornCommsThread::sendLutData(const quint8 *data, int length)
{
    if (length < 0 || (!data && length > 0))
        return kFailed;
    const int trimmed = trimTrailingErasedBlocks(data, length);
    for (int offset = 0; offset < trimmed; offset += kLutChunk) {
        if (locked([&] { return stopRequested; }))
            return kFailed;
        quint8 reply[kStatusReply] = {};
        int replyLength = kStatusReply;
        const int result = wrgb_send_cmd(handle, WrgbCommand::LutUploadData, data + offset,
                                         std::min(kLutChunk, trimmed - offset), reply, &replyLength,
                                         kLutDataTimeoutMs);
        if (result != 0)
            return result;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The whole file system

int VornCommsThread::readFlashFilesystem(LutFileSystem *fileSystem, bool legacyLayout)
{
    if (!fileSystem)
        return kFailed;
    int result = 0;
    {
        LutFileSystem::Locker lock(*fileSystem);
        result = readFlashImage(*fileSystem, legacyLayout);
    }
    // A read cut short by a stop tells nothing of the unit's file system: it is left to be read again, so that no
    // caller takes it for a missing or damaged one.
    if (result != 0 && stopping())
        return kReadAgain;
    // The loop is the only caller that reads again, and it runs on this thread: no lock for the count.
    if (result != kReadAgain) {
        flashRereadsInARow = 0;
    } else if (++flashRereadsInARow > kRereadsInARowAllowed) {
        flashRereadsInARow = 0;
        qDebug().noquote() << QStringLiteral("readFlashFilesystem(): read again %1 times in a row; given up")
                                  .arg(kRereadsInARowAllowed);
        result = kFailed;
    }
    return result;
}

quint64 VornCommsThread::flashReadFailureId(int result)
{
    switch (result) {
    case kHeaderMissing:
        return SettingResult::FlashReadFailedKind1;
    case kHeaderSumWrong:
        return SettingResult::FlashReadFailedKind2;
    case kEntryCorrupt:
        return SettingResult::FlashReadFailedKind3;
    default:
        return SettingBit::FlashRead;
    }
}

bool VornCommsThread::flashLayoutKnown()
{
    QMutexLocker lock(&mutex);
    return !(isFourthGenModel(identity.modelId) && isKrModel(identity.modelId)) || conn.controllerVersionRead;
}

int VornCommsThread::readFlashImage(LutFileSystem &fs, bool legacyLayout)
{
    // Read again once the version is known (the loop asks for it again next turn, a few times at most).
    if (!flashLayoutKnown())
        return kReadAgain;
    const FlashUnit unit = locked([&] {
        return FlashUnit{isFourthGenModel(identity.modelId), isKrModel(identity.modelId), controllerVersion};
    });
    const quint32 size = legacyLayout ? kLegacyFlashSize : flashSize();
    const quint32 directoryAddress = size - LutFs::kDirectoryDistance;

    int result = wrgb_flash_read_begin();
    if (result != 0) {
        wrgb_flash_read_end();
        return asReadFailure(result);
    }
    QByteArray header;
    result = wrgb_flash_read(size - LutFs::kHeaderSize, header, LutFs::kHeaderSize);
    if (result != 0) {
        wrgb_flash_read_end();
        return asReadFailure(result);
    }
    fs.header = header;
    quint32 base = 0;
    const int headerCheck = LutFileSystem::checkHeader(header, &base);

    if (headerCheck != 0 && !legacyLayout && unit.relocates()) {
        // Firmware 2.26.1 lays the file system out for 16 MiB; one without a header there still has it where the
        // older firmware kept it. Read it there and write it where this firmware looks.
        wrgb_flash_read_end();
        result = readFlashImage(fs, true);
        if (result != 0)
            return result;
        if (fs.base < kRelocatedBaseLowest || fs.base > kRelocatedBaseHighest)
            fs.base = kRelocatedBaseLowest;
        fs.end = kRelocatedFlashSize;
        fs.next = fs.base;
        fs.buildHeader();
        fs.entries.clear();
        fs.luts.clear();
        fs.freqPresets.clear();
        const LutFsParseReport report = fs.parse();
        if (!report.ok()) {
            // Writing would erase the data of the entries the image could not take while the directory still
            // lists them: leave the unit's presets where they are.
            qDebug().noquote() << QStringLiteral("readFlashFilesystem(): not moved to the 16 MiB layout: %1 (entry %2)")
                                      .arg(QString::fromLatin1(lutFsProblemText(report.problem)))
                                      .arg(report.problemIndex);
            return kFailed;
        }
        fs.updateNext();
        // The header goes last: a move that does not finish leaves no valid header in the new place, so the next
        // read does not take a half-written file system for an empty one and reports it instead.
        result = writeFlashImage(fs, true);
        return result != 0 ? asReadFailure(result) : kReadAgain;
    }

    if (headerCheck != 0) {
        wrgb_flash_read_end();
        return headerCheck == kHeaderMissing ? kHeaderMissing : kHeaderSumWrong;
    }
    fs.base = base;

    auto finish = [&](int code) {
        wrgb_flash_read_end();
        return code;
    };
    const int capacity = unit.directoryCapacity();
    for (int i = 0; i < capacity; ++i) {
        QByteArray entryBytes;
        if (wrgb_flash_read(directoryAddress + quint32(i * LutFs::kEntrySize), entryBytes, LutFs::kEntrySize) != 0)
            return finish(kReadAgain);
        if (quint8(entryBytes.at(0)) != LutFs::kEntryMarker)
            return finish(0);
        fs.directory.append(entryBytes);
        const PresetEntryStruct entry = LutFileSystem::parseEntry(entryBytes);
        if (!LutFs::isLutType(entry.type))
            continue;

        // The entry's own sum first: a size or offset from a damaged entry is never used to read.
        if (LutFileSystem::sumBytes(entryBytes, LutFs::kEntrySummedBytes) != entry.checksum)
            return finish(kEntryCorrupt);
        const LutFsProblem bounds = LutFileSystem::checkLutEntryBounds(entry, base, directoryAddress);
        if (bounds != LutFsProblem::None) {
            qDebug().noquote() << QStringLiteral("readFlashFilesystem(): entry %1: %2")
                                      .arg(i)
                                      .arg(QString::fromLatin1(lutFsProblemText(bounds)));
            return finish(kEntryCorrupt);
        }
        QByteArray lutData;
        if (wrgb_flash_read(base + entry.offset, lutData, int(entry.size)) != 0)
            return finish(kReadAgain);
        if (LutFileSystem::checkLutEntrySums(entryBytes, lutData) != LutFsProblem::None)
            return finish(kEntryCorrupt);
        fs.data.append(lutData);
    }
    return finish(0);
}

int VornCommsThread::writeFlashFilesystem(LutFileSystem *fileSystem)
{
    if (!fileSystem)
        return kFailed;
    LutFileSystem::Locker lock(*fileSystem);
    return writeFlashImage(*fileSystem);
}

int VornCommsThread::writeFlashImage(LutFileSystem &fs, bool headerLast)
{
    const FlashUnit unit = locked([&] {
        return FlashUnit{isFourthGenModel(identity.modelId), isKrModel(identity.modelId), controllerVersion};
    });
    const quint32 size = flashSize();
    const quint32 directoryAddress = size - LutFs::kDirectoryDistance;

    // The image is checked whole before the erase: a write that cannot finish must not begin.
    auto refuse = [](const QString &why) {
        qDebug().noquote() << QStringLiteral("writeFlashFilesystem(): not written: ") + why;
        return kFailed;
    };
    if (!flashLayoutKnown())
        return refuse(QStringLiteral("the controller version, and with it the layout, is not known yet"));
    if (fs.header.size() != LutFs::kHeaderSize)
        return refuse(QStringLiteral("header of %1 bytes").arg(fs.header.size()));
    // Header, directory and entries must tell one story: the data go where the entries say, the unit will look
    // where the header and directory say.
    quint32 headerBase = 0;
    if (LutFileSystem::checkHeader(fs.header, &headerBase) != 0 || headerBase != fs.base)
        return refuse(QStringLiteral("header does not match the image's base"));
    if (headerBase >= directoryAddress)
        return refuse(QStringLiteral("data base at or above the directory"));
    QVector<PresetEntryStruct> listed;
    for (int at = 0; at + LutFs::kEntrySize <= fs.directory.size(); at += LutFs::kEntrySize)
        listed.append(LutFileSystem::parseEntry(fs.directory.mid(at, LutFs::kEntrySize)));
    for (int i = 0; i < fs.entries.size(); ++i) {
        const PresetEntryStruct &entry = fs.entries.at(i);
        if (entry.marker == LutFs::kEntryMarker && LutFs::isLutType(entry.type) && !listed.contains(entry))
            return refuse(QStringLiteral("LUT entry %1 is not in the directory").arg(i));
    }
    if (usedEntries(fs.directory) > unit.directoryCapacity())
        return refuse(QStringLiteral("%1 directory entries, the unit keeps %2")
                          .arg(usedEntries(fs.directory))
                          .arg(unit.directoryCapacity()));
    if (quint64(fs.directory.size()) + LutFs::kPageSize > quint64(LutFs::kDirectoryDistance - LutFs::kHeaderSize))
        return refuse(QStringLiteral("directory of %1 bytes").arg(fs.directory.size()));
    QVector<QByteArray> images;
    for (int i = 0; i < fs.entries.size(); ++i) {
        const PresetEntryStruct &entry = fs.entries.at(i);
        if (entry.marker != LutFs::kEntryMarker || !LutFs::isLutType(entry.type))
            break;
        QByteArray image = fs.lutWriteImage(i);
        if (image.isEmpty())
            return refuse(QStringLiteral("entry %1 has no LUT data of its size").arg(i));
        const quint64 from = quint64(fs.base) + entry.offset;
        const quint64 to = from + quint64(image.size());
        if (to > directoryAddress)
            return refuse(QStringLiteral("entry %1 runs past the data area").arg(i));
        // The erase reaches only as far as next: data beyond it would land on flash that was not erased.
        if (fs.next != fs.base && to > fs.next)
            return refuse(QStringLiteral("entry %1 lies beyond the allocated space").arg(i));
        images.append(image);
    }

    auto close = [&](int result) {
        wrgb_flash_close();
        return result;
    };
    // A stop is taken here and nowhere after: from the erase on, the presets exist only in this image, and a write
    // cut short would leave the unit a header and directory over erased or half-written data (read back as damaged
    // entries, or as no file system at all). So a begun write runs to its close, a bounded time (at most 30 entries
    // of 152,592 bytes and the directory); a failed block ends it only because the unit no longer takes any.
    if (stopping())
        return kFailed;
    int result = wrgb_flash_erase(fs.base, fs.eraseEndAddress());
    if (result != 0)
        return close(result);
    auto writeHeader = [&] {
        return wrgb_flash_write(size - LutFs::kHeaderSize, reinterpret_cast<const quint8 *>(fs.header.constData()),
                                fs.header.size());
    };
    if (!headerLast) {
        result = writeHeader();
        if (result != 0)
            return close(result);
    }
    fs.padDirectory();
    result = wrgb_flash_write(directoryAddress, reinterpret_cast<const quint8 *>(fs.directory.constData()),
                              fs.directory.size());
    if (result != 0)
        return close(result);
    for (int i = 0; i < images.size(); ++i) {
        result = wrgb_flash_write(fs.base + fs.entries.at(i).offset,
                                  reinterpret_cast<const quint8 *>(images.at(i).constData()), images.at(i).size());
        if (result != 0)
            return close(result);
    }
    if (headerLast) {
        result = writeHeader();
        if (result != 0)
            return close(result);
    }
    // The unit confirms the close; without it the last pages may not have reached the flash.
    return wrgb_flash_close();
}

// ---------------------------------------------------------------------------------------------------------------
// Live LUT

int VornCommsThread::uploadLut(LutFileSystem *fileSystem)
{
    if (!fileSystem)
        return kFailed;
    const quint8 mode = locked([&] { return lutType; }) == QLatin1String("1D") ? kLutMode1D : kLutMode3D;
    LutFileSystem::Locker lock(*fileSystem);
    LutFileSystem &fs = *fileSystem;
    const quint32 grid = fs.hwSize;

    // The colour tab cannot pack a 3D table finer than the video processor's buffer holds: ask the unit nothing.
    if (mode == kLutMode3D && grid > LutModules::kLargestGrid) {
        qDebug().noquote() << QStringLiteral("uploadLut(): grid size %1 is beyond the LUT buffer").arg(grid);
        return -1;
    }

    quint8 reply[kStatusReply] = {};
    int replyLength = kStatusReply;
    int result = wrgb_send_cmd(handle, WrgbCommand::LutUploadStart, &mode, 1, reply, &replyLength, kLutBeginTimeoutMs);
    if (result != 0)
        return result;
    if (replyLength < 1)
        return kFailed;

    // A refusal after the unit opened its upload still closes it, so the unit is not left waiting for data.
    auto closeRefused = [&] {
        replyLength = kStatusReply;
        wrgb_send_cmd(handle, WrgbCommand::LutUploadEnd, &mode, 1, reply, &replyLength, kLutEndTimeoutMs);
        return -1;
    };
    const quint8 *payload = nullptr;
    quint32 count = 0;
    if (reply[0] == kUnitTakesModuleImage) {
        // A four-bank image exists only for 2^k + 1 points; any other size would go out nearly empty.
        count = lut3DToHwModules(fs.lutWords(), grid, fs.moduleImage());
        if (count == 0)
            return closeRefused();
        fs.setWorkByteCount(count);
        payload = fs.moduleImage();
    } else if (reply[0] == kUnitTakesLoadedData) {
        quint32 stored = 0;
        std::memcpy(&stored, fs.workBuffer() + LutFileSystem::kWorkCountOffset, sizeof stored);
        if (stored > LutFs::kLutDataCapacity) {
            qDebug().noquote() << QStringLiteral("uploadLut(): %1 bytes loaded; nothing sent").arg(stored);
            return closeRefused();
        }
        // No data loaded: nothing is sent, and the end tells the unit so.
        count = stored;
        payload = fs.lutWords();
    } else {
        qDebug().noquote() << QStringLiteral("uploadLut(): unknown LUT module type %1").arg(reply[0]);
        return -1;
    }

    result = sendLutData(payload, int(count));
    if (result != 0)
        return result;
    replyLength = kStatusReply;
    return wrgb_send_cmd(handle, WrgbCommand::LutUploadEnd, &mode, 1, reply, &replyLength, kLutEndTimeoutMs);
}
