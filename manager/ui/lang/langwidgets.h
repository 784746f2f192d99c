#pragma once

// Two controls the translator knows that Qt has no class for: a group of
// radio buttons with an item list and an edit with its own caption label.

#include <QGroupBox>
#include <QStringList>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korv
{

// A group box holding one radio button per item; ItemIndex -1 = none.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList items() const { return m_items; }
    // Replaces the buttons; the selected index is kept when it still exists.
    void setItems(const QStringList& items);
    int ItemIndex() const;
    // Out of range selects nothing.
    void setItemIndex(int index);
    QAbstractButton* button(int index) const;

signals:
    void itemIndexChanged(int index);

private:
    QStringList m_items;
    QButtonGroup* m_group = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

// A line edit with a caption label above it.
class TLabeledEdit : public QWidget
{
    Q_OBJECT
public:
    explicit TLabeledEdit(QWidget* parent = nullptr);
    QLabel* EditLabel() const { return m_label; }
    QLineEdit* edit() const { return m_edit; }

private:
    QLabel* m_label = nullptr;
    QLineEdit* m_edit = nullptr;
};

} // namespace korv
