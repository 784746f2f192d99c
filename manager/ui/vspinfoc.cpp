/*
 * Edits one virtual port in a two-page dialog: a TCP page for the Client and Server modes and a
 * UDP page for broadcast mode. setRunMode relabels and refills the visible page, InitLists loads
 * the map-mode and COM-name lists from the settings, and fields/ReadVSPInfo turn the page into a
 * TVSPInfo through BuildVSPInfo. NewVSPDialog and EditVSPDialog call these in a fixed order, then
 * runEditor reshows the dialog until the record is valid and free of conflicts. done stores the
 * Client address and port as the next defaults.
 */
#include "manager/ui/vspinfoc.h"

#include "engine/common/showmsgc.h"
#include "engine/net/netaddr.h"
#include "engine/store/comnames.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"
#include "manager/ui/dialogparts.h"
#include "manager/ui/lang/langformc.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace korv
{

namespace
{

// Section of the settings file that holds the editor defaults read by InitLists, setRunMode and
// done.
const QString kDefSection = QStringLiteral("defvalue");
const QString kDefIP = QStringLiteral("192.168.192.100");
constexpr int kDefPort = 6020;
constexpr int kDefUdpRecPort = 7102;
constexpr int kDefUdpSendPort = 7101;
// Ports a socket can use; the design's editors went to 99999.
constexpr int kMaxPort = 65535;

// Each row puts its label in column 0 and its editor in column 1 of the page grid; the object name
// set here lets the accessors and tests find the control.
QLabel* addLabel(QGridLayout* grid, int row, const char* name, const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    grid->addWidget(label, row, 0);
    return label;
}

QComboBox* addCombo(QGridLayout* grid, int row, const char* name, bool editable)
{
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(editable);
    box->setMinimumContentsLength(16);
    grid->addWidget(box, row, 1);
    return box;
}

// The lower limit depends on the row (100 for the TCP port, 1000 for the UDP ports), and every
// port box shares the kMaxPort upper limit.
QSpinBox* addSpin(QGridLayout* grid, int row, const char* name, int min, int value)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(min, kMaxPort);
    spin->setValue(value);
    grid->addWidget(spin, row, 1);
    return spin;
}

// Refilling an editable box keeps the text the user typed, so a receive address typed before a
// mode switch is still in the box after the list is rebuilt.
void setItems(QComboBox* box, const QStringList& items)
{
    const QString text = box->currentText();
    box->clear();
    box->addItems(items);
    if (box->isEditable())
        box->setEditText(text);
}

// Removes the system's existing port names.
void dropExisting(QComboBox* box, const QStringList& existing)
{
    // The loop runs backwards so that removing item i does not shift the items it has not checked
    // yet.
    for (int i = box->count() - 1; i >= 0; --i) {
        if (existing.contains(box->itemText(i), Qt::CaseInsensitive))
            box->removeItem(i);
    }
}

// Returns def when the key cannot be read, because value starts as def.
int readDefInt(TIniFile* ini, const char* key, int def)
{
    int value = def;
    ReadIntDef(ini, kDefSection, QString::fromLatin1(key), true, def, value);
    return value;
}

} // namespace

