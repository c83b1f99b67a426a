#include "FirmwarePackage.h"

#include "PackageCipher.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kHeaderSize = 6;
constexpr quint64 kEntryOverhead = 11; // length 4, attribute 2, name length 1, checksum 4

quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const unsigned char *p) { return quint16(p[0] | p[1] << 8); }

// Largest byte array Qt 5 can hold, leaving room for its header.
constexpr qint64 kMaxByteArray = INT_MAX - 64;

} // namespace

quint32 FirmwarePackage::checksum(const char *data, std::size_t size)
{
    // Sums kept in 32 bits wrap at 2^32, a multiple of 65536, so the low halves are the modulo-65536 sums.
    quint32 a = 0;
    quint32 b = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        a += p[i];
        b += a;
    }
    return (b & 0xFFFFu) << 16 | (a & 0xFFFFu);
}

void FirmwarePackage::uncompress(const QByteArray &in, QByteArray &out, qint64 maxSize)
{
    out = QByteArray();
    const qint64 cap = std::min(std::max<qint64>(maxSize, 0), kMaxByteArray);

    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    stream.avail_in = uInt(in.size());

    // Deflate rarely shrinks firmware by more than a few times; start there and grow by doubling up to the cap.
    qint64 capacity = std::min<qint64>(cap, std::max<qint64>(qint64(in.size()) * 4, 64 * 1024));
    QByteArray result(int(std::max<qint64>(capacity, 1)), Qt::Uninitialized);
    qint64 produced = 0;
    int status = Z_OK;
    for (;;) {
        if (produced == qint64(result.size())) {
            if (produced >= cap)
                break; // more output would pass the cap
            const qint64 grown = std::min<qint64>(cap, std::max<qint64>(produced * 2, 1));
            result.resize(int(grown));
        }
        stream.next_out = reinterpret_cast<Bytef *>(result.data() + produced);
        stream.avail_out = uInt(qint64(result.size()) - produced);
        const uInt before = stream.avail_out;
        status = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        if (status != Z_OK)
            break;
        if (stream.avail_in == 0 && stream.avail_out != 0)
            break; // all input used and the stream is not finished: truncated
    }
    if (status == Z_OK && produced >= cap) {
        // Output full at the cap: accept the stream only if it ends without one more byte.
        unsigned char probe = 0;
        stream.next_out = &probe;
        stream.avail_out = 1;
        status = inflate(&stream, Z_NO_FLUSH);
        if (stream.avail_out == 0)
            status = Z_BUF_ERROR;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced > cap)
        return;
    result.resize(int(produced));
    if (result.isNull())
        result = QByteArray("", 0);
    out = result;
}

bool FirmwarePackage::countEntries(const QByteArray &payload)
{
    const quint64 size = quint64(payload.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(payload.constData());
    quint64 p = 0;
    while (p < size) {
        const quint64 remaining = size - p;
        if (remaining < kEntryOverhead)
            return false;
        const quint64 dataLength = le32(bytes + p);
        const quint64 nameLength = bytes[p + 6];
        if (dataLength + nameLength > remaining - 7)
            return false;
        p += kEntryOverhead + nameLength + dataLength;
    }
    return true;
}

bool FirmwarePackage::parseEntries(const QByteArray &payload, PackageEntryList &entries)
{
    const quint64 size = quint64(payload.size());
    if (size == 0)
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(payload.constData());
    quint64 p = 0;
    while (p < size) {
        const quint64 remaining = size - p;
        if (remaining < kEntryOverhead)
            return false;
        const unsigned char *entry = bytes + p;
        const quint64 dataLength = le32(entry);
        const quint64 nameLength = entry[6];
        const quint64 entryLength = kEntryOverhead + nameLength + dataLength; // at most 2^32 + 265: no overflow
        if (entryLength > remaining)
            return false;

        auto item = std::make_unique<PackageEntry>();
        item->attribute = le16(entry + 4);
        item->name = QString::fromLatin1(reinterpret_cast<const char *>(entry + 7), int(nameLength));
        item->data = QByteArray(reinterpret_cast<const char *>(entry + 7 + nameLength), int(dataLength));
        entries.push_back(std::move(item));

        const quint64 covered = 7 + nameLength + dataLength;
        if (checksum(reinterpret_cast<const char *>(entry), std::size_t(covered)) != le32(entry + covered))
            return false;
        p += entryLength;
    }
    return true;
}

bool FirmwarePackage::read(const QString &passphrase, const QByteArray &fileBytes, PackageEntryList &entries)
{
    if (fileBytes.size() < kHeaderSize + 1 || std::memcmp(fileBytes.constData(), "MVFP", 4) != 0)
        return false;
    const auto encryption = quint8(fileBytes.at(4));
    const auto compression = quint8(fileBytes.at(5));

    // A view on the caller's bytes: the payload is only read, never changed.
    QByteArray payload =
        QByteArray::fromRawData(fileBytes.constData() + kHeaderSize, fileBytes.size() - kHeaderSize);

    if (encryption == 1) {
        QByteArray decrypted;
        {
            PackageCipher cipher;
            if (!cipher.initFromPassphrase(passphrase.toUtf8(), nullptr, 1))
                return false;
            cipher.decrypt(payload, decrypted);
        }
        payload = decrypted;
    } else if (encryption != 0) {
        return false;
    }

    if (compression == 1) {
        QByteArray expanded;
        uncompress(payload, expanded);
        if (expanded.isNull())
            return false;
        payload = expanded; // the decrypted copy is released here
    } else if (compression != 0) {
        return false;
    }

    if (!countEntries(payload))
        return false;
    return parseEntries(payload, entries);
}
