/*
 * Shows the selected device's reported settings in editable fields, records what was shown, and
 * tracks which fields and IP parts the user changed. Changed fields are checked when left, through
 * the event filter for text fields and lists and through the lost-focus signals of each IP part.
 * "Apply" checks every changed field again, then the subnet mask and the address and mask
 * together, and sends a command built from the changed values over the reported ones. m_inCheck
 * keeps checks from running while a message or a focus move of another check is in progress, and
 * m_finished stops them once the form closes. The constructor fills the fields and takes the
 * baseline, and the first show event positions the form and posts any correction messages.
 */
#include "convcfg/ui/frmconfig.h"

#include "convcfg/telvar_2p.h"
#include "convcfg/ui/frmmdi.h"
#include "convcfg/ui/utitlity_messages.h"
#include "ipbox/qx_iptextbox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>

namespace korv
{

namespace
{

// The label is parented to the form, which owns it; the name lets it be found with findChild.
QLabel* caption(const char* name, const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Focus lost or gained because another window became active or a popup opened (a message box, a
// list's drop-down) is not entering or leaving a field, so neither selection nor checks react to
// it.
bool isWindowSwitch(const QFocusEvent* e)
{
    return e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason;
}

} // namespace

// buildForm must run first: Show_Device_Data writes into the widgets it creates.
frmConfig::frmConfig(TTelvarSession& session, QWidget* parent) : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Configure"));
    setAttribute(Qt::WA_DeleteOnClose);
    buildForm();

    // Menus stay disabled until closeEvent enables them again.
    m_session.Disable_All_Menus();
    // Selected_Dev is 1-based with 0 meaning none: Selected_Dev 3 gives entry index 2. A zero or
    // out-of-range value leaves m_entryIndex at -1, so only the host address is filled in.
    if (m_session.Selected_Dev != 0 && m_session.Selected_Dev <= m_session.Dev_Count)
        m_entryIndex = m_session.Selected_Dev - 1;
    Show_Device_Data();
}

void frmConfig::buildForm()
{
    m_txtipHost = new QX_IPTextbox(this);
    m_txtipHost->setObjectName(QStringLiteral("txtipHost"));
    m_txtDin = new QLineEdit(this);
    m_txtDin->setObjectName(QStringLiteral("txtDin"));
    m_txtDin->setFixedWidth(122);
    m_txtipDevice = new QX_IPTextbox(this);
    m_txtipDevice->setObjectName(QStringLiteral("txtipDevice"));
    m_txSubnetDevice = new QX_IPTextbox(this);
    m_txSubnetDevice->setObjectName(QStringLiteral("txSubnetDevice"));
    m_txtGatewayDevice = new QX_IPTextbox(this);
    m_txtGatewayDevice->setObjectName(QStringLiteral("txtGatewayDevice"));

    // Each list is editable but adds nothing typed and completes nothing. The event filter goes on
    // both the combo box and its inner line edit, because focus lands on the inner edit;
    // eventFilter maps that edit back to its list. m_typed marks a list whose text the user
    // edited, until an entry is chosen again.
    auto makeList = [this](const char* name, Config_List kind) {
        auto* list = new QComboBox(this);
        list->setObjectName(QString::fromLatin1(name));
        list->setEditable(true);
        list->setInsertPolicy(QComboBox::NoInsert);
        list->setCompleter(nullptr);
        list->addItems(List_Entries(kind));
        list->setFixedWidth(122);
        list->installEventFilter(this);
        list->lineEdit()->installEventFilter(this);
        // A typed text names no entry, even when it spells one: only a choice from the
        // list sets the index. (The combo box would otherwise pick the entry matching
        // the text when editing ends.)
        disconnect(list->lineEdit(), &QLineEdit::editingFinished, list, nullptr);
        connect(list->lineEdit(), &QLineEdit::textEdited, this,
                [this, list] { m_typed.insert(list); });
        connect(list, &QComboBox::activated, this, [this, list] { m_typed.erase(list); });
        return list;
    };
    m_cmbMode = makeList("cmbMode", Config_List::Mode);
    m_cmbBaud0 = makeList("cmbBaud0", Config_List::Baud);
    m_cmbParity0 = makeList("cmbParity0", Config_List::Parity);
    m_cmbIF0 = makeList("cmbIF0", Config_List::Interface);

    m_txtSock_Alive_Time = new QLineEdit(this);
    m_txtSock_Alive_Time->setObjectName(QStringLiteral("txtSock_Alive_Time"));
    m_txtPacketization_timeout = new QLineEdit(this);
    m_txtPacketization_timeout->setObjectName(QStringLiteral("txtPacketization_timeout"));
    for (QLineEdit* e : {m_txtSock_Alive_Time, m_txtPacketization_timeout}) {
        // Three characters hold any value up to 999.
        e->setMaxLength(3);
        e->setFixedWidth(50);
    }
    for (QLineEdit* e : {m_txtDin, m_txtSock_Alive_Time, m_txtPacketization_timeout})
        e->installEventFilter(this);

    m_cmdApply = new QPushButton(QStringLiteral("Apply"), this);
    m_cmdApply->setObjectName(QStringLiteral("cmdApply"));
    m_cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    for (QPushButton* b : {m_cmdApply, m_cmdCancel})
        b->setMinimumWidth(90);
    // A click whose press made a field check fail (and take the focus back) is no
    // "Apply": the user has just been shown what to correct.
    connect(m_cmdApply, &QPushButton::clicked, this, [this] {
        if (focusWidget() == m_cmdApply)
            cmdApply_Click();
    });
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmConfig::cmdCancel_Click);

