#include "FirmwarePackage.h"

#include "PackageCipher.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kHeaderSize = 6;
constexpr quint64 kEntryOverhead = 11; // length 4, attribute 2, name length 1, checksum 4
constexpr int kFixedFields = 7;        // length, attribute, name length
constexpr int kBlock = 16;             // AES block

// The read moves the entry list in pieces of this size: small enough that a piece is still in the cache when it is
// checksummed and inflated, large enough that the per-call costs of the cipher and zlib do not show.
constexpr qint64 kPiece = 256 * 1024;

quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const unsigned char *p) { return quint16(p[0] | p[1] << 8); }

// Largest byte array Qt 5 can hold, leaving room for its header.
constexpr qint64 kMaxByteArray = INT_MAX - 64;

// The entry checksum over bytes that arrive in pieces. Sums kept in 32 bits wrap at 2^32, a multiple of 65536, so
// their low halves are the modulo-65536 sums.
struct RunningChecksum
{
    quint32 a = 0;
    quint32 b = 0;

    void add(const unsigned char *p, std::size_t size)
    {
#if defined(__SSE2__)
        // Sixteen bytes x0..x15 taken on sums a, b give a + S and b + 16a + (16 x0 + 15 x1 + ... + 1 x15), with
        // S = x0 + ... + x15. Over k such groups the 16a terms add up to 16 k a0 plus 16 times the sum, over the
        // groups, of the byte total of the groups before each one.
        const std::size_t groups = size / 16;
        if (groups > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sums = zero;    // byte total so far
            __m128i earlier = zero; // sum of the byte totals before each group
            __m128i weighted = zero;
            for (std::size_t g = 0; g < groups; ++g) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g));
                earlier = _mm_add_epi32(earlier, sums);
                sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
            }
            auto lanes = [](__m128i v) {
                alignas(16) quint32 l[4];
                _mm_store_si128(reinterpret_cast<__m128i *>(l), v);
                return l[0] + l[1] + l[2] + l[3];
            };
            b += quint32(groups * 16) * a + 16 * lanes(earlier) + lanes(weighted);
            a += lanes(sums);
            p += groups * 16;
            size -= groups * 16;
        }
#endif
        for (std::size_t i = 0; i < size; ++i) {
            a += p[i];
            b += a;
        }
    }

    quint32 value() const { return (b & 0xFFFFu) << 16 | (a & 0xFFFFu); }
};

// Where the plain entry list comes from, in order: the file's own bytes, their decryption, or the inflation of
// either. read fills dest with up to size bytes and returns fewer only at the end of the list or on a failure.
class ListSource
{
public:
    virtual ~ListSource() = default;
    virtual qint64 read(char *dest, qint64 size) = 0;
    // No more than this many bytes can still come.
    virtual qint64 remainingBound() const = 0;
    // How much room an entry's data gets at first when it declares more than this: a stream that promises much and
    // delivers little must not make the read take memory for the promise.
    virtual qint64 likelyRemaining() const { return remainingBound(); }
    bool failed() const { return failure; }

protected:
    bool failure = false;
};

class BytesSource : public ListSource
{
public:
    BytesSource(const char *bytes, qint64 size) : next(bytes), left(size) {}

    qint64 read(char *dest, qint64 size) override
    {
        const qint64 n = std::min(size, left);
        if (n > 0)
            std::memcpy(dest, next, std::size_t(n));
        next += n;
        left -= n;
        return n;
    }
    qint64 remainingBound() const override { return left; }

private:
    const char *next;
    qint64 left;
};

// Decrypts as the bytes are asked for, straight into the caller's buffer when it has room for the block the cipher
// holds back, otherwise a block or two at a time through a small buffer of its own. The last block is handed on
// only when its padding is valid.
class DecryptSource : public ListSource
{
public:
    DecryptSource(PackageCipher &cipher, const char *in, qint64 size)
        : cipher(cipher), next(reinterpret_cast<const unsigned char *>(in)), left(size)
    {
        failure = !cipher.begin();
    }

    qint64 read(char *dest, qint64 size) override
    {
        qint64 got = 0;
        while (got < size && !failure) {
            if (stagedAt < stagedEnd) {
                const qint64 n = std::min(size - got, stagedEnd - stagedAt);
                std::memcpy(dest + got, staging + stagedAt, std::size_t(n));
                stagedAt += n;
                got += n;
            } else if (left > 0) {
                const qint64 room = size - got;
                if (room >= 2 * kBlock) {
                    got += decryptInto(reinterpret_cast<unsigned char *>(dest + got), room);
                } else {
                    stagedAt = 0;
                    stagedEnd = decryptInto(staging, sizeof staging);
                }
            } else if (!finished) {
                finished = true;
                stagedAt = 0;
                stagedEnd = cipher.finish(staging);
            } else {
                break;
            }
        }
        return got;
    }

    // Some bytes, as many as one step of the cipher gives; fewer than asked is not the end. 0 only at the end.
    qint64 readSome(char *dest, qint64 size)
    {
        while (stagedAt == stagedEnd && left > 0 && size >= 2 * kBlock && !failure) {
            const qint64 n = decryptInto(reinterpret_cast<unsigned char *>(dest), size);
            if (n > 0)
                return n;
        }
        return read(dest, size);
    }

