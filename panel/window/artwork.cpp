// The window's pictures, painted with QPainter so that the program carries no image files.
#include "artwork.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace panel::art {

namespace {

// Paints each picture from scratch at the requested pixel size, mostly in fractions of that size
// so the shapes scale with it. The background covers its whole pixmap, while the others start from
// a transparent one so that whatever lies behind shows around them. Within a picture the order of
// calls is the stacking order: later shapes cover earlier ones, and the painter's pen and brush
// stay set until replaced. A QGuiApplication must exist before any of this runs, because QPixmap
// depends on it.
QPixmap blank(QSize size) {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    return pm;
}

// A fuel drop standing in a circle: the mark of the logo and the icon.
void paint_mark(QPainter& p, QRectF r) {
    // The gradient's centre sits a fifth of the size up and left of the middle, which makes the
    // disc look like a lit ball.
    QRadialGradient disc(r.center() - QPointF(r.width() * 0.2, r.height() * 0.2), r.width() * 0.75);
    disc.setColorAt(0, QColor(70, 150, 230));
    disc.setColorAt(1, QColor(10, 55, 120));
    p.setPen(QPen(QColor(230, 236, 245), r.width() * 0.05));
    p.setBrush(disc);
    // The outline is 5% wide and half of it falls outside the ellipse, so the 3% inset keeps the
    // stroke within r.
    p.drawEllipse(r.adjusted(r.width() * 0.03, r.height() * 0.03, -r.width() * 0.03, -r.height() * 0.03));
    const double cx = r.center().x();
    const double top = r.top() + r.height() * 0.18;
    const double bottom = r.top() + r.height() * 0.80;
    const double w = r.width() * 0.26;
    QPainterPath drop;
    // For a 100 by 100 square at the origin, the path starts at (50, 18) and curves down to (76,
    // 56.6). arcTo adds a short line to (76, 54), and its negative sweep runs clockwise through
    // the bottom at y = 80 to (24, 54). The last curve mirrors the first back to the tip.
    drop.moveTo(cx, top);
    drop.cubicTo(cx + w * 0.2, top + (bottom - top) * 0.25, cx + w * 1.1, bottom - w * 1.4, cx + w, bottom - w * 0.9);
    drop.arcTo(QRectF(cx - w, bottom - 2 * w, 2 * w, 2 * w), 0, -180);
    drop.cubicTo(cx - w * 1.1, bottom - w * 1.4, cx - w * 0.2, top + (bottom - top) * 0.25, cx, top);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawPath(drop);
    // A level line across the drop.
    p.setPen(QPen(QColor(10, 55, 120), r.width() * 0.045, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(cx - w * 0.6, bottom - w * 0.9), QPointF(cx + w * 0.6, bottom - w * 0.9));
}

void paint_silver(QPainter& p, QRectF r, double radius) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(236, 238, 241));
    g.setColorAt(0.5, QColor(206, 209, 214));
    g.setColorAt(1, QColor(184, 188, 194));
    p.setPen(QPen(QColor(140, 144, 150), 1));
    p.setBrush(g);
    // The half-pixel inset puts the one-pixel border on pixel centres, so it stays sharp and
    // inside r.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace

QPixmap background(QSize size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(38, 58, 84));
    sky.setColorAt(0.55, QColor(52, 74, 102));
    sky.setColorAt(1, QColor(28, 36, 48));
    // This opaque fill must come first: it gives every pixel of the new pixmap a defined value.
    p.fillRect(pm.rect(), sky);
    // Brushed-metal streaks, the look of a cab fitting.
    p.setPen(QPen(QColor(255, 255, 255, 10), 1));
    // Each streak rises at 45 degrees. Starting at minus the height lets the first one end at the
    // top left corner, so no corner is left bare.
    for (int x = -size.height(); x < size.width(); x += 7) p.drawLine(x, size.height(), x + size.height(), 0);
    // The tanker's barrel seen end-on, faint behind the panels.
    p.setPen(QPen(QColor(255, 255, 255, 22), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(size.width() * 0.08, size.height() * 0.08, size.width() * 0.84, size.height() * 0.8), 120, 120);
    return pm;
}

QPixmap logo(QSize size) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double h = size.height();
    paint_mark(p, QRectF(2, 2, h - 4, h - 4));
    // The mark fills a square as high as the logo, so the text starts at h + 6 and stops 2 pixels
    // short of the right edge. The width must therefore exceed the height by more than 8.
    const QRectF text_box(h + 6, 0, size.width() - h - 8, h * 0.68);
    QFont name("DejaVu Sans");
    name.setStyleHint(QFont::SansSerif);
    name.setBold(true);
    name.setLetterSpacing(QFont::PercentageSpacing, 104);
    // As large as the space beside the mark allows, whatever the font.
    for (int px = static_cast<int>(h * 0.50); px > 8; --px) {
        // Bold and letter spacing are set before measuring, so the width tested is the width
        // drawn. With a height of 80 the search runs from 40 down to 9, and 9 stays if nothing
        // fits.
        name.setPixelSize(px);
        if (QFontMetricsF(name).horizontalAdvance("VORLAN") <= text_box.width()) break;
    }
    p.setFont(name);
    p.setPen(QColor(240, 244, 250));
    p.drawText(text_box, Qt::AlignLeft | Qt::AlignBottom, "VORLAN");
    QFont sub = name;
    sub.setBold(false);
    sub.setLetterSpacing(QFont::PercentageSpacing, 115);
    for (int px = static_cast<int>(h * 0.19); px > 6; --px) {
        sub.setPixelSize(px);
        // This line starts 2 pixels further right than the name, so it gets 2 pixels less and
        // keeps the same right margin.
        if (QFontMetricsF(sub).horizontalAdvance("ZRK101 SIMULATOR") <= text_box.width() - 2) break;
    }
    p.setFont(sub);
    p.setPen(QColor(150, 200, 245));
    p.drawText(QRectF(h + 8, h * 0.70, size.width() - h - 8, h * 0.28), Qt::AlignLeft | Qt::AlignTop,
               "ZRK101 SIMULATOR");
    return pm;
}

