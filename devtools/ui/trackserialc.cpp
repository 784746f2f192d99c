/*
 * Shows the data passing through one tracked virtual port in two lists, one per direction, with
 * the newest line at the top. Attach registers callbacks that push chunks from worker threads into
 * a shared queue. The wake-up given to the queue posts to this window's thread and starts a
 * single-shot timer. When the timer fires, drain takes the batch, formats what the line limit and
 * byte budget allow, trims each list to the buffer size and updates the dropped count. Detach
 * removes the trackers and empties the queue, and closing the window detaches.
 */
#include "devtools/ui/trackserialc.h"

#include "engine/portset/basebuildintf.h"
#include "manager/ui/lang/langformc.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace korv
{

namespace
{

// Extended selection lets several lines be picked at once. Uniform item sizes let the view skip
// measuring each line, which matters when a list can hold up to 100000 of them.
QListWidget* newList(const char* name)
{
    auto* list = new QListWidget;
    list->setObjectName(QString::fromLatin1(name));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setUniformItemSizes(true);
    list->setMinimumSize(300, 260);
    return list;
}

// The box gets an object name like the other widgets, so TranslateForm, which runs after the whole
// form is built, can reach its caption.
QGroupBox* group(const char* name, const QString& caption, QWidget* child)
{
    auto* box = new QGroupBox(caption);
    box->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(box);
    l->addWidget(child);
    return box;
}

} // namespace

Ttrackserialw::Ttrackserialw(QWidget* parent)
    : QDialog(parent), m_queue(std::make_shared<TTrackQueue>())
{
    setObjectName(QStringLiteral("trackserialw"));
    setWindowTitle(QStringLiteral("跟踪串口数据"));

    auto* watching = new QLabel(QStringLiteral("正在监视虚拟串口："));
    watching->setObjectName(QStringLiteral("Label1"));
    m_name = new QLabel(QStringLiteral("串口"));
    m_name->setObjectName(QStringLiteral("UI_ShowSerialName"));
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    auto* bufLabel = new QLabel(QStringLiteral("缓冲行数："));
    bufLabel->setObjectName(QStringLiteral("Label2"));
    m_bufSize = new QSpinBox;
    m_bufSize->setObjectName(QStringLiteral("UI_ShowBuffsize"));
    // drain reads this value each time as the line limit for each direction; 1 keeps only the
    // newest line, and 128 is the starting value.
    m_bufSize->setRange(1, 100000);
    m_bufSize->setValue(128);
    bufLabel->setBuddy(m_bufSize);
    m_raw = new QCheckBox(QStringLiteral("原始数据显示"));
    m_raw->setObjectName(QStringLiteral("UI_Showrawdata"));
    m_pause = new QCheckBox(QStringLiteral("暂停显示"));
    m_pause->setObjectName(QStringLiteral("UI_PauseShow"));
    m_dropped = new QLabel;
    // No object name: its text is built at run time, not translated.

    m_send = newList("UI_ShowSendData");
    m_recv = newList("UI_ShowRecData");
    auto* clear = new QPushButton(QStringLiteral("清除缓冲区"));
    clear->setObjectName(QStringLiteral("Button1"));
    // Not auto-default, so pressing Enter in the spin box does not trigger this button and wipe
    // the lists.
    clear->setAutoDefault(false);
    auto* done = new QPushButton(QStringLiteral("完成"));
    done->setObjectName(QStringLiteral("BitBtn1"));
    connect(clear, &QPushButton::clicked, this, &Ttrackserialw::clearLists);
    connect(done, &QPushButton::clicked, this, &QDialog::close);

    auto* top = new QHBoxLayout;
    top->addWidget(watching);
    top->addWidget(m_name);
    top->addStretch();
    top->addWidget(bufLabel);
    top->addWidget(m_bufSize);
    top->addWidget(m_raw);
    top->addWidget(m_pause);
    auto* lists = new QHBoxLayout;
    lists->addWidget(group("UI_GBVSPSend", QStringLiteral("虚拟串口发送数据"), m_send));
    lists->addWidget(group("UI_GBVSPRec", QStringLiteral("虚拟串口接收数据"), m_recv));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_dropped, 1);
    bottom->addWidget(clear);
    bottom->addWidget(done);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(lists, 1);
    layout->addLayout(bottom);

    // Single-shot, and started only when it is not already running, so a burst of wake-ups leads
    // to one drain kDrainIntervalMs later that takes everything queued in between.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kDrainIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &Ttrackserialw::drain);
    // The wake-up runs on a worker thread: it only posts to this thread. A
    // QPointer guards against a wake-up arriving after the window is gone.
    QPointer<Ttrackserialw> self(this);
    // The inner lambda is invoked through the event queue, so the timer is only touched on this
    // window's thread.
    m_queue->setWakeup([self] {
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self && !self->m_timer->isActive())
                        self->m_timer->start();
                },
                Qt::QueuedConnection);
    });
    TranslateForm(this);
}

// Detach runs first so the port stops feeding the queue. The wake-up is then cleared, because a
// callback that locked the queue just before may still push into it.
Ttrackserialw::~Ttrackserialw()
{
    Detach();
    m_queue->setWakeup({});
}

