// Draws the pictures of the reset-directions and serial-number help dialogs and of the Pairing tab: plain line
// drawings of the units' panels with arrows at the parts the texts name. Run once after a change and commit the PNGs
// it writes:
//   cmake --build build --target vorn_draw_info_images && build/app/vorn_draw_info_images resources/Images/InfoImages
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

namespace {

// Shared by the helpers below. Captions lie on the transparent part of the canvas, so this light
// text needs a dark page behind it.
const QColor kOutline(220, 220, 220);
const QColor kBody(70, 74, 80);
const QColor kArrow(255, 200, 40);
const QColor kText(240, 240, 240);

QFont font(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("Arial"));
    // Pixels rather than points, so the text keeps its size in the image whatever resolution the
    // platform reports.
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// An arrow from `from` to `to`, its head at `to`.
void arrow(QPainter &p, QPointF from, QPointF to)
{
    p.save();
    p.setPen(QPen(kArrow, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // The direction of travel in radians. The head's two back corners lie 12 pixels from the tip,
    // turned 0.45 to either side of it: for an arrow pointing right (angle 0) they are about 10.8
    // pixels behind the tip and 5.2 above and below it.
    const qreal angle = qAtan2(to.y() - from.y(), to.x() - from.x());
    QPainterPath head;
    head.moveTo(to);
    head.lineTo(to - QPointF(qCos(angle - 0.45) * 12, qSin(angle - 0.45) * 12));
    head.lineTo(to - QPointF(qCos(angle + 0.45) * 12, qSin(angle + 0.45) * 12));
    head.closeSubpath();
    // fillPath uses no pen, so the head keeps its sharp tip at `to` instead of growing by the
    // 3-pixel line width.
    p.fillPath(head, kArrow);
    p.restore();
}

// Centres the text in box and wraps it at words; a line break in the text starts a new line as
// well.
void caption(QPainter &p, const QRectF &box, const QString &text, int pixels = 12, bool bold = true)
{
    p.save();
    p.setPen(kText);
    p.setFont(font(pixels, bold));
    p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
    p.restore();
}

void body(QPainter &p, const QRectF &r)
{
    p.save();
    p.setPen(QPen(kOutline, 2));
    p.setBrush(kBody);
    p.drawRoundedRect(r, 8, 8);
    p.restore();
}

void socket(QPainter &p, const QRectF &r, const QString &label)
{
    p.save();
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(QColor(30, 30, 30));
    p.drawRoundedRect(r, 2, 2);
    p.setPen(kText);
    p.setFont(font(9));
    // The label goes into a strip 13 pixels high just under the socket, 30 pixels wider on both
    // sides so that a text longer than a narrow socket still fits. For the socket at (55, 90)
    // sized 30 by 14, the strip runs from x 25 to 115 and from y 105 to 118.
    p.drawText(r.adjusted(-30, r.height() + 1, 30, 14), Qt::AlignHCenter | Qt::AlignTop, label);
    p.restore();
}

void pinHole(QPainter &p, QPointF at)
{
    p.save();
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(Qt::black);
    // This overload takes the centre and the two radii, so `at` is the middle of a hole 8 pixels
    // across, and arrows have to stop more than 4 pixels away from it.
    p.drawEllipse(at, 4, 4);
    p.restore();
}

QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so without this fill whatever was in memory would show
    // round the drawing.
    image.fill(Qt::transparent);
    return image;
}

// The 2000-series SDI transmitter seen from the side: the reset pin-hole beside the USB socket.
QImage sdi2kTx()
{
    QImage image = canvas(141, 381);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    body(p, QRectF(30, 20, 80, 300));
    socket(p, QRectF(55, 90, 30, 14), QStringLiteral("USB"));
    pinHole(p, QPointF(70, 140));
    socket(p, QRectF(50, 220, 40, 40), QStringLiteral("SDI"));
    // The tip stops 8 pixels right of the hole's centre and 3 below it, which leaves the hole
    // itself uncovered. Move it together with the pinHole call above.
    arrow(p, QPointF(125, 175), QPointF(78, 143));
    caption(p, QRectF(0, 330, 141, 45), QStringLiteral("RESET\n(beside USB)"));
    return image;
}

// The SDI receiver: the reset pin-hole and the power input.
QImage sdiRx()
{
    QImage image = canvas(431, 161);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    body(p, QRectF(20, 30, 300, 90));
    socket(p, QRectF(50, 60, 36, 30), QStringLiteral("SDI OUT"));
    socket(p, QRectF(150, 65, 26, 14), QStringLiteral("USB"));
    pinHole(p, QPointF(215, 72));
    socket(p, QRectF(265, 58, 30, 30), QStringLiteral("POWER"));
    arrow(p, QPointF(360, 20), QPointF(221, 68));
    // Ends 3 pixels to the right of the POWER socket, whose right edge is at x 295.
    arrow(p, QPointF(360, 140), QPointF(298, 82));
    caption(p, QRectF(330, 0, 101, 40), QStringLiteral("RESET"));
    caption(p, QRectF(330, 125, 101, 36), QStringLiteral("POWER"));
    return image;
}

// The SDI transmitter's side: the reset pin-hole and the power switch.
QImage sdiTx()
{
    QImage image = canvas(201, 351);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    body(p, QRectF(40, 20, 90, 280));
    socket(p, QRectF(65, 50, 40, 40), QStringLiteral("SDI IN"));
    socket(p, QRectF(72, 130, 26, 14), QStringLiteral("USB"));
    pinHole(p, QPointF(85, 180));
    socket(p, QRectF(70, 230, 30, 18), QStringLiteral("ON/OFF"));
    arrow(p, QPointF(190, 150), QPointF(93, 178));
    // Ends 4 pixels to the right of the switch, whose right edge is at x 100.
    arrow(p, QPointF(190, 270), QPointF(104, 240));
    caption(p, QRectF(130, 115, 71, 30), QStringLiteral("RESET"));
    caption(p, QRectF(120, 280, 81, 30), QStringLiteral("POWER"));
    return image;
}

// Three product stickers stacked: serial numbers circled in blue, revision letters in red.
QImage snStickers()
{
    QImage image = canvas(141, 201);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const struct { const char *product; const char *serial; const char *revision; } stickers[] = {
        {"Vorn RX", "70512345", "-"}, {"Vorn DAX TX", "72012345", "F"}, {"Vorn 2000 TX", "76812345", "B"}};
    for (int i = 0; i < 3; ++i) {
        // Cards are 58 pixels high and start 65 apart, at y 6, 71 and 136, so the last one ends at
        // 194 on a canvas of 201.
        const QRectF card(6, 6 + i * 65, 129, 58);
        // Pen and brush are set afresh on each pass, because the rings at its end leave a red pen
        // and no brush behind.
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(245, 245, 240));
        p.drawRoundedRect(card, 4, 4);
        p.setPen(Qt::black);
        p.setFont(font(10, true));
        p.drawText(card.adjusted(6, 3, -6, 0), Qt::AlignLeft | Qt::AlignTop, QLatin1String(stickers[i].product));
        // Back to the plain weight before the number is drawn. The metrics below are read from the
        // painter's current font, so they match the text only while this font stays set.
        p.setFont(font(10));
        const QRectF serial(card.left() + 6, card.top() + 20, 76, 16);
        p.drawText(serial, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("S/N ") + QLatin1String(stickers[i].serial));
        const QRectF revision(card.left() + 6, card.top() + 37, 60, 16);
        p.drawText(revision, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("REV ") + QLatin1String(stickers[i].revision));
        // The rings go round the number and the letter as this font sets them.
        const QFontMetricsF metrics(p.font());
        // The number begins where the "S/N " prefix ends, so its left edge is the prefix's advance
        // added to the text box's left edge. The revision letter is found in the same way.
        const qreal serialStart = serial.left() + metrics.horizontalAdvance(QStringLiteral("S/N "));
        const qreal serialWidth = metrics.horizontalAdvance(QLatin1String(stickers[i].serial));
        const qreal letterStart = revision.left() + metrics.horizontalAdvance(QStringLiteral("REV "));
        const qreal letterWidth = metrics.horizontalAdvance(QLatin1String(stickers[i].revision));
        // The card's brush is still set here and would fill the rings, covering the text drawn
        // before them.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x33, 0x66, 0xff), 2));
        p.drawEllipse(QRectF(serialStart - 5, serial.top() - 2, serialWidth + 10, serial.height() + 4));
        p.setPen(QPen(QColor(0xff, 0x22, 0x11), 2));
        // This ring has a fixed width of 16, centred on the letter: a letter 8 wide starting at x
        // 40 has its middle at 44 and is ringed from 36 to 52.
        p.drawEllipse(QRectF(letterStart + letterWidth / 2 - 8, revision.top() - 1, 16, 18));
    }
    return image;
}

} // namespace

