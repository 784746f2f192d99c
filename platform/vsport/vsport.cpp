/*
 * Publishes a pseudo-terminal as a serial port: the pty slave is linked as <port dir>/<name>, and
 * data calls are kept apart from making and removing the port. Data operations, leases and
 * descriptor getters take Private::lock shared, while CreatePort and Delete take it exclusively
 * through lockForChange, which first marks the channel's open/close descriptor so a lease holder
 * polling it lets go. The channel reports opens, line changes and received data through Private's
 * listener methods, which queue the matching signals onto the owner's thread and drop them when
 * the generation changed meanwhile. The modem-line, queue and time-out setters only store values
 * for their getters.
 */
#include "platform/vsport/vsport.h"

#include "platform/vsport/portdir.h"
#include "platform/vsport/portdirlock.h"
#include "platform/vsport/vsportchannel.h"
#include "platform/vsport/vsporthub.h"
#include "platform/vsport/writerfirstlock.h"

#include <QDir>
#include <QMetaMethod>

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korv
{

namespace
{

// n_tty throttles when less than this room is left and unthrottles below
// this fill: the Linux counterparts of XoffLim / XonLim.
constexpr int kXonLimit = 128;
constexpr int kXoffLimit = 128;

// Generations are unique across all ports: a port made at the address of a
// deleted one never repeats that one's value.
uint64_t nextGeneration()
{
    // One counter for all ports; the pre-increment makes the first value 1, so a Private that
    // never made a port (generation 0) matches no port that did.
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// Guards the two settings below, which setSlaveAccess may change from any thread while
// applySlaveAccess reads them.
std::mutex g_accessMutex;
QString g_accessGroup = QStringLiteral("dialout");
int g_accessMode = 0660;

// Only root may change a file's group, so others return at once; the settings are copied under the
// mutex so the group lookup runs unlocked. Any failure leaves the slave as it was, and chmod runs
// only after chown succeeded.
void applySlaveAccess(const QByteArray& slave)
{
    if (::geteuid() != 0)
        return;
    QByteArray groupName;
    int mode = 0;
    {
        std::lock_guard lock(g_accessMutex);
        groupName = g_accessGroup.toLocal8Bit();
        mode = g_accessMode;
    }
    struct group g {
    };
    struct group* found = nullptr;
    // A group entry too large for this buffer makes getgrnam_r fail, and the slave is then left
    // unchanged.
    char buffer[4096];
    if (::getgrnam_r(groupName.constData(), &g, buffer, sizeof buffer, &found) != 0 || !found)
        return;
    if (::chown(slave.constData(), static_cast<uid_t>(-1), found->gr_gid) == 0)
        ::chmod(slave.constData(), static_cast<mode_t>(mode & 07777));
}

QByteArray linkTarget(const QByteArray& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    // readlink adds no terminating zero, so the returned length bounds the copy; empty when the
    // path is missing or not a link.
    return n > 0 ? QByteArray(buffer, static_cast<int>(n)) : QByteArray();
}

// A link we may replace or remove: one that points at a pty slave.
bool isPtyLink(const QByteArray& path)
{
    struct stat st {
    };
    // lstat, not stat, so the link itself is examined: a dangling link whose pty is gone still
    // counts as a pty link.
    if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    return linkTarget(path).startsWith("/dev/pts/");
}

bool ensureDirectory(const QString& dir)
{
    // Mode 0755 is set only on a directory made here; an existing one keeps its mode, and a failed
    // chmod is ignored.
    if (QDir(dir).exists())
        return true;
    if (!QDir().mkpath(dir))
        return false;
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    return true;
}

} // namespace

// The channel's listener for this port; it also holds the state shared by the data calls, the
// leases and the main thread.
struct TVSPort::Private : korv::TVSPortListener {
    explicit Private(TVSPort* owner) : q(owner) {}

    void openChanged(bool opened) override
    {
        post([this, opened] { emit q->OnOpenClose(q, opened); });
    }
    void lineChanged(const korv::TVSPortLine& line, bool) override
    {
        // The line is captured by value because the lambda runs later on another thread; the
        // handshake limits are the fixed constants above.
        post([this, line] {
            emit q->OnBaudRate(q, line.baudRate);
            emit q->OnLineControl(q, line.stopBits, line.parity, line.wordLength);
            emit q->OnHandflow(q, line.controlHandShake, line.flowReplace, kXonLimit, kXoffLimit);
            emit q->OnSpecialChars(q, line.eofChar, 0, 0, 0, line.xonChar, line.xoffChar);
        });
    }
    void rxChar(int count) override
    {
        post([this, count] { emit q->OnRxChar(q, count); });
    }

    // Runs f on the owner's thread unless the port was deleted or made anew
    // in between. Posted events die with the owner.
    template <typename F> void post(F f)
    {
        // The generation is read when the event is queued and compared when it runs: an event
        // queued at 3 is dropped if Delete stored 4 in between.
        const uint64_t gen = generation.load();
        QMetaObject::invokeMethod(
            q,
            [this, gen, f] {
                if (generation.load() == gen)
                    f();
            },
            Qt::QueuedConnection);
    }

    // Exclusive, for making or removing the port: a lease holder is told
    // through the open/close mark to let go.
    std::unique_lock<korv::TWriterFirstLock> lockForChange()
    {
        lock.lock([this] {
            if (channel)
                channel->signalReady();
        });
        // The lock is already held here; the unique_lock only releases it when the caller's scope
        // ends.
        return std::unique_lock(lock, std::adopt_lock);
    }

    TVSPort* q;
    // Shared by the data operations and leases, exclusive while the port is
    // made or removed.
    mutable korv::TWriterFirstLock lock;
    std::shared_ptr<korv::TVSPortChannel> channel;
    QString name;
    QString link;
    std::atomic<uint64_t> generation{0};
    // Of the last CreatePort (main thread).
    int createErrno = 0;
    bool createErrnoPty = false;
    std::atomic<bool> cts{false};
    std::atomic<bool> dsr{false};
    std::atomic<bool> ring{false};
    std::atomic<bool> dcd{false};
    std::atomic<bool> strictBaudrate{false};
    mutable std::mutex settingsMutex; // guards the two below
    std::array<int, 2> queueSizes{};
    std::array<int, 5> timeouts{};
};

namespace
{

// After a read found the pty empty: the readiness mark taken, the watcher
// armed for the next data.
void drained(korv::TVSPortChannel& channel)
{
    channel.drainReady();
    korv::TVSPortHub::instance().arm(channel);
}

// The pty's channel with the port's shared lock held.
class TPtyLease final : public korv::IVSPortLease
{
public:
    // Holding the shared lock for the lease's lifetime keeps CreatePort and Delete out, so the
    // channel reference stays valid until the lease is destroyed.
    TPtyLease(std::shared_lock<korv::TWriterFirstLock> hold, korv::TVSPortChannel& channel)
        : m_hold(std::move(hold)), m_channel(channel)
    {
    }
    void fds(int& markFd, int& dataFd) const override
    {
        markFd = m_channel.markFd();
        dataFd = m_channel.dataFd();
    }
    int read(char* buffer, int count) override
    {
        if (!buffer || count <= 0)
            return 0;
        const int n = m_channel.read(buffer, count);
        // Fewer bytes than asked means the pty was found empty (0 included), so the mark is taken
        // and the watcher armed without a separate readyFdDrained call.
        if (n < count)
            drained(m_channel);
        return n;
    }
    int write(const char* data, int count) override
    {
        // Unlike TVSPort::WriteV, which reports bytes as accepted while no application holds the
        // port, a lease reports this as -2.
        if (!m_channel.isOpen())
            return -2;
        const iovec piece{const_cast<char*>(data), data && count > 0 ? size_t(count) : 0};
        // A null buffer or a count of 0 or less becomes an empty piece and returns 0 without a
        // system call.
        return piece.iov_len ? m_channel.writev(&piece, 1) : 0;
    }

private:
    std::shared_lock<korv::TWriterFirstLock> m_hold;
    korv::TVSPortChannel& m_channel;
};

} // namespace

TVSPort::TVSPort(QObject* parent) : IVSPortAx(parent), d(std::make_unique<Private>(this)) {}

TVSPort::~TVSPort()
{
    Delete();
}

void TVSPort::setSlaveAccess(const QString& group, int mode)
{
    // The settings are process-wide: they apply to every TVSPort's later CreatePort.
    std::lock_guard lock(g_accessMutex);
    g_accessGroup = group;
    g_accessMode = mode;
}

bool TVSPort::CreatePort(const QString& portName)
{
    const auto lock = d->lockForChange();
    d->createErrno = 0;
    d->createErrnoPty = false;
    // An object that already owns a port, or an invalid name, fails with createErrno left at 0.
    if (d->channel || !korv::isValidPortName(portName))
        return false;
    const QString dir = korv::portDirectory();
    if (!ensureDirectory(dir)) {
        d->createErrno = errno;
        return false;
    }
    const QString link = dir + QLatin1Char('/') + portName;
    const QByteArray linkPath = QFile::encodeName(link);
    struct stat st {
    };
    // An existing entry may be replaced only when it is a pty link and no other process holds the
    // directory lock; a foreign file, a live claim or a failed unlink returns false with
    // createErrno 0.
    if (::lstat(linkPath.constData(), &st) == 0) {
        // A link of a korvp running on this directory is its port, not a leftover.
        if (!isPtyLink(linkPath) || TPortDirLock::heldElsewhere() ||
            ::unlink(linkPath.constData()) != 0)
            return false;
    }

    auto channel = korv::TVSPortChannel::create(d.get(), &d->createErrno, &d->createErrnoPty);
    if (!channel)
        return false;
    applySlaveAccess(channel->slavePath());
    // Set before the hub sees the channel, so events queued under the previous value are dropped.
    d->generation.store(nextGeneration());
    // On failure the only reference to the channel dies here and createErrno stays 0.
    if (!korv::TVSPortHub::instance().add(channel))
        return false;
    if (::symlink(channel->slavePath().constData(), linkPath.constData()) != 0) {
        d->createErrno = errno;
        // The generation stays advanced although no port was made.
        korv::TVSPortHub::instance().remove(channel.get());
        return false;
    }
    // connectNotify sees only connections made later, so receivers already connected are checked
    // here.
    channel->setRxWanted(isSignalConnected(QMetaMethod::fromSignal(&TVSPort::OnRxChar)));
    // The fields are filled last, still under the exclusive lock, so readers never see a half-made
    // port.
    d->channel = std::move(channel);
    d->name = portName;
    d->link = link;
    return true;
}

int TVSPort::CreateError(bool* pty) const
{
    std::shared_lock lock(d->lock);
    if (pty)
        *pty = d->createErrnoPty;
    return d->createErrno;
}

void TVSPort::connectNotify(const QMetaMethod& signal)
{
    // Data is only watched for OnRxChar while someone listens; workers use readyFd.
    if (signal != QMetaMethod::fromSignal(&TVSPort::OnRxChar))
        return;
    std::shared_lock lock(d->lock);
    // Watching is only switched on here; the hub is woken so the change takes effect without
    // waiting for other activity.
    if (d->channel && !d->channel->rxWanted()) {
        d->channel->setRxWanted(true);
        korv::TVSPortHub::instance().wake();
    }
}

bool TVSPort::Delete()
{
    const auto lock = d->lockForChange();
    if (!d->channel)
        return false;
    const QByteArray linkPath = QFile::encodeName(d->link);
    // Leave a link that another port has taken over since.
    if (linkTarget(linkPath) == d->channel->slavePath())
        ::unlink(linkPath.constData());
    // The hub lets go of the channel while its descriptors are still open; close() then
    // invalidates them.
    korv::TVSPortHub::instance().remove(d->channel.get());
    d->channel->close();
    d->channel.reset();
    d->name.clear();
    d->link.clear();
    // A new value drops events still queued for the removed port and tells workers their
    // descriptors are gone.
    d->generation.store(nextGeneration());
    return true;
}

int TVSPort::Write(const char* buffer, int count)
{
    // Write(nullptr, 5) becomes an empty piece: it returns 0 with a port and -1 without one.
    const iovec piece{const_cast<char*>(buffer), buffer && count > 0 ? size_t(count) : 0};
    return WriteV(&piece, 1);
}

int TVSPort::WriteV(const iovec* iov, int count)
{
    std::shared_lock lock(d->lock);
    if (!d->channel)
        return -1;
    if (!iov || count <= 0)
        return 0;
    if (!d->channel->isOpen()) {
        // With no application holding the slave the bytes are dropped and their sum reported:
        // pieces of 3 and 5 bytes return 8.
        size_t total = 0;
        for (int i = 0; i < count; ++i)
            total += iov[i].iov_len;
        return int(total);
    }
    return d->channel->writev(iov, count);
}

int TVSPort::Read(char* buffer, int count)
{
    std::shared_lock lock(d->lock);
    if (!d->channel || !buffer || count <= 0)
        return 0;
    // Unlike a lease's read, this neither takes the mark nor re-arms anything: an event-driven
    // worker calls readyFdDrained itself.
    return d->channel->read(buffer, count);
}

bool TVSPort::waitWritable(int timeoutMs) const
{
    std::shared_lock lock(d->lock);
    return d->channel && d->channel->isOpen() && d->channel->waitWritable(timeoutMs);
}

bool TVSPort::IsOpen() const
{
    std::shared_lock lock(d->lock);
    return d->channel && d->channel->isOpen();
}

int TVSPort::BytesAvailable() const
{
    std::shared_lock lock(d->lock);
    return d->channel ? d->channel->bytesAvailable() : 0;
}

bool TVSPort::ResetBus()
{
    // The links of a korvp running on this directory are its ports.
    if (TPortDirLock::heldElsewhere())
        return false;
    const QString dir = korv::portDirectory();
    const QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    bool ok = true;
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + name);
        // ENOENT means the link vanished between listing and unlink, which counts as removed.
        if (isPtyLink(path) && ::unlink(path.constData()) != 0 && errno != ENOENT)
            ok = false;
    }
    return ok;
}

