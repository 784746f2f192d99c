#pragma once

#include "convcfg/configchecks.h"

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QX_IPTextbox;

namespace korv
{

class TTelvarSession;

// The configuration form: shows what the selected converter reported in its search reply
// (Dev_List entry Selected_Dev - 1), checks each field when it is left, and on "Apply"
// sends one setting command through the session and closes. While it is open the main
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

    // The field checks run when a field is left; each returns false after showing its
    // message and putting the focus back on the field.
    bool checkField(QWidget* field);
    bool checkList(QComboBox* list);
    bool checkIpPart(QX_IPTextbox* box, int part, const std::array<TIPPartRule, 4>& rules);
    bool showFieldError(QWidget* field, const std::optional<TFieldError>& error);
    void connectIpChecks(QX_IPTextbox* box, const std::array<TIPPartRule, 4>& rules);
    // False while a check is showing its message or when the focus went to "Cancel".
    bool checksActive() const;

    static int listIndex(const QComboBox* list);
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

    QStringList m_receivedCorrections;
    bool m_inCheck = false;
    bool m_loaded = false;
    bool m_finished = false;
    QWidget* m_mouseEntered = nullptr;
};

} // namespace korv