    qint64 remainingBound() const override
    {
        return std::min(kMaxByteArray, left + (stagedEnd - stagedAt) + (finished ? 0 : kBlock));
    }

private:
    // Decrypts as much as fits in room bytes (at least two blocks) with the held-back block.
    qint64 decryptInto(unsigned char *out, qint64 room)
    {
        const qint64 n = std::min({left, (room - kBlock) / kBlock * kBlock, qint64(1) << 30});
        const int written = cipher.update(next, int(n), out);
        if (written < 0) {
            failure = true;
            return 0;
        }
        next += n;
        left -= n;
        return written;
    }

    PackageCipher &cipher;
    const unsigned char *next;
    qint64 left;
    unsigned char staging[3 * kBlock];
    qint64 stagedAt = 0;
    qint64 stagedEnd = 0;
    bool finished = false;
};

// Inflates one zlib stream as the bytes are asked for, straight into the caller's buffer, never past cap bytes in
// all. The stream must end (bytes after its end are never asked for); damage, a missing end or one byte beyond
// the cap is a failure.
class InflateSource : public ListSource
{
public:
    // The whole compressed stream in memory.
    InflateSource(const char *in, qint64 size, qint64 cap) : cap(cap)
    {
        start();
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        stream.avail_in = uInt(std::max<qint64>(size, 0));
        inputEnded = true;
    }
    // The compressed stream decrypted in pieces.
    InflateSource(DecryptSource &upstream, qint64 cap) : upstream(&upstream), cap(cap) { start(); }

    ~InflateSource() override
    {
        if (initialised)
            inflateEnd(&stream);
    }
    InflateSource(const InflateSource &) = delete;
    InflateSource &operator=(const InflateSource &) = delete;

    qint64 read(char *dest, qint64 size) override
    {
        qint64 got = 0;
        while (got < size && !ended && !failure) {
            if (stream.avail_in == 0 && !inputEnded)
                refill();
            if (failure)
                break;
            // At the cap, one more byte decides: the stream must end without producing it.
            const qint64 room = std::min(size - got, cap - produced);
            unsigned char probe = 0;
            stream.next_out = room > 0 ? reinterpret_cast<Bytef *>(dest + got) : &probe;
            stream.avail_out = room > 0 ? uInt(std::min<qint64>(room, UINT_MAX)) : 1;
            const uInt before = stream.avail_out;
            const int status = inflate(&stream, Z_NO_FLUSH);
            const qint64 written = qint64(before - stream.avail_out);
            if (room <= 0 && written > 0) {
                failure = true;
                break;
            }
            got += written;
            produced += written;
            if (status == Z_STREAM_END)
                ended = true;
            else if (status == Z_BUF_ERROR && stream.avail_in == 0 && !inputEnded)
                continue; // wants the next piece
            else if (status != Z_OK || (stream.avail_in == 0 && inputEnded && stream.avail_out != 0))
                failure = true; // damaged, or all input used and the stream not finished
        }
        return got;
    }

    qint64 remainingBound() const override { return ended || failure ? 0 : cap - produced; }

    qint64 likelyRemaining() const override
    {
        // Deflate rarely shrinks firmware by more than a few times.
        const qint64 input = qint64(stream.avail_in) + (upstream ? upstream->remainingBound() : 0);
        return std::min(remainingBound(), std::max<qint64>(input * 4, 4 * 1024 * 1024));
    }

private:
    void start()
    {
        std::memset(&stream, 0, sizeof stream);
        initialised = inflateInit(&stream) == Z_OK;
        failure = !initialised;
    }

    void refill()
    {
        if (!buffer)
            buffer.reset(new char[std::size_t(kPiece)]);
        const qint64 n = upstream->readSome(buffer.get(), kPiece);
        if (upstream->failed()) {
            failure = true;
            return;
        }
        inputEnded = n == 0;
        stream.next_in = reinterpret_cast<Bytef *>(buffer.get());
        stream.avail_in = uInt(n);
    }

    DecryptSource *upstream = nullptr;
    const qint64 cap;
    z_stream stream;
    bool initialised = false;
    bool inputEnded = false;
    bool ended = false;
    qint64 produced = 0;
    std::unique_ptr<char[]> buffer;
};