bool TVSPort::Attach(const QString&)
{
    return false;
}

bool TVSPort::PurgeQueue()
{
    std::shared_lock lock(d->lock);
    if (!d->channel)
        return false;
    d->channel->purge();
    return true;
}

bool TVSPort::SetQueueSizes(int inQueue, int outQueue)
{
    // Values are checked before the mutex is taken, so a refused call changes nothing.
    if (inQueue < 0 || outQueue < 0)
        return false;
    std::lock_guard lock(d->settingsMutex);
    d->queueSizes = {inQueue, outQueue};
    return true;
}

bool TVSPort::SetTimeouts(int readInterval, int readTotalMultiplier, int readTotalConstant,
                          int writeTotalMultiplier, int writeTotalConstant)
{
    const std::array<int, 5> values{readInterval, readTotalMultiplier, readTotalConstant,
                                    writeTotalMultiplier, writeTotalConstant};
    for (const int v : values) {
        if (v < 0)
            return false;
    }
    std::lock_guard lock(d->settingsMutex);
    d->timeouts = values;
    return true;
}

std::array<int, 2> TVSPort::queueSizes() const
{
    std::lock_guard lock(d->settingsMutex);
    return d->queueSizes;
}

std::array<int, 5> TVSPort::timeouts() const
{
    std::lock_guard lock(d->settingsMutex);
    return d->timeouts;
}