QPixmap round_button(int diameter, bool pressed) {
    QPixmap pm = blank(QSize(diameter, diameter));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(1, 1, diameter - 2, diameter - 2);
    // Bezel.
    QLinearGradient bezel(outer.topLeft(), outer.bottomRight());
    bezel.setColorAt(0, QColor(250, 250, 252));
    bezel.setColorAt(1, QColor(110, 114, 120));
    p.setPen(QPen(QColor(80, 84, 90), 1));
    p.setBrush(bezel);
    p.drawEllipse(outer);
    // Cap: lit from the top left when up, dished and darker when down.
    const double inset = diameter * (pressed ? 0.13 : 0.10);
    const QRectF cap = outer.adjusted(inset, inset, -inset, -inset);
    QRadialGradient g(cap.center() + (pressed ? QPointF(cap.width() * 0.15, cap.height() * 0.15)
                                              : QPointF(-cap.width() * 0.2, -cap.height() * 0.25)),
                      cap.width() * 0.8);
    if (pressed) {
        g.setColorAt(0, QColor(176, 180, 186));
        g.setColorAt(1, QColor(120, 124, 131));
    } else {
        g.setColorAt(0, QColor(255, 255, 255));
        g.setColorAt(0.6, QColor(214, 217, 222));
        g.setColorAt(1, QColor(160, 164, 170));
    }
    p.setPen(QPen(QColor(pressed ? 70 : 120, pressed ? 74 : 124, pressed ? 80 : 130), 1));
    p.setBrush(g);
    p.drawEllipse(cap);
    if (pressed) {
        // Inner shadow along the top edge of a pushed cap.
        p.setPen(QPen(QColor(0, 0, 0, 70), diameter * 0.05));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // this runs from 30 to 150 degrees, centred on the top.
        p.drawArc(cap.adjusted(1, 1, -1, -1), 30 * 16, 120 * 16);
    }
    return pm;
}