bool Ttrackserialw::Attach(TBaseBuildIntfClass* intf, const QString& comName,
                           TBaseMainTransClass* transport)
{
    // A null interface returns false with nothing changed.
    if (!intf)
        return false;
    // The callbacks hold the queue, not the window: a worker may still run
    // one after the window is gone.
    std::weak_ptr<TTrackQueue> weak = m_queue;
    // Both callbacks use only the bytes. The first argument to push marks the direction: true
    // means data going to the network.
    auto toNet = [weak](QObject*, TSerialEventType, const QString&, int, const QByteArray& d) {
        if (auto q = weak.lock())
            q->push(true, d);
    };
    auto fromNet = [weak](QObject*, TSerialEventType, const QString&, int, const QByteArray& d) {
        if (auto q = weak.lock())
            q->push(false, d);
    };
    // Only a different interface or port is detached first. Re-attaching the same port just
    // replaces its trackers, and the queue keeps what it holds.
    if (m_intf && (m_intf != intf || m_port != comName))
        Detach();
    if (!intf->SetTrackers(comName, toNet, fromNet))
        return false;
    m_intf = intf;
    m_transport = transport;
    m_port = comName;
    m_name->setText(comName);
    // show followed by raise brings a hidden or covered window to the front.
    show();
    raise();
    return true;
}

// m_port is kept, so trackedPort still names the last port. Clearing the queue keeps that port's
// pending chunks out of the next drain, while lines already shown stay.
void Ttrackserialw::Detach()
{
    if (m_intf)
        m_intf->ClearTrackers(m_port);
    m_intf = nullptr;
    m_transport = nullptr;
    m_queue->clear();
}

// Uses the same queue and direction flag as the tracker callbacks, so chunks from both paths end
// up in the same lists.
void Ttrackserialw::AddSendData(const QByteArray& chunk)
{
    m_queue->push(true, chunk);
}

void Ttrackserialw::AddRecvData(const QByteArray& chunk)
{
    m_queue->push(false, chunk);
}

void Ttrackserialw::drain()
{
    // The batch is taken even while paused, so chunks that arrive during a pause are discarded
    // rather than shown later, and they are not counted as dropped.
    std::vector<TTrackChunk> chunks = m_queue->take();
    const int limit = m_bufSize->value();
    if (!m_pause->isChecked()) {
        // Only the newest `limit` chunks of a direction survive the trim, so
        // older ones in this batch are not formatted at all. Formatting is
        // also held to kDrainByteBudget per direction so a flooding port
        // cannot keep this thread busy; what that leaves out is counted as
        // dropped.
        const bool raw = m_raw->isChecked();
        for (QListWidget* list : {m_send, m_recv}) {
            const bool toNet = list == m_send;
            std::vector<const TTrackChunk*> mine;
            for (const TTrackChunk& c : chunks)
                if (c.toNetwork == toNet)
                    mine.push_back(&c);
            // The loop walks back from the newest chunk. With limit 128, a 64 KiB budget and 300
            // send chunks of 1024 bytes, it takes 64 chunks (exactly 65536 bytes) and then stops.
            // That gives first = 236. The bytes == 0 test always admits one chunk, even one larger
            // than the budget.
            std::size_t first = mine.size();
            qsizetype bytes = 0;
            while (first > 0 && mine.size() - first < std::size_t(limit) &&
                   (bytes == 0 || bytes + mine[first - 1]->data.size() <= kDrainByteBudget)) {
                --first;
                bytes += mine[first]->data.size();
            }
            // Chunks beyond the limit would be trimmed anyway. In the example, keptByLimit is 128
            // and 64 are formatted, so 64 are counted as dropped, not 236.
            const std::size_t keptByLimit = std::min<std::size_t>(mine.size(), std::size_t(limit));
            m_droppedTotal += keptByLimit - (mine.size() - first);
            // Repaints are held off while the batch is inserted, so the list redraws once per
            // drain instead of once per line.
            list->setUpdatesEnabled(false);
            for (std::size_t i = first; i < mine.size(); ++i)
                list->insertItem(0, lineOf(*mine[i], raw));
            list->setUpdatesEnabled(true);
        }
    }
    // Trimming also runs while paused, so lowering the buffer size takes effect on the next drain.
    // Rows are removed from the bottom, where the oldest lines are. takeItem hands the item over
    // to the caller, hence the delete.
    for (QListWidget* list : {m_send, m_recv})
        while (list->count() > limit)
            delete list->takeItem(list->count() - 1);
    showDropped();
}

// A 2000-byte chunk is cut to its first 512 bytes, and its line ends with "… (2000)". Chunks of up
// to 512 bytes are shown whole.
QString Ttrackserialw::lineOf(const TTrackChunk& chunk, bool raw)
{
    if (chunk.data.size() <= kMaxLineBytes)
        return TrackLine(chunk.time, chunk.data, raw);
    // One list line cannot show more in any useful way, and laying out very
    // long lines would hold up this thread.
    return TrackLine(chunk.time, chunk.data.left(kMaxLineBytes), raw) +
           QStringLiteral("… (%1)").arg(chunk.data.size());
}

// Adds the chunks the queue itself dropped since the last call to the window's total. The label is
// rewritten only when the total changed, so a quiet drain does not touch it.
void Ttrackserialw::showDropped()
{
    const std::uint64_t dropped = m_queue->droppedChunks();
    m_queue->resetDropped();
    m_droppedTotal += dropped;
    if (m_droppedTotal == m_droppedShown)
        return;
    m_droppedShown = m_droppedTotal;
    m_dropped->setText(QStringLiteral("%1 %2")
                           .arg(LangText(QStringLiteral("msg_trackdropped"),
                                         QStringLiteral("未能及时显示而丢弃的数据块：")))
                           .arg(m_droppedTotal));
}

// Both counters return to zero together, so the label stays empty until the next drop and then
// shows a fresh count.
void Ttrackserialw::clearLists()
{
    m_send->clear();
    m_recv->clear();
    m_droppedTotal = m_droppedShown = 0;
    m_dropped->clear();
}

// The window is only hidden, so its owner can show it again with the lines it had. Detaching
// removes the trackers so the workers stop pushing.
void Ttrackserialw::closeEvent(QCloseEvent* event)
{
    Detach();
    hide();
    event->accept();
}

} // namespace korv
