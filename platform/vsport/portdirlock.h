#pragma once

#include <QString>

#include <sys/types.h>

namespace korv
{

// The claim of one process on the port directory: an exclusive flock() on
// <port dir>/.korvp.lock, holding the owner's pid, kept while the object
// lives. A second korvp on the same directory is refused instead of taking
// the first one's links. The lock goes with the process, so a crashed
// owner leaves no claim behind.
class TPortDirLock
{
public:
    TPortDirLock() = default;
    ~TPortDirLock();
    TPortDirLock(const TPortDirLock&) = delete;
    TPortDirLock& operator=(const TPortDirLock&) = delete;

    // Takes the lock (creating the directory when missing). False when
    // another process holds it (holder() then names it, 0 when unknown) or
    // the file cannot be made; error() says which in words.
    bool acquire();
    bool held() const { return m_fd >= 0; }
    pid_t holder() const { return m_holder; }
    const QString& error() const { return m_error; }

    // True while this process holds the directory's lock.
    static bool heldHere();
    // True while another process holds it (the directory's links are its).
    static bool heldElsewhere(pid_t* holder = nullptr);

private:
    int m_fd = -1;
    pid_t m_holder = 0;
    QString m_error;
};

} // namespace korv
