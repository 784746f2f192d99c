#pragma once

// The global settings record of section "GlobalSet", read once at start.

#include "engine/common/typedefcv2.h"
#include "engine/store/inifile.h"

#include <QString>

namespace korv
{

inline constexpr const char* kGlobalSection = "GlobalSet";

// Field names are the keys of "GlobalSet". Values out of their range read
// as the default. Times are milliseconds unless noted.
struct TGlobalSettings {
    int process_priority = 0;         // setting 0..5 (normal, below, above, high, idle, real time)
    int thread_priority = 0;          // setting 0..4 of the worker threads
    bool AutoStartWithWindows = true; // start with the desktop session
    bool boot_initvsp = true;         // start all ports at program start
    int Start_FormMode = 1;           // 0..3, how the main window first shows
    bool Start_restvsp = true;        // remove all virtual ports at start
    bool Exit_IgnoreOpenVSP = false;  // no warning about open ports on exit
    TRunMode RunMode = rm_none;       // "RunMode" token; rm_none when not chosen yet
    int GUIUpdateInterval = 2000;     // list refresh period; stored in seconds
    int Networktimeout = 500;         // TCP connect time-out
    bool enablekeepalive = true;
    int keepalivetime = 2000;
    int keepaliveinterval = 1000;
    bool enKeepConnect = true;   // check and re-establish client connections
    int RetryCntinterval = 1000; // pause after a failed reconnect
    bool SynRemoteDev = true;    // keep the device's line settings in step
    int Syn_CmdPort = 6100;
    int Syn_CmdTimeout = 500;
    int Syn_CmdReadTimeout = 50;
    int Syn_CmdExecTimeout = 50;
    int Syn_SynDevMode = 1;    // 0..1; 1: also send the settings on every (re)connect
    int Syn_CmdReportMode = 0; // 0..2; 1: wait for each TCP sync command's completion
    bool endevscan = true;     // device search enabled
    int synprot = 0;           // sync transport: 0 TCP, 1 UDP, other: none
    // Group and mode given to the virtual ports' terminal devices so that
    // applications of that group may open them. vsp_mode is stored as octal
    // text ("0660").
    QString vsp_group = QStringLiteral("dialout");
    int vsp_mode = 0660;

    bool operator==(const TGlobalSettings&) const = default;
};

// Reads the record from "GlobalSet", writing every missing default (the keys
// of the record and the ones the engine reads later where it uses them:
// STNWait, NTSWait, ExtDll, ScanDevPort, Customize_Page), so later reads from
// worker threads never write; the defaults are saved with one update.
// "RunMode" is read without a default. A null ini gives the defaults.
// Returns false when the defaults could not be saved.
bool ReadGlobalSettings(TIniFile* ini, TGlobalSettings& settings);

// Writes every key of the record (GUIUpdateInterval in seconds, RunMode only
// when set) and updates the file once. Setting the start-with-desktop entry
// is the caller's part. False with ini->lastError() on failure.
bool WriteGlobalSettings(TIniFile* ini, const TGlobalSettings& settings);

// What the settings dialog's OK does: WriteGlobalSettings() and then
// sets or removes the start-with-desktop entry "KORV" after
// AutoStartWithWindows. False when either failed.
bool SaveGlobalSettings(TIniFile* ini, const TGlobalSettings& settings);

// The process-wide record, filled at start; read-only afterwards.
TGlobalSettings& GlobalSettings();

// Parses vsp_mode text: octal permission bits 0..0777; nullopt otherwise.
std::optional<int> parseFileMode(const QString& text);

} // namespace korv
