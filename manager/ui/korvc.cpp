/*
 * Main window of the port manager. A TPortListModel, shown through a TPortSortModel in a tree
 * view, is filled by callbacks from the build-interface manager that the constructor creates for
 * the run mode. Menus, the tray icon and the hot key all trigger QActions whose handlers run
 * inside guarded, which turns errors into message boxes. After construction, InitMainWindow
 * configures the manager, may start all ports, sets the window mode, starts bound programs and
 * starts the refresh timer. All closing paths go through stopPorts, and m_stopped makes its work
 * happen at most once.
 */
#include "manager/ui/korvc.h"

#include "devtools/bindapplist.h"
#include "engine/bridge/trans_udpc.h"
#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/lang/langmsgc.h"
#include "engine/portset/baseslavebuildintf_lv.h"
#include "engine/portset/baseudpbuildintf_lv.h"
#include "engine/portset/buildintffactory.h"
#include "engine/store/comnames.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "engine/store/inifilefuncv2.h"
#include "manager/startup/workmode.h"
#include "manager/ui/aboutc.h"
#include "manager/ui/desktoprun.h"
#include "manager/ui/hotkey.h"
#include "manager/ui/lang/langformc.h"
#include "manager/ui/programchooser.h"
#include "manager/ui/setconfigc.h"
#include "manager/ui/showcreateprocc.h"
#include "platform/vsport/vsport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>

namespace korv
{

namespace
{

const QString kVersionSuffix = QStringLiteral("  Ver2.5");

// Removes every "COM" occurrence, so "COM12" becomes "12".
QString stripCom(QString caption)
{
    return caption.remove(QStringLiteral("COM"));
}

} // namespace

// Returns 1 only when a ranks above b; equal or lower gives 0. Numbers are compared when both
// stripped captions parse as integers. For example, "COM10" against "COM9" compares 10 with 9 and
// gives 1, where a text comparison would put "10" before "9".
int ListView1Compare(const QString& a, const QString& b)
{
    const QString sa = stripCom(a);
    const QString sb = stripCom(b);
    bool okA = false;
    bool okB = false;
    const int na = sa.toInt(&okA);
    const int nb = sb.toInt(&okB);
    if (okA && okB)
        return na > nb ? 1 : 0;
    return QString::compare(sa, sb) > 0 ? 1 : 0;
}

bool TPortSortModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                   int role)
{
    // Rejects sources that are not a TPortListModel, vertical headers, roles other than edit and
    // out-of-range sections. Otherwise it rebuilds the full header list, because setHeaders takes
    // all columns at once.
    auto* list = qobject_cast<TPortListModel*>(sourceModel());
    if (!list || orientation != Qt::Horizontal || role != Qt::EditRole || section < 0 ||
        section >= TPortListModel::col_count)
        return false;
    QStringList headers;
    for (int i = 0; i < TPortListModel::col_count; ++i)
        headers << list->headerData(i, Qt::Horizontal).toString();
    headers[section] = value.toString();
    list->setHeaders(headers);
    return true;
}

bool TPortSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Whatever column is sorted, rows are ordered by the column-0 caption of their row.
    const QString a = sourceModel()->data(left.siblingAtColumn(0)).toString();
    const QString b = sourceModel()->data(right.siblingAtColumn(0)).toString();
    // Left sorts first when the right caption ranks above it. For example, left COM3 and right
    // COM10 give ListView1Compare("COM10", "COM3") = 1, so COM3 comes before COM10.
    return ListView1Compare(b, a) == 1;
}

