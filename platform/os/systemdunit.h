#pragma once

// The port manager's systemd service "KORVService": where its unit file lives,
// what it says, and the systemctl calls that register it. A root user installs
// into the system instance (/etc/systemd/system, WantedBy multi-user.target);
// any other user into the user's own instance ($XDG_CONFIG_HOME/systemd/user,
// "systemctl --user", WantedBy default.target). $KORV_SYSTEMD_SCOPE ("system"
// or "user") overrides that choice, $KORV_SYSTEMD_DIR the folder, and
// $KORV_SYSTEMCTL the systemctl program. Main thread only (runs processes).

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace korv
{

inline constexpr const char* kServiceName = "KORVService";

enum class TSystemdScope { system, user };

TSystemdScope systemdScope();
// $KORV_SYSTEMD_DIR, else the scope's folder; empty when a user scope has no
// home to put it in.
QString systemdUnitDir();
// systemdUnitDir() + "/KORVService.service".
QString serviceUnitPath();

// One "NAME=value" environment entry of the unit.
using TUnitEnv = std::vector<std::pair<QString, QString>>;

// The unit text for program (absolute path of korvp) started with "--service"
// and the given environment. Empty, with error set, when a path or value
// cannot be written in a unit (control characters, not absolute).
QString serviceUnitText(const QString& program, const TUnitEnv& env, TSystemdScope scope,
                        QString* error = nullptr);

// Installed: the unit file exists and this user may change and remove it.
bool serviceUnitInstalled();

// Runs $KORV_SYSTEMCTL (else "systemctl") with "--user" first in the user
// scope. True when it exits 0; otherwise error tells why, with its output.
bool runSystemctl(const QStringList& args, QString* error = nullptr, int timeoutMs = 30000);
// The arguments runSystemctl would pass (for programs that start it themselves).
QString systemctlProgram();
QStringList systemctlArgs(const QStringList& args);

// Writes the unit (completely or not at all), then daemon-reload and enable.
// Refuses when the unit already exists. A failed step removes what this call
// wrote. False with error set on failure.
bool installServiceUnit(const QString& program, const TUnitEnv& env, QString* error);
// disable, remove the unit, daemon-reload. False with error set on failure
// (the unit stays when disable fails).
bool uninstallServiceUnit(QString* error);

// Enablement links "<dir>/*.wants/KORVService.service" whose unit file is
// gone: removes them (and reloads) when this user may. True when one was
// removed.
bool removeStaleServiceLinks();

} // namespace korv
