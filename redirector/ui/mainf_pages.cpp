// Construction of the window's pages. Component names are the objectNames.

#include "redirector/ui/boolradiobutton.h"
#include "redirector/ui/led.h"
#include "redirector/ui/mainf.h"
#include "redirector/ui/newcheckbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace korv
{

namespace
{

// Returns the pointer it was given with its own type kept, so a widget can be created, named and
// stored in one expression without a cast. The objectName set here is the name the window's
// components go by.
template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Parents the caption to the given widget. The name is optional, and captions built without one
// keep an empty objectName.
QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr)
{
    auto* l = new QLabel(text, parent);
    if (name)
        l->setObjectName(QLatin1String(name));
    return l;
}

// Builds the bold labels that show live values rather than captions. The 90-pixel minimum width
// keeps a column from shrinking while it shows only "-" or "0". The kValueLabelProperty dynamic
// property, set to true, is what separates these labels from those made by label().
QLabel* valueLabel(const QString& text, QWidget* parent, const char* name)
{
    auto* l = named(new QLabel(text, parent), name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setMinimumWidth(90);
    l->setProperty(kValueLabelProperty, true);
    return l;
}

// Paints the tall strip shown left of the tabs. It is a filled 96×300 pixmap with a name drawn
// vertically and a two-line caption across the top.
QPixmap logoPixmap()
{
    QPixmap pixmap(96, 300);
    pixmap.fill(QColor(0, 51, 102));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("DejaVu Sans"), 22, QFont::Bold);
    p.setFont(f);
    // Moving the origin to (62, 270) and then rotating by -90 degrees makes the text run upward
    // from near the bottom edge, with its baseline on x = 62. drawText at (0, 0) then starts at
    // that point.
    p.translate(62, 270);
    p.rotate(-90);
    p.drawText(0, 0, QStringLiteral("Brantel"));
    // The transform must be reset before the caption, or its rectangle would be placed in rotated
    // coordinates. The rectangle spans the full 96-pixel width from y = 10 to y = 50, and the
    // newline splits the caption into two centred lines.
    p.resetTransform();
    f.setPointSize(9);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 10, 96, 40), Qt::AlignCenter, QStringLiteral("Virtual\nSerial Port"));
    return pixmap;
}

} // namespace

// Each build*Page call also assigns the form's widget members for its page, so those members can
// be used only after this has run.
void TMainForm::buildWindow()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QLatin1String(kRedirectorTitle));

    // The order of addTab fixes the tab indices: port page 0, search 1, I/O 2, settings 3 and
    // license 4. Anything that picks a tab by index must follow this order.
    m_pages = named(new QTabWidget(this), "MainPageControl");
    m_pages->addTab(buildPortPage(), QStringLiteral("Virtual Serial Port"));
    m_pages->addTab(buildSearchPage(), QStringLiteral("UDP Search"));
    m_pages->addTab(buildIoPage(), QStringLiteral("Binary I/O"));
    m_pages->addTab(buildSettingsPage(), QStringLiteral("Settings"));
    // The License page is only an empty named widget here.
    m_pages->addTab(named(new QWidget, "LicenseTabSheet"), QStringLiteral("License"));

    m_logo = named(new QLabel(this), "LogoImage");
    m_logo->setPixmap(logoPixmap());
    m_logo->setCursor(Qt::PointingHandCursor);
    m_logo->setToolTip(QStringLiteral("https://www.brantel.example/"));
    m_logo->setAlignment(Qt::AlignTop);
    // The logo's events pass through this form's eventFilter, and the pointing-hand cursor marks
    // the logo as clickable.
    m_logo->installEventFilter(this);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_logo);
    // Stretch 1 on the tabs and none on the logo gives all spare width to the tabs, so the logo
    // stays at its pixmap width.
    layout->addWidget(m_pages, 1);
}

