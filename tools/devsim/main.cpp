/*
 * Entry point of devsim. The first argument picks a role from the registry by name, and the
 * remaining arguments go to that role's run function, whose result becomes the exit code.
 */
#include "tools/devsim/roles.h"

#include <QCoreApplication>

#include <cstdio>

namespace devsim
{
std::map<std::string, TRole>& roles()
{
    // A function-local static is created on first use, so it is ready whenever any code first asks
    // for it.
    static std::map<std::string, TRole> all;
    return all;
}
} // namespace devsim

static void usage()
{
    std::fprintf(stderr, "usage: devsim <role> [options]   (devsim <role> --help for options)\n"
                         "Plays serial device servers on this machine, for tests and trials "
                         "without hardware.\n\nroles:\n");
    // std::map lists the roles sorted by name.
    for (const auto& [name, role] : devsim::roles())
        std::fprintf(stderr, "  %-18s %s\n", name.c_str(), role.summary.c_str());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // No arguments at all is an error and exits with 2; an explicit help request exits with 0.
    if (args.isEmpty() || args.first() == "--help" || args.first() == "-h") {
        usage();
        return args.isEmpty() ? 2 : 0;
    }
    const std::string name = args.takeFirst().toStdString();
    const auto it = devsim::roles().find(name);
    if (it == devsim::roles().end()) {
        std::fprintf(stderr, "devsim: unknown role \"%s\"\n", name.c_str());
        usage();
        return 2;
    }
    return it->second.run(args);
}
