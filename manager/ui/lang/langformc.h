#pragma once

// Window translator: applies the loaded language file to a window and every
// component it owns. A component is found by its objectName; the window's
// section is the window's objectName. Missing captions and hints are added
// to the language file as "<key>,Untranslated" (saved once per window).
//
// Per class (tested in this order): label (QLabel), check box (QCheckBox),
// button (QAbstractButton not bound to an action), list view (QTreeView /
// QTableView: columns "<name>.Column<i>"), action manager (top-level menus of
// the window's menu bar without an action: "AActionManager.ActionBars[0].
// Items[<i>]"), action (QAction), action main menu bar (QMenuBar, font only),
// status bar (QStatusBar; panels are its QLabels: "<name>.panel[<i>]"),
// group box (QGroupBox), combo box (items split at ";"), labeled edit
// (TLabeledEdit), radio group (TRadioGroup: caption and "<name>.Item"), tab
// sheet (a page of a QTabWidget: its tab text).
//
// Fonts: an entry's ".FontName" or the global "FontName" ("System" keeps
// the desktop's family); size = the entry's ".FontSize" when given, else the
// control's design size + "AdjFontSize". Hints are read for controls that
// carry a design hint (a tool tip). Main thread only.

#include <QString>
#include <QStringList>

class QAbstractButton;
class QAction;
class QObject;
class QWidget;

namespace korv
{

// Applies the language file to window; nothing without a language file.
// Call once per window, before it is first shown.
void TranslateForm(QWidget* window);

// A button that shows and runs an action: text, tool tip and enabled state
// follow the action, a click triggers it. The translator leaves such buttons
// to the action's entry.
void bindButtonToAction(QAbstractButton* button, QAction* action);
bool isBoundToAction(const QObject* button);

// Splits a translated item list at ";" (blanks before an item skipped, quoted
// items kept whole, empty items dropped).
QStringList splitLangItems(const QString& text);

// A message for a control's text: GetMsg(key) with a language file, else the
// design text fallback (windows keep their design texts without one).
QString LangText(const QString& key, const QString& fallback);

} // namespace korv
