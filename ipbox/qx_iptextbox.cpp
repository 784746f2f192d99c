/*
 * A fixed-size box of four line edits separated by dot labels, for entering a dotted address one
 * field at a time. The box filters events on each field. It allows at most three typed digits per
 * field and moves to the next field on a dot or when three characters fill a field. It also
 * selects the whole field on focus and turns focus loss and text changes into per-field signals. A
 * validator covers paste and drag-and-drop, and setIp keeps text set from code from moving the
 * focus.
 */
#include "ipbox/qx_iptextbox.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopedValueRollback>
#include <QValidator>

namespace
{

// Sizes in pixels (15 twips = 1 pixel): frame 1830 x 300, fields 390 x 285
// at 0, 480, 960, 1440, dots 90 x 285 between them.
constexpr int BoxWidth = 122;
constexpr int BoxHeight = 20;
constexpr int FieldWidth = 26;
constexpr int FieldHeight = 19;
constexpr int DotWidth = 6;
// A field plus the dot after it takes 32 pixels, so fields start at 0, 32, 64 and 96, and the last
// one ends at 122 = BoxWidth.
constexpr int FieldStep = FieldWidth + DotWidth;
constexpr int MaxDigits = 3;

// Guards paste and drag-and-drop, which bypass the key filter: a field takes
// at most three digits or blanks. Shortening is always allowed, so a longer
// text put in from code can still be erased.
class FieldValidator : public QValidator
{
public:
    explicit FieldValidator(QLineEdit* field) : QValidator(field), m_field(field) {}

    State validate(QString& input, int&) const override
    {
        if (input.size() < m_field->text().size())
            return Acceptable;
        // input is the whole resulting text. Example: pasting "1234" into an empty field fails,
        // while "12 " passes.
        if (input.size() > MaxDigits)
            return Invalid;
        for (QChar c : input) {
            if (!c.isDigit() && c != u' ')
                return Invalid;
        }
        return Acceptable;
    }

private:
    QLineEdit* m_field;
};

} // namespace

QX_IPTextbox::QX_IPTextbox(QWidget* parent) : QWidget(parent)
{
    setFixedSize(BoxWidth, BoxHeight);
    // The box itself never takes focus; the focus proxy set at the end hands it to the first
    // field.
    setFocusPolicy(Qt::NoFocus);

    // The fields are drawn without a background of their own so the box's
    // frame (paintEvent of the parent) stays visible around them.
    QPalette fieldPalette = palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);

    for (int i = 0; i < FieldCount; ++i) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("txtIP%1").arg(i));
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setPalette(fieldPalette);
        field->setValidator(new FieldValidator(field));
        field->setGeometry(i * FieldStep, 0, FieldWidth, FieldHeight);
        field->installEventFilter(this);
        // i is captured by value, so each field's change reports its own index.
        connect(field, &QLineEdit::textChanged, this, [this, i] { onTextChanged(i); });
        m_fields[i] = field;
        // Tab walks through the fields from left to right.
        if (i > 0)
            setTabOrder(m_fields[i - 1], field);
    }
    for (int i = 0; i < FieldCount - 1; ++i) {
        auto* dot = new QLabel(QStringLiteral("."), this);
        dot->setObjectName(QStringLiteral("lblDot%1").arg(i));
        dot->setAlignment(Qt::AlignCenter);
        dot->setGeometry(i * FieldStep + FieldWidth, 0, DotWidth, FieldHeight);
        m_dots[i] = dot;
    }
    setFocusProxy(m_fields[0]);
}

QString QX_IPTextbox::ip(int i) const
{
    if (i < 0 || i >= FieldCount)
        return {};
    return m_fields[i]->text();
}

void QX_IPTextbox::setIp(int i, const QString& text)
{
    if (i < 0 || i >= FieldCount)
        return;
    // Text set from code still emits the change signal but never moves focus. The rollback
    // restores the previous flag value, so nested calls are handled correctly.
    QScopedValueRollback<bool> guard(m_suppressMove, true);
    m_fields[i]->setText(text);
}

void QX_IPTextbox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The -1 keeps the right and bottom frame lines inside the widget.
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

int QX_IPTextbox::fieldIndex(const QObject* o) const
{
    for (int i = 0; i < FieldCount; ++i) {
        if (m_fields[i] == o)
            return i;
    }
    return -1;
}

