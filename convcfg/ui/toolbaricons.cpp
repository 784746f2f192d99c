/*
 * Paints the three toolbar pictures at run time: draw gives each one a transparent 24 x 24 pixmap
 * and an antialiased painter, runs the picture's painting function and wraps the pixmap in an
 * icon. magnifier is the lens-and-handle shape shared by the two search pictures, drawn last in
 * each so it lies over the background figure.
 */
#include "convcfg/ui/toolbaricons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

#include <functional>

namespace korv
{

namespace toolbaricons
{

namespace
{

constexpr int Size = 24;

QIcon draw(const std::function<void(QPainter&)>& paint)
{
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    // Painting is ended before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

void magnifier(QPainter& p, const QPointF& centre, qreal radius)
{
    p.setPen(QPen(QColor(40, 40, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
    // The handle starts 0.7 of the radius along the diagonal; for radius 5 that is (3.5, 3.5),
    // about 4.95 from the centre, just inside the ring. It is drawn before the filled lens, so the
    // lens covers its start.
    const QPointF handleStart = centre + QPointF(radius * 0.7, radius * 0.7);
    p.drawLine(handleStart, handleStart + QPointF(6, 6));
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(190, 225, 255));
    p.drawEllipse(centre, radius, radius);
}

} // namespace

QIcon broadcastSearch()
{
    return draw([](QPainter& p) {
        p.setPen(QPen(QColor(0, 120, 60), 1.6));
        p.setBrush(Qt::NoBrush);
        for (int r = 4; r <= 10; r += 3)
            p.drawArc(QRectF(4 - r, 4 - r, 2 * r, 2 * r), 270 * 16, 90 * 16);
        magnifier(p, QPointF(13, 13), 5);
    });
}

QIcon searchByIp()
{
    return draw([](QPainter& p) {
        p.setPen(QPen(QColor(0, 70, 150), 1));
        p.setBrush(QColor(255, 245, 200));
        p.drawRoundedRect(QRectF(1, 2, 14, 9), 2, 2);
        QFont f = p.font();
        f.setPixelSize(7);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(1, 2, 14, 9), Qt::AlignCenter, QStringLiteral("IP"));
        magnifier(p, QPointF(13, 14), 5);
    });
}

QIcon configure()
{
    return draw([](QPainter& p) {
        const QPointF c(12, 12);
        QPainterPath gear;
        constexpr int Teeth = 8;
        // Sixteen points every 22.5 degrees alternate between radius 10.5 and 8, giving eight
        // teeth; the inner circle under odd-even fill is cut out as a hole.
        for (int i = 0; i < Teeth * 2; ++i) {
            const qreal a = i * M_PI / Teeth;
            const qreal r = (i % 2 == 0) ? 10.5 : 8;
            const QPointF pt = c + QPointF(r * qCos(a), r * qSin(a));
            if (i == 0)
                gear.moveTo(pt);
            else
                gear.lineTo(pt);
        }
        gear.closeSubpath();
        gear.addEllipse(c, 3.5, 3.5);
        gear.setFillRule(Qt::OddEvenFill);
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(150, 160, 175));
        p.drawPath(gear);
    });
}

} // namespace toolbaricons

} // namespace korv
