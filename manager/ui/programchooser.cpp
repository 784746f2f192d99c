/*
 * Opens a file dialog to pick a program, returning its folder and bare name, and launches a
 * program as a detached process from its own folder.
 */
#include "manager/ui/programchooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>

namespace korv
{

bool chooseProgram(QWidget* parent, QString& folder, QString& fileName)
{
    const QString filters = QStringLiteral("EXE File(*.EXE) (*.exe *.EXE);;"
                                           "Bat Files(*.BAT) (*.bat *.BAT *.sh);;"
                                           "All Files(*.*) (*)");
    // Linux programs rarely carry an extension: start on "All Files".
    QString selected = QStringLiteral("All Files(*.*) (*)");
    const QString path =
        QFileDialog::getOpenFileName(parent, QString(), folder, filters, &selected);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    folder = info.absolutePath();
    fileName = info.fileName();
    return true;
}

bool startProgram(const QString& program, const QStringList& args, int showMode)
{
    Q_UNUSED(showMode);
    // A name of only blanks counts as empty, so nothing is started.
    if (program.trimmed().isEmpty())
        return false;
    const QFileInfo info(program);
    // QFileInfo resolves a relative name against the current folder, and the program's own folder
    // becomes the working folder.
    return QProcess::startDetached(info.absoluteFilePath(), args, info.absolutePath());
}

} // namespace korv
