#pragma once

// Telnet console of a device server's management port. The main window owns
// one (hidden when closed) for three actions on the selected port:
//   manage:  OpenTelnet(host, 23, true);  show();
//   restart: OpenTelnet(host, 23, false); show(); SendTelnetCmd("r");
//   check:   OpenTelnet(host, 23, false); show(); SendTelnetCmd("v");
// The device detector makes one per use and shows it modally. Connection
// and send errors are written into the memo, never raised. Main thread.

#include "devtools/telnetclient.h"
#include "devtools/telnettext.h"

#include <QDialog>
#include <QPlainTextEdit>

#include <functional>

class QAction;
class QComboBox;
class QPushButton;
class QSpinBox;
class QStatusBar;

namespace korv
{

class TLabeledEdit;
class TIniFile;

// The memo: typed keys go to the owner instead of into the text.
class TTelnetMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
    // Returns true when the key was taken (not shown locally).
    std::function<bool(QKeyEvent*)> onKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class Ttelnetw : public QDialog
{
    Q_OBJECT
public:
    explicit Ttelnetw(QWidget* parent = nullptr);

    // Reads "GlobalSet" / "Customize_Page" (written back when missing).
    void setSettings(TIniFile* ini);

    bool OpenTelnet(const QString& host, int port, bool interactive);
    // Asks for the password (askPassword) and sends "a<pw>\n<cmd>\nx" where
    // "\n" is the two characters backslash and n, as the devices expect; false
    // when not connected, cmd is empty, the user cancelled or sending failed.
    bool SendTelnetCmd(const QString& command);
    // Sends bytes as typed (no password, no separators); errors go into the
    // memo. False when not connected or sending failed.
    bool SendText(const QByteArray& bytes);
    void Button2Click(); // reconnect, interactive
    void actdiscloseExecute();
    void SelTelnetCharSetChange();

    QString TelnetServerIp() const;
    int TelnetServerPort() const;
    bool isConnected() const { return m_client.isConnected(); }

    // Password for a command: true with the text on OK. Defaults to the
    // masked password window; tests replace it.
    std::function<bool(QWidget* parent, QString& password)> askPassword;

    TTelnetMemo* Memo1() const { return m_memo; }
    QComboBox* SelTelnetCharSet() const { return m_charSet; }
    const TTelnetLines& lines() const { return m_lines; }
    const TTelnetRawBuffer& rawBuffer() const { return m_raw; }
    QAction* actdisclose = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onData(const QByteArray& bytes);
    bool onKey(QKeyEvent* event);
    void addMemoLine(const QString& text);
    void applyPieces(const QStringList& pieces);
    QString convert(const QByteArray& bytes);

    TTelnetClient m_client;
    TTelnetLines m_lines;
    TTelnetRawBuffer m_raw;
    TTelnetMemo* m_memo = nullptr;
    QComboBox* m_charSet = nullptr;
    TLabeledEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QPushButton* m_reconnect = nullptr;
    QStatusBar* m_status = nullptr;
    int m_customPage = 0;
};

} // namespace korv
