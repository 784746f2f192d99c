/*
 * Builds a four-tab options dialog from small helpers that create named widgets, and moves the
 * global settings record in and out of its controls. ExecConfigDialog runs the sequence: read the
 * record from the ini, InitDialog for translation and the thread-priority items, LoadConfig, exec,
 * SaveConfig, write the record, then set autostart. The follow methods enable dependent controls
 * from their checkboxes and the run mode; they run both from toggled signals and at the end of
 * LoadConfig. m_loading keeps the hide-to-background notice silent while LoadConfig fills the
 * controls.
 */
#include "manager/ui/setconfigc.h"

#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/store/inifilefuncv2.h"
#include "manager/ui/dialogparts.h"
#include "manager/ui/lang/langformc.h"
#include "platform/os/autostart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace korv
{

namespace
{

constexpr int kHideBgIndex = 2; // "隐藏到后台" in UIBootIntfMode

// The object name ties the page to its language file entry.
QWidget* newPage(const char* name)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

QCheckBox* check(const char* name, const QString& text)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// A labelled control on the next row of grid; the label is "Label_<name>".
template <typename W> W* row(QGridLayout* grid, const char* name, const QString& text, W* widget)
{
    // The new row is grid->rowCount(), one past the last used row, so calls fill the grid top to
    // bottom in call order; the buddy lets the label's shortcut focus the control.
    const int r = grid->rowCount();
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("Label_") + QString::fromLatin1(name));
    widget->setObjectName(QString::fromLatin1(name));
    label->setBuddy(widget);
    grid->addWidget(label, r, 0);
    grid->addWidget(widget, r, 1);
    return widget;
}

QSpinBox* spin(int min, int max)
{
    auto* box = new QSpinBox;
    box->setRange(min, max);
    // A fixed minimum width keeps small-range boxes as wide as the others.
    box->setMinimumWidth(110);
    return box;
}

QComboBox* combo(const QStringList& items)
{
    auto* box = new QComboBox;
    box->addItems(items);
    return box;
}

void addCheck(QGridLayout* grid, QCheckBox* box)
{
    // Checkboxes span both columns of the next free row, with no label.
    grid->addWidget(box, grid->rowCount(), 0, 1, 2);
}

void finish(QGridLayout* grid)
{
    // Column 1 takes the spare width, and an empty stretched row below the last one keeps the rows
    // packed at the top.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(grid->rowCount(), 1);
}

} // namespace