Tkorvw::Tkorvw(const TKorvwSetup& setup, QWidget* parent) : QMainWindow(parent), m_setup(setup)
{
    setObjectName(QStringLiteral("korvw"));
    setWindowTitle(QStringLiteral("KORV"));
    resize(880, 420);

    m_list = new TPortListModel(this);
    m_list->setObjectName(QStringLiteral("ListView1Model"));
    m_list->setHeaders({QStringLiteral("虚拟串口"), QStringLiteral("远程IP地址"),
                        QStringLiteral("运行状态"), QStringLiteral("串口->网络(字节)"),
                        QStringLiteral("网络->串口(字节)"), QStringLiteral("最后一次操作")});
    m_sort = new TPortSortModel(this);
    m_sort->setSourceModel(m_list);
    // With dynamic sorting, rows added later by the manager take their place in port order without
    // another sort call.
    m_sort->setDynamicSortFilter(true);
    m_sort->sort(0, Qt::AscendingOrder);

    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("ListView1"));
    m_view->setModel(m_sort);
    m_view->setRootIsDecorated(false);
    m_view->setItemsExpandable(false);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    m_view->header()->setSectionsMovable(false);
    m_view->header()->setStretchLastSection(true);
    // Widths for the first five columns only; the last column stretches to fill the view.
    const int widths[] = {80, 170, 150, 155, 155};
    for (int i = 0; i < 5; ++i)
        m_view->setColumnWidth(i, widths[i]);
    QPalette pal = m_view->palette();
    pal.setColor(QPalette::Base, QColor(157, 191, 247));
    pal.setColor(QPalette::AlternateBase, QColor(157, 191, 247));
    m_view->setPalette(pal);
    setCentralWidget(m_view);
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The view reports proxy rows, which are mapped back to source rows before
                // selecting. An invalid index clears the selection with nullptr.
                const QModelIndex source = m_sort->mapToSource(current);
                m_list->setSelected(source.isValid() ? m_list->item(source.row()) : nullptr);
            });

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    m_panel0 = new QLabel(this);
    m_panel0->setObjectName(QStringLiteral("StatusBar1.panel[0]"));
    m_panel1 = new QLabel(this);
    m_panel1->setObjectName(QStringLiteral("StatusBar1.panel[1]"));
    status->addWidget(m_panel0, 1);
    status->addWidget(m_panel1, 1);
    setStatusBar(status);

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("T_Upintf"));
    connect(m_timer, &QTimer::timeout, this, &Tkorvw::UpdateIntfData);

    m_hotKey = new THotKeyManager(this);
    m_hotKey->setObjectName(QStringLiteral("HotKeyManager1"));
    // The hot key only leads back to the normal window, and ChangeIntfMode(im_normal) releases the
    // grab again.
    connect(m_hotKey, &THotKeyManager::hotKeyPressed, this,
            [this] { guarded([this] { ChangeIntfMode(im_normal); }); });

    // Actions must exist before the menus use them, and createMenus builds m_trayMenu, which the
    // tray icon takes below.
    createActions();
    createMenus();

    m_tray = new QSystemTrayIcon(this);
    m_tray->setObjectName(QStringLiteral("TrayIcon1"));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                    guarded([this] { ChangeIntfMode(im_normal); });
            });

    // createBuildIntf may return null. In that case wireManager is skipped, and the handlers that
    // check m_manager return early.
    m_manager = createBuildIntf(m_setup.runMode, m_list, this);
    if (m_manager)
        wireManager();
}

Tkorvw::~Tkorvw()
{
    // Stopping the timer first keeps UpdateIntfData from running while the window is torn down.
    m_timer->stop();
    // Transports stop before the list they show in goes away.
    m_manager.reset();
}

QAction* Tkorvw::makeAction(const char* name, const QString& caption, void (Tkorvw::*handler)())
{
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this,
            [this, handler] { guarded([=, this] { (this->*handler)(); }); });
    return action;
}