bool TVSPort::SetCTS(bool on)
{
    // Plain atomic stores without the port lock: these setters succeed with or without a port.
    d->cts.store(on);
    return true;
}

bool TVSPort::SetDSR(bool on)
{
    d->dsr.store(on);
    return true;
}

bool TVSPort::SetRING(bool on)
{
    d->ring.store(on);
    return true;
}

bool TVSPort::SetDCD(bool on)
{
    d->dcd.store(on);
    return true;
}

bool TVSPort::SetStrictBaudrate(bool strict)
{
    d->strictBaudrate.store(strict);
    return true;
}

bool TVSPort::ring() const
{
    return d->ring.load();
}

bool TVSPort::dcd() const
{
    return d->dcd.load();
}

bool TVSPort::strictBaudrate() const
{
    return d->strictBaudrate.load();
}

bool TVSPort::cts() const
{
    return d->cts.load();
}

bool TVSPort::dsr() const
{
    return d->dsr.load();
}

QString TVSPort::portName() const
{
    std::shared_lock lock(d->lock);
    return d->name;
}

QString TVSPort::linkPath() const
{
    std::shared_lock lock(d->lock);
    return d->link;
}

int TVSPort::readyFd() const
{
    std::shared_lock lock(d->lock);
    return d->channel ? d->channel->readyFd() : -1;
}

void TVSPort::readyFds(int& markFd, int& dataFd) const
{
    std::shared_lock lock(d->lock);
    markFd = d->channel ? d->channel->markFd() : -1;
    dataFd = d->channel ? d->channel->dataFd() : -1;
}

int TVSPort::writableFd() const
{
    std::shared_lock lock(d->lock);
    return d->channel ? d->channel->masterFd() : -1;
}

quint64 TVSPort::fdsGeneration() const
{
    // Read without the port lock, so a worker can compare it before and after fetching
    // descriptors.
    return d->generation.load(std::memory_order_acquire);
}

std::unique_ptr<IVSPortLease> TVSPort::leaseData()
{
    std::shared_lock lock(d->lock);
    if (!d->channel)
        return nullptr;
    korv::TVSPortChannel& channel = *d->channel;
    // The shared lock moves into the lease, and the channel reference is bound while that lock is
    // held.
    return std::make_unique<TPtyLease>(std::move(lock), channel);
}

void TVSPort::readyFdDrained()
{
    std::shared_lock lock(d->lock);
    // Without a port there is nothing to drain and the call does nothing.
    if (d->channel)
        drained(*d->channel);
}

} // namespace korv