Tsetconfigw::Tsetconfigw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("setconfigw"));
    setWindowTitle(QStringLiteral("选项"));

    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("PageControl1"));

    QWidget* basic = newPage("TabSheet1");
    auto* g1 = new QGridLayout(basic);
    UIBootWithWindows = check("UIBootWithWindows", QStringLiteral("跟随Windows启动"));
    UIBootInitVSP = check("UIBootInitVSP", QStringLiteral("启动软件时初始化虚拟串口"));
    UIBootRestVSP = check("UIBootRestVSP", QStringLiteral("启动软件时清除系统虚拟串口"));
    UIQuitIgnoreOpenSerial =
        check("UIQuitIgnoreOpenSerial", QStringLiteral("退出时忽略已经打开的串口"));
    UIEnMuster = check("UIEnMuster", QStringLiteral("启用设备探测器"));
    for (QCheckBox* box :
         {UIBootWithWindows, UIBootInitVSP, UIBootRestVSP, UIQuitIgnoreOpenSerial, UIEnMuster})
        addCheck(g1, box);
    // Six items; LoadConfig refuses a process_priority outside 0..5.
    UIShowPP =
        row(g1, "UIShowPP", QStringLiteral("进程优先级："),
            combo({QStringLiteral("标准"), QStringLiteral("低于标准"), QStringLiteral("高于标准"),
                   QStringLiteral("高"), QStringLiteral("空闲"), QStringLiteral("实时")}));
    // Left empty here; InitDialog fills it from the settings file.
    UIShowTP = row(g1, "UIShowTP", QStringLiteral("线程优先级："), new QComboBox);
    UIBootIntfMode = row(g1, "UIBootIntfMode", QStringLiteral("软件启动界面模式："),
                         combo({QStringLiteral("正常"), QStringLiteral("最小化到托盘"),
                                QStringLiteral("隐藏到后台")}));
    // Shown in seconds but held in milliseconds in the record; see LoadConfig and SaveConfig.
    UI_IntfUpdateinterval =
        row(g1, "UI_IntfUpdateinterval", QStringLiteral("数据刷新间隔（秒）："), spin(1, 60));
    finish(g1);
    m_pages->addTab(basic, QStringLiteral("基本参数"));

    QWidget* net = newPage("TabSheet2");
    auto* g2 = new QGridLayout(net);
    UITCPIPTimeout =
        row(g2, "UITCPIPTimeout", QStringLiteral("TCP/IP超时（毫秒）："), spin(500, 60000));
    UIEnableKeepALive = check("UIEnableKeepALive", QStringLiteral("启用KeepALive"));
    addCheck(g2, UIEnableKeepALive);
    UIKeepalivetime =
        row(g2, "UIKeepalivetime", QStringLiteral("发包频率（毫秒）："), spin(1000, 7200000));
    UIKeepaliveinterval =
        row(g2, "UIKeepaliveinterval", QStringLiteral("响应超时（毫秒）："), spin(500, 7200000));
    UIKeepCnt = new QGroupBox(QStringLiteral("保持连接"));
    UIKeepCnt->setObjectName(QStringLiteral("UIKeepCnt"));
    auto* gk = new QGridLayout(UIKeepCnt);
    UIEnableKeepCnt =
        check("UIEnableKeepCnt", QStringLiteral("一直尝试保持与串口服务器的TCP/IP连接"));
    addCheck(gk, UIEnableKeepCnt);
    UIReCntinterval =
        row(gk, "UIReCntinterval", QStringLiteral("重试连接间隔（毫秒）："), spin(100, 60000));
    gk->setColumnStretch(1, 1);
    // The group sits on its own row spanning both columns, below the keep-alive rows.
    g2->addWidget(UIKeepCnt, g2->rowCount(), 0, 1, 2);
    finish(g2);
    m_pages->addTab(net, QStringLiteral("网络参数"));

    QWidget* work = newPage("TabSheet3");
    auto* g3 = new QGridLayout(work);
    UIEnableSynParam =
        check("UIEnableSynParam", QStringLiteral("启用串口服务器与虚拟串口的参数同步"));
    addCheck(g3, UIEnableSynParam);
    UI_SynProt = row(g3, "UI_SynProt", QStringLiteral("参数同步协议："),
                     combo({QStringLiteral("KORV SYN TCP/IP"), QStringLiteral("KORV SYN UDP")}));
    UICmdPort = row(g3, "UICmdPort", QStringLiteral("命令端口："), spin(1, 65535));
    UICmdTmo = row(g3, "UICmdTmo", QStringLiteral("命令端口连接超时（毫秒）："), spin(1, 1000000));
    UI_CmdReadTmo =
        row(g3, "UI_CmdReadTmo", QStringLiteral("命令端口读超时（毫秒）："), spin(1, 1000000));
    UI_CmdWaitTmo =
        row(g3, "UI_CmdWaitTmo", QStringLiteral("命令执行超时（毫秒）："), spin(1, 1000000));
    UI_SelSynMode =
        row(g3, "UI_SelSynMode", QStringLiteral("串口服务器端口参数同步方式："),
            combo({QStringLiteral("打开串口时"), QStringLiteral("打开串口或重新建立连接时")}));
    finish(g3);
    m_pages->addTab(work, QStringLiteral("工作参数"));

    QWidget* service = newPage("TabSheet4");
    auto* g4 = new QVBoxLayout(service);
    // Its text is set in LoadConfig from asService.
    UI_RunAsService = new QLabel;
    UI_RunAsService->setObjectName(QStringLiteral("UI_RunAsService"));
    UI_RunAsService->setWordWrap(true);
    UI_ServiceName = new QLabel(QStringLiteral("KORVService"));
    UI_ServiceName->setObjectName(QStringLiteral("UI_ServiceName"));
    Button1 = new QPushButton(QStringLiteral("将KORV设置为系统服务（Service）"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("删除KORV系统服务"));
    Button2->setObjectName(QStringLiteral("Button2"));
    g4->addWidget(UI_RunAsService);
    g4->addWidget(UI_ServiceName);
    g4->addWidget(Button1);
    g4->addWidget(Button2);
    g4->addStretch();
    m_pages->addTab(service, QStringLiteral("KORV服务"));

    auto* buttons = newDialogButtons(this, true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addLayout(buttons);

    // Each toggle re-runs the matching follow method, so dependent controls enable or disable at
    // once.
    connect(UIEnableKeepALive, &QCheckBox::toggled, this, [this] { followKeepAlive(); });
    connect(UIEnableSynParam, &QCheckBox::toggled, this, [this] { followSynParam(); });
    connect(UIEnableKeepCnt, &QCheckBox::toggled, this, [this] { followKeepCnt(); });
    // Uses activated rather than currentIndexChanged, so only a choice made by the user reaches
    // intfModeChosen.
    connect(UIBootIntfMode, &QComboBox::activated, this, [this](int i) { intfModeChosen(i); });
    connect(Button1, &QPushButton::clicked, this, [this] {
        // Writes to the ini given to InitDialog, so InitDialog must run before the button can be
        // used.
        WriteInt(m_ini, QString::fromLatin1(kGlobalSection), QStringLiteral("KORV Service"), 1);
        ShowInfo(messageText(QStringLiteral("msg_InstallServiceAfterRest")));
    });
    connect(Button2, &QPushButton::clicked, this, [this] {
        // Without a hook, the button only shows the message.
        if (onUninstallService)
            onUninstallService();
        ShowInfo(messageText(QStringLiteral("msg_InstallServiceAfterRest")));
    });
}

void Tsetconfigw::InitDialog(TIniFile* ini)
{
    m_ini = ini;
    TranslateForm(this);
    // Filled after the translation: the items are data of the settings file.
    UIShowTP->clear();
    // Cleared first, so a second InitDialog does not append a second copy of the items.
    UIShowTP->addItems(ReadSectionLines(ini, QStringLiteral("thread_priority_list")));
}

bool Tsetconfigw::LoadConfig(const TGlobalSettings& s, TRunMode runMode, bool asService)
{
    // Checked before any control changes, so a failing record leaves the dialog untouched; e.g.
    // thread_priority 3 with a three-item list fails.
    if (s.process_priority < 0 || s.process_priority >= UIShowPP->count() ||
        s.thread_priority < 0 || s.thread_priority >= UIShowTP->count())
        return false;
    // Set for the whole fill, so intfModeChosen stays silent even if a start-mode change reaches
    // it.
    m_loading = true;
    // Stored before the checkboxes are set, because setChecked can emit toggled and followKeepCnt
    // reads m_runMode.
    m_runMode = runMode;
    UIBootWithWindows->setChecked(s.AutoStartWithWindows);
    UIBootInitVSP->setChecked(s.boot_initvsp);
    UIBootRestVSP->setChecked(s.Start_restvsp);
    UIQuitIgnoreOpenSerial->setChecked(s.Exit_IgnoreOpenVSP);
    UIEnMuster->setChecked(s.endevscan);
    UIShowPP->setCurrentIndex(s.process_priority);
    UIShowTP->setCurrentIndex(s.thread_priority);
    // Record values 1..3 map to items 0..2, e.g. 3 selects the hide item; anything else clears the
    // selection, which SaveConfig writes back as 0.
    UIBootIntfMode->setCurrentIndex(
        s.Start_FormMode >= 1 && s.Start_FormMode <= 3 ? s.Start_FormMode - 1 : -1);
    // Milliseconds are rounded to whole seconds: 1499 shows 1 and 1500 shows 2; the box range
    // clamps, so 200 gives 0 and shows 1.
    UI_IntfUpdateinterval->setValue((s.GUIUpdateInterval + 500) / 1000);
    UITCPIPTimeout->setValue(s.Networktimeout);
    UIEnableKeepALive->setChecked(s.enablekeepalive);
    UIKeepalivetime->setValue(s.keepalivetime);
    UIKeepaliveinterval->setValue(s.keepaliveinterval);
    UIEnableKeepCnt->setChecked(s.enKeepConnect);
    UIReCntinterval->setValue(s.RetryCntinterval);
    UIEnableSynParam->setChecked(s.SynRemoteDev);
    // Only 1 picks the second protocol; any other value shows the first and is saved as 0.
    UI_SynProt->setCurrentIndex(s.synprot == 1 ? 1 : 0);
    UICmdPort->setValue(s.Syn_CmdPort);
    UICmdTmo->setValue(s.Syn_CmdTimeout);
    UI_CmdReadTmo->setValue(s.Syn_CmdReadTimeout);
    UI_CmdWaitTmo->setValue(s.Syn_CmdExecTimeout);
    UI_SelSynMode->setCurrentIndex(s.Syn_SynDevMode == 1 ? 1 : 0);
    m_reportMode = s.Syn_CmdReportMode;

    // Called directly as well, because setChecked emits no toggled when the state does not change.
    followKeepAlive();
    followSynParam();
    // Only rm_master enables the keep-connection group; followKeepCnt also needs rm_master for the
    // retry interval.
    const bool client = runMode == rm_master;
    UIKeepCnt->setEnabled(client);
    UIEnableKeepCnt->setEnabled(client);
    followKeepCnt();
    UI_RunAsService->setText(asService ? LangText(QStringLiteral("msg_KORVRunAsService"),
                                                  QStringLiteral("KORV正在作为系统服务运行。"))
                                       : LangText(QStringLiteral("msg_KORVRunAsApp"),
                                                  QStringLiteral("KORV正在作为桌面程序运行。")));
    // Cleared only on the success path; the early return above never sets it.
    m_loading = false;
    return true;
}

void Tsetconfigw::SaveConfig(TGlobalSettings& s) const
{
    s.process_priority = UIShowPP->currentIndex();
    // An empty thread list gives currentIndex -1, which is stored as 0.
    s.thread_priority = qMax(0, UIShowTP->currentIndex());
    s.AutoStartWithWindows = UIBootWithWindows->isChecked();
    // No selection (-1) is saved as 0, outside the 1..3 range that LoadConfig shows.
    s.Start_FormMode = UIBootIntfMode->currentIndex() + 1;
    s.Start_restvsp = UIBootRestVSP->isChecked();
    s.boot_initvsp = UIBootInitVSP->isChecked();
    s.Exit_IgnoreOpenVSP = UIQuitIgnoreOpenSerial->isChecked();
    s.endevscan = UIEnMuster->isChecked();
    // Whole seconds are turned back into milliseconds, so a loaded 1499 is saved as 1000.
    s.GUIUpdateInterval = UI_IntfUpdateinterval->value() * 1000;
    s.Networktimeout = UITCPIPTimeout->value();
    s.enablekeepalive = UIEnableKeepALive->isChecked();
    s.keepalivetime = UIKeepalivetime->value();
    s.keepaliveinterval = UIKeepaliveinterval->value();
    s.enKeepConnect = UIEnableKeepCnt->isChecked();
    s.RetryCntinterval = UIReCntinterval->value();
    s.SynRemoteDev = UIEnableSynParam->isChecked();
    s.Syn_CmdPort = UICmdPort->value();
    s.Syn_CmdTimeout = UICmdTmo->value();
    s.Syn_CmdReadTimeout = UI_CmdReadTmo->value();
    s.Syn_CmdExecTimeout = UI_CmdWaitTmo->value();
    // Reduced to 0 or 1, like synprot below, mirroring LoadConfig.
    s.Syn_SynDevMode = UI_SelSynMode->currentIndex() == 1 ? 1 : 0;
    s.Syn_CmdReportMode = m_reportMode;
    s.synprot = UI_SynProt->currentIndex() == 1 ? 1 : 0;
}

void Tsetconfigw::followKeepAlive()
{
    const bool on = UIEnableKeepALive->isChecked();
    UIKeepalivetime->setEnabled(on);
    UIKeepaliveinterval->setEnabled(on);
}

void Tsetconfigw::followSynParam()
{
    const bool on = UIEnableSynParam->isChecked();
    // Disabled controls still keep their values, and SaveConfig saves them.
    for (QWidget* w : std::initializer_list<QWidget*>{UICmdPort, UICmdTmo, UI_CmdReadTmo,
                                                      UI_CmdWaitTmo, UI_SelSynMode, UI_SynProt})
        w->setEnabled(on);
}

void Tsetconfigw::followKeepCnt()
{
    // Needs both the checkbox and rm_master; toggling the checkbox alone cannot enable the
    // interval in other run modes.
    UIReCntinterval->setEnabled(UIEnableKeepCnt->isChecked() && m_runMode == rm_master);
}

void Tsetconfigw::intfModeChosen(int index)
{
    // kHideBgIndex is item 2; the notice comes only from a user choice made outside LoadConfig.
    if (!m_loading && index == kHideBgIndex)
        ShowInfo(messageText(QStringLiteral("msg_sethidebg")));
}

bool ExecConfigDialog(QWidget* parent, TIniFile* ini, TRunMode runMode, bool asService,
                      const std::function<int(QDialog&)>& exec,
                      const std::function<void()>& uninstallService)
{
    TGlobalSettings settings;
    // The record is read fresh each time, so Cancel leaves the ini as it was.
    ReadGlobalSettings(ini, settings);
    Tsetconfigw dialog(parent);
    dialog.onUninstallService = uninstallService;
    dialog.InitDialog(ini);
    // A record whose priorities have no item ends here, without showing the dialog.
    if (!dialog.LoadConfig(settings, runMode, asService))
        return false;
    // When given, exec replaces the dialog's own loop and must return the dialog result.
    if ((exec ? exec(dialog) : dialog.exec()) != QDialog::Accepted)
        return false;
    dialog.SaveConfig(settings);
    if (!WriteGlobalSettings(ini, settings)) {
        // The error includes the ini's lastError, or an empty text when there is no ini.
        ShowError(FormatMsg(QStringLiteral("fmt_savesettingsfalse"),
                            {ini ? ini->lastError() : QString()}),
                  QStringLiteral("Tsetconfigw"));
        return false;
    }
    // A desktop entry folder this user cannot write is skipped silently.
    setAutoStart(QStringLiteral("KORV"), settings.AutoStartWithWindows);
    // Shown only after a successful write and the autostart update.
    ShowInfo(messageText(QStringLiteral("msg_restartsoftapply")));
    return true;
}

} // namespace korv