bool QX_IPTextbox::eventFilter(QObject* watched, QEvent* event)
{
    const int index = fieldIndex(watched);
    // Events of any other watched object get the default handling.
    if (index < 0)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::KeyPress:
        return filterKey(index, static_cast<QKeyEvent*>(event));
    case QEvent::FocusIn: {
        auto* fe = static_cast<QFocusEvent*>(event);
        // Back from a message box or a popup: the field was never left.
        if (fe->reason() == Qt::ActiveWindowFocusReason || fe->reason() == Qt::PopupFocusReason)
            return false;
        // The field handles the focus-in first and the selection is made afterwards. Returning
        // true stops the event from being delivered to the field a second time.
        m_fields[index]->event(event);
        m_fields[index]->selectAll();
        // After focus by a mouse click, the matching release would place the cursor and lose the
        // selection, so that release is taken over below.
        m_mouseEntered = fe->reason() == Qt::MouseFocusReason ? index : -1;
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Only the first release after a mouse focus-in is taken over; later clicks in the field
        // behave as usual.
        if (m_mouseEntered == index) {
            m_mouseEntered = -1;
            m_fields[index]->event(event);
            m_fields[index]->selectAll();
            return true;
        }
        return false;
    case QEvent::FocusOut: {
        auto* fe = static_cast<QFocusEvent*>(event);
        if (fe->reason() == Qt::ActiveWindowFocusReason || fe->reason() == Qt::PopupFocusReason)
            return false;
        m_mouseEntered = -1;
        m_fields[index]->event(event);
        // Emitted after the field has processed its own focus-out.
        emitLostFocus(index);
        return true;
    }
    default:
        return false;
    }
}

// Sees every key before the field. Keys without a printable character
// (arrows, Delete, Tab, Enter, shortcuts) keep their usual meaning.
bool QX_IPTextbox::filterKey(int index, QKeyEvent* event)
{
    // Backspace always reaches the field, even when the field is full.
    if (event->key() == Qt::Key_Backspace)
        return false;
    const QString text = event->text();
    if (text.isEmpty() || !text.front().isPrint())
        return false;

    QLineEdit* field = m_fields[index];
    const QChar c = text.front();
    // Example: with "123" in the field and "23" selected, 3 - 2 = 1 < 3, so the digit replaces the
    // selection.
    if (text.size() == 1 && c >= u'0' && c <= u'9') {
        // At most three characters can be typed into a field.
        const bool full = field->text().size() - field->selectedText().size() >= MaxDigits;
        return full;
    }
    // A dot moves on only from a non-empty field without a selection. Every other printable key, a
    // dot included, is swallowed.
    if (c == u'.' && !field->text().isEmpty() && !field->hasSelectedText())
        moveOn(index);
    return true;
}

void QX_IPTextbox::moveOn(int index)
{
    // The last field has no successor, so focus stays there.
    if (index + 1 < FieldCount)
        m_fields[index + 1]->setFocus(Qt::TabFocusReason);
}

void QX_IPTextbox::onTextChanged(int index)
{
    // Emitted before any trim, so a trim emits a second change signal.
    emitChanged(index);
    if (m_suppressMove || index + 1 >= FieldCount)
        return;
    QLineEdit* field = m_fields[index];
    // Example: "1 " (two characters) stays as it is, while "12 " is trimmed to "12" and focus
    // moves on.
    if (field->text().size() < MaxDigits)
        return;
    const QString trimmed = field->text().trimmed();
    if (trimmed != field->text()) {
        // The guard stops the nested change from moving focus a second time.
        QScopedValueRollback<bool> guard(m_suppressMove, true);
        field->setText(trimmed);
    }
    moveOn(index);
}

void QX_IPTextbox::emitLostFocus(int index)
{
    switch (index) {
    case 0:
        emit LostFocusIP0();
        break;
    case 1:
        emit LostFocusIP1();
        break;
    case 2:
        emit LostFocusIP2();
        break;
    case 3:
        emit LostFocusIP3();
        break;
    }
}

void QX_IPTextbox::emitChanged(int index)
{
    // Indexes outside 0..3 emit nothing.
    switch (index) {
    case 0:
        emit IP0Changed();
        break;
    case 1:
        emit IP1Changed();
        break;
    case 2:
        emit IP2Changed();
        break;
    case 3:
        emit IP3Changed();
        break;
    }
}