void Tkorvw::createActions()
{
    actNewVSP = makeAction("actNewVSP", QStringLiteral("新增虚拟串口"), &Tkorvw::actNewVSPExecute);
    actUpdateVSP =
        makeAction("actUpdateVSP", QStringLiteral("修改虚拟串口"), &Tkorvw::actUpdateVSPExecute);
    actDelVSP = makeAction("actDelVSP", QStringLiteral("删除虚拟串口"), &Tkorvw::actDelVSPExecute);
    act_appenddev =
        makeAction("act_appenddev", QStringLiteral("扫描添加设备"), &Tkorvw::act_appenddevExecute);
    actConfigVSP = makeAction("actConfigVSP", QStringLiteral("选项"), &Tkorvw::actConfigVSPExecute);
    act_bindapp = makeAction("act_bindapp", QStringLiteral("设置跟随KORV启动的软件"),
                             &Tkorvw::act_bindappExecute);
    SelworkMode =
        makeAction("SelworkMode", QStringLiteral("选择工作模式"), &Tkorvw::SelworkModeExecute);
    actrestserver =
        makeAction("actrestserver", QStringLiteral("重启服务器"), &Tkorvw::actrestserverExecute);
    actstartserver =
        makeAction("actstartserver", QStringLiteral("启动服务器"), &Tkorvw::actstartserverExecute);
    actstopserver =
        makeAction("actstopserver", QStringLiteral("停止服务器"), &Tkorvw::actstopserverExecute);
    actRestdev = makeAction("actRestdev", QStringLiteral("重启此设备"), &Tkorvw::actRestdevExecute);
    actcheckcnt =
        makeAction("actcheckcnt", QStringLiteral("检查此设备连接"), &Tkorvw::actcheckcntExecute);
    actteletdev =
        makeAction("actteletdev", QStringLiteral("管理此设备"), &Tkorvw::actteletdevExecute);
    act_starttrackvspdata = makeAction("act_starttrackvspdata", QStringLiteral("跟踪此串口数据"),
                                       &Tkorvw::act_starttrackvspdataExecute);
    act_stopTrackData = makeAction("act_stopTrackData", QStringLiteral("停止跟踪"),
                                   &Tkorvw::act_stopTrackDataExecute);
    actShowKORVW =
        makeAction("actShowKORVW", QStringLiteral("恢复窗口"), &Tkorvw::actShowKORVWExecute);
    actMiniintf =
        makeAction("actMiniintf", QStringLiteral("最小化窗口"), &Tkorvw::actMiniintfExecute);
    act_hidebg = makeAction("act_hidebg", QStringLiteral("隐藏到后台"), &Tkorvw::act_hidebgExecute);
    actShowVSPState = makeAction("actShowVSPState", QStringLiteral("查看当前串口状态"),
                                 &Tkorvw::actShowVSPStateExecute);
    actabout = makeAction("actabout", QStringLiteral("关于"), &Tkorvw::actaboutExecute);
    actCloseKORVW =
        makeAction("actCloseKORVW", QStringLiteral("退出"), &Tkorvw::actCloseKORVWExecute);
}

void Tkorvw::createMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("ActionMainMenuBar1"));
    // Menu headers without an action: "AActionManager.ActionBars[0].Items[i]".
    auto header = [bar](int index, const QString& caption) {
        QMenu* menu = bar->addMenu(caption);
        menu->setObjectName(QStringLiteral("AActionManager.ActionBars[0].Items[%1]").arg(index));
        return menu;
    };
    QMenu* ports = header(0, QStringLiteral("虚拟串口管理"));
    // Keeps a pointer to the scan-and-add action as its menu entry.
    m_appendDevEntry = act_appenddev;
    ports->addActions({act_appenddev, actNewVSP, actUpdateVSP, actDelVSP});
    ports->addSeparator();
    ports->addActions({actRestdev, actteletdev, actcheckcnt});
    ports->addSeparator();
    ports->addAction(act_starttrackvspdata);
    QMenu* settings = header(1, QStringLiteral("设置"));
    settings->addActions({actConfigVSP, act_bindapp, SelworkMode});
    settings->addSeparator();
    settings->addActions({actrestserver, actstartserver, actstopserver});
    QMenu* minimize = header(2, QStringLiteral("最小化窗口"));
    minimize->addActions({actMiniintf, act_hidebg});
    bar->addAction(actabout);
    bar->addAction(actCloseKORVW);
    // These two actions belong to the window but appear in no menu.
    addAction(act_stopTrackData);
    addAction(actShowVSPState);

    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("PopupMenu1"));
    m_trayMenu->addAction(actShowKORVW);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(actMiniintf);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(actConfigVSP);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(actCloseKORVW);

    m_listMenu = new QMenu(this);
    m_listMenu->setObjectName(QStringLiteral("PopupMenu2"));
    m_listMenu->addActions({act_appenddev, actNewVSP, actUpdateVSP, actDelVSP, actMiniintf});
    m_listMenu->addSeparator();
    m_listMenu->addAction(actConfigVSP);
    m_listMenu->addSeparator();
    m_listMenu->addAction(actCloseKORVW);
    connect(m_view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_listMenu->popup(m_view->viewport()->mapToGlobal(pos)); });
}

