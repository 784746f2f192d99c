/*
 * Dialog offering two ways of building the virtual serial ports as radio items, mapping the chosen
 * item to a TBuildVSPMode; the items are replaced by message texts when a language is loaded.
 */
#include "manager/ui/selbuildvspmodec.h"

#include "engine/lang/langmsgc.h"
#include "manager/ui/dialogparts.h"
#include "manager/ui/lang/langformc.h"
#include "manager/ui/lang/langwidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace korv
{

// The flags give a title bar without a close button.
Tselbuildvspmodew::Tselbuildvspmodew(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("selbuildvspmodew"));
    setWindowTitle(QStringLiteral("选择建立虚拟串口的方式"));

    m_group = new TRadioGroup;
    m_group->setObjectName(QStringLiteral("UI_SelBuildvspmode"));
    m_group->setTitle(QStringLiteral("建立虚拟串口的方式"));
    m_group->setItems(
        {QStringLiteral("使用设备探测器建立虚拟串口"), QStringLiteral("建立默认的虚拟串口")});

    auto* buttons = newDialogButtons(this, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_group);
    layout->addLayout(buttons);

    TranslateForm(this);
    if (HasLanguage())
        m_group->setItems({GetMsg(QStringLiteral("msg_usedevscan")),
                           GetMsg(QStringLiteral("msg_createdefvcom"))});
    // Selected after the items are final, so the first item is chosen whichever list is in place.
    m_group->setItemIndex(0);
}

TBuildVSPMode Tselbuildvspmodew::SelBulidvspmode() const
{
    switch (m_group->ItemIndex()) {
    case 0:
        return bvm_muster;
    case 1:
        return bvm_defvsp;
    default:
        return bvm_none;
    }
}

// Escape leaves the dialog open.
void Tselbuildvspmodew::reject() {}

} // namespace korv