// The pairing pictures: the receiver's outputs beside its menu, and the transmitters' Pair Mode (reset) pin-holes.
QImage rxPairing(const QString &output)
{
    QImage image = canvas(141, 161);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    body(p, QRectF(20, 20, 100, 100));
    socket(p, QRectF(35, 45, 36, 30), output);
    socket(p, QRectF(85, 50, 22, 12), QStringLiteral("USB"));
    caption(p, QRectF(0, 125, 141, 30), QStringLiteral("RECEIVER"));
    return image;
}

QImage txPairing(int w, int h, const QString &name)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The body takes 55% of the width and is centred: for w = 101 it is 55.55 wide and starts at
    // about 22.7.
    const qreal bw = w * 0.55, bx = (w - bw) / 2;
    body(p, QRectF(bx, 15, bw, h - 75));
    socket(p, QRectF(w / 2.0 - 18, 40, 36, 36), QStringLiteral("VIDEO IN"));
    socket(p, QRectF(w / 2.0 - 13, 110, 26, 14), QStringLiteral("USB"));
    // Sockets and hole sit at fixed heights while the body ends at h - 60. For h = 301 that is
    // 241; below h = 224 the hole, which reaches down to 164, would leave the body.
    pinHole(p, QPointF(w / 2.0, 160));
    arrow(p, QPointF(w - 8, 200), QPointF(w / 2.0 + 8, 164));
    caption(p, QRectF(0, h - 55, w, 50), name + QStringLiteral("\nPAIR MODE"));
    return image;
}

