#pragma once

#include "convcfg/configchecks.h"

#include <QStringList>
#include <QWidget>

#include <map>
#include <set>

class QComboBox;
class QLineEdit;
class QPushButton;
class QX_IPTextbox;

namespace korv
{

class TTelvarSession;

// The configuration form: shows what the selected converter reported in its search reply
// (Dev_List entry Selected_Dev - 1), checks each field the user changed when it is left,
// and on "Apply" sends one setting command through the session and closes. Fields the
// user left as shown go into the command as the converter reported them. While it is open the main
// window's commands are disabled and its toolbar and status strips hidden; closing it in
// any way restores them. Deletes itself when closed. User-interface thread only.
class frmConfig : public QWidget
{
    Q_OBJECT
public:
    explicit frmConfig(TTelvarSession& session, QWidget* parent = nullptr);

    void cmdApply_Click();
    void cmdCancel_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void Show_Device_Data();
    void Show_Received_Corrections();
    void Transmit_Setting_Command();
    void Unload_Form();

    // The field checks run when a field the user changed is left (and at "Apply" for a
    // changed field never left); a field as shown is not checked: it carries what the
    // device reported. Each returns false after showing its message and putting the
    // focus back on the field.
    bool checkField(QWidget* field);
    bool checkList(QComboBox* list);
    bool checkIpPart(QX_IPTextbox* box, int part, const std::array<TIPPartRule, 4>& rules);
    bool showFieldError(QWidget* field, const std::optional<TFieldError>& error);
    void connectIpChecks(QX_IPTextbox* box, const std::array<TIPPartRule, 4>& rules);
    // False while a check is showing its message or when the focus went to "Cancel".
    bool checksActive() const;

    // What Show_Device_Data put into the fields, and whether the user changed it since.
    void rememberShown();
    bool changed(const QWidget* field) const;
    bool partChanged(const QX_IPTextbox* box, int part) const;
    TConfigValues changedValues() const;

    // The list's index; -1 once the user typed into its text, until an entry is chosen.
    int listIndex(const QComboBox* list) const;
    static std::array<QString, 4> parts(const QX_IPTextbox* box);
    Config_List listKind(const QComboBox* list) const;

    TTelvarSession& m_session;
    int m_entryIndex = -1; // Dev_List index of the shown device, -1 when none is selected

    QX_IPTextbox* m_txtipHost = nullptr;
    QLineEdit* m_txtDin = nullptr;
    QX_IPTextbox* m_txtipDevice = nullptr;
    QX_IPTextbox* m_txSubnetDevice = nullptr;
    QX_IPTextbox* m_txtGatewayDevice = nullptr;
    QComboBox* m_cmbMode = nullptr;
    QComboBox* m_cmbBaud0 = nullptr;
    QComboBox* m_cmbParity0 = nullptr;
    QComboBox* m_cmbIF0 = nullptr;
    QLineEdit* m_txtSock_Alive_Time = nullptr;
    QLineEdit* m_txtPacketization_timeout = nullptr;
    QPushButton* m_cmdApply = nullptr;
    QPushButton* m_cmdCancel = nullptr;

    std::map<const QLineEdit*, QString> m_shownText;
    std::map<const QComboBox*, int> m_shownIndex;
    std::map<const QX_IPTextbox*, std::array<QString, 4>> m_shownParts;
    std::set<const QComboBox*> m_typed;

    QStringList m_receivedCorrections;
    bool m_inCheck = false;
    bool m_loaded = false;
    bool m_finished = false;
    QWidget* m_mouseEntered = nullptr;
};

} // namespace korv
