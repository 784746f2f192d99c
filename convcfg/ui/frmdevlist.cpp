/*
 * Lists the devices that answer a search, one grid row per reply, and starts the configuration of
 * the selected one. A broadcast search or a search by an address typed into the panel sends one
 * request through the session and starts a one-second timer; while that timer runs, each valid
 * reply from the session's socket is stored at Dev_List[Dev_Count - 1] and written into grid row
 * Dev_Count. The search ends after about eleven ticks or on "STOP", which closes the socket and
 * enables the menus again. A click marks a row as Selected_Dev (1-based, 0 for none), and a
 * double-click on that row opens the configuration form in the same main window.
 */
#include "convcfg/ui/frmdevlist.h"

#include "convcfg/telvar_2p.h"
#include "convcfg/ui/frmconfig.h"
#include "convcfg/ui/utitlity_messages.h"
#include "ipbox/qx_iptextbox.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace korv
{

namespace
{

// Converts at 15 per pixel with integer division: 800 gives 53 pixels.
constexpr int twips(int t)
{
    return t / 15;
}

constexpr int kColumns = 5;
// Grid rows below the header; row k (1-based) shows device k.
constexpr int kGridRows = 255;
// The widths add up to 9500; with the extra 300 the grid is 9800, which is 653 pixels wide.
constexpr int kColumnTwips[kColumns] = {800, 1200, 3000, 3000, 1500};
const char* const kHeaders[kColumns] = {"Sr. No.", "DIN", "IP Address", "MAC Address", "Mode"};

// The selected row is painted in this colour, every other device row in the normal one.
const QColor kSelectedColour(0, 255, 0);
const QColor kNormalColour(255, 255, 255);

} // namespace

frmDevList::frmDevList(TTelvarSession& session, QWidget* parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("frmDevList"));
    setWindowTitle(QStringLiteral("Device List"));

    m_lblList = new QLabel(QStringLiteral("Device List"), this);
    m_lblList->setObjectName(QStringLiteral("lbl_List"));
    QFont bold = m_lblList->font();
    bold.setBold(true);
    m_lblList->setFont(bold);

    m_progBarSearch = new QProgressBar(this);
    m_progBarSearch->setObjectName(QStringLiteral("ProgBarSearch"));
    m_progBarSearch->setRange(0, 100);
    m_progBarSearch->setTextVisible(false);
    m_progBarSearch->hide();

    m_cmdStop = new QPushButton(QStringLiteral("STOP"), this);
    m_cmdStop->setObjectName(QStringLiteral("cmdStop"));
    m_cmdStop->hide();

    m_grid = new QTableWidget(kGridRows, kColumns, this);
    m_grid->setObjectName(QStringLiteral("grid_Devlist"));
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->horizontalHeader()->setHighlightSections(false);
    // Cells are never editable.
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The selection is shown by the row colours alone.
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int gridTwips = 300;
    for (int c = 0; c < kColumns; ++c) {
        m_grid->setColumnWidth(c, twips(kColumnTwips[c]));
        gridTwips += kColumnTwips[c];
    }
    m_grid->setFixedWidth(twips(gridTwips));

    m_tmrSearch = new QTimer(this);
    m_tmrSearch->setObjectName(QStringLiteral("tmrSearch"));
    // Each timeout is one tick of the search progress.
    m_tmrSearch->setInterval(1000);

    m_pctGetIPDialog = new QFrame(this);
    m_pctGetIPDialog->setObjectName(QStringLiteral("pctGet_IP_Dialog"));
    m_pctGetIPDialog->setFrameShape(QFrame::Box);
    auto* prompt = new QLabel(QStringLiteral("Please Enter IP  Address"), m_pctGetIPDialog);
    prompt->setObjectName(QStringLiteral("lblEnterIP"));
    m_txtIPDevSearch = new QX_IPTextbox(m_pctGetIPDialog);
    m_txtIPDevSearch->setObjectName(QStringLiteral("txtIPDevSearch"));
    m_cmdOK = new QPushButton(QStringLiteral("OK"), m_pctGetIPDialog);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdCancel = new QPushButton(QStringLiteral("Cancel"), m_pctGetIPDialog);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* panelLayout = new QVBoxLayout(m_pctGetIPDialog);
    panelLayout->setContentsMargins(16, 12, 16, 12);
    panelLayout->setSpacing(10);
    panelLayout->addWidget(prompt);
    panelLayout->addWidget(m_txtIPDevSearch, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_cmdOK);
    buttons->addWidget(m_cmdCancel);
    panelLayout->addLayout(buttons);
    // The panel keeps the size its contents need.
    m_pctGetIPDialog->setFixedSize(m_pctGetIPDialog->sizeHint());
    m_pctGetIPDialog->hide();

    // The progress bar and "STOP" keep their place while hidden, so the grid never moves.
    for (QWidget* w : {static_cast<QWidget*>(m_progBarSearch), static_cast<QWidget*>(m_cmdStop)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    m_progBarSearch->setFixedWidth(twips(4500));
    auto* top = new QHBoxLayout;
    top->addWidget(m_lblList);
    top->addSpacing(twips(300));
    top->addWidget(m_progBarSearch);
    top->addWidget(m_cmdStop);
    top->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    // Grid and panel take turns in the space below the top row.
    layout->addWidget(m_grid, 1, Qt::AlignLeft);
    layout->addWidget(m_pctGetIPDialog, 1, Qt::AlignCenter);

    connect(m_cmdStop, &QPushButton::clicked, this, &frmDevList::cmdStop_Click);
    connect(m_cmdOK, &QPushButton::clicked, this, &frmDevList::cmdOK_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmDevList::cmdCancel_Click);
    connect(m_tmrSearch, &QTimer::timeout, this, &frmDevList::tmrSearch_Timer);
    // The grid reports 0-based rows; the handlers take 1-based ones, matching Selected_Dev and
    // Dev_Count.
    connect(m_grid, &QTableWidget::cellClicked, this,
            [this](int row, int) { grid_Devlist_Click(row + 1); });
    connect(m_grid, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { grid_Devlist_DblClick(row + 1); });
    // Every datagram the session receives arrives here; wsckSearch_DataArrival filters them.
    connect(&m_session, &TTelvarSession::datagramReceived, this,
            &frmDevList::wsckSearch_DataArrival);
    connect(m_txtIPDevSearch, &QX_IPTextbox::LostFocusIP0, this,
            [this] { checkSearchAddressPart(0); });
    connect(m_txtIPDevSearch, &QX_IPTextbox::LostFocusIP1, this,
            [this] { checkSearchAddressPart(1); });
    connect(m_txtIPDevSearch, &QX_IPTextbox::LostFocusIP2, this,
            [this] { checkSearchAddressPart(2); });
    connect(m_txtIPDevSearch, &QX_IPTextbox::LostFocusIP3, this,
            [this] { checkSearchAddressPart(3); });

    // Besides filling the grid, this resets the session's Dev_Count and Selected_Dev to 0.
    Clear_grid_Devlist();
}

void frmDevList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_sized)
        return;
    m_sized = true;
    // Fill the main window's inner area once, when first shown there.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QMdiArea*>(w)) {
            if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
                sub->setGeometry(QRect(QPoint(0, 0), area->viewport()->size()));
            break;
        }
    }
}

