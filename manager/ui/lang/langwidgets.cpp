/*
 * Implements TRadioGroup and TLabeledEdit. TRadioGroup keeps its radio buttons in an exclusive
 * QButtonGroup whose ids equal item positions, so the checked id is ItemIndex and -1 means none;
 * setItems rebuilds the buttons and reapplies the old index. TLabeledEdit stacks a label above a
 * line edit without margins.
 */
#include "manager/ui/lang/langwidgets.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace korv
{

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), m_group(new QButtonGroup(this)), m_layout(new QVBoxLayout(this))
{
    m_group->setExclusive(true);
    // idClicked carries the button id, which is the item index; programmatic setChecked does not
    // emit it.
    connect(m_group, &QButtonGroup::idClicked, this, &TRadioGroup::itemIndexChanged);
}

void TRadioGroup::setItems(const QStringList& items)
{
    // Read before the old buttons are deleted; when the new list is shorter, e.g. index 2 with 2
    // items, setItemIndex finds no button and clears the selection.
    const int index = ItemIndex();
    for (QAbstractButton* b : m_group->buttons()) {
        m_group->removeButton(b);
        delete b;
    }
    m_items = items;
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        m_group->addButton(b, i);
        m_layout->addWidget(b);
    }
    setItemIndex(index);
}

int TRadioGroup::ItemIndex() const
{
    return m_group->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    if (QAbstractButton* b = button(index)) {
        b->setChecked(true);
        return;
    }
    // Clearing an exclusive group needs it non-exclusive for a moment.
    m_group->setExclusive(false);
    for (QAbstractButton* b : m_group->buttons())
        b->setChecked(false);
    m_group->setExclusive(true);
}

QAbstractButton* TRadioGroup::button(int index) const
{
    return m_group->button(index);
}

TLabeledEdit::TLabeledEdit(QWidget* parent)
    : QWidget(parent), m_label(new QLabel(this)), m_edit(new QLineEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    // The label's mnemonic moves the focus to the edit.
    m_label->setBuddy(m_edit);
}

} // namespace korv
