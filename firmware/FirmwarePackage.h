#pragma once

#include "PackageEntry.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

// Reader of the firmware package container: "MVFP", an encryption flag, a compression flag, then the payload
// (the entry list, zlib-compressed when flagged, the result AES-256-CBC encrypted when flagged). Read only; the
// program never writes packages. Nothing here logs or shows a message: the loader tells the user.
//
// The read streams: the payload is decrypted in pieces into the inflation's input and inflated straight into each
// entry's own data, so beyond the entries it holds only fixed buffers (about 300 KiB), never a full-size copy.
class FirmwarePackage
{
public:
    // Upper bound on a decompressed entry list. The largest package the units take is a few tens of MiB; the bound
    // keeps a hostile stream from growing memory without end.
    static constexpr qint64 MaxUncompressedSize = qint64(512) * 1024 * 1024;

    // Appends the package's entries to entries (never clears it). True when the header was accepted, the payload
    // was decrypted and decompressed as flagged and every entry was read with a matching checksum. On false the
    // list gets what the two passes below would give: nothing when the chain is broken (countEntries), else what
    // the reading pass appends before it stops (parseEntries). Nothing is appended before the whole payload has
    // been seen. Each entry owns its data (no views on shared memory): copies outlive the list.
    static bool read(const QString &passphrase, const QByteArray &fileBytes, PackageEntryList &entries);

    // Two 16-bit running sums (a += byte, b += a, both modulo 65536); the result is b << 16 | a.
    static quint32 checksum(const char *data, std::size_t size);
    static quint32 checksum(const QByteArray &bytes) { return checksum(bytes.constData(), std::size_t(bytes.size())); }

    // Decompresses one zlib stream (no length prefix); bytes after the stream's end are ignored. out becomes the
    // decompressed bytes, or a null byte array when the stream is damaged, incomplete or would exceed maxSize.
    // in is not changed.
    static void uncompress(const QByteArray &in, QByteArray &out, qint64 maxSize = MaxUncompressedSize);

    // The two passes over a whole entry list in memory, which define what read decides as the list streams in.
    // Structure-only pass: true for an empty list or an unbroken chain of entries (the last checksum field may
    // be incomplete here); appends nothing.
    static bool countEntries(const QByteArray &payload);
    // Reading pass: appends each entry whose bytes are all present, then checks its checksum; stops with false at
    // the first entry that runs past the end (not appended) or whose checksum differs (appended). An empty list
    // is false.
    static bool parseEntries(const QByteArray &payload, PackageEntryList &entries);
};