void Tkorvw::wireManager()
{
    TPortListModel* list = m_list;
    // A newly added row gets its network column text from networkText, built from the row's
    // transport.
    m_manager->OnAfterAddVSP = [this, list](QObject*, TIntfItem* row) {
        list->AfterAdd(row, networkText(row->Data));
    };
    m_manager->OnIntfSerialEvent = [list](QObject*, TIntfItem* row, TSerialEventType type,
                                          const TEventData& data,
                                          bool&) { list->ApplySerialEvent(row, type, data); };
    m_manager->OnIntfTCPIPEvent = [list](QObject*, TIntfItem* row, TTCPIPEventType type,
                                         const TEventData& data,
                                         bool&) { list->ApplyTCPIPEvent(row, type, data); };
    m_manager->OnIntfVSPStateUpdate = [list](QObject*, TIntfItem* row, const TVSPInfo& info) {
        list->ApplyStateUpdate(row, info);
    };
}

QString Tkorvw::networkText(TBaseMainTransClass* transport) const
{
    // Null gives an empty string. In UDP mode a TUDPTransClass shows both its TCP/IP name and its
    // send name through fmt_udpnetworkinfo. Every other case shows TCPIPName.
    if (!transport)
        return {};
    if (m_setup.runMode == rm_udpb) {
        if (auto* udp = dynamic_cast<TUDPTransClass*>(transport))
            return FormatMsg(QStringLiteral("fmt_udpnetworkinfo"),
                             {udp->TCPIPName(), udp->UDPSendName()});
    }
    return transport->TCPIPName();
}