// Builds the port page and assigns its members: the connection fields, the mode and status value
// labels, the Create, Delete and Hide buttons, and the log view.
QWidget* TMainForm::buildPortPage()
{
    auto* page = named(new QWidget, "VSPTabSheet");

    IPAddressLabel = label(QStringLiteral("IP Address"), page, "IPAddressLabel");
    IPAddressComboBox = named(new QComboBox(page), "IPAddressComboBox");
    // The box is editable, so an address not in the list can be typed in. The same holds for the
    // port name box below.
    IPAddressComboBox->setEditable(true);
    IPAddressComboBox->setMinimumWidth(150);
    PortLabel = label(QStringLiteral("Port"), page, "PortLabel");
    PortLabeledEdit = named(new QLineEdit(page), "PortLabeledEdit");
    ComPortLabel = label(QStringLiteral("Port Name"), page, "ComPortLabel");
    ComPortComboBox = named(new QComboBox(page), "ComPortComboBox");
    ComPortComboBox->setEditable(true);
    // Fills in COM2 through COM20, which makes 19 entries. Other names can still be typed because
    // the box is editable.
    for (int i = 2; i <= 20; ++i)
        ComPortComboBox->addItem(QStringLiteral("COM%1").arg(i));
    ServerPortLabel = label(QStringLiteral("Server Port"), page, "ServerPortLabel");
    ServerPortLabeledEdit = named(new QLineEdit(page), "ServerPortLabeledEdit");

    // Each caption sits in the row above its field. IP address and port use rows 0–1, and port
    // name and server port use rows 2–3. The mode lines span both columns in row 4.
    auto* setup = new QGridLayout;
    setup->addWidget(IPAddressLabel, 0, 0);
    setup->addWidget(IPAddressComboBox, 1, 0);
    setup->addWidget(PortLabel, 0, 1);
    setup->addWidget(PortLabeledEdit, 1, 1);
    setup->addWidget(ComPortLabel, 2, 0);
    setup->addWidget(ComPortComboBox, 3, 0);
    setup->addWidget(ServerPortLabel, 2, 1);
    setup->addWidget(ServerPortLabeledEdit, 3, 1);
    auto* modes = new QGridLayout;
    modes->addWidget(label(QStringLiteral("NVT 2217:"), page), 0, 0);
    NVTModeLabel = valueLabel(QStringLiteral("No"), page, "NVTModeLabel");
    modes->addWidget(NVTModeLabel, 0, 1);
    modes->addWidget(label(QStringLiteral("Device Mode:"), page), 1, 0);
    TCPModeLabel = valueLabel(QStringLiteral("Server"), page, "TCPModeLabel");
    modes->addWidget(TCPModeLabel, 1, 1);
    setup->addLayout(modes, 4, 0, 1, 2);

    auto* ethernet = named(new QGroupBox(QStringLiteral(" Ethernet Status "), page), "LANGroupBox");
    // Each addRow with a string makes its own caption label owned by the group box, so only the
    // value labels are kept as members.
    auto* eth = new QFormLayout(ethernet);
    LANStatusClientLabel = valueLabel(QStringLiteral("-"), ethernet, "LANStatusClientLabel");
    LANStatusServerLabel = valueLabel(QStringLiteral("-"), ethernet, "LANStatusServerLabel");
    LANRxLabel = valueLabel(QStringLiteral("0"), ethernet, "LANRxLabel");
    LANTxLabel = valueLabel(QStringLiteral("0"), ethernet, "LANTxLabel");
    eth->addRow(QStringLiteral("Client Connection   :"), LANStatusClientLabel);
    eth->addRow(QStringLiteral("Server Connection :"), LANStatusServerLabel);
    eth->addRow(QStringLiteral("RxBytes :"), LANRxLabel);
    eth->addRow(QStringLiteral("TxBytes :"), LANTxLabel);

    auto* vsp = named(new QGroupBox(QStringLiteral(" VS Port Status "), page), "VSPGroupBox");
    auto* vs = new QGridLayout(vsp);
    StatusLabel = valueLabel(QStringLiteral("-"), vsp, "StatusLabel");
    BaudLabel = valueLabel(QStringLiteral("-"), vsp, "BaudLabel");
    BitsLabel = valueLabel(QStringLiteral("-"), vsp, "BitsLabel");
    ParityLabel = valueLabel(QStringLiteral("-"), vsp, "ParityLabel");
    StopBitsLabel = valueLabel(QStringLiteral("-"), vsp, "StopBitsLabel");
    HandshakeLabel = valueLabel(QStringLiteral("-"), vsp, "HandshakeLabel");
    SerialRxLabel = valueLabel(QStringLiteral("0"), vsp, "SerialRxLabel");
    SerialTxLabel = valueLabel(QStringLiteral("0"), vsp, "SerialTxLabel");
    // Pairs each caption with its value label in display order. The loop below puts entry i at
    // grid row i % 4, caption column (i / 4) * 2 and value column one to its right. The first four
    // entries fill the left pair of columns and the rest fill the right pair; for example, "Stop
    // Bits :" at i = 4 lands in row 0, columns 2 and 3.
    const std::pair<const char*, QLabel*> rows[] = {
        {"Status :", StatusLabel},      {"Baud :", BaudLabel},
        {"Bits :", BitsLabel},          {"Parity :", ParityLabel},
        {"Stop Bits :", StopBitsLabel}, {"Handflow :", HandshakeLabel},
        {"Rx Bytes :", SerialRxLabel},  {"Tx Bytes :", SerialTxLabel},
    };
    // The bound of 8 must match the number of entries in rows.
    for (int i = 0; i < 8; ++i) {
        vs->addWidget(label(QLatin1String(rows[i].first), vsp), i % 4, (i / 4) * 2);
        vs->addWidget(rows[i].second, i % 4, (i / 4) * 2 + 1);
    }

    CreateCOMBitBtn = named(new QPushButton(QStringLiteral("Create COM"), page), "CreateCOMBitBtn");
    DeleteCOMBitBtn = named(new QPushButton(QStringLiteral("Delete COM"), page), "DeleteCOMBitBtn");
    // Delete starts disabled while Create starts enabled.
    DeleteCOMBitBtn->setEnabled(false);
    HideBitBtn = named(new QPushButton(QStringLiteral("Hide"), page), "HideBitBtn");
    HideBitBtn->setToolTip(QStringLiteral("Hide dialog. Use icon in systray to show dialog."));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CreateCOMBitBtn);
    buttons->addWidget(DeleteCOMBitBtn);
    buttons->addStretch();
    buttons->addWidget(HideBitBtn);

    LogMessagesMemo = named(new QPlainTextEdit(page), "LogMessagesMemo");
    LogMessagesMemo->setReadOnly(true);
    LogMessagesMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    LogMessagesMemo->setMinimumHeight(120);
    // The custom policy replaces the text edit's standard menu with the one built in the lambda
    // below.
    LogMessagesMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LogMessagesMemo, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        // The menu lives on the stack, and exec blocks until the menu closes, so it is destroyed
        // when the lambda returns. The Clear action calls QPlainTextEdit::clear on the log
        // directly.
        QMenu menu;
        menu.addAction(QStringLiteral("Clear all messages"), LogMessagesMemo,
                       &QPlainTextEdit::clear);
        // The requested point is mapped to screen coordinates for exec.
        menu.exec(LogMessagesMemo->mapToGlobal(at));
    });

    auto* top = new QHBoxLayout;
    top->addLayout(setup);
    // The Ethernet group sits in its own column layout, which takes the spare width beside the
    // setup grid.
    auto* groups = new QVBoxLayout;
    groups->addWidget(ethernet);
    top->addLayout(groups, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(vsp);
    layout->addLayout(buttons);
    // Only the log gets a stretch factor, so any extra height goes to it.
    layout->addWidget(LogMessagesMemo, 1);
    return page;
}

