#pragma once

#include <QString>

namespace korv
{

// The folder for files a program writes beside itself: the executable's
// folder when this user may write there, else $XDG_STATE_HOME/<program>
// (default ~/.local/state/<program>), created when missing.
QString ProgramFilesFolder(const QString& programPath);
// The two log files of the redirector in that folder: "<program>.log" and
// "<program>_data.log".
QString ProcessingLogPath(const QString& programPath);
QString DataLogPath(const QString& programPath);

// $XDG_RUNTIME_DIR; else /tmp/korv-<uid> (created, mode 0700).
QString RuntimeDirectory();

// True when some network interface other than loopback is up with an IPv4
// address ("No network" otherwise: a device search cannot reach anything).
bool HasIpv4Network();

// The named single-instance marker "UniqueBrantelVSP1": an flock on a file of
// that name in the runtime directory. The first instance holds the lock for
// its life; later instances see alreadyExisted() (they are not refused).
class TSingleInstance
{
public:
    static constexpr const char* kName = "UniqueBrantelVSP1";

    explicit TSingleInstance(const QString& directory = RuntimeDirectory());
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Another running instance holds the marker.
    bool alreadyExisted() const { return m_existed; }

private:
    int m_fd = -1;
    bool m_existed = false;
};

} // namespace korv