TVSPInfow::TVSPInfow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VSPInfow"));
    setWindowTitle(QStringLiteral("虚拟串口信息"));

    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("PageControl1"));

    m_tcpPage = new QWidget;
    m_tcpPage->setObjectName(QStringLiteral("TabSheet1"));
    auto* tcp = new QGridLayout(m_tcpPage);
    addLabel(tcp, 0, "Label1", QStringLiteral("虚拟串口："));
    m_serialTcp = addCombo(tcp, 0, "UISerialName_TCP", false);
    m_ipType = addLabel(tcp, 1, "lb_iptype", QStringLiteral("IP地址："));
    m_mapIpTcp = addCombo(tcp, 1, "UIMapIP_TCP", true);
    m_portType = addLabel(tcp, 2, "lb_showporttype", QStringLiteral("端口："));
    m_portTcp = addSpin(tcp, 2, "UIPort_TCP", 100, 6000);
    addLabel(tcp, 3, "Label2", QStringLiteral("映射模式："));
    m_mapModeTcp = addCombo(tcp, 3, "UIMapMode_TCP", false);
    // The map-mode boxes stay disabled; only setRunMode, selectMapMode and LoadVSPInfo set their
    // value.
    m_mapModeTcp->setEnabled(false);
    tcp->setColumnStretch(1, 1);
    tcp->setRowStretch(4, 1);
    m_pages->addTab(m_tcpPage, QStringLiteral("TCP/IP模式虚拟串口参数"));

    m_udpPage = new QWidget;
    m_udpPage->setObjectName(QStringLiteral("TabSheet2"));
    auto* udp = new QGridLayout(m_udpPage);
    addLabel(udp, 0, "Label3", QStringLiteral("虚拟串口："));
    m_serialUdp = addCombo(udp, 0, "UISerialName_UDP", false);
    addLabel(udp, 1, "Label4", QStringLiteral("映射模式："));
    m_mapModeUdp = addCombo(udp, 1, "UIMapMode_UDP", false);
    m_mapModeUdp->setEnabled(false);
    addLabel(udp, 2, "UI_UDPRecAddr", QStringLiteral("接收地址："));
    m_recAddrUdp = addCombo(udp, 2, "UIRecAddr_UDP", true);
    addLabel(udp, 3, "Label5", QStringLiteral("接收端口："));
    m_recPortUdp = addSpin(udp, 3, "UIRecPort_UDP", 1000, 6000);
    addLabel(udp, 4, "Label6", QStringLiteral("发送地址："));
    m_sendAddrUdp = addCombo(udp, 4, "UISendAddr_UDP", true);
    addLabel(udp, 5, "Label7", QStringLiteral("发送端口："));
    m_sendPortUdp = addSpin(udp, 5, "UISendPort_UDP", 1000, 6000);
    udp->setColumnStretch(1, 1);
    m_pages->addTab(m_udpPage, QStringLiteral("UDP模式虚拟串口参数"));

    m_msg = new QLabel;
    m_msg->setObjectName(QStringLiteral("lb_msg"));
    m_msg->setAlignment(Qt::AlignCenter);
    m_msg->setWordWrap(true);
    m_msg->setStyleSheet(QStringLiteral("color: #c00000;"));
    // The red message stays hidden until the Server or UDP mode shows the warning that saving
    // restarts the server.
    m_msg->hide();

    auto* buttons = newDialogButtons(this, true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(m_msg);
    layout->addLayout(buttons);

    // Runs after the layout is built, so every child widget already exists when it is called.
    TranslateForm(this);
}

TVSPInfow::~TVSPInfow() = default;

void TVSPInfow::selectMapMode(QComboBox* box, TRunMode mode)
{
    const int index = box->findText(runModeToken(mode));
    // Falls back to the first item when the mode's token is not in the list, and to no selection
    // (-1) when the list is empty.
    box->setCurrentIndex(index >= 0 ? index : (box->count() > 0 ? 0 : -1));
}