    // The host address box is checked part by part when left, like the device boxes, though
    // "Apply" does not check it again.
    connectIpChecks(m_txtipHost, Host_IP_Rules());
    connectIpChecks(m_txtipDevice, Device_IP_Rules());
    connectIpChecks(m_txSubnetDevice, Subnet_Rules());
    connectIpChecks(m_txtGatewayDevice, Gateway_Rules());

    // Network settings on the left, serial settings on the right.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(14);
    // Each row puts its caption in column 0 and its field in column 1.
    const struct {
        const char* name;
        const char* text;
        QWidget* field;
    } left[] = {
        {"lblHostIP", "Host IP", m_txtipHost},         {"lblDin", "DIN", m_txtDin},
        {"lblDeviceIP", "Deivce IP", m_txtipDevice},   {"lblSubnet", "Subnet", m_txSubnetDevice},
        {"lblGateway", "Gateway", m_txtGatewayDevice}, {"lblMode", "Mode", m_cmbMode},
    };
    for (int r = 0; r < int(std::size(left)); ++r) {
        grid->addWidget(caption(left[r].name, left[r].text, this), r, 0);
        grid->addWidget(left[r].field, r, 1, Qt::AlignLeft);
    }
    // Column 2 stays empty and forms a gap of at least 50 pixels between the two halves.
    grid->setColumnMinimumWidth(2, 50);
    const struct {
        const char* name;
        const char* text;
        QWidget* field;
        const char* unitName;
        const char* unit;
    } right[] = {
        {"lblBaud", "Baudrate", m_cmbBaud0, nullptr, nullptr},
        {"lblParity", "Parity", m_cmbParity0, nullptr, nullptr},
        {"lblInterface", "Interface", m_cmbIF0, nullptr, nullptr},
        {"lblSockAlive", "Socket Alive Time", m_txtSock_Alive_Time, "lblMin", "Min."},
        {"lblPacketization", "Packetization Time", m_txtPacketization_timeout, "lblMilliseconds",
         "Milliseconds"},
    };
    for (int r = 0; r < int(std::size(right)); ++r) {
        // The right half starts one row lower, so Baudrate sits beside DIN and Host IP has its row
        // to itself.
        const int row = r + 1;
        grid->addWidget(caption(right[r].name, right[r].text, this), row, 3);
        auto* cell = new QHBoxLayout;
        cell->setSpacing(6);
        cell->addWidget(right[r].field);
        // Only the two time fields have a unit label, placed after the field in the same cell.
        if (right[r].unit)
            cell->addWidget(caption(right[r].unitName, right[r].unit, this));
        cell->addStretch();
        grid->addLayout(cell, row, 4);
    }
    grid->setColumnMinimumWidth(4, 180);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cmdApply);
    buttons->addSpacing(20);
    buttons->addWidget(m_cmdCancel);
    buttons->addStretch();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(30, 30, 30, 30);
    // Stretch 1 above and 2 below puts a third of the free height over the block and two thirds
    // under it.
    outer->addStretch(1);
    auto* centre = new QHBoxLayout;
    centre->addStretch();
    centre->addLayout(grid);
    centre->addStretch();
    outer->addLayout(centre);
    outer->addSpacing(30);
    outer->addLayout(buttons);
    outer->addStretch(2);

