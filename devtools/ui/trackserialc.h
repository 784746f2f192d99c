#pragma once

// Live view of the data passing through one bridged virtual port. The main
// window owns one (hidden when closed):
//   act_starttrackvspdata: w->Attach(intf, comName, transport); (shows it)
//   act_stopTrackData:     w->Detach();
// Chunks arrive on the bridge's worker threads; they are queued (bounded:
// when the window cannot keep up, chunks are dropped and the count shown)
// and applied on the window's thread at most every kDrainIntervalMs, with at
// most kDrainByteBudget bytes per direction formatted each time.

#include "devtools/trackqueue.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class QSpinBox;
class QTimer;

namespace korv
{

class TBaseBuildIntfClass;
class TBaseMainTransClass;

class Ttrackserialw : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kDrainIntervalMs = 50;
    // Bytes of one direction formatted per drain at most (one chunk always).
    static constexpr qsizetype kDrainByteBudget = 64 * 1024;
    // Bytes of a chunk shown on its line; a longer chunk's line ends with
    // "… (<size>)".
    static constexpr qsizetype kMaxLineBytes = 512;

    explicit Ttrackserialw(QWidget* parent = nullptr);
    ~Ttrackserialw() override;

    // Registers the trackers for comName with intf and shows the window;
    // false (nothing changed) when intf refuses them. Re-attaching moves to
    // the new port; the lists keep their lines.
    bool Attach(TBaseBuildIntfClass* intf, const QString& comName, TBaseMainTransClass* transport);
    // Clears the trackers of the attached port (if any).
    void Detach();

    TBaseBuildIntfClass* CurrBuildIntf() const { return m_intf; }
    TBaseMainTransClass* MainTransClass() const { return m_transport; }
    QString trackedPort() const { return m_port; }

    // Worker side (any thread): queue a chunk for the lists.
    void AddSendData(const QByteArray& chunk);
    void AddRecvData(const QByteArray& chunk);
    // Applies what is queued now (the timer does this on its own).
    void drain();

    QListWidget* UI_ShowSendData() const { return m_send; }
    QListWidget* UI_ShowRecData() const { return m_recv; }
    QSpinBox* UI_ShowBuffsize() const { return m_bufSize; }
    QCheckBox* UI_Showrawdata() const { return m_raw; }
    QCheckBox* UI_PauseShow() const { return m_pause; }
    QLabel* UI_ShowSerialName() const { return m_name; }
    QLabel* droppedLabel() const { return m_dropped; }
    // Chunks dropped since the lists were last cleared (shown in droppedLabel).
    std::uint64_t droppedTotal() const { return m_droppedTotal; }
    void clearLists();
    TTrackQueue& queue() { return *m_queue; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void wake();
    void showDropped();
    static QString lineOf(const TTrackChunk& chunk, bool raw);

    std::shared_ptr<TTrackQueue> m_queue;
    TBaseBuildIntfClass* m_intf = nullptr;
    TBaseMainTransClass* m_transport = nullptr;
    QString m_port;
    QListWidget* m_send = nullptr;
    QListWidget* m_recv = nullptr;
    QSpinBox* m_bufSize = nullptr;
    QCheckBox* m_raw = nullptr;
    QCheckBox* m_pause = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_dropped = nullptr;
    QTimer* m_timer = nullptr;
    std::uint64_t m_droppedShown = 0;
    std::uint64_t m_droppedTotal = 0;
};

} // namespace korv
