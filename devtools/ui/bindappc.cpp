/*
 * Builds the dialog that lists the programs to run once the virtual serial ports exist, and writes
 * that list to the ini only when saving is triggered. InitBindList stores the ini pointer and
 * fills the list from ReadBindList. Choosing a file appends its absolute path and makes it the
 * current file, which enables saving; removing a row also enables saving. Saving collects the
 * paths in row order and hands the whole list to SaveBindList. RenderBindDialog builds a temporary
 * instance with no chooser and grabs it to a PNG.
 */
#include "devtools/ui/bindappc.h"

#include "devtools/bindapplist.h"
#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/lang/langmsgc.h"
#include "engine/store/inifile.h"
#include "manager/ui/dialogparts.h"
#include "manager/ui/dialogtour.h"
#include "manager/ui/lang/langformc.h"
#include "manager/ui/programchooser.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace korv
{

Tbindappw::Tbindappw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("bindappw"));
    setWindowTitle(QStringLiteral("绑定应用程序"));
    // The default chooser forwards to chooseProgram. Folder and name are passed in and out, so the
    // chooser can start at the last chosen file.
    chooseFile = [](QWidget* p, QString& folder, QString& fileName) {
        return chooseProgram(p, folder, fileName);
    };

    auto* note =
        new QLabel(QStringLiteral("当虚拟串口建立完成后，将根据此设置，自动运行应用程序。"));
    note->setObjectName(QStringLiteral("Label1"));
    note->setWordWrap(true);
    auto* listLabel = new QLabel(QStringLiteral("虚拟串口建立后，要执行的文件："));
    listLabel->setObjectName(QStringLiteral("Label2"));
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("UI_ExecFileList"));
    m_list->setMinimumSize(420, 160);

    act_selexecfile = newNamedAction(this, "act_selexecfile", QStringLiteral("选择绑定程序"));
    act_finabind = newNamedAction(this, "act_finabind", QStringLiteral("保存当前绑定"));
    act_clearbind = newNamedAction(this, "act_clearbind", QStringLiteral("取消绑定"));
    act_close = newNamedAction(this, "act_close", QStringLiteral("退出"));
    // Saving starts disabled. In this file, only setCurrExecFile (with a non-empty path) and
    // clearBinding enable it.
    act_finabind->setEnabled(false);
    connect(act_selexecfile, &QAction::triggered, this, [this] { selectFile(); });
    connect(act_finabind, &QAction::triggered, this, [this] { saveBinding(); });
    connect(act_clearbind, &QAction::triggered, this, [this] { clearBinding(); });
    connect(act_close, &QAction::triggered, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    // The names are indexed in step with the action list below, so both must keep four entries in
    // the same order: Button1 is act_selexecfile and Button4 is act_close.
    const char* names[] = {"Button1", "Button2", "Button3", "Button4"};
    int i = 0;
    for (QAction* action : {act_selexecfile, act_finabind, act_clearbind, act_close}) {
        auto* button = new QPushButton;
        button->setObjectName(QString::fromLatin1(names[i++]));
        bindButtonToAction(button, action);
        buttons->addWidget(button);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(listLabel);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
}

void Tbindappw::InitBindList(TIniFile* ini)
{
    m_ini = ini;
    TranslateForm(this);
    // Clearing first makes a repeated call replace the rows instead of appending to them.
    m_list->clear();
    m_list->addItems(ReadBindList(ini));
}

void Tbindappw::setCurrExecFile(const QString& path)
{
    m_execFile = path;
    act_finabind->setEnabled(!path.isEmpty());
}

QString Tbindappw::CurrExecDir() const
{
    // Empty when no file was chosen, so the chooser gets no start folder. For example,
    // "/opt/tools/run.sh" gives "/opt/tools".
    return m_execFile.isEmpty() ? QString() : QFileInfo(m_execFile).absolutePath();
}

void Tbindappw::selectFile()
{
    QString folder = CurrExecDir();
    QString name = m_execFile.isEmpty() ? QString() : QFileInfo(m_execFile).fileName();
    // Returns without a change when there is no chooser (as in RenderBindDialog), when the chooser
    // returns false, or when it gives an empty name.
    if (!chooseFile || !chooseFile(this, folder, name) || name.isEmpty())
        return;
    // Joins the returned folder and name into an absolute path. Nothing here checks for
    // duplicates, so choosing the same file twice adds two equal rows.
    const QString path = QFileInfo(folder + u'/' + name).absoluteFilePath();
    m_list->addItem(path);
    setCurrExecFile(path);
}

void Tbindappw::saveBinding()
{
    QStringList paths;
    for (int i = 0; i < m_list->count(); ++i)
        paths << m_list->item(i)->text();
    // The collected list is passed whole to SaveBindList, together with the fmt_bindappitem
    // message text. On failure the ini's lastError fills the message; with a null ini the
    // placeholder is empty.
    if (!SaveBindList(m_ini, paths, messageText(QStringLiteral("fmt_bindappitem")))) {
        ShowError(FormatMsg(QStringLiteral("fmt_savesettingsfalse"),
                            {m_ini ? m_ini->lastError() : QString()}),
                  QStringLiteral("Tbindappw"));
        return;
    }
    ShowInfo(messageText(QStringLiteral("msg_bindappscuess")));
}

void Tbindappw::clearBinding()
{
    QListWidgetItem* item = m_list->currentItem();
    // Needs both a current item and a selection, because the current item can remain after the
    // selection was cleared.
    if (!item || !item->isSelected())
        return;
    // Deleting a QListWidgetItem also takes it out of its list widget.
    delete item;
    // The removal is saved with act_finabind, so saving must be possible.
    act_finabind->setEnabled(true);
}

bool RenderBindDialog(const QString& path, TIniFile* ini)
{
    Tbindappw w;
    // With no chooser, nothing can open a file dialog while the picture is made.
    w.chooseFile = {};
    w.InitBindList(ini);
    // Highlights the first row when there is one. No action is triggered, so nothing reaches the
    // ini.
    if (w.UI_ExecFileList()->count() > 0)
        w.UI_ExecFileList()->setCurrentRow(0);
    return GrabToPng(&w, path);
}

} // namespace korv