void Tkorvw::guarded(const std::function<void()>& fn)
{
    // Only TKorvError and std::exception are caught; anything else propagates to the caller.
    try {
        fn();
    } catch (const TKorvError& e) {
        ShowError(e.text());
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
}

void Tkorvw::InitMainWindow()
{
    applyLanguage();
    // Runs after TranslateForm, so its title and column-1 header are the last values set.
    ApplyRunMode(m_setup.runMode);

    QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    setWindowIcon(icon);
    m_tray->setIcon(icon);
    m_tray->setToolTip(QStringLiteral("KORV"));

    if (m_manager) {
        // The manager gets its ini file, run mode and section name before StartAll may run below.
        m_manager->setGConfig_ini(m_setup.ini);
        m_manager->setRunmode(m_setup.runMode);
        m_manager->setVSPSec(QStringLiteral("VSP"));
    }
    const TGlobalSettings& settings = GlobalSettings();
    if (settings.Start_restvsp) {
        // A failed bus reset is ignored and startup carries on.
        try {
            TVSPort bus;
            bus.ResetBus();
        } catch (...) {
        }
    }
    if (settings.boot_initvsp && m_manager)
        startAllWithProgress();
    int formMode = settings.Start_FormMode;
    // Values outside 0..3 fall back to 1. A value of 0 leaves the window as it is.
    if (formMode < 0 || formMode > 3)
        formMode = 1;
    if (formMode != 0)
        guarded([this, formMode] { ChangeIntfMode(TIntfMode(formMode)); });
    startBoundPrograms();
    if (deviceTools.init)
        deviceTools.init(*this);
    // When the configured interval is zero or negative, the timer uses 2000 ms.
    m_timer->start(settings.GUIUpdateInterval > 0 ? settings.GUIUpdateInterval : 2000);
}

void Tkorvw::applyLanguage()
{
    TranslateForm(this);
}

void Tkorvw::startAllWithProgress()
{
    // The creation progress window, fed by StartAll on this thread.
    std::unique_ptr<Tshowcreateprocw> progress;
    // The callback holds the local progress pointer by reference, so it must be cleared before
    // this method returns. The first call that is not done creates the window with count as the
    // total. Each call then steps once with the port name, and a done call closes and frees it.
    m_manager->OnCreateProgress = [this, &progress](int count, int, const QString& name,
                                                    bool done) {
        if (done) {
            if (progress)
                progress->close();
            progress.reset();
            return;
        }
        if (!progress) {
            progress = std::make_unique<Tshowcreateprocw>(this);
            progress->setAllDevNum(count);
            progress->show();
        }
        progress->StepProgress(name);
    };
    try {
        // Errors from StartAll are swallowed; the callback is still cleared afterwards.
        m_manager->StartAll();
    } catch (...) {
    }
    m_manager->OnCreateProgress = nullptr;
}

void Tkorvw::ApplyRunMode(TRunMode mode)
{
    QString title;
    QString column1;
    switch (mode) {
    case rm_master:
        title = GetMsg(QStringLiteral("title_vspmaster"));
        column1 = GetMsg(QStringLiteral("msg_rmserverip"));
        break;
    case rm_slave:
        title = GetMsg(QStringLiteral("title_vspslave"));
        column1 = GetMsg(QStringLiteral("msg_localhostlistsock"));
        break;
    case rm_udpb:
        title = GetMsg(QStringLiteral("title_vspudp"));
        column1 = GetMsg(QStringLiteral("msg_udpnetworkinfo"));
        break;
    default:
        break;
    }
    // Other modes keep the current title and headers, but the menu visibility rules below still
    // apply.
    if (mode == rm_master || mode == rm_slave || mode == rm_udpb) {
        setWindowTitle(title + kVersionSuffix);
        if (!column1.isEmpty()) {
            QStringList headers;
            for (int i = 0; i < TPortListModel::col_count; ++i)
                headers << m_list->headerData(i, Qt::Horizontal).toString();
            // Only the second column's header changes; the other headers are copied back
            // unchanged.
            headers[1] = column1;
            m_list->setHeaders(headers);
        }
    }
    const bool server = mode == rm_slave;
    actrestserver->setVisible(server);
    actstartserver->setVisible(server);
    actstopserver->setVisible(server);
    if (!m_setup.extDllName.isEmpty())
        m_panel1->setText(FormatMsg(QStringLiteral("msg_HaveExtdll"), {m_setup.extDllName}));
    act_appenddev->setVisible(GlobalSettings().endevscan);
    // As a service, the exit action is hidden and the close button is removed, while minimize and
    // maximize stay.
    if (runningAsService()) {
        actCloseKORVW->setVisible(false);
        setWindowFlags((windowFlags() & ~Qt::WindowCloseButtonHint) | Qt::CustomizeWindowHint |
                       Qt::WindowMinMaxButtonsHint);
    }
}

void Tkorvw::ChangeIntfMode(TIntfMode mode)
{
    const bool trayHost = QSystemTrayIcon::isSystemTrayAvailable();
    switch (mode) {
    case im_normal:
        m_hotKey->unregisterHotKey();
        m_tray->setVisible(true);
        m_view->setEnabled(true);
        m_view->setVisible(true);
        showNormal();
        raise();
        activateWindow();
        break;
    case im_mintotray:
        m_hotKey->unregisterHotKey();
        m_tray->setVisible(true);
        m_view->setEnabled(false);
        m_view->setVisible(false);
        // As a service, the window hides without a tray balloon.
        if (runningAsService()) {
            hide();
        } else if (trayHost) {
            hide();
            m_tray->showMessage(GetMsg(QStringLiteral("msg_KORVintoTrayTitle")),
                                GetMsg(QStringLiteral("msg_VSPStateTitle")),
                                QSystemTrayIcon::Information, 10000);
        } else {
            // No tray host: keep the taskbar entry so the user can come back.
            showMinimized();
        }
        break;
    case im_hidebg:
        // The window hides even when the grab fails, after the error is shown.
        if (!m_hotKey->registerHotKey())
            ShowError(GetMsg(QStringLiteral("msg_appendhotkeyfalse")), QStringLiteral("Tkorvw"),
                      true);
        m_tray->setVisible(false);
        hide();
        break;
    default:
        // Unknown modes return before m_intfMode is updated, so the stored mode stays as it was.
        return;
    }
    m_intfMode = mode;
}

void Tkorvw::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Restored from the taskbar while "in the tray" without a tray host.
    if (event->type() == QEvent::WindowStateChange && m_intfMode == im_mintotray &&
        !(windowState() & Qt::WindowMinimized) && isVisible()) {
        // Deferred to the event loop, then re-checked, since the mode or the minimized state may
        // have changed by then.
        QTimer::singleShot(0, this, [this] {
            if (m_intfMode == im_mintotray && !(windowState() & Qt::WindowMinimized))
                guarded([this] { ChangeIntfMode(im_normal); });
        });
    }
}