// key_centres holds x positions in the strip's own pixels, in the order HOME, RIGHT, UP, OK,
// RESET. The parameter is really a pointer, so the compiler does not check that five values are
// there.
QPixmap key_legend_strip(QSize size, const int key_centres[5]) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint_silver(p, QRectF(QPointF(0, 0), QSizeF(size)), 4);
    const double cy = size.height() / 2.0;
    const double s = size.height() * 0.30;  // half the symbol size
    const QColor ink(45, 50, 58);
    QPen pen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // paint_silver leaves its gradient brush set; without this the house and arrowheads would be
    // filled instead of outlined.
    p.setBrush(Qt::NoBrush);

    // HOME: a house.
    double x = key_centres[0];
    QPainterPath house;
    house.moveTo(x - s, cy - s * 0.05);
    house.lineTo(x, cy - s);
    house.lineTo(x + s, cy - s * 0.05);
    // The walls start just under the roof line, which at this x is about a third of s above the
    // centre; the pen's width hides the small gap.
    house.moveTo(x - s * 0.7, cy - s * 0.3);
    house.lineTo(x - s * 0.7, cy + s);
    house.lineTo(x + s * 0.7, cy + s);
    house.lineTo(x + s * 0.7, cy - s * 0.3);
    p.drawPath(house);
    p.drawRect(QRectF(x - s * 0.18, cy + s * 0.3, s * 0.36, s * 0.7));

    // RIGHT and UP: arrows.
    auto arrow = [&](double cx, bool up) {
        QPainterPath a;
        if (up) {
            a.moveTo(cx, cy + s);
            a.lineTo(cx, cy - s);
            a.moveTo(cx - s * 0.6, cy - s * 0.4);
            a.lineTo(cx, cy - s);
            a.lineTo(cx + s * 0.6, cy - s * 0.4);
        } else {
            a.moveTo(cx - s, cy);
            a.lineTo(cx + s, cy);
            a.moveTo(cx + s * 0.4, cy - s * 0.6);
            a.lineTo(cx + s, cy);
            a.lineTo(cx + s * 0.4, cy + s * 0.6);
        }
        p.drawPath(a);
    };
    arrow(key_centres[1], false);
    arrow(key_centres[2], true);

    // OK: the word.
    QFont f("DejaVu Sans");
    f.setPixelSize(static_cast<int>(s * 1.5));
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(key_centres[3] - 2 * s, cy - s * 1.2, 4 * s, s * 2.4), Qt::AlignCenter, "OK");

    // RESET: a circular arrow.
    x = key_centres[4];
    const QRectF ring(x - s * 0.85, cy - s * 0.85, s * 1.7, s * 1.7);
    // Starting at 110 degrees and sweeping 290 ends at 40, which leaves a 70-degree gap at the
    // upper right for the arrowhead.
    p.drawArc(ring, 110 * 16, 290 * 16);
    QPainterPath head;
    // This is the arc's starting point: 0.85 times the cosine and sine of 110 degrees gives -0.29
    // and 0.80, with y negated because it grows downwards. A change to the ring's radius or start
    // angle must be repeated here.
    const QPointF tip(x - s * 0.29, cy - s * 0.80);
    head.moveTo(tip + QPointF(s * 0.45, -s * 0.35));
    head.lineTo(tip);
    head.lineTo(tip + QPointF(s * 0.40, s * 0.42));
    p.drawPath(head);
    return pm;
}

QIcon app_icon() {
    QIcon icon;
    // Each size is drawn separately, so small icons are not shrunken copies of a large one.
    for (int n : {16, 32, 48, 64, 128}) {
        QPixmap pm = blank(QSize(n, n));
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF body(n * 0.04, n * 0.10, n * 0.92, n * 0.80);
        // The floor of one pixel keeps the outline visible at size 16, where n / 32 would give
        // only half a pixel; at 128 it is 4.
        p.setPen(QPen(QColor(30, 34, 40), std::max(1.0, n / 32.0)));
        p.setBrush(QColor(190, 194, 200));
        p.drawRoundedRect(body, n * 0.10, n * 0.10);
        const QRectF lcd(n * 0.14, n * 0.20, n * 0.72, n * 0.34);
        p.setBrush(QColor(150, 200, 120));
        p.drawRect(lcd);
        p.setPen(QPen(QColor(30, 60, 30), std::max(1.0, n / 24.0)));
        for (int i = 0; i < 3; ++i) {
            // Three text lines, each shorter than the one above: at size 64 they start at 12.8 and
            // end at 51.2, 43.52 and 35.84.
            double y = lcd.top() + lcd.height() * (0.28 + 0.24 * i);
            p.drawLine(QPointF(lcd.left() + n * 0.06, y), QPointF(lcd.right() - n * (0.06 + 0.12 * i), y));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 66, 74));
        // The circles are 0.13 of the size wide and 0.18 apart, so the last one ends at 0.83,
        // inside the body's right edge at 0.96.
        for (int i = 0; i < 4; ++i) p.drawEllipse(QRectF(n * (0.16 + 0.18 * i), n * 0.64, n * 0.13, n * 0.13));
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace panel::art
