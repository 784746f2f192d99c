#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace korv
{

// The redirector's end of the terminator's close request: a Unix-domain
// socket named by the exact window title in the runtime directory
// ("<runtime dir>/Brantel Virtual Serial Port 2.5.8"). A sender writes one
// or more 12-byte messages: message, wParam, lParam, each 32-bit
// little-endian. Message 1624 (MSG_CLOSE_REDIRECTOR) raises closeRequested;
// other messages are ignored. Nothing is ever answered.
//
// Threads: create and use on the window thread; signals come on it.
// A socket of that name with a live listener behind it (another instance)
// is left alone and isListening() is false; a stale one is replaced.
class TCloseRequestListener : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 kCloseMessage = 1624; // WM_USER + 600
    static constexpr int kMessageSize = 12;

    explicit TCloseRequestListener(const QString& title, const QString& directory,
                                   QObject* parent = nullptr);
    ~TCloseRequestListener() override;

    bool isListening() const;
    // Full path of the socket.
    QString socketPath() const { return m_path; }
    static QString socketPathFor(const QString& title, const QString& directory);

signals:
    // The window runs its normal close path (question when the port is
    // held, settings saved when started without parameters).
    void closeRequested(quint32 wParam, quint32 lParam);

private:
    void accept();

    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace korv
