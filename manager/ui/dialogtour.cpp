/*
 * Renders the program's dialogs to PNG files. Each dialog is built with sample content, then
 * shown, grabbed and hidden by GrabToPng. The function returns the paths that were saved. Settings
 * come from the given ini, and language files from languageDir.
 */
#include "manager/ui/dialogtour.h"

#include "engine/store/globalsettings.h"
#include "manager/ui/aboutc.h"
#include "manager/ui/inputpwdc.h"
#include "manager/ui/selbuildvspmodec.h"
#include "manager/ui/selrummodc.h"
#include "manager/ui/setconfigc.h"
#include "manager/ui/showcreateprocc.h"
#include "manager/ui/slanguagec.h"
#include "manager/ui/vspinfoc.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>

namespace korv
{

bool GrabToPng(QWidget* window, const QString& path)
{
    window->adjustSize();
    window->show();
    // This lets the shown window lay out and paint before it is grabbed.
    QApplication::processEvents();
    const bool ok = window->grab().save(path, "PNG");
    window->hide();
    return ok;
}

QStringList RenderDialogs(const QString& dir, const QString& prefix, TIniFile* ini,
                          const QString& languageDir)
{
    QDir().mkpath(dir);
    QStringList written;
    auto save = [&](QWidget* w, const QString& name) {
        const QString path = QDir(dir).filePath(prefix + name + QStringLiteral(".png"));
        // Only files that saved are listed; a failed save is skipped without error.
        if (GrabToPng(w, path))
            written << path;
    };

    const struct {
        TRunMode mode;
        const char* name;
    } modes[] = {
        {rm_master, "vspinfo_client"}, {rm_slave, "vspinfo_server"}, {rm_udpb, "vspinfo_udp"}};
    // One port-info picture is made per run mode; for example, rm_slave gives
    // <prefix>vspinfo_server.png.
    for (const auto& m : modes) {
        TVSPInfow w;
        w.setGConfig(ini);
        w.InitLists();
        w.setRunMode(m.mode);
        w.setfrmMode(fm_new);
        save(&w, QString::fromLatin1(m.name));
    }

    {
        Tsetconfigw w;
        w.InitDialog(ini);
        TGlobalSettings settings;
        ReadGlobalSettings(ini, settings);
        // Each tab is saved as its own picture, numbered from 1; when LoadConfig fails, none are
        // saved.
        if (w.LoadConfig(settings, rm_master, false)) {
            for (int page = 0; page < w.pages()->count(); ++page) {
                w.pages()->setCurrentIndex(page);
                save(&w, QStringLiteral("setconfig_%1").arg(page + 1));
            }
        }
    }

    Tselrunmodew run;
    save(&run, QStringLiteral("selrunmode"));
    Tselbuildvspmodew build;
    save(&build, QStringLiteral("selbuildvspmode"));
    Tshowcreateprocw progress;
    // The sample state is a total of 4 devices with two steps, named COM5 and COM6.
    progress.setAllDevNum(4);
    progress.StepProgress(QStringLiteral("COM5"));
    progress.StepProgress(QStringLiteral("COM6"));
    save(&progress, QStringLiteral("showcreateproc"));
    Tinputpwdw password;
    password.Edit1()->setText(QStringLiteral("secret"));
    save(&password, QStringLiteral("inputpwd"));
    Taboutw about;
    save(&about, QStringLiteral("about"));
    TSLanguageW language(nullptr, languageDir);
    // The first language is selected when any exist, so the picture shows a selection.
    if (language.TntListBox1()->count() > 0)
        language.TntListBox1()->setCurrentRow(0);
    save(&language, QStringLiteral("language"));
    return written;
}

} // namespace korv
