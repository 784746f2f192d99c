#pragma once

// Texts for the system limits a port can run into, naming the limit and how
// to raise it, and the descriptor reserve kept for the program's own needs.

#include <QString>

namespace korv
{

enum class TSysLimit {
    none,
    ptys,        // kernel.pty.max
    files,       // this process's open-file limit (RLIMIT_NOFILE)
    systemFiles, // fs.file-max
    threads,     // RLIMIT_NPROC / cgroup pids / kernel.threads-max
};

// The limit an errno of the given kind of call means; none for other errors.
// pty: the error of posix_openpt; otherwise of a descriptor-making call.
TSysLimit limitOfErrno(int err, bool pty = false);

// The limit's text from the language file ("fmt_limit_ptys",
// "fmt_limit_files", "fmt_limit_sysfiles", "fmt_limit_threads"): which limit,
// its current value and how to raise it. Empty for none.
QString limitText(TSysLimit limit);

// The text for a failed descriptor-making call: the limit's text when err
// means one, else the system's error text.
QString errnoText(int err);

// Descriptors kept free for the program itself (settings save, log, the
// signal pipe, a device search socket).
inline constexpr int kDescriptorReserve = 32;

// Descriptors one bridged port may hold: pty master, its eventfd and epoll
// set, the worker's wake-up, the connection, and a spare for a second worker.
inline constexpr int kPortDescriptors = 6;

// False when fewer than need + kDescriptorReserve descriptors are left under
// the open-file limit, judged by the lowest free descriptor (descriptors are
// handed out lowest first). Cheap: one open and one close.
bool descriptorsLeft(int need);

} // namespace korv
