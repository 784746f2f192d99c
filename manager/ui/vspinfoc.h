#pragma once

// The port editor: one virtual port's COM name and network end. The window
// checks its own fields and produces a TVSPInfo; the checks against the
// other ports run in NewVSPDialog / EditVSPDialog below. Main thread only;
// the window owns no sockets or threads.

#include "engine/common/typedefcv2.h"
#include "manager/uitypes.h"
#include "manager/vspinfocheck.h"

#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace korv
{

class TIniFile;

class TVSPInfow : public QDialog
{
    Q_OBJECT
public:
    // Builds the window and applies the language file; nothing is read or
    // written until InitLists / close.
    explicit TVSPInfow(QWidget* parent = nullptr);
    ~TVSPInfow() override;

    TIniFile* GConfig() const { return m_ini; }
    void setGConfig(TIniFile* ini) { m_ini = ini; }

    TRunMode RunMode() const { return m_runMode; }
    // Lays the window out for the mode (labels, address lists, visible page).
    void setRunMode(TRunMode mode);

    TfrmMode frmMode() const { return m_frmMode; }
    // fm_new drops the system's existing COM names from both lists and
    // enables the TCP list; fm_edit disables the TCP list.
    void setfrmMode(TfrmMode mode);

    const TVSPInfo& OldVSPInfo() const { return m_old; }
    // The visible page's address or port differs from OldVSPInfo (TCP
    // modes: address and port; UDP: receive address and port).
    bool IPorPortChanged() const;
    // The visible page's COM name differs from OldVSPInfo.
    bool SerialNameChanged() const;

    // Lists from "MapMode" and "SerialList"; defaults "defvalue" /
    // "New_DefIP" and "New_DefPort" (written back when missing).
    void InitLists();
    // The record of the visible page; false when a field is invalid.
    bool ReadVSPInfo(TVSPInfo& info) const;
    // Shows info for editing; false unless it has a COM name from the list,
    // an address and a run mode. Stores it as OldVSPInfo.
    bool LoadVSPInfo(const TVSPInfo& info);

    // The fields of the visible page as text.
    TVSPEditFields fields() const;

    // Controls, for the window that fills them in tests and tours.
    QComboBox* UISerialName_TCP() const { return m_serialTcp; }
    QComboBox* UIMapIP_TCP() const { return m_mapIpTcp; }
    QSpinBox* UIPort_TCP() const { return m_portTcp; }
    QComboBox* UIMapMode_TCP() const { return m_mapModeTcp; }
    QComboBox* UISerialName_UDP() const { return m_serialUdp; }
    QComboBox* UIMapMode_UDP() const { return m_mapModeUdp; }
    QComboBox* UIRecAddr_UDP() const { return m_recAddrUdp; }
    QSpinBox* UIRecPort_UDP() const { return m_recPortUdp; }
    QComboBox* UISendAddr_UDP() const { return m_sendAddrUdp; }
    QSpinBox* UISendPort_UDP() const { return m_sendPortUdp; }
    QLabel* lb_msg() const { return m_msg; }

    // Stores the TCP address and port as the next defaults on any close.
    void done(int result) override;

private:
    void selectMapMode(QComboBox* box, TRunMode mode);

    TIniFile* m_ini = nullptr;
    TRunMode m_runMode = rm_none;
    TfrmMode m_frmMode = fm_new;
    TVSPInfo m_old;

    QTabWidget* m_pages = nullptr;
    QWidget* m_tcpPage = nullptr;
    QWidget* m_udpPage = nullptr;
    QLabel* m_ipType = nullptr;
    QLabel* m_portType = nullptr;
    QComboBox* m_serialTcp = nullptr;
    QComboBox* m_mapIpTcp = nullptr;
    QSpinBox* m_portTcp = nullptr;
    QComboBox* m_mapModeTcp = nullptr;
    QComboBox* m_serialUdp = nullptr;
    QComboBox* m_mapModeUdp = nullptr;
    QComboBox* m_recAddrUdp = nullptr;
    QSpinBox* m_recPortUdp = nullptr;
    QComboBox* m_sendAddrUdp = nullptr;
    QSpinBox* m_sendPortUdp = nullptr;
    QLabel* m_msg = nullptr;
};

// Shows a dialog modally and returns its result; tests replace it with a
// function that fills the fields and answers.
using TDialogExec = std::function<int(QDialog& dialog)>;

// Adding a port: the editor in fm_new, shown until the user cancels or
// enters a record that is valid ("vspinfoinval_error" otherwise) and free
// (PortConflictText, shown as information). Returns the record to add;
// nothing is changed here.
std::optional<TVSPInfo> NewVSPDialog(QWidget* parent, TIniFile* ini, TRunMode runMode,
                                     const TPortChecks& checks, const TDialogExec& exec = {});

// Changing old: the editor in fm_edit with old loaded; a record that cannot
// be shown raises "analyvspinfofalse_error" (ShowError with raise). Then as
// NewVSPDialog, the checks only for what changed. Returns the new record; the
// caller hands it to UpdatePort(old.PortName, ...).
std::optional<TVSPInfo> EditVSPDialog(QWidget* parent, TIniFile* ini, TRunMode runMode,
                                      const TVSPInfo& old, const TPortChecks& checks,
                                      const TDialogExec& exec = {});

} // namespace korv
