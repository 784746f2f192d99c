#pragma once

#include <QStringList>

#include <functional>
#include <map>
#include <string>

// devsim plays devices. Each role lives in its own role_*.cpp and registers
// itself with DEVSIM_ROLE; `devsim <role> [options]` runs it.
namespace devsim
{

struct TRole {
    std::string summary;
    // Receives the arguments after the role name; returns the exit code.
    std::function<int(const QStringList& args)> run;
};

std::map<std::string, TRole>& roles();

struct TRoleRegistrar {
    TRoleRegistrar(const char* name, const char* summary,
                   std::function<int(const QStringList&)> run)
    {
        roles()[name] = TRole{summary, std::move(run)};
    }
};

} // namespace devsim

#define DEVSIM_ROLE_CAT2(a, b) a##b
#define DEVSIM_ROLE_CAT(a, b) DEVSIM_ROLE_CAT2(a, b)
#define DEVSIM_ROLE(name, summary, fn)                                                             \
    static ::devsim::TRoleRegistrar DEVSIM_ROLE_CAT(devsimRole_, __LINE__)(name, summary, fn)
