#pragma once

#include <QString>
#include <QWidget>

#include <array>

class QKeyEvent;
class QLabel;
class QLineEdit;

// Entry box for an IPv4 address: four fields of at most three digits
// separated by dots. The box only restricts what can be typed and moves the
// focus between the fields; range checks are the container's job, done in its
// handlers of LostFocusIP0 to LostFocusIP3.
//
// Fields are named "txtIP0" to "txtIP3", the dots "lblDot0" to "lblDot2".
// The box has a fixed size of 122 x 20 pixels. User-interface thread only.
class QX_IPTextbox : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString IP0 READ IP0 WRITE setIP0 NOTIFY IP0Changed)
    Q_PROPERTY(QString IP1 READ IP1 WRITE setIP1 NOTIFY IP1Changed)
    Q_PROPERTY(QString IP2 READ IP2 WRITE setIP2 NOTIFY IP2Changed)
    Q_PROPERTY(QString IP3 READ IP3 WRITE setIP3 NOTIFY IP3Changed)

public:
    static constexpr int FieldCount = 4;

    explicit QX_IPTextbox(QWidget* parent = nullptr);

    // Text of field i (0 = most significant byte), unchanged: not trimmed,
    // possibly empty. i outside 0..3 gives an empty text.
    QString ip(int i) const;
    // Puts text into field i without moving the focus. Longer or non-digit
    // texts are stored as given; only typing is restricted.
    void setIp(int i, const QString& text);

    QString IP0() const { return ip(0); }
    QString IP1() const { return ip(1); }
    QString IP2() const { return ip(2); }
    QString IP3() const { return ip(3); }
    void setIP0(const QString& text) { setIp(0, text); }
    void setIP1(const QString& text) { setIp(1, text); }
    void setIP2(const QString& text) { setIp(2, text); }
    void setIP3(const QString& text) { setIp(3, text); }

signals:
    // Raised once each time field i loses the focus to another widget of the
    // same window (not when the whole window is deactivated or a popup opens).
    void LostFocusIP0();
    void LostFocusIP1();
    void LostFocusIP2();
    void LostFocusIP3();

    // Text of the field changed, by typing or by a property write.
    void IP0Changed();
    void IP1Changed();
    void IP2Changed();
    void IP3Changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int fieldIndex(const QObject* o) const;
    bool filterKey(int index, QKeyEvent* event);
    void moveOn(int index);
    void onTextChanged(int index);
    void emitLostFocus(int index);
    void emitChanged(int index);

    std::array<QLineEdit*, FieldCount> m_fields{};
    std::array<QLabel*, FieldCount - 1> m_dots{};
    // Set while a text is put in from code: no automatic move to the next field.
    bool m_suppressMove = false;
    // Index of a field that just got the focus by a mouse press; the press
    // would otherwise undo the select-all of entering the field.
    int m_mouseEntered = -1;
};