// One pass over the entry list as it streams in, deciding as the two passes over a whole list do: a broken chain
// (an entry's name and data running past the end, 1 to 10 bytes left over) appends nothing; otherwise the entries
// up to the first whose checksum field runs short (not appended) or whose checksum differs (appended) are appended.
// Nothing is appended before the whole list has been seen. Each entry's data is read straight into its own byte
// array; once a checksum has failed, later entries are only walked for the chain.
bool readEntries(ListSource &source, PackageEntryList &entries)
{
    PackageEntryList read;
    bool checksumsMatch = true;
    bool complete = true;
    bool any = false;
    std::unique_ptr<char[]> scratch;
    unsigned char head[kFixedFields + 255];
    for (;;) {
        qint64 n = source.read(reinterpret_cast<char *>(head), kFixedFields);
        if (source.failed())
            return false;
        if (n == 0)
            break; // the list ends at an entry boundary
        any = true;
        if (n < kFixedFields)
            return false;
        const quint64 dataLength = le32(head);
        const int nameLength = head[6];
        if (source.read(reinterpret_cast<char *>(head) + kFixedFields, nameLength) < nameLength || source.failed())
            return false;
        if (dataLength > quint64(source.remainingBound()))
            return false; // the data cannot all be there
        const qint64 dataSize = qint64(dataLength);

        RunningChecksum sum;
        sum.add(head, std::size_t(kFixedFields + nameLength));
        QByteArray data = dataSize == 0 ? QByteArray("", 0) : QByteArray();
        if (checksumsMatch && dataSize > 0)
            data = QByteArray(int(std::min(dataSize, std::max(source.likelyRemaining(), kPiece))), Qt::Uninitialized);
        qint64 got = 0;
        while (got < dataSize) {
            char *to;
            qint64 want = std::min(kPiece, dataSize - got);
            if (checksumsMatch) {
                if (got == data.size()) {
                    // More came than was likely: give the data more room, never more than it declares.
                    const int grown = int(std::min(dataSize, qint64(data.size()) * 2));
                    data.reserve(grown);
                    data.resize(grown);
                }
                want = std::min(want, qint64(data.size()) - got);
                to = data.data() + got;
            } else {
                if (!scratch)
                    scratch.reset(new char[std::size_t(kPiece)]);
                to = scratch.get();
            }
            n = source.read(to, want);
            if (source.failed() || n < want)
                return false;
            sum.add(reinterpret_cast<const unsigned char *>(to), std::size_t(n));
            got += n;
        }

        unsigned char stored[4];
        n = source.read(reinterpret_cast<char *>(stored), 4);
        if (source.failed())
            return false;
        if (n < 4) {
            // The list ends inside the checksum field: the chain holds when the entry has its 11 bytes at least,
            // but the entry is not read.
            if (kFixedFields + nameLength + dataSize + n < qint64(kEntryOverhead))
                return false;
            complete = false;
            break;
        }
        if (!checksumsMatch)
            continue;
        auto item = std::make_unique<PackageEntry>();
        item->attribute = le16(head + 4);
        item->name = QString::fromLatin1(reinterpret_cast<const char *>(head + kFixedFields), nameLength);
        item->data = std::move(data);
        read.push_back(std::move(item));
        checksumsMatch = sum.value() == le32(stored);
    }
    if (!any)
        return false; // an empty list
    for (auto &item : read)
        entries.push_back(std::move(item));
    return checksumsMatch && complete;
}

} // namespace

quint32 FirmwarePackage::checksum(const char *data, std::size_t size)
{
    RunningChecksum sum;
    sum.add(reinterpret_cast<const unsigned char *>(data), size);
    return sum.value();
}

void FirmwarePackage::uncompress(const QByteArray &in, QByteArray &out, qint64 maxSize)
{
    out = QByteArray();
    const qint64 cap = std::min(std::max<qint64>(maxSize, 0), kMaxByteArray);
    InflateSource source(in.constData(), in.size(), cap);

    // Deflate rarely shrinks firmware by more than a few times; start there and grow by doubling up to the cap.
    const qint64 capacity = std::min<qint64>(cap, std::max<qint64>(qint64(in.size()) * 4, 64 * 1024));
    QByteArray result(int(std::max<qint64>(capacity, 1)), Qt::Uninitialized);
    qint64 produced = 0;
    for (;;) {
        if (produced == qint64(result.size())) {
            if (produced >= cap) {
                char probe;
                source.read(&probe, 1); // fails when the stream goes on past the cap
                break;
            }
            result.resize(int(std::min<qint64>(cap, std::max<qint64>(produced * 2, 1))));
        }
        const qint64 want = qint64(result.size()) - produced;
        const qint64 n = source.read(result.data() + produced, want);
        produced += n;
        if (n < want)
            break;
    }
    if (source.failed())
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
    if (encryption > 1 || compression > 1)
        return false;

    // The payload is read where it lies in the caller's bytes, and passed on in pieces: decrypted into the
    // inflation's input, inflated straight into each entry's own data. No full-size copy of it is ever made.
    const char *payload = fileBytes.constData() + kHeaderSize;
    const qint64 payloadSize = fileBytes.size() - kHeaderSize;
    PackageCipher cipher;
    std::optional<BytesSource> plain;
    std::optional<DecryptSource> decrypted;
    std::optional<InflateSource> inflated;
    ListSource *source;
    if (encryption == 1) {
        if (!cipher.initFromPassphrase(passphrase.toUtf8(), nullptr, 1))
            return false;
        source = &decrypted.emplace(cipher, payload, payloadSize);
        if (compression == 1)
            source = &inflated.emplace(*decrypted, MaxUncompressedSize);
    } else if (compression == 1) {
        source = &inflated.emplace(payload, payloadSize, MaxUncompressedSize);
    } else {
        source = &plain.emplace(payload, payloadSize);
    }
    return readEntries(*source, entries);
}