void Tkorvw::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Totals are refreshed whenever the window is shown, without waiting for the next timer tick.
    UpdateIntfData();
}

bool Tkorvw::selectPort(const QString& portName)
{
    TIntfItem* row = m_manager ? m_manager->FindRow(portName) : nullptr;
    if (!row)
        return false;
    // The row is found in the source model and mapped to the proxy, because the view's selection
    // model works in proxy indexes.
    const QModelIndex source = m_list->index(m_list->indexOf(row), 0);
    const QModelIndex index = m_sort->mapFromSource(source);
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    // The list's selection is also set directly, beside the view's current index.
    m_list->setSelected(row);
    return true;
}

TBaseMainTransClass* Tkorvw::selectedPort()
{
    TBaseMainTransClass* transport = nullptr;
    // No manager, no selection or a null transport all lead to the same hint and a null result.
    if (!m_manager || !m_manager->GetSelected(transport) || !transport) {
        ShowInfo(GetMsg(QStringLiteral("msg_pleaseselectvsp")));
        return nullptr;
    }
    return transport;
}

void Tkorvw::UpdateIntfData()
{
    // Skipped while the view is disabled (tray mode) or the list is empty.
    if (!m_view->isEnabled() || m_list->count() == 0)
        return;
    m_list->UpdateTotals();
}

bool Tkorvw::bindingUsed(const QString& address, int port) const
{
    // Only slave and UDP managers keep bindings; any other manager reports none used.
    if (auto* slave = dynamic_cast<TBaseSlaveBuildIntf_LV*>(m_manager.get()))
        return slave->FindBinding(address, port).has_value();
    if (auto* udp = dynamic_cast<TBaseUDPBuildIntf_LV*>(m_manager.get()))
        return udp->FindBinding(address, port).has_value();
    return false;
}

bool Tkorvw::AppendVSPFromInfo(TVSPInfo& info)
{
    // Returns true without adding when there is no manager, and the default case below does the
    // same for unknown run modes. Otherwise the result comes from AddOrReplacePort or from a
    // failed check. An empty PortName is filled with the first free name.
    if (!m_manager)
        return true;
    if (info.PortName.isEmpty() && !FindFreeComName(info.PortName)) {
        ShowInfo(GetMsg(QStringLiteral("vspinfoinval_error")));
        return false;
    }
    if (m_manager->Exists(info.PortName)) {
        ShowInfo(FormatMsg(QStringLiteral("msg_serialused"), {info.PortName}));
        return false;
    }
    switch (m_setup.runMode) {
    case rm_master: {
        const QString name = QStringLiteral("%1:%2").arg(info.IPAddr).arg(info.IPPort);
        if (m_manager->ExistsTCPIPName(name)) {
            ShowInfo(FormatMsg(QStringLiteral("msg_tcpipnameused"), {name}));
            return false;
        }
        break;
    }
    case rm_slave:
        info.IPAddr = QStringLiteral("0.0.0.0");
        [[fallthrough]];
    case rm_udpb:
        if (bindingUsed(info.IPAddr, info.IPPort)) {
            ShowInfo(GetMsg(QStringLiteral("msg_listportused")));
            return false;
        }
        break;
    default:
        return true;
    }
    return m_manager->AddOrReplacePort(info, false, true);
}

void Tkorvw::startBoundPrograms()
{
    StartBoundPrograms(
        m_setup.ini, [](const QString& path) { return startProgram(path); },
        [](const QString&) { ShowInfo(GetMsg(QStringLiteral("msg_runbindappfalse"))); });
}

int Tkorvw::execDialog(QDialog& dialog)
{
    // When the dialogExec hook is set, it replaces the modal exec.
    return dialogExec ? dialogExec(dialog) : dialog.exec();
}