int main(int argc, char *argv[])
{
    // Has to come before the QGuiApplication, which picks its platform plugin while it is
    // constructed. With "offscreen" the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Counted after QGuiApplication has taken the options it knows out of argc and argv, so what
    // remains should be the program name and the directory.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // Built after the application object, since drawing text needs it. The pictures are all drawn
    // before the first one is saved.
    const struct { const char *name; QImage image; } pictures[] = {
        {"sdi_2k_tx_update.png", sdi2kTx()}, {"sdi_rx_update.png", sdiRx()},
        {"sdi_tx_update.png", sdiTx()}, {"sn_stickers.png", snStickers()},
        {"sdi_rx_pairing.png", rxPairing(QStringLiteral("SDI OUT"))},
        {"hdmi_rx_pairing.png", rxPairing(QStringLiteral("HDMI OUT"))},
        {"sdi_2k_tx_pairing.png", txPairing(101, 301, QStringLiteral("2000 TX"))},
        {"sdi_hdmi_3rdgen_tx_pairing.png", txPairing(101, 301, QStringLiteral("TX"))}};
    for (const auto &picture : pictures) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(picture.name);
        // save does not create directories, so OUT_DIR has to exist. The first failure ends the
        // run with 1, and pictures written before it stay.
        if (!picture.image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