bool frmDevList::searching() const
{
    return m_tmrSearch->isActive();
}

void frmDevList::Disable_All_Menus()
{
    m_session.Disable_All_Menus();
}

void frmDevList::Enable_All_Menus()
{
    m_session.Enable_All_Menus();
}

void frmDevList::QX_Broadcast_Search()
{
    // Menus stay disabled until the search ends through cmdStop_Click.
    Disable_All_Menus();
    Clear_grid_Devlist();
    startSearch(makeSearchRequest(true), m_session.broadcastAddress().toString());
}

// The grid gives way to the address panel; menus stay disabled until "OK" starts a search or
// "Cancel" closes the panel.
void frmDevList::Get_IP()
{
    Disable_All_Menus();
    m_grid->hide();
    for (int i = 0; i < 4; ++i)
        m_txtIPDevSearch->setIp(i, QString());
    m_pctGetIPDialog->show();
    // The focus goes to the address box's first part, found by its object name.
    if (QWidget* first = m_txtIPDevSearch->findChild<QWidget*>(QStringLiteral("txtIP0")))
        first->setFocus(Qt::OtherFocusReason);
}

void frmDevList::cmdCancel_Click()
{
    m_grid->show();
    m_pctGetIPDialog->hide();
    Enable_All_Menus();
}