void TVSPInfow::setRunMode(TRunMode mode)
{
    m_runMode = mode;
    switch (mode) {
    case rm_master:
        m_ipType->setText(
            LangText(QStringLiteral("msg_inputserverip"), QStringLiteral("串口服务器IP地址：")));
        // In Client mode the address box accepts any typed server address. No page warning is
        // shown, and the first map mode is selected directly instead of being looked up by token.
        m_mapIpTcp->setEditable(true);
        m_msg->hide();
        m_portType->setText(
            LangText(QStringLiteral("msg_inputserverport"), QStringLiteral("串口服务器端口：")));
        m_mapModeTcp->setCurrentIndex(m_mapModeTcp->count() > 0 ? 0 : -1);
        m_pages->setTabVisible(0, true);
        m_pages->setTabVisible(1, false);
        m_pages->setCurrentIndex(0);
        break;
    case rm_slave: {
        m_ipType->setText(
            LangText(QStringLiteral("msg_inputlistip"), QStringLiteral("本机监听IP地址：")));
        m_mapIpTcp->setEditable(false);
        m_mapIpTcp->clear();
        m_mapIpTcp->addItem(QStringLiteral("0.0.0.0"));
        m_mapIpTcp->addItems(localIPv4Addresses());
        m_mapIpTcp->setCurrentIndex(0);
        const QString note = LangText(QStringLiteral("msg_inputlistipnote"),
                                      QStringLiteral("监听端口（0.0.0.0为所有地址）："));
        m_portType->setText(note);
        m_mapIpTcp->setToolTip(note);
        m_msg->setText(LangText(QStringLiteral("msg_willstopserver"),
                                QStringLiteral("保存后将重新启动服务器，所有连接将断开。")));
        m_msg->show();
        selectMapMode(m_mapModeTcp, rm_slave);
        m_pages->setTabVisible(0, true);
        m_pages->setTabVisible(1, false);
        m_pages->setCurrentIndex(0);
        break;
    }
    case rm_udpb:
        // The receive-address list is rebuilt from the local addresses. The first one is selected
        // only when no text was kept from before.
        setItems(m_recAddrUdp, localIPv4Addresses());
        if (m_recAddrUdp->currentText().isEmpty() && m_recAddrUdp->count() > 0)
            m_recAddrUdp->setCurrentIndex(0);
        m_recAddrUdp->setToolTip(
            LangText(QStringLiteral("msg_inputudpaddr"), QStringLiteral("接收数据的本机IP地址")));
        m_msg->setText(LangText(QStringLiteral("msg_willstopserver"),
                                QStringLiteral("保存后将重新启动服务器，所有连接将断开。")));
        m_msg->show();
        selectMapMode(m_mapModeUdp, rm_udpb);
        m_recPortUdp->setValue(readDefInt(m_ini, "UDP_BC_DefRecPort", kDefUdpRecPort));
        m_sendPortUdp->setValue(readDefInt(m_ini, "UDP_BC_SendPort", kDefUdpSendPort));
        // The broadcast address is added only once, even when setRunMode runs again, and it is
        // always selected as the send address.
        if (m_sendAddrUdp->findText(QString::fromLatin1(kBroadcastAddress)) < 0)
            m_sendAddrUdp->addItem(QString::fromLatin1(kBroadcastAddress));
        m_sendAddrUdp->setCurrentIndex(
            m_sendAddrUdp->findText(QString::fromLatin1(kBroadcastAddress)));
        // Only the page of the current mode is visible, which matches what fields() reads.
        m_pages->setTabVisible(0, false);
        m_pages->setTabVisible(1, true);
        m_pages->setCurrentIndex(1);
        break;
    default:
        break;
    }
}

void TVSPInfow::setfrmMode(TfrmMode mode)
{
    m_frmMode = mode;
    // A new port may not take a COM name that the system already has, so those names are removed
    // from both lists. This must run after InitLists, because InitLists clears and refills the
    // lists.
    if (mode == fm_new) {
        m_serialTcp->setEnabled(true);
        const QStringList existing = existingComNames();
        dropExisting(m_serialTcp, existing);
        dropExisting(m_serialUdp, existing);
    } else {
        m_serialTcp->setEnabled(false);
    }
}

void TVSPInfow::InitLists()
{
    // Both map-mode boxes get the same lines and start at the first one. The COM-name lists are
    // filled from SerialList without any filtering.
    const QStringList modes = ReadSectionLines(m_ini, QStringLiteral("MapMode"));
    const QStringList names = ReadSectionLines(m_ini, QStringLiteral("SerialList"));
    m_mapModeTcp->clear();
    m_mapModeTcp->addItems(modes);
    m_mapModeUdp->clear();
    m_mapModeUdp->addItems(modes);
    m_mapModeTcp->setCurrentIndex(modes.isEmpty() ? -1 : 0);
    m_mapModeUdp->setCurrentIndex(modes.isEmpty() ? -1 : 0);
    m_serialTcp->clear();
    m_serialTcp->addItems(names);
    m_serialUdp->clear();
    m_serialUdp->addItems(names);

    // In Server mode the address box is not editable, so setCurrentText only selects a matching
    // listed item. The edit text is set only when the box is editable.
    QString ip = kDefIP;
    ReadStrDef(m_ini, kDefSection, QStringLiteral("New_DefIP"), true, kDefIP, ip);
    m_mapIpTcp->setCurrentText(ip);
    if (m_mapIpTcp->isEditable())
        m_mapIpTcp->setEditText(ip);
    m_portTcp->setValue(readDefInt(m_ini, "New_DefPort", kDefPort));
}

