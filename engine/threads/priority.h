#pragma once

// Process and worker-thread priority settings ("process_priority",
// "thread_priority") and their mapping to Linux nice values.

namespace korv
{

// Priority class values as stored and compared by the settings.
enum TPriorityClass : int {
    pc_normal = 32,
    pc_idle = 64,
    pc_high = 128,
    pc_realtime = 256,
    pc_belownormal = 16384,
    pc_abovenormal = 32768,
};

// Setting 0..5 = normal, below normal, above normal, high, idle, real time;
// other settings give normal.
int processPriorityClass(int setting);
// Back to the setting; unknown classes give 0.
int processPrioritySetting(int priorityClass);
// Nice value of a class (normal 0, below normal 5, above normal -5, high -10,
// idle 19, real time -20).
int niceForPriorityClass(int priorityClass);

// Applies the setting to every thread of the process (Linux nice is per
// thread; threads started later inherit it). Normal changes nothing. On failure
// (raising needs CAP_SYS_NICE) shows the information "msg_setppfalse" and
// returns false.
bool applyProcessPriority(int setting);

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// 1 tpHigher, 2 tpHighest, 3 tpTimeCritical, 4 tpLower, anything else tpNormal.
TThreadPriority threadPriorityFromSetting(int setting);
// tpLower 4, tpHigher 1, tpHighest 2, tpTimeCritical 3, anything else 0.
int threadPrioritySetting(TThreadPriority priority);
// Nice offset of a thread priority relative to the process.
int threadNiceOffset(TThreadPriority priority);

// Sets the calling thread's nice to the main thread's nice plus the offset
// (clamped to -20..19). False when the system refuses (errno kept).
bool applyThreadPriority(TThreadPriority priority);

} // namespace korv