void Tkorvw::notAvailable()
{
    ShowInfo(GetMsg(QStringLiteral("msg_functionnotready")));
}

// --- actions ---

void Tkorvw::actNewVSPExecute()
{
    if (!m_manager)
        return;
    std::optional<TVSPInfo> info =
        NewVSPDialog(this, m_setup.ini, m_setup.runMode, portChecksOf(m_manager.get()), dialogExec);
    if (!info)
        return;
    // A new port is added and the whole list is saved at once.
    m_manager->AddOrReplacePort(*info, false, true);
    m_manager->SaveAll();
}

void Tkorvw::actUpdateVSPExecute()
{
    TBaseMainTransClass* transport = selectedPort();
    if (!transport)
        return;
    const TVSPInfo old = transport->VSPInfo();
    std::optional<TVSPInfo> info = EditVSPDialog(this, m_setup.ini, m_setup.runMode, old,
                                                 portChecksOf(m_manager.get()), dialogExec);
    if (!info)
        return;
    // The old name identifies the row even if the dialog changed it; the list is saved only when
    // UpdatePort succeeds.
    if (m_manager->UpdatePort(old.PortName, *info, true))
        m_manager->SaveAll();
}

void Tkorvw::actDelVSPExecute()
{
    TBaseMainTransClass* transport = selectedPort();
    if (!transport)
        return;
    m_manager->DeleteByRecord(transport->VSPInfo());
    // The list on disk follows at once, so a crash cannot bring the port back.
    m_manager->SaveAll();
}

void Tkorvw::act_appenddevExecute()
{
    if (!deviceTools.appendDevices) {
        notAvailable();
        return;
    }
    const QStringList configs = deviceTools.appendDevices(this);
    bool added = false;
    for (const QString& config : configs) {
        // The strings carry no port name: a placeholder for parsing, then
        // the first free name.
        std::optional<TVSPInfo> info =
            ReadVSPLine(QStringLiteral("COM1=") + config, m_setup.runMode);
        if (!info) {
            ShowInfo(GetMsg(QStringLiteral("vspinfoinval_error")));
            continue;
        }
        info->PortName.clear();
        // AppendVSPFromInfo stands first in the expression so every config is tried even after one
        // was added.
        added = AppendVSPFromInfo(*info) || added;
    }
    if (added && m_manager)
        m_manager->SaveAll();
}

void Tkorvw::actConfigVSPExecute()
{
    ExecConfigDialog(this, m_setup.ini, m_setup.runMode, runningAsService(), dialogExec);
}

void Tkorvw::act_bindappExecute()
{
    if (showBindAppDialog)
        showBindAppDialog(this, m_setup.ini);
    else
        notAvailable();
}

void Tkorvw::SelworkModeExecute()
{
    // After the choice, the manager is dropped without stopping or saving, and m_stopped makes the
    // closeEvent's stopPorts return at once.
    ChooseWorkMode(m_setup.ini, dialogExec);
    ShowInfo(GetMsg(QStringLiteral("msg_needrestkorv")));
    // The ports go without saving: the choice may have written a new list.
    m_timer->stop();
    m_manager.reset();
    m_stopped = true;
    close();
}

void Tkorvw::setServerActive(int how)
{
    auto* slave = dynamic_cast<TBaseSlaveBuildIntf_LV*>(m_manager.get());
    if (!slave)
        return;
    // A value of 0 turns the server off and then on again, 1 only turns it on, and 2 only turns it
    // off. A manager that is not a slave ignores the call.
    if (how == 0 || how == 2)
        slave->setActiveServer(false);
    if (how == 0 || how == 1)
        slave->setActiveServer(true);
}

void Tkorvw::actrestserverExecute()
{
    setServerActive(0);
}

void Tkorvw::actstartserverExecute()
{
    setServerActive(1);
}

void Tkorvw::actstopserverExecute()
{
    setServerActive(2);
}

