#pragma once

#include <QByteArray>
#include <QString>

// The MAC image: three parts, each behind a 33-byte header whose bytes 25..28 hold the part's length (u32
// little-endian) and whose bytes 6..32 start the upload of that part's side. Part A is the transmitter's, part B
// the receiver's, part C (the rest of the file) goes to both sides.
struct MacImageLayout
{
    static constexpr int kHeaderBytes = 33;
    static constexpr int kStartPayloadOffset = 6;
    static constexpr int kStartPayloadBytes = 27;

    qint64 headerA = 0, partA = 0, lengthA = 0;
    qint64 headerB = 0, partB = 0, lengthB = 0;
    qint64 headerC = 0, partC = 0, lengthC = 0;

    // False when a part's length points beyond the image (all sums in 64 bits, so no length can wrap them).
    bool parse(const quint8 *image, qint64 size);
};

// The radio bootloader images, receiver and transmitter, are data the program is given: Intel-HEX files in the
// "radio" folder of the application-data folder. The program carries no copy of its own.
namespace radioimages {

constexpr int kReceiverSide = 2;
// No bootloader image comes near this; a larger file is not one.
constexpr qint64 kMaxBootloaderImageBytes = 1 << 20;

QString bootloaderFolder();
// The file for a side: the receiver's for side 2, the transmitter's for any other side.
QString bootloaderImagePath(int side);
// The image text; false when the file is missing, unreadable or larger than the cap.
bool loadBootloaderImage(int side, QByteArray *text);

} // namespace radioimages
