/*
 * Builds a test home for korvp. Two fresh temporary folders become KORV_HOME and KORV_PORT_DIR,
 * autostart goes under the home, and the requested language files are copied from the build's
 * Language folder.
 */
#include "tests/common/korvhome.h"

#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>

namespace korvtest
{

QString TKorvHome::iniPath() const
{
    return QDir(home).filePath("KORV.INI");
}

bool makeKorvHome(TKorvHome& out, const QStringList& languages)
{
    out.home = makeTempDir();
    out.ports = makeTempDir();
    qputenv("KORV_HOME", out.home.toLocal8Bit());
    qputenv("KORV_PORT_DIR", out.ports.toLocal8Bit());
    qputenv("KORV_AUTOSTART_DIR", QDir(out.home).filePath("autostart").toLocal8Bit());
    if (!QDir(out.home).mkpath("Language"))
        return false;
    // Stops at the first copy that fails; the environment and any earlier copies stay in place.
    for (const QString& name : languages) {
        if (!QFile::copy(binDir() + "/Language/" + name,
                         QDir(out.home).filePath("Language/" + name)))
            return false;
    }
    return true;
}

} // namespace korvtest