void frmDevList::cmdOK_Click()
{
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        // Numeric as designed; beyond that an address part must fit in its byte.
        const QString part = m_txtIPDevSearch->ip(i);
        // Evaluation stops at the first part that fails; "300" fails, "255" passes.
        valid = valid && Is_Numeric(part) && Number_Value(part) >= 0 && Number_Value(part) <= 255;
    }
    if (!valid) {
        Show_Message(this, QStringLiteral("Please Enter Valid IP address"),
                     QStringLiteral("Invalid IP Address"));
        return;
    }
    m_grid->show();
    m_pctGetIPDialog->hide();
    // Stays set from here on, so a later configuration sends its command to the device's own
    // address.
    m_session.IP_Search_Mode = true;
    QX_IP_Search();
}

void frmDevList::checkSearchAddressPart(int part)
{
    // Part checks happen only while the panel is on screen, not when it hides and the focus moves
    // away.
    if (!m_pctGetIPDialog->isVisible())
        return;
    // Leaving for "Cancel" discards the address: no check.
    if (QApplication::focusWidget() == m_cmdCancel)
        return;
    const auto replacement =
        Check_IP_Part(m_txtIPDevSearch->ip(part), Device_IP_Rules()[part], this);
    if (replacement)
        m_txtIPDevSearch->setIp(part, *replacement);
}

void frmDevList::QX_IP_Search()
{
    Clear_grid_Devlist();
    // Each part as its decimal value, so "010" means 10.
    QStringList parts;
    for (int i = 0; i < 4; ++i)
        parts << QString::number(Text_To_Byte(m_txtIPDevSearch->ip(i).trimmed()));
    startSearch(makeSearchRequest(false), parts.join(u'.'));
}

void frmDevList::startSearch(const Device_Packet& request, const QString& remoteHost)
{
    // The progress starts even after a failed send, so the search still ends by timer or "STOP"
    // and the menus come back.
    if (!m_session.Send_Packet(request, remoteHost))
        qWarning("frmDevList: search request to %s could not be sent", qPrintable(remoteHost));
    QX_Init_Search_Progressbar();
}

void frmDevList::QX_Init_Search_Progressbar()
{
    // The bar starts at 10 percent with the tick count at zero.
    m_progBarSearch->setValue(10);
    m_progBarSearch->show();
    m_cmdStop->show();
    m_session.Search_Tick = 0;
    m_tmrSearch->start();
}

void frmDevList::tmrSearch_Timer()
{
    // Ticks 1 to 10 take the bar from 10 to 100 percent; the eleventh timeout finds 10 and ends
    // the search, about eleven seconds after the start.
    if (m_session.Search_Tick > 9) {
        cmdStop_Click();
        return;
    }
    ++m_session.Search_Tick;
    m_progBarSearch->setValue(m_session.Search_Tick * 10);
}

void frmDevList::cmdStop_Click()
{
    // Stopping the timer first makes searching() false, so replies arriving later are ignored.
    m_tmrSearch->stop();
    m_session.Search_Tick = 0;
    m_progBarSearch->hide();
    m_cmdStop->hide();
    m_session.Close_Socket();
    Enable_All_Menus();
}

void frmDevList::wsckSearch_DataArrival(const QByteArray& datagram)
{
    // Only a running search listens; the session's socket may also carry other traffic.
    if (!searching())
        return;
    if (!isValidSearchReply(datagram))
        return;
    // The table holds 254 devices: further replies of the same search are dropped.
    if (m_session.Dev_Count >= kMaxDevices)
        return;
    // The count goes up first, so the first reply gives Dev_Count 1, is stored at Dev_List[0] and
    // shown in grid row 1.
    ++m_session.Dev_Count;
    m_session.Dev_List[m_session.Dev_Count - 1].storeReplyHead(datagram);
    Fill_Devlist();
}