// Builds the search page: a search button over a table of found devices, and a group showing one
// device's parameters.
QWidget* TMainForm::buildSearchPage()
{
    auto* page = named(new QWidget, "UDPSearchTabSheet");
    UDPSearchBitBtn =
        named(new QPushButton(QStringLiteral("&Search For Device"), page), "UDPSearchBitBtn");
    UDPSearchBitBtn->setToolTip(QStringLiteral("Seach for modules in local LAN segemnt"));

    UdpSearchStringGrid = named(new QTableWidget(2, 2, page), "UdpSearchStringGrid");
    UdpSearchStringGrid->setHorizontalHeaderLabels(
        {QStringLiteral("MAC Address"), QStringLiteral("IP Address")});
    UdpSearchStringGrid->verticalHeader()->hide();
    // Only whole rows can be selected, one at a time. Cells cannot be edited, and the two columns
    // share the width.
    UdpSearchStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    UdpSearchStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    UdpSearchStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    UdpSearchStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Row 0 of the design's grid is its fixed header row; here the header is
    // separate, so grid row r is table row r - 1. One table row always stays
    // empty at the end.
    UdpSearchStringGrid->setRowCount(1);

    auto* params =
        named(new QGroupBox(QStringLiteral(" Device Parameters "), page), "DeviceParamGroupBox");
    auto* form = new QFormLayout(params);
    UDPIPAddressEdit = named(new QLineEdit(params), "UDPIPAddressEdit");
    UDPMaskEdit = named(new QLineEdit(params), "UDPMaskEdit");
    UDPGatewayEdit = named(new QLineEdit(params), "UDPGatewayEdit");
    UDPPortEdit = named(new QLineEdit(params), "UDPPortEdit");
    // Address, mask and gateway are display-only, while the port field stays editable. All entries
    // in the braced list are QLineEdit*, which the loop variable needs.
    for (QLineEdit* e : {UDPIPAddressEdit, UDPMaskEdit, UDPGatewayEdit})
        e->setReadOnly(true);
    form->addRow(QStringLiteral("IP"), UDPIPAddressEdit);
    form->addRow(QStringLiteral("Mask"), UDPMaskEdit);
    form->addRow(QStringLiteral("Gateway"), UDPGatewayEdit);
    form->addRow(QStringLiteral("Port"), UDPPortEdit);
    NVTNewCheckBox =
        named(new TNewCheckBox(QStringLiteral("NVT enabled"), params), "NVTNewCheckBox");
    TEANewCheckBox =
        named(new TNewCheckBox(QStringLiteral("TEA Auth. enabled"), params), "TEANewCheckBox");
    // The two device flags are shown but start disabled, so they cannot be changed here.
    NVTNewCheckBox->setEnabled(false);
    TEANewCheckBox->setEnabled(false);
    form->addRow(NVTNewCheckBox);
    form->addRow(TEANewCheckBox);
    UDPUseThisIPBitBtn =
        named(new QPushButton(QStringLiteral("&Use This Device"), params), "UDPUseThisIPBitBtn");
    UDPUseThisIPBitBtn->setToolTip(QStringLiteral("Copy found IP to Virtual port settings"));
    UDPUseThisIPBitBtn->setDefault(true);
    UDPUseThisIPBitBtn->setEnabled(false);
    form->addRow(UDPUseThisIPBitBtn);

    // A QFont is a value, so the bold caption is made by copying the label's font, changing its
    // weight and setting it back.
    auto* warning = label(QStringLiteral("Warning:"), page);
    QFont bold = warning->font();
    bold.setBold(true);
    warning->setFont(bold);
    auto* warningText =
        label(QStringLiteral("UDP SEARCH works only with original. Brantel devices  on local \n"
                             "network  segment."),
              page);

    // The table takes the spare height of the left column, and the left column takes the spare
    // width, so the parameter group keeps its size hint.
    auto* left = new QVBoxLayout;
    left->addWidget(UDPSearchBitBtn);
    left->addWidget(UdpSearchStringGrid, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addWidget(params);
    auto* layout = new QVBoxLayout(page);
    // The top area takes the spare height, while the two warning lines keep their natural height.
    layout->addLayout(top, 1);
    layout->addWidget(warning);
    layout->addWidget(warningText);
    return page;
}

// Builds the I/O page: a note above an inner tab widget. The I/O Controller tab has eight inputs
// and eight outputs, and the IP Relay tab has two channels.
QWidget* TMainForm::buildIoPage()
{
    auto* page = named(new QWidget, "IOBinaryTabSheet");
    auto* text = label(QStringLiteral("Use this tab for remote control of binary I/O devices "
                                      "(I/O Controler or \n"
                                      "IP  Relay). Communication require enabled NVT in the "
                                      "device's \n"
                                      "settings as well as in the Settings tab of  this software."),
                       page);

    m_ioPages = named(new QTabWidget(page), "IOPageControl");

    // I/O Controller.
    auto* controller = named(new QWidget, "OIControllerTabSheet");
    // Columns 0–2 hold an input's caption, LED and button, and columns 4–6 hold the same for an
    // output. Column 3 is an empty 40-pixel gap, and column 7 takes all stretch so both blocks
    // stay left. Row 0 holds the two headers, each spanning its three columns.
    auto* grid = new QGridLayout;
    grid->addWidget(label(QStringLiteral("Inputs"), controller), 0, 0, 1, 3);
    grid->addWidget(label(QStringLiteral("Outputs"), controller), 0, 4, 1, 3);
    for (int i = 0; i < 8; ++i) {
        // Object names take the index as a suffix: i = 3 gives InIOControllerLed3,
        // InIOController3, OutIOControllerLed3 and OutIOController3.
        const QByteArray n = QByteArray::number(i);
        InIOControllerLed[i] = new TLed(controller);
        InIOControllerLed[i]->setObjectName(QLatin1String("InIOControllerLed" + n));
        InIOControllerLed[i]->SetEnabled(true);
        InIOController[i] = new TBoolRadioButton(controller);
        InIOController[i]->setObjectName(QLatin1String("InIOController" + n));
        InIOController[i]->setEnabled(false); // read-only
        InIOController[i]->setMinimumWidth(100);
        OutIOControllerLed[i] = new TLed(controller);
        OutIOControllerLed[i]->setObjectName(QLatin1String("OutIOControllerLed" + n));
        OutIOControllerLed[i]->SetEnabled(true);
        OutIOController[i] = new TBoolRadioButton(controller);
        OutIOController[i]->setObjectName(QLatin1String("OutIOController" + n));
        // Unlike the inputs, the output buttons stay enabled and so can be changed by the user.
        OutIOController[i]->setMinimumWidth(100);
        // The grid row is i + 1 because row 0 holds the headers.
        grid->addWidget(label(QStringLiteral("In %1").arg(i), controller), i + 1, 0);
        grid->addWidget(InIOControllerLed[i], i + 1, 1);
        grid->addWidget(InIOController[i], i + 1, 2);
        grid->addWidget(label(QStringLiteral("Out %1").arg(i), controller), i + 1, 4);
        grid->addWidget(OutIOControllerLed[i], i + 1, 5);
        grid->addWidget(OutIOController[i], i + 1, 6);
    }
    grid->setColumnMinimumWidth(3, 40);
    grid->setColumnStretch(7, 1);
    ProgressBar1 = named(new QProgressBar(controller), "ProgressBar1");
    // The bar's range is 0 to 60, and its text is hidden, so it shows only its fill.
    ProgressBar1->setRange(0, 60);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    SetIOControllerBitBtn =
        named(new QPushButton(QStringLiteral("Set Values"), controller), "SetIOControllerBitBtn");
    ReadIOControllerBitBtn =
        named(new QPushButton(QStringLiteral("Read Values"), controller), "ReadIOControllerBitBtn");
    IOControllerStatusLabel =
        named(new QLabel(QStringLiteral("-"), controller), "IOControllerStatusLabel");
    auto* cButtons = new QHBoxLayout;
    cButtons->addWidget(SetIOControllerBitBtn);
    cButtons->addWidget(ReadIOControllerBitBtn);
    cButtons->addWidget(ProgressBar1, 1);
    auto* cLayout = new QVBoxLayout(controller);
    cLayout->addLayout(grid);
    // The stretch between grid and buttons keeps the buttons and status label at the bottom of the
    // tab.
    cLayout->addStretch();
    cLayout->addLayout(cButtons);
    cLayout->addWidget(IOControllerStatusLabel);
    m_ioPages->addTab(controller, QStringLiteral("I/O Controller"));

    // IP Relay.
    auto* relay = named(new QWidget, "IPRelayTabSheet");
    Channel1Led = named(new TLed(relay), "Channel1Led");
    Channel2Led = named(new TLed(relay), "Channel2Led");
    Channel1Led->SetEnabled(true);
    Channel2Led->SetEnabled(true);
    Channel1BoolRadioButton = named(new TBoolRadioButton(relay), "Channel1BoolRadioButton");
    Channel2BoolRadioButton = named(new TBoolRadioButton(relay), "Channel2BoolRadioButton");
    Channel1BoolRadioButton->setMinimumWidth(100);
    Channel2BoolRadioButton->setMinimumWidth(100);
    SetChannel1BitBtn = named(new QPushButton(QStringLiteral("Set"), relay), "SetChannel1BitBtn");
    SetChannel2BitBtn = named(new QPushButton(QStringLiteral("Set"), relay), "SetChannel2BitBtn");
    Dip2Label = valueLabel(QStringLiteral("-"), relay, "Dip2Label");
    RedLedCheckBox = named(new QCheckBox(QStringLiteral("Red LED:"), relay), "RedLedCheckBox");
    // Right-to-left direction puts the box after its "Red LED:" text, so the text reads as a
    // caption like the channel rows above.
    RedLedCheckBox->setLayoutDirection(Qt::RightToLeft);
    SetRedLedBitBtn = named(new QPushButton(QStringLiteral("Set LED"), relay), "SetRedLedBitBtn");
    ReadIPRelayBitBtn =
        named(new QPushButton(QStringLiteral("Read Values"), relay), "ReadIPRelayBitBtn");
    ProgressBar2 = named(new QProgressBar(relay), "ProgressBar2");
    // This bar's range is 0 to 70, unlike the controller bar's 0 to 60.
    ProgressBar2->setRange(0, 70);
    ProgressBar2->setValue(0);
    ProgressBar2->setTextVisible(false);
    IPRelayStatusLabel = named(new QLabel(QStringLiteral("-"), relay), "IPRelayStatusLabel");

    // Rows 0 and 1 are the two channels, each with caption, LED, button and Set button in columns
    // 0–3. The DIP2 value sits in column 2, under the channel buttons. The Red LED box spans
    // columns 0–2, left-aligned, with its Set button in column 3, and column 4 takes the stretch.
    auto* rGrid = new QGridLayout;
    rGrid->addWidget(label(QStringLiteral("Channel 1:"), relay), 0, 0);
    rGrid->addWidget(Channel1Led, 0, 1);
    rGrid->addWidget(Channel1BoolRadioButton, 0, 2);
    rGrid->addWidget(SetChannel1BitBtn, 0, 3);
    rGrid->addWidget(label(QStringLiteral("Channel 2:"), relay), 1, 0);
    rGrid->addWidget(Channel2Led, 1, 1);
    rGrid->addWidget(Channel2BoolRadioButton, 1, 2);
    rGrid->addWidget(SetChannel2BitBtn, 1, 3);
    rGrid->addWidget(label(QStringLiteral("DIP2:"), relay), 2, 0);
    rGrid->addWidget(Dip2Label, 2, 2);
    rGrid->addWidget(RedLedCheckBox, 3, 0, 1, 3, Qt::AlignLeft);
    rGrid->addWidget(SetRedLedBitBtn, 3, 3);
    rGrid->setColumnStretch(4, 1);

    // The two legend groups hold only fixed captions, each laid out as a two-by-two grid, and
    // neither group is kept as a member.
    auto* types = new QGroupBox(QStringLiteral(" Output Types "), relay);
    auto* tLayout = new QGridLayout(types);
    tLayout->addWidget(label(QStringLiteral("SC"), types), 0, 0);
    tLayout->addWidget(label(QStringLiteral("SO"), types), 0, 1);
    tLayout->addWidget(label(QStringLiteral("NO"), types), 1, 0);
    tLayout->addWidget(label(QStringLiteral("NC"), types), 1, 1);
    auto* power = new QGroupBox(QStringLiteral(" Power Up "), relay);
    auto* pLayout = new QGridLayout(power);
    pLayout->addWidget(label(QStringLiteral("Power ON"), power), 0, 0);
    pLayout->addWidget(label(QStringLiteral("OPEN"), power), 0, 1);
    pLayout->addWidget(label(QStringLiteral("Power OFF"), power), 1, 0);
    pLayout->addWidget(label(QStringLiteral("CLOSE"), power), 1, 1);
    auto* legends = new QHBoxLayout;
    legends->addWidget(types);
    legends->addWidget(power);
    legends->addStretch();

    auto* rButtons = new QHBoxLayout;
    rButtons->addWidget(ReadIPRelayBitBtn);
    rButtons->addWidget(ProgressBar2, 1);
    auto* rLayout = new QVBoxLayout(relay);
    rLayout->addLayout(rGrid);
    rLayout->addLayout(legends);
    rLayout->addStretch();
    rLayout->addLayout(rButtons);
    rLayout->addWidget(IPRelayStatusLabel);
    m_ioPages->addTab(relay, QStringLiteral("IP Relay"));

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(text);
    layout->addWidget(m_ioPages, 1);
    return page;
}

// Builds the settings page. On the left is a wide "Program" group of options. On the right are the
// NVT and TEA key groups, the save and report buttons and the version.
QWidget* TMainForm::buildSettingsPage()
{
    auto* page = named(new QWidget, "SettingsTabSheet");
    // Creates a check box on the page with the given objectName. Every check box below comes from
    // it, except the log-files box, which is a TNewCheckBox.
    auto box = [page](const char* name, const QString& text) {
        return named(new QCheckBox(text, page), name);
    };

    auto* nvt = new QGroupBox(QStringLiteral(" NVT "), page);
    NVTEnabledCheckBox = box("NVTEnabledCheckBox", QStringLiteral("NVT Enable"));
    NVTEnabledCheckBox->setToolTip(QStringLiteral("Enable NVT commands"));
    NVTFilterCheckBox = box("NVTFilterCheckBox", QStringLiteral("NVT Filter"));
    NVTFilterCheckBox->setToolTip(
        QStringLiteral("Use for RFC2217 (remote serial port) compatible devices"));
    NVTPortSetupCheckBox = box("NVTPortSetupCheckBox", QStringLiteral("NVT Port Setup"));
    NVTPortSetupCheckBox->setToolTip(
        QStringLiteral("Synchronize remote port setting (Set remote Baudrate, Parity.. via NVT "
                       "based on virtual port parameters"));
    NVTKeepCheckBox = box("NVTKeepCheckBox", QStringLiteral("Keep Connection"));
    NVTKeepCheckBox->setToolTip(QStringLiteral("Send keep connection message every 30 sec"));
    StandardRfc2217CheckBox =
        box("StandardRfc2217CheckBox", QStringLiteral("Standard RFC 2217 (WILL/DO)"));
    StandardRfc2217CheckBox->setToolTip(
        QStringLiteral("Negotiate COM-PORT-OPTION the standard way, for any RFC 2217 server"));
    auto* nvtLayout = new QVBoxLayout(nvt);
    for (QCheckBox* b : {NVTEnabledCheckBox, NVTFilterCheckBox, NVTPortSetupCheckBox,
                         NVTKeepCheckBox, StandardRfc2217CheckBox})
        nvtLayout->addWidget(b);
    // Filter, port setup and keep-connection start disabled, while NVT Enable and the standard RFC
    // 2217 box start enabled.
    for (QCheckBox* b : {NVTFilterCheckBox, NVTPortSetupCheckBox, NVTKeepCheckBox})
        b->setEnabled(false);

    auto* tea = named(new QGroupBox(QStringLiteral(" TEA Key "), page), "TEAGroupBox");
    TEAEnabledCheckBox = box("TEAEnabledCheckBox", QStringLiteral("Use TEA Auth."));
    auto* teaLayout = new QGridLayout(tea);
    teaLayout->addWidget(TEAEnabledCheckBox, 0, 0, 1, 4);
    // The key fields are indexed 0 to 3 but named UKEdit1 to UKEdit4, and they sit two per row
    // below the check box row. For example, i = 2 goes to row 2 with caption column 0 and field
    // column 1, and i = 3 goes to row 2, columns 2 and 3.
    for (int i = 0; i < 4; ++i) {
        UKEdit[i] = new QLineEdit(tea);
        UKEdit[i]->setObjectName(QStringLiteral("UKEdit%1").arg(i + 1));
        // Each field takes at most 8 characters. Its width is eight widths of 'D' plus 16 pixels,
        // so eight characters fit.
        UKEdit[i]->setMaxLength(8);
        UKEdit[i]->setFixedWidth(UKEdit[i]->fontMetrics().horizontalAdvance(u'D') * 8 + 16);
        teaLayout->addWidget(label(QStringLiteral("%1:").arg(i + 1), tea), 1 + i / 2, (i % 2) * 2);
        teaLayout->addWidget(UKEdit[i], 1 + i / 2, (i % 2) * 2 + 1);
    }

    LogEnabledNewCheckBox =
        named(new TNewCheckBox(QStringLiteral("Log files enabled"), page), "LogEnabledNewCheckBox");
    TCPServerModeCheckBox =
        box("TCPServerModeCheckBox", QStringLiteral("Brantel VSP works as the TCP Server only"));
    TCPServerModeCheckBox->setToolTip(QStringLiteral("Port manager listen on defined port"));
    StartupCreateCheckBox =
        box("StartupCreateCheckBox", QStringLiteral("Create VSP Port when Brantel VSP startup"));
    StartupHideCheckBox =
        box("StartupHideCheckBox", QStringLiteral("Hide to Tray when Brantel VSP startup"));
    PingFailCheckBox = box("PingFailCheckBox",
                           QStringLiteral("Don't create VSP Port if Ping to remote device failed"));
    ConnectClosedCheckBox = box("ConnectClosedCheckBox",
                                QStringLiteral("Connect to device, even if VSP Port is closed"));
    PingToKeepCheckBox = box("PingToKeepCheckBox", QStringLiteral("Use Ping to keep connection"));
    AutoRenewCheckBox = box("AutoRenewCheckBox", QStringLiteral("Renew automatically"));
    // Auto renew starts disabled, next to the ping option it is laid out with.
    AutoRenewCheckBox->setEnabled(false);
    ResetCheckBox = box(
        "ResetCheckBox",
        QStringLiteral("Reset VSP Port driver when first instance of Brantel VSP is executing"));
    LoopbackCheckBox = box("LoopbackCheckBox", QStringLiteral("Virtual LoopBack"));
    LoopbackCheckBox->setToolTip(
        QStringLiteral("Enable virtual LoopBack on the Virtual serial port - RTS/CTS and DTR/DSR "
                       "virtually connected"));
    ControlChannelCheckBox =
        box("ControlChannelCheckBox", QStringLiteral("External NVT commands control remote I/O:"));
    // The control channel field starts with the text 24 and has a fixed width of 60 pixels.
    ControlChannelEdit = named(new QLineEdit(QStringLiteral("24"), page), "ControlChannelEdit");
    ControlChannelEdit->setFixedWidth(60);
    StartOnBootCheckBox =
        box("StartOnBootCheckBox", QStringLiteral("Start Brantel VSP with Windows startup"));

    auto* general = new QGroupBox(QStringLiteral(" Program "), page);
    auto* gLayout = new QVBoxLayout(general);
    // A braced list needs one element type, so the TNewCheckBox pointer is cast to QCheckBox*,
    // which the plain boxes then match.
    for (QCheckBox* b :
         {static_cast<QCheckBox*>(LogEnabledNewCheckBox), TCPServerModeCheckBox,
          StartupCreateCheckBox, StartupHideCheckBox, PingFailCheckBox, ConnectClosedCheckBox})
        gLayout->addWidget(b);
    // Ping and auto renew share one row, 12 pixels apart, before the remaining options.
    auto* renew = new QHBoxLayout;
    renew->addWidget(PingToKeepCheckBox);
    renew->addSpacing(12);
    renew->addWidget(AutoRenewCheckBox);
    renew->addStretch();
    gLayout->addLayout(renew);
    for (QCheckBox* b : {ResetCheckBox, LoopbackCheckBox})
        gLayout->addWidget(b);
    auto* control = new QHBoxLayout;
    control->addWidget(ControlChannelCheckBox);
    control->addWidget(ControlChannelEdit);
    control->addStretch();
    gLayout->addLayout(control);
    gLayout->addWidget(StartOnBootCheckBox);

    SaveSettingsBitBtn =
        named(new QPushButton(QStringLiteral("Save Settings Now"), page), "SaveSettingsBitBtn");
    ShowSettingsBitBtn =
        named(new QPushButton(QStringLiteral("&Report VSP Setting"), page), "ShowSettingsBitBtn");
    // The version text comes from kRedirectorVersion, shown after a "Version:" caption.
    VersionLabel = named(new QLabel(QLatin1String(kRedirectorVersion), page), "VersionLabel");

    auto* right = new QVBoxLayout;
    right->addWidget(nvt);
    right->addWidget(tea);
    right->addStretch();
    right->addWidget(SaveSettingsBitBtn);
    right->addWidget(ShowSettingsBitBtn);
    auto* version = new QHBoxLayout;
    version->addStretch();
    version->addWidget(label(QStringLiteral("Version:"), page));
    version->addWidget(VersionLabel);
    right->addLayout(version);

    // The Program group takes all spare width, and the right column keeps its size hint.
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(general, 1);
    layout->addLayout(right);
    return page;
}

} // namespace korv