    // Tab order runs down the left column, then down the right one, then to the two buttons.
    setTabOrder(m_txtipHost, m_txtDin);
    setTabOrder(m_txtDin, m_txtipDevice);
    setTabOrder(m_txtipDevice, m_txSubnetDevice);
    setTabOrder(m_txSubnetDevice, m_txtGatewayDevice);
    setTabOrder(m_txtGatewayDevice, m_cmbMode);
    setTabOrder(m_cmbMode, m_cmbBaud0);
    setTabOrder(m_cmbBaud0, m_cmbParity0);
    setTabOrder(m_cmbParity0, m_cmbIF0);
    setTabOrder(m_cmbIF0, m_txtSock_Alive_Time);
    setTabOrder(m_txtSock_Alive_Time, m_txtPacketization_timeout);
    setTabOrder(m_txtPacketization_timeout, m_cmdApply);
    setTabOrder(m_cmdApply, m_cmdCancel);
}

void frmConfig::connectIpChecks(QX_IPTextbox* box, const std::array<TIPPartRule, 4>& rules)
{
    // Capturing rules by copy gives the lambda its own copy of the four rules, so it does not
    // depend on the caller's array staying alive.
    auto onLeave = [=, this](int part) {
        if (checksActive())
            checkIpPart(box, part, rules);
    };
    connect(box, &QX_IPTextbox::LostFocusIP0, this, [=] { onLeave(0); });
    connect(box, &QX_IPTextbox::LostFocusIP1, this, [=] { onLeave(1); });
    connect(box, &QX_IPTextbox::LostFocusIP2, this, [=] { onLeave(2); });
    connect(box, &QX_IPTextbox::LostFocusIP3, this, [=] { onLeave(3); });
}

void frmConfig::Show_Device_Data()
{
    // Missing parts become empty: a local address of "10.0.0" leaves the fourth part blank. The
    // host address is shown even when no device is selected.
    const QStringList host = TTelvarSession::Local_IP().split(u'.');
    for (int i = 0; i < 4; ++i)
        m_txtipHost->setIp(i, i < host.size() ? host[i] : QString());
    // With no device, rememberShown is never called, so every field counts as changed from then
    // on.
    if (m_entryIndex < 0)
        return;

    // A reference, because Correct_Received_Indexes below rewrites out-of-range indexes in the
    // stored entry itself.
    Device_Packet& e = m_session.Dev_List[m_entryIndex];
    m_txtDin->setText(QString::number(e.dinValue()));
    for (int i = 0; i < 4; ++i) {
        m_txtipDevice->setIp(i, QString::number(e.IP[i]));
        m_txSubnetDevice->setIp(i, QString::number(e.Subnet[i]));
        m_txtGatewayDevice->setIp(i, QString::number(e.Gateway[i]));
    }
    // Any non-zero reported mode shows the second list entry; zero shows the first.
    m_cmbMode->setCurrentIndex(e.Mode != 0 ? 1 : 0);
    m_txtSock_Alive_Time->setText(QString::number(e.Socket_Alive_Time));
    m_txtPacketization_timeout->setText(QString::number(e.Packetization_Time));
    // Out-of-range indexes are corrected in the stored entry; the messages follow once the
    // form is on screen.
    m_receivedCorrections = Correct_Received_Indexes(e);
    m_cmbBaud0->setCurrentIndex(e.Baud_Index);
    m_cmbParity0->setCurrentIndex(e.Parity_Index);
    m_cmbIF0->setCurrentIndex(e.Interface_Index);
    // Taken last, so the baseline holds the corrected indexes and everything shown above.
    rememberShown();
}

