#pragma once

#include <QLabel>

namespace korv
{

// A 16 x 16 LED picture: on (green), off (dark) or disabled (grey). Created
// disabled. SetLights stores the state; the picture follows it only while
// the LED is enabled.
class TLed : public QLabel
{
    Q_OBJECT
public:
    static constexpr int kSize = 16;
    enum class Picture { On, Off, Disabled };

    explicit TLed(QWidget* parent = nullptr);

    bool Lights() const { return m_lights; }
    void SetLights(bool lights);
    void SetEnabled(bool enabled);
    Picture picture() const { return m_picture; }

protected:
    virtual void UpdateBitmap(bool lights);
    void changeEvent(QEvent* event) override;

private:
    void showPicture(Picture picture);

    bool m_lights = false;
    Picture m_picture = Picture::Disabled;
};

} // namespace korv
