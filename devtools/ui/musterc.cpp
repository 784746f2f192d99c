/*
 * Runs the device detector dialog. TMusterListener reports reply blocks, and each block that
 * decodes becomes one row of a sortable list, with the raw block stored on the row. InitMuster and
 * EnsureListening start the listener through StartListen, which reads the scan port and the
 * endevscan switch from the ini; the search action is enabled only while listening. The map action
 * records am_mapseldev and closes the dialog. The caller then reads ActMuster and calls
 * BuildSelDevConfigs, which decodes the stored block again. showEvent sets ActMuster to am_exit,
 * so a close without mapping reads as exit.
 */
#include "devtools/ui/musterc.h"

#include "devtools/musterconfig.h"
#include "devtools/ui/telnetc.h"
#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "manager/ui/dialogparts.h"
#include "manager/ui/lang/langformc.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace korv
{

Tmusterw::Tmusterw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("musterw"));
    setWindowTitle(QStringLiteral("设备探测器"));
    // The default console is a modal Ttelnetw on the stack, opened interactive. It is destroyed
    // when exec returns.
    openConsole = [](QWidget* p, const QString& host, int port) {
        Ttelnetw console(p);
        console.OpenTelnet(host, port, true);
        console.exec();
    };
    // Used only by BuildSelDevConfigs; an empty function passes an empty address there.
    localAddress = [] { return FirstLocalIPv4(); };

    MusterSerialServer = newNamedAction(this, "MusterSerialServer", QStringLiteral("搜索设备"));
    act_mapdev = newNamedAction(this, "act_mapdev", QStringLiteral("映射此设备端口"));
    act_close = newNamedAction(this, "act_close", QStringLiteral("退出"));
    act_telnettodev =
        newNamedAction(this, "act_telnettodev", QStringLiteral("使用Telnet管理此设备"));
    connect(MusterSerialServer, &QAction::triggered, this, [this] { search(); });
    connect(act_mapdev, &QAction::triggered, this, [this] { mapDevice(); });
    connect(act_close, &QAction::triggered, this, &QDialog::close);
    connect(act_telnettodev, &QAction::triggered, this, [this] { telnetToDevice(); });

    m_menu = new QMenuBar(this);
    m_menu->setObjectName(QStringLiteral("ActionMainMenuBar1"));
    QMenu* explore = m_menu->addMenu(QStringLiteral("探索器"));
    explore->addAction(MusterSerialServer);
    explore->addAction(act_mapdev);
    explore->addSeparator();
    explore->addAction(act_close);
    QMenu* manage = m_menu->addMenu(QStringLiteral("管理"));
    manage->addAction(act_telnettodev);

    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("UI_ShowMusterDev"));
    m_list->setColumnCount(col_count);
    m_list->setHeaderLabels({QStringLiteral("主机名"), QStringLiteral("IP地址"),
                             QStringLiteral("子网掩码"), QStringLiteral("工作模式"),
                             QStringLiteral("端口数量"), QStringLiteral("固件版本"),
                             QStringLiteral("物理地址")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(col_name, Qt::AscendingOrder);
    m_list->setMinimumSize(760, 280);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_list->addActions({MusterSerialServer, act_mapdev, act_telnettodev});
    // Double-clicking a row triggers the same map action as the menu.
    connect(m_list, &QTreeWidget::itemDoubleClicked, act_mapdev, &QAction::trigger);

    m_status = new QStatusBar;
    m_status->setObjectName(QStringLiteral("UI_Showmuststate"));
    m_status->setSizeGripEnabled(false);
    m_state = new QLabel;
    m_status->addWidget(m_state, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(m_menu);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_status);

    // Only the raw block is used. AddReplyBlock decodes it itself, the same way mapDevice and
    // BuildSelDevConfigs do later.
    connect(&m_listener, &TMusterListener::replyReceived, this,
            [this](const QByteArray& block, const TMusterReply&) { AddReplyBlock(block); });
    // Search stays disabled until a listener starts; EnsureListening sets it from the result.
    MusterSerialServer->setEnabled(false);
    updateState();
}

void Tmusterw::InitMuster(TIniFile* ini, int runMode)
{
    m_ini = ini;
    m_runMode = runMode;
    // Stays am_none until the window is shown (see showEvent).
    m_act = am_none;
    // Stopping first makes EnsureListening go through StartListen, so the ini is read again.
    m_listener.stop();
    EnsureListening();
    TranslateForm(this);
    updateState();
}

bool Tmusterw::EnsureListening()
{
    // An active listener is kept as it is; only an inactive one is started. The action follows the
    // result, so a failed start leaves search disabled.
    const bool ok = m_listener.isActive() || StartListen();
    MusterSerialServer->setEnabled(ok);
    return ok;
}

bool Tmusterw::StartListen()
{
    try {
        m_listener.stop();
        TGlobalSettings settings;
        ReadGlobalSettings(m_ini, settings); // also writes a missing ScanDevPort
        bool ok = false;
        // A null ini uses kMusterDefaultPort. A non-number, or a value outside 1..65535 such as
        // "70000", also falls back to it.
        int port = m_ini ? m_ini
                               ->readString(QString::fromLatin1(kGlobalSection),
                                            QStringLiteral("ScanDevPort"))
                               .toInt(&ok)
                         : kMusterDefaultPort;
        if (!ok || port < 1 || port > 65535)
            port = kMusterDefaultPort;
        // With scanning off, the listener stays stopped (it was stopped above) and the result is
        // false.
        if (!settings.endevscan)
            return false;
        if (!m_listener.start(quint16(port)))
            return false;
        // Old rows are cleared before the first search of this listener.
        clearList();
        m_listener.search();
        updateState();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Tmusterw::search()
{
    clearList();
    updateState();
    // The listener's error text is appended after the device count only when the search fails and
    // the text is not empty.
    if (!m_listener.search() && !m_listener.errorString().isEmpty())
        m_state->setText(m_state->text() + QStringLiteral("  ") + m_listener.errorString());
}

void Tmusterw::AddReplyBlock(const QByteArray& block)
{
    const auto r = DecodeMusterReply(reinterpret_cast<const std::uint8_t*>(block.constData()),
                                     std::size_t(block.size()));
    // A block that does not decode adds no row and leaves the count unchanged.
    if (!r)
        return;
    auto* item = new QTreeWidgetItem;
    item->setText(col_name, QString::fromLocal8Bit(r->name));
    item->setText(col_ip, QString::fromStdString(MusterIpText(r->ip)));
    item->setText(col_mask, QString::fromStdString(MusterIpText(r->mask)));
    item->setText(col_mode, QString::fromLatin1(MusterWorkModeText(r->workMode)));
    item->setText(col_ports, QString::number(r->portCount));
    item->setText(col_firmware, QString::fromLocal8Bit(r->firmware));
    item->setText(col_mac, QString::fromStdString(MusterMacText(r->mac)));
    // The block is kept so that later actions decode it again instead of reading back the
    // displayed texts.
    item->setData(col_name, kBlockRole, block);
    m_list->addTopLevelItem(item);
    // Columns are resized after every row, so the widths follow the longest text so far.
    for (int c = 0; c < col_count; ++c)
        m_list->resizeColumnToContents(c);
    updateState();
}

void Tmusterw::clearList()
{
    m_list->clear();
}

void Tmusterw::updateState()
{
    // Called after every clear and add, so the count always matches the rows.
    m_state->setText(FormatMsg(QStringLiteral("msg_musterdevnum"),
                               {QString::number(m_list->topLevelItemCount())}));
}

void Tmusterw::showEvent(QShowEvent* event)
{
    // Every showing resets the choice to am_exit. Only mapDevice changes it to am_mapseldev before
    // closing.
    m_act = am_exit;
    QDialog::showEvent(event);
}

const QTreeWidgetItem* Tmusterw::selectedRow() const
{
    const QList<QTreeWidgetItem*> rows = m_list->selectedItems();
    // With single selection there is at most one row; returns null when none is selected.
    return rows.isEmpty() ? nullptr : rows.first();
}

void Tmusterw::mapDevice()
{
    const QTreeWidgetItem* row = selectedRow();
    if (!row) {
        ShowInfo(messageText(QStringLiteral("msg_pleaseselectdev")));
        return;
    }
    const QByteArray block = row->data(col_name, kBlockRole).toByteArray();
    const auto r = DecodeMusterReply(reinterpret_cast<const std::uint8_t*>(block.constData()),
                                     std::size_t(block.size()));
    // A block that no longer decodes and a device whose work mode maps to another run mode get the
    // same message, and the dialog stays open.
    if (!r || MusterRunMode(r->workMode) != m_runMode) {
        ShowInfo(messageText(QStringLiteral("error_devmodenotmatchvspmode")));
        return;
    }
    // Set before close(), so the caller of exec() sees the mapping choice.
    m_act = am_mapseldev;
    close();
}

bool Tmusterw::BuildSelDevConfigs(QStringList& configs)
{
    // Configs is emptied first, so every false return leaves it empty.
    configs.clear();
    const QTreeWidgetItem* row = selectedRow();
    if (!row) {
        ShowInfo(messageText(QStringLiteral("msg_pleaseselectdev")));
        return false;
    }
    const QByteArray block = row->data(col_name, kBlockRole).toByteArray();
    const auto r = DecodeMusterReply(reinterpret_cast<const std::uint8_t*>(block.constData()),
                                     std::size_t(block.size()));
    // An undecodable block returns false here without a message.
    if (!r)
        return false;
    if (MusterRunMode(r->workMode) != m_runMode) {
        ShowInfo(messageText(QStringLiteral("error_devmodenotmatchvspmode")));
        return false;
    }
    // The result and the config strings come from BuildMusterConfigs, given the reply, the run
    // mode and the local address.
    return BuildMusterConfigs(*r, m_runMode, localAddress ? localAddress() : QString(), configs);
}

void Tmusterw::telnetToDevice()
{
    const QTreeWidgetItem* row = selectedRow();
    if (!row) {
        ShowInfo(messageText(QStringLiteral("msg_pleaseselectdev")));
        return;
    }
    // Connects to the text of the IP column on TelnetPort. With no openConsole, nothing happens.
    if (openConsole)
        openConsole(this, row->text(col_ip), TelnetPort);
}

} // namespace korv
