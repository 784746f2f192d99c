#pragma once

#include "redirector/devicetable.h"
#include "redirector/searchprotocol.h"

#include <QHostAddress>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>

namespace korv
{

// This machine's host name.
QString localHostName();

// True when the first IPv4 address of hostName (by default this machine's
// name) is 127.0.0.1: a search then cannot reach any device. Blocks for name
// resolution.
bool LocalAddressIsLoopback(const QString& hostName = localHostName());

// The device search: one UDP socket for the program's life that broadcasts
// the search request on StartSearch and collects the authentic replies in the
// device table.
//
// Threads: public operations may be called from any thread. The worker blocks
// in poll() on the socket and a wake-up descriptor; the signals are emitted on
// the worker (queued to receivers on other threads).
class TUDPThread : public QThread
{
    Q_OBJECT
public:
    // Message box caption for setupFailed texts.
    static constexpr const char* kSetupCaption = "UDP Setup";

    // Requests go to target:targetPort; the socket binds firstBindPort or the
    // next lower ports (100 in all; 0 binds any free port).
    explicit TUDPThread(quint16 targetPort = searchprotocol::kSearchPort,
                        const QHostAddress& target = QHostAddress(QHostAddress::Broadcast),
                        quint16 firstBindPort = searchprotocol::kSearchPort,
                        QObject* parent = nullptr);
    // Ends the loop and waits for the worker.
    ~TUDPThread() override;

    // Empties the device table and sends one request.
    void StartSearch();
    // Ends the worker loop.
    void Quit();

    TDeviceTable& devices() { return m_devices; }
    const TDeviceTable& devices() const { return m_devices; }
    // The port the socket is bound to; 0 before set-up or after it failed.
    quint16 boundPort() const { return m_boundPort; }

signals:
    // New devices are in the table (TDeviceTable::TakeUnshown lists them).
    void deviceFound();
    // A set-up or send failure to show in a message box captioned
    // kSetupCaption: "Can't create socket", "Socket option setup error",
    // "Error bind socket", "Broadcast address not allowed". After a set-up
    // failure the worker ends and searches do nothing.
    void setupFailed(const QString& text);

protected:
    void run() override;

private:
    enum Message { SearchMessage, QuitMessage };

    void post(Message message);
    bool setUp(int& fd);
    void receive(int fd);
    void sendRequest(int fd);

    const quint16 m_targetPort;
    const QHostAddress m_target;
    const quint16 m_firstBindPort;
    int m_wakeFd = -1;
    std::atomic<quint16> m_boundPort{0};
    std::mutex m_messagesLock;
    std::deque<Message> m_messages;
    TDeviceTable m_devices;
};

} // namespace korv