// Shown values came from the device, not from typing, so no list counts as typed.
void frmConfig::rememberShown()
{
    for (const QLineEdit* e : {m_txtDin, m_txtSock_Alive_Time, m_txtPacketization_timeout})
        m_shownText[e] = e->text();
    for (const QComboBox* list : {m_cmbMode, m_cmbBaud0, m_cmbParity0, m_cmbIF0})
        m_shownIndex[list] = list->currentIndex();
    for (const QX_IPTextbox* box :
         {m_txtipHost, m_txtipDevice, m_txSubnetDevice, m_txtGatewayDevice})
        m_shownParts[box] = parts(box);
    m_typed.clear();
}

bool frmConfig::changed(const QWidget* field) const
{
    // A list with typed text counts as changed even when its index equals the shown one; a list
    // with no baseline counts as changed.
    if (auto* list = qobject_cast<const QComboBox*>(field)) {
        const auto shown = m_shownIndex.find(list);
        return m_typed.count(list) || shown == m_shownIndex.end() ||
               list->currentIndex() != shown->second;
    }
    // Every non-list field passed here is a line edit; the IP boxes go through partChanged.
    auto* edit = static_cast<const QLineEdit*>(field);
    const auto shown = m_shownText.find(edit);
    return shown == m_shownText.end() || edit->text() != shown->second;
}

bool frmConfig::partChanged(const QX_IPTextbox* box, int part) const
{
    const auto shown = m_shownParts.find(box);
    // The comparison is on text: "010" against a shown "10" counts as changed.
    return shown == m_shownParts.end() || box->ip(part) != shown->second[part];
}

// An empty optional or an unset part means "keep what the device reported"; the host address is
// not part of the values.
TConfigValues frmConfig::changedValues() const
{
    auto text = [this](const QLineEdit* e) -> std::optional<QString> {
        if (!changed(e))
            return std::nullopt;
        return e->text();
    };
    auto index = [this](const QComboBox* list) -> std::optional<int> {
        if (!changed(list))
            return std::nullopt;
        // A typed list yields -1 here, never the index of an entry the text happens to match.
        return listIndex(list);
    };
    auto boxParts = [this](const QX_IPTextbox* box) {
        TConfigValues::Parts out;
        for (int i = 0; i < 4; ++i) {
            if (partChanged(box, i))
                out[i] = box->ip(i);
        }
        return out;
    };
    TConfigValues values;
    values.din = text(m_txtDin);
    values.deviceIp = boxParts(m_txtipDevice);
    values.subnet = boxParts(m_txSubnetDevice);
    values.gateway = boxParts(m_txtGatewayDevice);
    values.baudIndex = index(m_cmbBaud0);
    values.parityIndex = index(m_cmbParity0);
    values.interfaceIndex = index(m_cmbIF0);
    values.modeIndex = index(m_cmbMode);
    values.socketAliveTime = text(m_txtSock_Alive_Time);
    values.packetizationTime = text(m_txtPacketization_timeout);
    return values;
}

void frmConfig::Show_Received_Corrections()
{
    // Taking the messages out first means a second call, or one made while the boxes are open,
    // shows nothing twice.
    const QStringList messages = std::exchange(m_receivedCorrections, {});
    // Focus moves caused by the message boxes must not start field checks.
    QScopedValueRollback<bool> guard(m_inCheck, true);
    for (const QString& m : messages)
        Show_Message(this, m, QString::fromLatin1(kReceivedInvalidTitle), QMessageBox::Warning);
}

void frmConfig::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Everything below runs on the first show only; later shows (after a minimise, for instance)
    // change nothing.
    if (m_loaded)
        return;
    m_loaded = true;
    if (auto* mdi = qobject_cast<frmMDI*>(window()))
        mdi->setStripsVisible(false);
    // Cover the device list: top left of the main window's inner area, its full size.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        if (QMdiArea* area = sub->mdiArea())
            sub->setGeometry(QRect(QPoint(0, 0), area->viewport()->size()));
    }
    if (!m_receivedCorrections.isEmpty())
        QTimer::singleShot(0, this, &frmConfig::Show_Received_Corrections);
}

