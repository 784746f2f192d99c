// The installed tree: cmake --install into a temporary DESTDIR, then the
// installed korvp started from there finds its data by the program-directory
// rule; cpack's .deb declares its dependencies and carries the files.

#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

using korvtest::waitUntil;

namespace
{

// Result of a child process. code stays -1 when the process timed out or did not exit normally;
// text holds stdout and stderr merged.
struct Output {
    int code = -1;
    QByteArray text;
};

// Runs a program to completion in the given environment. The default limit of 300000 ms is five
// minutes, long enough for a whole cmake install.
Output run(const QString& program, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
           int timeoutMs = 300000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Output out;
    // On timeout the child is killed and reaped, leaving code at -1 so the callers' checks for 0
    // fail and show the partial output.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        out.code = p.exitCode();
    }
    // Reads the output after the process has ended, including whatever was printed before a kill.
    out.text = p.readAll();
    return out;
}

// Installs the build into a fresh DESTDIR with prefix /usr; the root of it.
QString installTree()
{
    const QString dest = korvtest::makeTempDir();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DESTDIR is put in front of every installed path, so --prefix /usr lands under dest/usr and
    // the real system is not touched.
    env.insert("DESTDIR", dest);
    const Output out =
        run(KORV_CMAKE_COMMAND, {"--install", KORV_BUILD_DIR, "--prefix", "/usr"}, env);
    // EXPECT rather than ASSERT, so the tree is still returned and the file checks that follow
    // report what is missing.
    EXPECT_EQ(out.code, 0) << out.text.constData();
    return dest;
}

// Starts the installed korvp --headless with the given environment and a
// launcher in front (empty: none); true once it runs, then stops it.
bool runsHeadless(const QStringList& launcher, const QString& korvp, const QProcessEnvironment& env,
                  QByteArray& output)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With a launcher, its first item is the program to start, and its remaining items come before
    // korvp and --headless.
    if (launcher.isEmpty())
        p.start(korvp, {"--headless"});
    else
        p.start(launcher.first(), launcher.mid(1) + QStringList{korvp, "--headless"});
    // Output is collected on each poll. The wait ends when korvp prints "running:" or exits early,
    // and gives up after 20 seconds.
    const bool running = waitUntil(
        [&] {
            output += p.readAll();
            return output.contains("running:") || p.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20));
    p.terminate();
    p.waitForFinished(15000);
    output += p.readAll();
    // Success needs both the marker and exit code 0 after terminate, so a failure during shutdown
    // also fails the test.
    return running && output.contains("running:") && p.exitCode() == 0;
}

QProcessEnvironment cleanEnv(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removes these variables from the inherited environment so the host's values do not reach
    // korvp.
    for (const char* name : {"KORV_HOME", "DISPLAY", "WAYLAND_DISPLAY", "KORV_BIN_DIR"})
        env.remove(name);
    // HOME and XDG_CONFIG_HOME point into the temporary home, where the read-only run's seeded
    // settings are looked for later.
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    // Port links, autostart entries and units go to temporary folders instead of the user's own.
    env.insert("KORV_PORT_DIR", korvtest::makeTempDir());
    env.insert("KORV_AUTOSTART_DIR", home + "/autostart");
    env.insert("KORV_SYSTEMD_DIR", home + "/units");
    return env;
}

