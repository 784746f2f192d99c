/*
 * Dialog listing five run modes as radio items and converting between the selected item and a
 * TDevtype, whose values are the item index plus one.
 */
#include "manager/ui/selrummodc.h"

#include "engine/lang/langmsgc.h"
#include "manager/ui/dialogparts.h"
#include "manager/ui/lang/langformc.h"
#include "manager/ui/lang/langwidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace korv
{

// Title bar with min/max buttons but no close button.
Tselrunmodew::Tselrunmodew(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinMaxButtonsHint)
{
    setObjectName(QStringLiteral("selrunmodew"));
    setWindowTitle(QStringLiteral("选择工作模式"));

    m_group = new TRadioGroup;
    m_group->setObjectName(QStringLiteral("UISelRumMode"));
    m_group->setTitle(QStringLiteral("工作模式"));
    m_group->setItems({QStringLiteral("串口服务器工作在服务器模式，KORV作为客户端"),
                       QStringLiteral("串口服务器工作在客户端模式，KORV作为服务器"),
                       QStringLiteral("Lumen以太网控制器，KORV作为主站"),
                       QStringLiteral("Lumen以太网控制器，KORV作为从站"),
                       QStringLiteral("UDP广播")});
    m_group->setItemIndex(0);

    auto* buttons = newDialogButtons(this, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_group);
    layout->addLayout(buttons);

    TranslateForm(this);
    // The items are messages, replaced whatever the window's entry said.
    if (HasLanguage()) {
        m_group->setItems({GetMsg(QStringLiteral("msg_runmode_korvrtclient")),
                           GetMsg(QStringLiteral("msg_runmode_korvrtserver")),
                           GetMsg(QStringLiteral("msg_runmode_korvlumenclient")),
                           GetMsg(QStringLiteral("msg_runmode_korvlumenserver")),
                           GetMsg(QStringLiteral("msg_runmode_korvudpbroadcast"))});
    }
    // Selected again after the items may have been replaced, so the first item is chosen whichever
    // list is in place.
    m_group->setItemIndex(0);
}

TDevtype Tselrunmodew::SelDevtype() const
{
    const int index = m_group->ItemIndex();
    // For example, item 2 yields TDevtype value 3; no selection (-1) or an index past the five
    // items yields dt_rts.
    return index >= 0 && index < 5 ? static_cast<TDevtype>(index + 1) : dt_rts;
}

void Tselrunmodew::setSelDevtype(TDevtype value)
{
    const int index = int(value) - 1;
    // For example, value 3 selects item 2; value 0 gives -1, and a value past the list gives an
    // index out of range, both falling back to item 0.
    m_group->setItemIndex(index >= 0 && index < m_group->items().size() ? index : 0);
}

void Tselrunmodew::reject() {}

} // namespace korv