// The UDP page is read only in rm_udpb. Every other mode, including rm_none, reads the TCP page.
// Ports are taken as spin-box text without prefix or suffix.
TVSPEditFields TVSPInfow::fields() const
{
    TVSPEditFields f;
    if (m_runMode == rm_udpb) {
        f.serialName = m_serialUdp->currentText();
        f.address = m_recAddrUdp->currentText();
        f.port = m_recPortUdp->cleanText();
        f.address2 = m_sendAddrUdp->currentText();
        f.port2 = m_sendPortUdp->cleanText();
        f.mapMode = m_mapModeUdp->currentText();
    } else {
        f.serialName = m_serialTcp->currentText();
        f.address = m_mapIpTcp->currentText();
        f.port = m_portTcp->cleanText();
        f.mapMode = m_mapModeTcp->currentText();
    }
    return f;
}

bool TVSPInfow::ReadVSPInfo(TVSPInfo& info) const
{
    // The Syn_CmdPort setting, or kDefaultSynCmdPort when it cannot be read, seeds the reset
    // record that BuildVSPInfo fills.
    int synCmdPort = kDefaultSynCmdPort;
    ReadIntDef(m_ini, QString::fromLatin1(kGlobalSection), QStringLiteral("Syn_CmdPort"), true,
               kDefaultSynCmdPort, synCmdPort);
    return BuildVSPInfo(m_runMode, fields(), synCmdPort, info);
}

bool TVSPInfow::LoadVSPInfo(const TVSPInfo& info)
{
    // A record without a COM name, an address or a map mode is refused before any control is
    // changed.
    if (info.PortName.isEmpty() || info.IPAddr.isEmpty() || info.MapMode == rm_none)
        return false;
    const TRunMode mode = m_runMode;
    if (mode == rm_master || mode == rm_slave) {
        const int row = m_serialTcp->findText(info.PortName, Qt::MatchFixedString);
        if (row < 0)
            return false;
        m_serialTcp->setCurrentIndex(row);
        m_portTcp->setValue(info.IPPort);
        if (mode == rm_master) {
            // A Client address is typed into the editable box. A Server address must be one of the
            // listed local addresses; if it is missing, findText returns -1 and no item is
            // selected.
            m_mapIpTcp->setEditText(info.IPAddr);
        } else {
            m_mapIpTcp->setCurrentIndex(m_mapIpTcp->findText(info.IPAddr));
        }
        selectMapMode(m_mapModeTcp, mode);
    } else if (mode == rm_udpb) {
        const int row = m_serialUdp->findText(info.PortName, Qt::MatchFixedString);
        if (row < 0)
            return false;
        m_serialUdp->setCurrentIndex(row);
        // The listed receive address is selected when it exists. The edit text is then set anyway,
        // so an address that is not in the list still appears.
        const int rec = m_recAddrUdp->findText(info.IPAddr);
        if (rec >= 0)
            m_recAddrUdp->setCurrentIndex(rec);
        m_recAddrUdp->setEditText(info.IPAddr);
        m_recPortUdp->setValue(info.IPPort);
        m_sendAddrUdp->setEditText(info.IPAddr2);
        m_sendPortUdp->setValue(info.IPPort2);
        selectMapMode(m_mapModeUdp, mode);
    }
    // m_old is only replaced after a successful load; EditVSPDialog later uses it as the old
    // record for the conflict checks.
    m_old = info;
    return true;
}