TEST(Install, PutsEveryPartInItsPlaceAndTheInstalledKorvpRuns)
{
    const QString dest = installTree();
    const QString usr = dest + "/usr";
    // Every program, library, data file, desktop entry and icon listed here must exist under usr.
    for (const char* file :
         {"bin/korvp", "bin/korvservicectrlp", "bin/TELVAR_CONFIG_1P", "lib/libQX_IPBox.so",
          "lib/korv/extsample.so", "share/korv/KORV.INI", "share/korv/Language/English.ini",
          "share/korv/Language/Chinese.ini", "share/korv/systemd/KORVService.service.in",
          "share/applications/korv-korvp.desktop",
          "share/applications/korv-korvservicectrlp.desktop",
          "share/icons/hicolor/scalable/apps/korv-korvp.svg",
          "share/icons/hicolor/scalable/apps/korv-korvservicectrlp.svg"})
        EXPECT_TRUE(QFileInfo::exists(usr + '/' + file)) << file;
    // devsim must not be part of the installed tree.
    EXPECT_FALSE(QFileInfo::exists(usr + "/bin/devsim"));
    // Every desktop entry starts an installed program and names an installed icon.
    for (const QFileInfo& entry : QDir(usr + "/share/applications").entryInfoList({"*.desktop"})) {
        // Desktop entries are read in INI format. Exec is expected to be a bare program name,
        // since it is appended to usr/bin.
        QSettings desktop(entry.absoluteFilePath(), QSettings::IniFormat);
        const QString exec = desktop.value("Desktop Entry/Exec").toString();
        const QString icon = desktop.value("Desktop Entry/Icon").toString();
        EXPECT_TRUE(QFileInfo(usr + "/bin/" + exec).isExecutable())
            << entry.fileName().toStdString();
        EXPECT_TRUE(QFileInfo::exists(usr + "/share/icons/hicolor/scalable/apps/" + icon + ".svg"))
            << entry.fileName().toStdString();
    }
    // The shared library is found beside the installed programs.
    const Output ldd = run("ldd", {usr + "/bin/TELVAR_CONFIG_1P"});
    // ldd must resolve the library through bin/../lib, the path relative to the programs, rather
    // than through a fixed /usr.
    EXPECT_TRUE(ldd.text.contains("libQX_IPBox.so => " + QFile::encodeName(usr) + "/bin/../lib/"))
        << ldd.text.constData();

    // A portable tree (its folder writable): KORV.INI beside the program,
    // languages from ../share/korv.
    const QString home = korvtest::makeTempDir();
    QByteArray out;
    // Inside DESTDIR the bin folder is writable, so korvp must report that folder as its settings
    // folder and find every language file.
    EXPECT_TRUE(runsHeadless({}, usr + "/bin/korvp", cleanEnv(home), out)) << out.constData();
    EXPECT_TRUE(out.contains("folder " + QFile::encodeName(usr) + "/bin/")) << out.constData();
    EXPECT_FALSE(out.contains("language file")) << out.constData();
    // Deletes the KORV.INI this run left beside the program, so the final check can prove the
    // read-only run wrote nothing there.
    QFile::remove(usr + "/bin/KORV.INI");

    // Installed for real the program folder cannot be written: settings go
    // to $XDG_CONFIG_HOME/korv, seeded from share/korv/KORV.INI.
    const QString unshare = QStandardPaths::findExecutable("unshare");
    const QString bin = usr + "/bin";
    // The script bind-mounts bin onto itself, remounts it read-only, then execs the remaining
    // arguments; $0 is the first argument after the script.
    const QString script = QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1' "
                                          "&& exec \"$0\" \"$@\"")
                               .arg(bin);
    // Probes with true whether a private mount namespace can be made here before relying on one.
    const Output probe = run(unshare, {"--mount", "sh", "-c", script, "true"});
    if (unshare.isEmpty() || probe.code != 0)
        GTEST_SKIP() << "no mount namespace here (unshare --mount needs root): read-only program "
                        "folder not tried. "
                     << probe.text.constData();
    out.clear();
    EXPECT_TRUE(
        runsHeadless({unshare, "--mount", "sh", "-c", script}, bin + "/korvp", cleanEnv(home), out))
        << out.constData();
    // With bin read-only, the settings folder must fall back to $XDG_CONFIG_HOME/korv.
    EXPECT_TRUE(out.contains("folder " + QFile::encodeName(home) + "/.config/korv/"))
        << out.constData();
    EXPECT_FALSE(out.contains("language file")) << out.constData();
    // The copy seeded from share/korv/KORV.INI must contain the [GlobalSet] section.
    const QByteArray seeded = korvtest::readFile(home + "/.config/korv/KORV.INI");
    EXPECT_TRUE(seeded.contains("[GlobalSet]")) << seeded.constData();
    EXPECT_FALSE(QFileInfo::exists(bin + "/KORV.INI"));
}

TEST(Install, DebPackageDeclaresItsDependenciesAndCarriesTheFiles)
{
    if (QStandardPaths::findExecutable("dpkg-deb").isEmpty())
        GTEST_SKIP() << "dpkg-deb is not installed: no .deb made";
    const QString out = korvtest::makeTempDir();
    const Output cpack =
        run(KORV_CPACK_COMMAND, {"-G", "DEB", "-B", out, "--config",
                                 QStringLiteral(KORV_BUILD_DIR) + "/CPackConfig.cmake"});
    ASSERT_EQ(cpack.code, 0) << cpack.text.constData();
    // cpack must produce exactly one korv_*.deb.
    const QStringList debs = QDir(out).entryList({"korv_*.deb"});
    ASSERT_EQ(debs.size(), 1) << cpack.text.constData();
    const QString deb = out + '/' + debs.first();
    // --field prints each requested control field as a "Name: value" line.
    const Output info = run("dpkg-deb", {"--field", deb, "Package", "Depends"});
    EXPECT_TRUE(info.text.contains("Package: korv")) << info.text.constData();
    for (const char* dep : {"libqt6core6", "libqt6widgets6", "libqt6network6", "libsystemd0"})
        EXPECT_TRUE(info.text.contains(dep)) << dep << "\n" << info.text.constData();
    // --contents lists paths relative to ./, hence the leading ./ on the expected names.
    const Output files = run("dpkg-deb", {"--contents", deb});
    for (const char* file : {"./usr/bin/korvp", "./usr/bin/korvservicectrlp",
                             "./usr/lib/libQX_IPBox.so", "./usr/share/korv/Language/English.ini",
                             "./usr/share/applications/korv-korvservicectrlp.desktop"})
        EXPECT_TRUE(files.text.contains(file)) << file;
}

} // namespace
