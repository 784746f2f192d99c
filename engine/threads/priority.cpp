/*
 * Maps the numeric priority settings to priority classes and Linux nice values, and applies them.
 * Process settings go through one table of setting, class and nice triples, searched linearly in
 * either direction; thread settings use switches instead. applyProcessPriority renices the process
 * and then every thread listed under /proc/self/task. applyThreadPriority renices only the calling
 * thread, relative to the process's current nice value.
 */
#include "engine/threads/priority.h"

#include "engine/common/showmsgc.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace korv
{

namespace
{

struct ClassEntry {
    int setting;
    int priorityClass;
    int nice;
};

// Example: setting 3 gives pc_high, whose nice value is -10.
constexpr ClassEntry kClasses[] = {
    {0, pc_normal, 0}, {1, pc_belownormal, 5}, {2, pc_abovenormal, -5},
    {3, pc_high, -10}, {4, pc_idle, 19},       {5, pc_realtime, -20},
};

int clampNice(int nice)
{
    return std::clamp(nice, -20, 19);
}

} // namespace

int processPriorityClass(int setting)
{
    for (const ClassEntry& e : kClasses) {
        if (e.setting == setting)
            return e.priorityClass;
    }
    return pc_normal;
}

int processPrioritySetting(int priorityClass)
{
    for (const ClassEntry& e : kClasses) {
        if (e.priorityClass == priorityClass)
            return e.setting;
    }
    return 0;
}

int niceForPriorityClass(int priorityClass)
{
    for (const ClassEntry& e : kClasses) {
        if (e.priorityClass == priorityClass)
            return e.nice;
    }
    return 0;
}

bool applyProcessPriority(int setting)
{
    const int priorityClass = processPriorityClass(setting);
    // Normal returns before any setpriority call, so a process started with another nice value
    // keeps it.
    if (priorityClass == pc_normal)
        return true;
    const int nice = niceForPriorityClass(priorityClass);
    bool ok = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()), nice) == 0;
    // Threads that already exist keep their own nice otherwise.
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        bool isNumber = false;
        const int tid = task.toInt(&isNumber);
        // The main thread was already set above. ESRCH means a thread ended between listing and
        // renicing, which does not count as a failure.
        if (isNumber && tid != ::getpid() &&
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH)
            ok = false;
    }
    if (!ok)
        ShowInfo(messageText(QStringLiteral("msg_setppfalse")));
    return ok;
}

TThreadPriority threadPriorityFromSetting(int setting)
{
    switch (setting) {
    case 1:
        return tpHigher;
    case 2:
        return tpHighest;
    case 3:
        return tpTimeCritical;
    case 4:
        return tpLower;
    default:
        return tpNormal;
    }
}

int threadPrioritySetting(TThreadPriority priority)
{
    switch (priority) {
    case tpLower:
        return 4;
    case tpHigher:
        return 1;
    case tpHighest:
        return 2;
    case tpTimeCritical:
        return 3;
    default:
        return 0;
    }
}

int threadNiceOffset(TThreadPriority priority)
{
    switch (priority) {
    case tpIdle:
        return 19;
    case tpLowest:
        return 10;
    case tpLower:
        return 5;
    case tpHigher:
        return -5;
    case tpHighest:
        return -10;
    case tpTimeCritical:
        return -20;
    default:
        return 0;
    }
}

bool applyThreadPriority(TThreadPriority priority)
{
    // errno is cleared first because getpriority can return -1 as a valid nice value; only -1
    // together with a set errno is an error.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0)
        return false;
    // Example: a process nice of 5 with tpHighest (-10) gives -5; a process nice of -15 with
    // tpTimeCritical (-20) clamps to -20.
    const int nice = clampNice(base + threadNiceOffset(priority));
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0;
}

} // namespace korv