bool TVSPInfow::IPorPortChanged() const
{
    const TVSPEditFields f = fields();
    int port = 0;
    // port starts at 0, and the comparison below uses it whatever IsValidPortText returns.
    IsValidPortText(f.port.trimmed(), &port);
    switch (m_runMode) {
    case rm_master:
    case rm_slave:
    case rm_udpb:
        // In UDP mode only the receive address and port are compared; the send address and port
        // are not part of this test.
        return f.address.trimmed() != m_old.IPAddr || port != m_old.IPPort;
    default:
        return false;
    }
}

bool TVSPInfow::SerialNameChanged() const
{
    if (m_runMode != rm_master && m_runMode != rm_slave && m_runMode != rm_udpb)
        return false;
    // The comparison ignores case, so changing COM3 to com3 does not count as a change.
    return fields().serialName.compare(m_old.PortName, Qt::CaseInsensitive) != 0;
}

void TVSPInfow::done(int result)
{
    // The Client page's entry becomes the next default; in the other modes
    // the TCP fields hold listen addresses that are no device address.
    if (m_ini && m_runMode == rm_master) {
        const QString ip = m_mapIpTcp->currentText().trimmed();
        if (!ip.isEmpty())
            WriteStr(m_ini, kDefSection, QStringLiteral("New_DefIP"), ip);
        WriteInt(m_ini, kDefSection, QStringLiteral("New_DefPort"), m_portTcp->value());
    }
    QDialog::done(result);
}

namespace
{

// An empty exec function falls back to the dialog's own modal exec.
int execDialog(QDialog& dialog, const TDialogExec& exec)
{
    return exec ? exec(dialog) : dialog.exec();
}

std::optional<TVSPInfo> runEditor(TVSPInfow& dialog, TRunMode runMode, const TVSPInfo* old,
                                  const TPortChecks& checks, const TDialogExec& exec)
{
    // Each round reshows the same dialog with the fields as the user left them. An invalid or
    // conflicting record shows a message and starts the next round. Only a cancel ends the loop
    // without a record.
    for (;;) {
        if (execDialog(dialog, exec) != QDialog::Accepted)
            return std::nullopt;
        TVSPInfo info;
        if (!dialog.ReadVSPInfo(info)) {
            ShowInfo(messageText(QStringLiteral("vspinfoinval_error")));
            continue;
        }
        const QString refusal = PortConflictText(info, runMode, old, checks);
        if (!refusal.isEmpty()) {
            ShowInfo(refusal);
            continue;
        }
        return info;
    }
}

} // namespace

std::optional<TVSPInfo> NewVSPDialog(QWidget* parent, TIniFile* ini, TRunMode runMode,
                                     const TPortChecks& checks, const TDialogExec& exec)
{
    // InitLists runs first so that setRunMode can select the map mode from a filled list, and so
    // that setfrmMode removes existing COM names from lists that will not be refilled.
    TVSPInfow dialog(parent);
    dialog.setGConfig(ini);
    dialog.InitLists();
    dialog.setRunMode(runMode);
    dialog.setfrmMode(fm_new);
    return runEditor(dialog, runMode, nullptr, checks, exec);
}

std::optional<TVSPInfo> EditVSPDialog(QWidget* parent, TIniFile* ini, TRunMode runMode,
                                      const TVSPInfo& old, const TPortChecks& checks,
                                      const TDialogExec& exec)
{
    // fm_edit removes no names, so the port's own COM name stays in the list. InitLists then fills
    // the lists that LoadVSPInfo searches; a port name missing from SerialList makes the load
    // fail.
    TVSPInfow dialog(parent);
    dialog.setGConfig(ini);
    dialog.setRunMode(runMode);
    dialog.setfrmMode(fm_edit);
    dialog.InitLists();
    if (!dialog.LoadVSPInfo(old)) {
        ShowError(messageText(QStringLiteral("analyvspinfofalse_error")),
                  QStringLiteral("TVSPInfow"));
        return std::nullopt;
    }
    // The old record lives inside dialog, which outlives runEditor, so the pointer stays valid for
    // every check.
    return runEditor(dialog, runMode, &dialog.OldVSPInfo(), checks, exec);
}

} // namespace korv