void frmDevList::Fill_Devlist()
{
    // Only the newest device is written; earlier rows keep their text.
    const int k = m_session.Dev_Count;
    const Device_Packet& d = m_session.Dev_List[k - 1];
    const QString texts[kColumns] = {QString::number(k), QString::number(d.dinValue()), d.ipText(),
                                     d.macText(), d.modeText()};
    // The items exist because Clear_grid_Devlist created one for every cell.
    for (int c = 0; c < kColumns; ++c)
        m_grid->item(k - 1, c)->setText(texts[c]);
}

void frmDevList::Clear_grid_Devlist()
{
    // clear() removes the header items as well as the cells, so both are created again below.
    m_grid->clear();
    m_grid->setRowCount(kGridRows);
    m_grid->setColumnCount(kColumns);
    int gridTwips = 300;
    for (int c = 0; c < kColumns; ++c) {
        m_grid->setColumnWidth(c, twips(kColumnTwips[c]));
        gridTwips += kColumnTwips[c];
        auto* header = new QTableWidgetItem(QString::fromLatin1(kHeaders[c]));
        header->setTextAlignment(Qt::AlignCenter);
        m_grid->setHorizontalHeaderItem(c, header);
    }
    m_grid->setFixedWidth(twips(gridTwips));
    const QColor fixedColour = palette().color(QPalette::Button);
    for (int r = 0; r < kGridRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            // Cells are enabled only: neither selectable nor editable.
            item->setFlags(Qt::ItemIsEnabled);
            // Column 0 takes the button colour and is never repainted by Paint_Row, so it looks
            // like a fixed column.
            item->setBackground(c == 0 ? fixedColour : kNormalColour);
            m_grid->setItem(r, c, item);
        }
    }
    m_session.Dev_Count = 0;
    m_session.Selected_Dev = 0;
}

void frmDevList::Paint_Row(int row, const QColor& colour)
{
    // Rows are 1-based; anything outside the grid is ignored.
    if (row < 1 || row > kGridRows)
        return;
    for (int c = 1; c < kColumns; ++c)
        m_grid->item(row - 1, c)->setBackground(colour);
}

void frmDevList::grid_Devlist_Click(int row)
{
    // The previous selection is unpainted first, so at most one row is ever green.
    if (m_session.Selected_Dev != 0) {
        Paint_Row(m_session.Selected_Dev, kNormalColour);
        m_session.Selected_Dev = 0;
    }
    // A click on an empty row leaves no device selected.
    if (row >= 1 && row <= m_session.Dev_Count) {
        Paint_Row(row, kSelectedColour);
        m_session.Selected_Dev = quint8(row);
    }
}

void frmDevList::grid_Devlist_DblClick(int row)
{
    // The configure command is disabled during a search, the address panel and an open
    // configuration.
    if (!m_session.menusEnabled())
        return;
    // A double-click opens the form only on the row that is already selected: with three devices
    // and Selected_Dev 2, only row 2 opens it.
    if (m_session.Dev_Count == 0) {
        Show_Message(this, QStringLiteral("There is NO device present to configure."),
                     QStringLiteral("Error:- No Device Present"));
    } else if (row == m_session.Selected_Dev) {
        Open_Configuration();
    } else {
        Show_Message(this,
                     QStringLiteral("Select Device to be configured from list  by clicking on "
                                    "it and Double click on it to Configure"),
                     QStringLiteral("Error:- No Device Selected"));
    }
}

void frmDevList::Open_Configuration()
{
    // The form deletes itself when closed.
    auto* form = new frmConfig(m_session);
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QMdiArea*>(w)) {
            // A child window dressed like this one.
            const auto* own = qobject_cast<QMdiSubWindow*>(parentWidget());
            area->addSubWindow(form, own ? own->windowFlags() : Qt::WindowFlags())->show();
            return;
        }
    }
    // Without a main-window area the form opens as a window of its own.
    form->show();
}

} // namespace korv
