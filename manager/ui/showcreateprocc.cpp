/*
 * Shows a progress window while virtual ports are created. setAllDevNum fixes the total, each
 * StepProgress counts one more port and keeps its name, and refresh copies the count, name and bar
 * value into the widgets and repaints.
 */
#include "manager/ui/showcreateprocc.h"

#include "manager/ui/lang/langformc.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace korv
{

Tshowcreateprocw::Tshowcreateprocw(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("showcreateprocw"));
    setWindowTitle(QStringLiteral("正在创建虚拟串口。。。"));
    setMinimumWidth(360);

    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    // A 0..0 range shows the bar as a busy indicator until setAllDevNum gives a total.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_nameLabel = new QLabel;
    m_nameLabel->setObjectName(QStringLiteral("UI_ShowCurrSerialName"));
    m_nameLabel->setAlignment(Qt::AlignCenter);
    m_numLabel = new QLabel;
    m_numLabel->setObjectName(QStringLiteral("UI_ShowCreateVSPNum"));
    m_numLabel->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_bar);
    layout->addWidget(m_nameLabel);
    layout->addWidget(m_numLabel);

    TranslateForm(this);
    refresh();
}

void Tshowcreateprocw::setAllDevNum(int count)
{
    m_all = qMax(0, count);
    // A negative count becomes 0, and the maximum is at least 1, so a total of 0 gives a range of
    // 0..1 instead of a busy bar.
    m_bar->setRange(0, qMax(1, m_all));
    refresh();
}

void Tshowcreateprocw::StepProgress(const QString& portName)
{
    ++m_done;
    m_name = portName;
    refresh();
}

void Tshowcreateprocw::refresh()
{
    // The bar value is clamped to the maximum, so with a total of 3 a fifth step shows "5/3" but
    // leaves the bar full at 3.
    m_numLabel->setText(QStringLiteral("%1/%2").arg(m_done).arg(m_all));
    m_nameLabel->setText(m_name);
    // The bar shows the ports begun so far (not one step per refresh).
    m_bar->setValue(qMin(m_done, m_bar->maximum()));
    if (isVisible())
        repaint();
}

} // namespace korv