void Tkorvw::deviceConsole(const QString& command)
{
    TBaseMainTransClass* transport = selectedPort();
    if (!transport)
        return;
    if (!deviceTools.deviceConsole) {
        notAvailable();
        return;
    }
    // Passes the selected port's SynHost and the command string to the console hook.
    deviceTools.deviceConsole(this, transport->VSPInfo().SynHost, command);
}

void Tkorvw::actRestdevExecute()
{
    deviceConsole(QStringLiteral("r"));
}

void Tkorvw::actcheckcntExecute()
{
    deviceConsole(QStringLiteral("v"));
}

void Tkorvw::actteletdevExecute()
{
    deviceConsole(QString());
}

void Tkorvw::act_starttrackvspdataExecute()
{
    TBaseMainTransClass* transport = selectedPort();
    if (!transport)
        return;
    if (!deviceTools.startTracking) {
        notAvailable();
        return;
    }
    deviceTools.startTracking(m_manager.get(), transport->VSPInfo().PortName, transport);
}

void Tkorvw::act_stopTrackDataExecute()
{
    // The stopTracking hook takes precedence. Without it, only the selected port's trackers are
    // cleared.
    if (deviceTools.stopTracking) {
        deviceTools.stopTracking();
        return;
    }
    TBaseMainTransClass* transport = selectedPort();
    if (transport)
        m_manager->ClearTrackers(transport->VSPInfo().PortName);
}

void Tkorvw::actShowKORVWExecute()
{
    ChangeIntfMode(im_normal);
}

void Tkorvw::actMiniintfExecute()
{
    ChangeIntfMode(im_mintotray);
}

void Tkorvw::act_hidebgExecute()
{
    if (AskYesNo(GetMsg(QStringLiteral("msg_hidebg"))))
        ChangeIntfMode(im_hidebg);
}

void Tkorvw::actShowVSPStateExecute()
{
    m_tray->showMessage(GetMsg(QStringLiteral("msg_KORVintoTrayTitle")),
                        GetMsg(QStringLiteral("msg_VSPStateTitle")), QSystemTrayIcon::Information,
                        10000);
}

void Tkorvw::actaboutExecute()
{
    Taboutw about(this);
    execDialog(about);
}

void Tkorvw::actCloseKORVWExecute()
{
    // Asks for confirmation unless running as a service. The timer is stopped before closing and
    // restarted by closeEvent if the close is refused.
    if (!runningAsService() && !AskYesNo(GetMsg(QStringLiteral("msg_exitdelvsp"))))
        return;
    m_timer->stop();
    close();
}

// --- closing ---

bool Tkorvw::stopPorts(bool ask)
{
    // Runs its work at most once; later calls, or calls without a manager, succeed at once.
    if (m_stopped || !m_manager)
        return true;
    // In the interactive path, a failed StopAll keeps the manager and returns false so the close
    // can be refused. Otherwise the ports are stopped, saved if stopping fails, and the manager is
    // released.
    if (ask && !runningAsService()) {
        try {
            m_manager->StopAll();
        } catch (const TKorvError& e) {
            ShowError(e.text());
            return false;
        }
    } else {
        try {
            m_manager->StopAll();
        } catch (const TKorvError&) {
            // Nobody to ask: save, and the ports go with their manager.
            m_manager->SaveAll();
        }
        m_manager.reset();
    }
    m_stopped = true;
    return true;
}

void Tkorvw::closeEvent(QCloseEvent* event)
{
    if (!stopPorts(true)) {
        event->ignore();
        // Restarts the timer that actCloseKORVWExecute stopped, keeping its previous interval.
        if (!m_timer->isActive())
            m_timer->start();
        return;
    }
    m_timer->stop();
    m_hotKey->unregisterHotKey();
    m_tray->hide();
    event->accept();
    QMainWindow::closeEvent(event);
    // closed is emitted only after the close has been accepted.
    emit closed();
}

void Tkorvw::terminateBySignal()
{
    m_timer->stop();
    // stopPorts(false) sets m_stopped, so the stopPorts call inside closeEvent returns true
    // without asking.
    stopPorts(false);
    close();
}

void Tkorvw::serviceStopRequested()
{
    m_timer->stop();
    // Same path as terminateBySignal: the ports stop without any question before the window
    // closes.
    stopPorts(false);
    close();
}

} // namespace korv