void frmConfig::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Runs its restoring once, and setting m_finished also switches off field checks for any focus
    // changes during closing.
    if (m_finished)
        return;
    m_finished = true;
    if (auto* mdi = qobject_cast<frmMDI*>(window()))
        mdi->setStripsVisible(true);
    m_session.Enable_All_Menus();
}

void frmConfig::Unload_Form()
{
    // Inside the main window the sub-window holding the form is closed, so its frame goes as well.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->close();
    else
        close();
}

void frmConfig::cmdCancel_Click()
{
    Unload_Form();
}

// Steps run in order: lists and text fields, then the device, subnet and gateway parts, then the
// mask, then address and mask together. The first failure returns with the form still open; only
// full success sends and closes. Without a selected device "Apply" just closes.
void frmConfig::cmdApply_Click()
{
    if (m_entryIndex < 0) {
        Unload_Form();
        return;
    }
    // A changed field can reach "Apply" with a value its check refused (the focus went
    // back to it) or never checked: the command cannot carry it. Fields as shown are
    // skipped by the checks.
    for (QWidget* field :
         std::initializer_list<QWidget*>{m_cmbMode, m_cmbBaud0, m_cmbParity0, m_cmbIF0, m_txtDin,
                                         m_txtSock_Alive_Time, m_txtPacketization_timeout}) {
        if (!checkField(field))
            return;
    }
    const std::pair<QX_IPTextbox*, const std::array<TIPPartRule, 4>*> boxes[] = {
        {m_txtipDevice, &Device_IP_Rules()},
        {m_txSubnetDevice, &Subnet_Rules()},
        {m_txtGatewayDevice, &Gateway_Rules()},
    };
    for (const auto& [box, rules] : boxes) {
        for (int part = 0; part < 4; ++part) {
            if (!checkIpPart(box, part, *rules))
                return;
        }
    }

    const Device_Packet& e = m_session.Dev_List[m_entryIndex];
    const TConfigValues values = changedValues();
    // The mask is built from the edited subnet parts together with the reported subnet bytes.
    const Four_Bytes mask = Field_Bytes(values.subnet, e.Subnet);
    if (!Check_Subnet_Mask(mask)) {
        QScopedValueRollback<bool> guard(m_inCheck, true);
        Show_Message(this, QString::fromLatin1(kSubnetMaskMessage),
                     QString::fromLatin1(kSubnetMaskTitle));
        m_txSubnetDevice->setFocus(Qt::OtherFocusReason);
        return;
    }
    const Four_Bytes address = Field_Bytes(values.deviceIp, e.IP);
    {
        QScopedValueRollback<bool> guard(m_inCheck, true);
        if (!Check_IP_Mask_Combination(address, mask, this)) {
            m_txtipDevice->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    Transmit_Setting_Command();
    Unload_Form();
}

void frmConfig::Transmit_Setting_Command()
{
    const Device_Packet& e = m_session.Dev_List[m_entryIndex];
    // The changed values are collected again here, after every check has passed.
    const Device_Packet command = Build_Setting_Command(e, changedValues());

    // Found by address: to the address the device reported; found by broadcast: broadcast.
    const bool sent = m_session.IP_Search_Mode
                          ? m_session.Send_Packet(command, e.ipText())
                          : m_session.Send_Packet(command, m_session.broadcastAddress());
    // A failed send is only logged; cmdApply_Click closes the form either way.
    if (!sent)
        qWarning("frmConfig: the setting command could not be sent");
}

bool frmConfig::checksActive() const
{
    // m_inCheck is true while a check shows its message or moves the focus, so the focus leaving a
    // field at that moment starts no second check.
    if (m_inCheck || m_finished)
        return false;
    // Leaving a field for "Cancel" discards the form: nothing to check.
    return QApplication::focusWidget() != m_cmdCancel;
}

bool frmConfig::showFieldError(QWidget* field, const std::optional<TFieldError>& error)
{
    // No error means the field passes.
    if (!error)
        return true;
    QScopedValueRollback<bool> guard(m_inCheck, true);
    // A replacement is written only into a line edit; a list keeps its index.
    if (error->replacement) {
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            edit->setText(*error->replacement);
    }
    // The guard stays up through the message and the focus move back, so the field the focus
    // leaves then is not checked.
    Show_Message(this, error->message, error->title);
    field->setFocus(Qt::OtherFocusReason);
    return false;
}

bool frmConfig::checkField(QWidget* field)
{
    // A field still as shown passes unchecked, whatever it holds.
    if (!changed(field))
        return true;
    if (auto* list = qobject_cast<QComboBox*>(field))
        return checkList(list);
    // Every non-list field passed here is one of the three line edits; any other than DIN and the
    // socket time is checked as the packetization time.
    const QString text = static_cast<QLineEdit*>(field)->text();
    if (field == m_txtDin)
        return showFieldError(field, Check_Din(text));
    if (field == m_txtSock_Alive_Time)
        return showFieldError(field, Check_Byte_Field(Byte_Field::Socket_Alive_Time, text));
    return showFieldError(field, Check_Byte_Field(Byte_Field::Packetization_Time, text));
}

bool frmConfig::checkList(QComboBox* list)
{
    // A list with typed text is checked as index -1.
    return showFieldError(list, Check_List_Index(listKind(list), listIndex(list)));
}

bool frmConfig::checkIpPart(QX_IPTextbox* box, int part, const std::array<TIPPartRule, 4>& rules)
{
    // A part still as shown passes unchecked.
    if (!partChanged(box, part))
        return true;
    QScopedValueRollback<bool> guard(m_inCheck, true);
    // A refused part comes back with the text to put in its place; no result means the part
    // passes.
    const auto replacement = Check_IP_Part(box->ip(part), rules[part], this);
    if (!replacement)
        return true;
    box->setIp(part, *replacement);
    return false;
}

Config_List frmConfig::listKind(const QComboBox* list) const
{
    if (list == m_cmbBaud0)
        return Config_List::Baud;
    if (list == m_cmbParity0)
        return Config_List::Parity;
    if (list == m_cmbIF0)
        return Config_List::Interface;
    // Any other list is taken to be the mode list.
    return Config_List::Mode;
}

int frmConfig::listIndex(const QComboBox* list) const
{
    return m_typed.count(list) ? -1 : list->currentIndex();
}

std::array<QString, 4> frmConfig::parts(const QX_IPTextbox* box)
{
    return {box->ip(0), box->ip(1), box->ip(2), box->ip(3)};
}

bool frmConfig::eventFilter(QObject* watched, QEvent* event)
{
    // watched is a text field, a list, or a list's inner line edit; the inner edit is mapped to
    // its list so that checks and changes are judged on the list.
    QWidget* field = qobject_cast<QWidget*>(watched);
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
        if (auto* list = qobject_cast<QComboBox*>(edit->parentWidget()))
            field = list;
    }
    if (!field)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* fe = static_cast<QFocusEvent*>(event);
        auto* edit = qobject_cast<QLineEdit*>(watched);
        // Only plain text fields get the select-all; lists and window switches go on normally.
        if (isWindowSwitch(fe) || !edit || qobject_cast<QComboBox*>(field))
            break;
        // Entering a text field selects its whole text, also when entered by a click.
        edit->event(event);
        edit->selectAll();
        // After a mouse click the button release would place the cursor and drop the selection, so
        // the release that follows is remembered here.
        m_mouseEntered = fe->reason() == Qt::MouseFocusReason ? edit : nullptr;
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (watched == m_mouseEntered) {
            m_mouseEntered = nullptr;
            // The release is delivered first and the text then selected again; this happens once
            // per click that entered the field.
            watched->event(event);
            static_cast<QLineEdit*>(watched)->selectAll();
            return true;
        }
        break;
    case QEvent::FocusOut: {
        auto* fe = static_cast<QFocusEvent*>(event);
        if (isWindowSwitch(fe))
            break;
        m_mouseEntered = nullptr;
        // Focus moving between a list and its own text part is no leaving.
        QWidget* now = QApplication::focusWidget();
        if (now && (now == field || field->isAncestorOf(now)))
            break;
        if (checksActive()) {
            // The field gets its focus-out before the check, so it finishes editing; returning
            // true keeps it from getting the event twice.
            watched->event(event);
            checkField(field);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace korv
