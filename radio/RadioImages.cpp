/*
 * Works out where the three parts of a MAC image lie, and finds and loads the bootloader text for
 * a side. The two jobs share nothing.
 */
#include "RadioImages.h"

#include "PlatformFacts.h"

#include <QFile>

namespace {

qint64 partLength(const quint8 *header)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more cannot make the length
    // negative.
    return static_cast<qint64>(static_cast<quint32>(header[25]) | static_cast<quint32>(header[26]) << 8 |
                               static_cast<quint32>(header[27]) << 16 | static_cast<quint32>(header[28]) << 24);
}

} // namespace

bool MacImageLayout::parse(const quint8 *image, qint64 size)
{
    if (!image || size < kHeaderBytes)
        return false;
    headerA = 0;
    partA = kHeaderBytes;
    lengthA = partLength(image + headerA);
    headerB = partA + lengthA;
    // The next header must fit before its length is read. With a first length of 200, headerB is
    // 233 and partB 266.
    if (headerB + kHeaderBytes > size)
        return false;
    partB = headerB + kHeaderBytes;
    lengthB = partLength(image + headerB);
    headerC = partB + lengthB;
    if (headerC + kHeaderBytes > size)
        return false;
    partC = headerC + kHeaderBytes;
    // The third header's own length field is not read.
    lengthC = size - partC;
    return true;
}

namespace radioimages {

QString bootloaderFolder()
{
    return platformFacts().appDataDir + QStringLiteral("radio/");
}

QString bootloaderImagePath(int side)
{
    return bootloaderFolder() + (side == kReceiverSide ? QStringLiteral("RadioBootloaderRx.hex")
                                                       : QStringLiteral("RadioBootloaderTx.hex"));
}

bool loadBootloaderImage(int side, QByteArray *text)
{
    QFile file(bootloaderImagePath(side));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBootloaderImageBytes)
        return false;
    // Asking for one byte over the cap reveals a file that grew after the size check.
    const QByteArray bytes = file.read(kMaxBootloaderImageBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxBootloaderImageBytes)
        return false;
    *text = bytes;
    return true;
}

} // namespace radioimages
