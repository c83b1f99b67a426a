// libFuzzer target: firmware package files as a download or a user's disk might hand them over. The read must end
// with true or false, never read outside the file or its own buffers (AddressSanitizer watches) and never grow the
// decompressed payload past its cap.
//
// Input: byte 0 chooses how the rest is used: bit 0 feeds it to the reader as a whole file; bit 1 wraps it in an
// unencrypted, compressed container header so the zlib step sees it at once; bit 2 feeds it to the two entry
// passes directly, which must agree (the reading pass never succeeds where the structure pass fails).
#include "FirmwarePackage.h"
#include "PackageCipher.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    // An exactly sized heap copy, so a read one past the end is caught.
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), int(size - 1));

    if (mode & 1) {
        PackageEntryList entries;
        FirmwarePackage::read(QStringLiteral("fuzz"), rest, entries);
    }
    if (mode & 2) {
        PackageEntryList entries;
        const QByteArray file = QByteArray("MVFP\0\1", 6) + rest;
        FirmwarePackage::read(QString(), QByteArray(file.constData(), file.size()), entries);
        QByteArray out;
        FirmwarePackage::uncompress(rest, out, 1 << 20);
        if (!out.isNull() && out.size() > (1 << 20))
            abort();
    }
    if (mode & 4) {
        PackageEntryList entries;
        const bool structure = FirmwarePackage::countEntries(rest);
        const bool read = FirmwarePackage::parseEntries(rest, entries);
        if (read && !structure)
            abort();
        qint64 total = 0;
        for (const auto &e : entries)
            total += 11 + e->name.size() + e->data.size();
        if (total > qint64(rest.size()) || (read && total != rest.size()))
            abort();
    }
    if (mode & 8) {
        PackageCipher cipher;
        if (cipher.initFromPassphrase(QByteArray("fuzz"), nullptr, 1)) {
            QByteArray out;
            cipher.decrypt(rest, out);
            if (out.size() > rest.size())
                abort();
        }
    }
    return 0;
}
