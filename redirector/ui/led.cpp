/*
 * Draws the three LED states as 16-pixel pixmaps with a radial gradient and shows them in a label.
 * The shown picture depends on m_lights, stored by SetLights, and on the enabled state.
 * UpdateBitmap picks On or Off only while enabled, and changeEvent switches to Disabled or back to
 * the stored state whenever enabling changes. SetLights on a disabled LED therefore changes
 * nothing visible until it is enabled.
 */
#include "redirector/ui/led.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

namespace korv
{

namespace
{

// A fresh pixmap is painted on each call; the gradient centre at (6, 6) sits up and left of the
// middle, and the 1.5-pixel inset keeps the 1-pixel outline inside the square.
QPixmap ledPixmap(TLed::Picture picture)
{
    QColor centre, rim;
    switch (picture) {
    case TLed::Picture::On:
        centre = QColor(170, 255, 140);
        rim = QColor(0, 150, 0);
        break;
    case TLed::Picture::Off:
        centre = QColor(40, 110, 40);
        rim = QColor(0, 50, 0);
        break;
    case TLed::Picture::Disabled:
        centre = QColor(215, 215, 215);
        rim = QColor(150, 150, 150);
        break;
    }
    QPixmap pixmap(TLed::kSize, TLed::kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(QPointF(6, 6), 9);
    gradient.setColorAt(0, centre);
    gradient.setColorAt(1, rim);
    p.setBrush(gradient);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.drawEllipse(QRectF(1.5, 1.5, TLed::kSize - 3, TLed::kSize - 3));
    return pixmap;
}

} // namespace

TLed::TLed(QWidget* parent) : QLabel(parent)
{
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
    QLabel::setEnabled(false);
    // The explicit call sets the pixmap even if disabling raises no EnabledChange here.
    showPicture(Picture::Disabled);
}

void TLed::SetLights(bool lights)
{
    // An unchanged state returns early, so repeated calls do not repaint.
    if (lights == m_lights)
        return;
    m_lights = lights;
    UpdateBitmap(lights);
}

void TLed::SetEnabled(bool enabled)
{
    // Only changes enabling; changeEvent then redraws on the EnabledChange event.
    QLabel::setEnabled(enabled);
}

void TLed::UpdateBitmap(bool lights)
{
    // While disabled only m_lights changes and the Disabled picture stays.
    if (isEnabled())
        showPicture(lights ? Picture::On : Picture::Off);
}

void TLed::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Re-enabling shows the state stored while disabled.
        if (isEnabled())
            UpdateBitmap(m_lights);
        else
            showPicture(Picture::Disabled);
    }
}

void TLed::showPicture(Picture picture)
{
    m_picture = picture;
    setPixmap(ledPixmap(picture));
}

} // namespace korv
