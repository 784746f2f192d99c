/*
 * Applies the loaded language file to one window. TranslateForm builds a TFormPass for the
 * window's section and records every widget's design font size. It then sets the window's own
 * title, hint and font, collects the named components in creation order and hands each to a
 * translator picked by its class. Every lookup goes through TFormPass::lookup, which notes when
 * GetLangInfoFrom wrote a missing entry, so the file is saved at most once per call. Design sizes
 * are also kept on the widgets, so a repeated pass adds the global size adjustment to the same
 * base.
 */
#include "manager/ui/lang/langformc.h"

#include "engine/lang/langinfoc.h"
#include "engine/lang/langmsgc.h"
#include "manager/ui/lang/langwidgets.h"
#include "manager/ui/lang/qttranslation.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

namespace korv
{

namespace
{

// Dynamic property set by bindButtonToAction; translateComponent skips buttons carrying it so
// their text comes from the action's entry.
const char* const kBoundAction = "korvBoundAction";
// Dynamic property holding a widget's point size as first recorded; recordSize reads it back on
// later passes instead of the current, already adjusted size.
const char* const kDesignSize = "korvDesignPointSize";

// One window's pass: the language file, its section and the design sizes
// taken before anything was changed (so no size grows twice).
struct TFormPass {
    TIniFile* file = nullptr;
    QString section;
    TKORVGlobal_LangInfo global;
    // Filled by recordSizes before any font is changed; applyFont uses the widget's current size
    // for widgets missing here.
    QHash<const QWidget*, qreal> designSize;
    // Set once any lookup wrote a missing entry; TranslateForm then saves the file.
    bool added = false;

    // The request carries the window's section and the entry name; caption and hint choose which
    // parts are read (and added when missing).
    TKORVLangInfo lookup(const QString& entry, bool caption, bool hint)
    {
        TVSPRequestLangInfo request{section, entry, entry, caption, hint};
        TKORVLangInfo info;
        bool wrote = false;
        GetLangInfoFrom(file, request, info, &wrote);
        // Accumulated rather than overwritten, so one write anywhere in the pass forces the save.
        added = added || wrote;
        return info;
    }

    void applyFont(QWidget* widget, const TKORVLangInfo& info)
    {
        // The entry's font name wins over the global one; "System" in any letter case leaves the
        // family untouched.
        const QString family = info.FontName.isEmpty() ? global.FontName : info.FontName;
        const bool setFamily =
            !family.isEmpty() && family.compare(u"System", Qt::CaseInsensitive) != 0;
        const qreal design = designSize.value(widget, widget->font().pointSizeF());
        qreal size = 0;
        // Example: entry FontSize 0, AdjFontSize 2, design 9 gives 11; entry FontSize 12 gives 12
        // whatever the adjustment; AdjFontSize -10 with design 9 gives -1, raised to 1 below.
        if (info.FontSize > 0)
            size = info.FontSize;
        else if (global.AdjFontSize != 0 && design > 0)
            size = design + global.AdjFontSize;
        if (!setFamily && size <= 0)
            return; // nothing to change: keep taking the parent's font
        QFont font = widget->font();
        if (setFamily)
            font.setFamily(family);
        // When only the family changes, the size is reset to the design size, which undoes any
        // earlier adjustment.
        font.setPointSizeF(size > 0 ? qMax<qreal>(1, size) : design);
        widget->setFont(font);
    }
};

// Only controls with a design-time tool tip have their Hint read and set, so controls without one
// never gain a tool tip.
bool wantsHint(const QWidget* widget)
{
    return !widget->toolTip().isEmpty();
}

// The tab widget showing page, or null.
QTabWidget* tabOfPage(QWidget* page)
{
    // A tab page sits in the tab widget's internal QStackedWidget; indexOf confirms the widget is
    // a page and not some other child of that stack.
    QWidget* stack = page->parentWidget();
    if (!qobject_cast<QStackedWidget*>(stack) || !stack->parentWidget())
        return nullptr;
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    return tabs && tabs->indexOf(page) >= 0 ? tabs : nullptr;
}

void setItemsKeepingIndex(QComboBox* box, const QStringList& items)
{
    const int index = box->currentIndex();
    // Signals are blocked so clearing and refilling does not fire index-change handlers;
    // blockSignals returns the earlier state, which is restored rather than forced off.
    const bool blocked = box->blockSignals(true);
    box->clear();
    box->addItems(items);
    // An index past the new list selects nothing, e.g. index 3 with 2 items gives -1.
    box->setCurrentIndex(index < items.size() ? index : -1);
    box->blockSignals(blocked);
}

void translateListView(TFormPass& pass, QAbstractItemView* view)
{
    // The view's own entry is read without a caption, only hint and font.
    const TKORVLangInfo own = pass.lookup(view->objectName(), false, wantsHint(view));
    if (wantsHint(view))
        view->setToolTip(own.Hint);
    pass.applyFont(view, own);
    QAbstractItemModel* model = view->model();
    if (!model)
        return;
    for (int i = 0; i < model->columnCount(); ++i) {
        const TKORVLangInfo column =
            pass.lookup(view->objectName() + QStringLiteral(".Column%1").arg(i), true, false);
        // A QTreeWidget keeps its header in headerItem; other views get the caption through
        // setHeaderData, which for the port list goes to TPortSortModel.
        if (auto* tree = qobject_cast<QTreeWidget*>(view))
            tree->headerItem()->setText(i, column.Caption);
        else
            model->setHeaderData(i, Qt::Horizontal, column.Caption);
    }
}

// Menu headers of the window's first menu bar that are not actions of
// their own.
void translateMenuHeaders(TFormPass& pass, QMenuBar* bar)
{
    // i counts every top-level item, skipped ones included, so the key's number is the item's
    // position in the bar, e.g. the third item reads Items[2].
    const QList<QAction*> items = bar->actions();
    for (int i = 0; i < items.size(); ++i) {
        QAction* item = items[i];
        // Plain actions and named headers are skipped; named ones are handled as QAction
        // components.
        if (!item->menu() || !item->objectName().isEmpty())
            continue;
        const TKORVLangInfo info = pass.lookup(
            QStringLiteral("AActionManager.ActionBars[0].Items[%1]").arg(i), true, false);
        item->setText(info.Caption);
    }
}

void translateStatusBar(TFormPass& pass, QStatusBar* bar)
{
    const TKORVLangInfo own = pass.lookup(bar->objectName(), false, wantsHint(bar));
    if (wantsHint(bar))
        bar->setToolTip(own.Hint);
    pass.applyFont(bar, own);
    // Only direct QLabel children count as panels, numbered in child order; each takes its caption
    // from its own entry but the bar's font entry.
    const QList<QLabel*> panels = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < panels.size(); ++i) {
        const TKORVLangInfo info =
            pass.lookup(bar->objectName() + QStringLiteral(".panel[%1]").arg(i), true, false);
        panels[i]->setText(info.Caption);
        pass.applyFont(panels[i], own);
    }
}

// Caption, hint and font of a plain captioned control.
template <typename Set> void translateCaptioned(TFormPass& pass, QWidget* widget, Set setCaption)
{
    const bool hint = wantsHint(widget);
    const TKORVLangInfo info = pass.lookup(widget->objectName(), true, hint);
    setCaption(info.Caption);
    if (hint)
        widget->setToolTip(info.Hint);
    pass.applyFont(widget, info);
}

void translateComponent(TFormPass& pass, QObject* object)
{
    if (auto* action = qobject_cast<QAction*>(object)) {
        // QAction returns its text as tool tip when none is set, so a tool tip equal to the text
        // counts as no design hint.
        const bool hint = !action->toolTip().isEmpty() && action->toolTip() != action->text();
        const TKORVLangInfo info = pass.lookup(action->objectName(), true, hint);
        action->setText(info.Caption);
        if (hint) {
            action->setToolTip(info.Hint);
            // The status tip gets the hint too, so it shows in the status bar while the entry is
            // hovered.
            action->setStatusTip(info.Hint);
        }
        return;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (qobject_cast<QStatusBar*>(label->parentWidget()))
            return; // a status panel: its bar's entry
        translateCaptioned(pass, label, [&](const QString& t) { label->setText(t); });
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        translateCaptioned(pass, check, [&](const QString& t) { check->setText(t); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        auto* tool = qobject_cast<QToolButton*>(button);
        // Buttons bound by bindButtonToAction and tool buttons with a default action show an
        // action, which has its own entry.
        if (isBoundToAction(button) || (tool && tool->defaultAction()))
            return; // its action's entry
        translateCaptioned(pass, button, [&](const QString& t) { button->setText(t); });
    } else if (qobject_cast<QTreeView*>(widget) || qobject_cast<QTableView*>(widget)) {
        // Both classes tested above derive from QAbstractItemView.
        translateListView(pass, static_cast<QAbstractItemView*>(widget));
    } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
        translateMenuHeaders(pass, bar);
        // The menu bar's own entry supplies only its font.
        pass.applyFont(bar, pass.lookup(bar->objectName(), false, false));
    } else if (auto* status = qobject_cast<QStatusBar*>(widget)) {
        translateStatusBar(pass, status);
    } else if (auto* radio = qobject_cast<TRadioGroup*>(widget)) {
        translateCaptioned(pass, radio, [&](const QString& t) { radio->setTitle(t); });
        const TKORVLangInfo items =
            pass.lookup(radio->objectName() + QStringLiteral(".Item"), true, false);
        // Items come from "<name>.Item" split at ";"; e.g. a group designed with 3 items keeps
        // them when the file lists 2.
        const QStringList list = splitLangItems(items.Caption);
        // A list of another length would move the meaning of stored indexes.
        if (!list.isEmpty() && (radio->items().isEmpty() || list.size() == radio->items().size()))
            radio->setItems(list);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        translateCaptioned(pass, group, [&](const QString& t) { group->setTitle(t); });
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // A list that is empty at design time holds data, not texts.
        if (combo->count() == 0)
            return;
        const bool hint = wantsHint(combo);
        const TKORVLangInfo info = pass.lookup(combo->objectName(), true, hint);
        const QStringList list = splitLangItems(info.Caption);
        // Items are replaced only when the counts match, so stored indexes keep their meaning.
        if (list.size() == combo->count())
            setItemsKeepingIndex(combo, list);
        if (hint)
            combo->setToolTip(info.Hint);
        pass.applyFont(combo, info);
    } else if (auto* labeled = qobject_cast<TLabeledEdit*>(widget)) {
        translateCaptioned(pass, labeled,
                           [&](const QString& t) { labeled->EditLabel()->setText(t); });
    } else if (QTabWidget* tabs = tabOfPage(widget)) {
        translateCaptioned(pass, widget,
                           [&](const QString& t) { tabs->setTabText(tabs->indexOf(widget), t); });
    }
}

// The components of window in creation order; windows of their own (other
// dialogs the window owns) are left to their own pass, menus are not.
void collect(QObject* parent, QList<QObject*>& out)
{
    for (QObject* child : parent->children()) {
        // Separate windows are skipped, but menus, which are windows too, are descended into so
        // their named actions are collected.
        if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow() && !qobject_cast<QMenu*>(w))
            continue;
        // Only named objects count; "qt_" names are Qt's internal children.
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(u"qt_"))
            out << child;
        // Compound controls hold parts of their own (a tab bar's scroll
        // buttons, a spin box's edit), which are no components.
        if (!qobject_cast<QTabBar*>(child) && !qobject_cast<QComboBox*>(child) &&
            !qobject_cast<QAbstractSpinBox*>(child) && !qobject_cast<QAbstractItemView*>(child))
            collect(child, out);
    }
}

// The size each widget had before its window was first translated; kept on
// the widget so that a second pass does not grow it again.
void recordSize(QWidget* widget, QHash<const QWidget*, qreal>& sizes)
{
    // The property exists from an earlier pass; without it the current size is the design size and
    // is stored.
    const QVariant kept = widget->property(kDesignSize);
    qreal size = kept.isValid() ? kept.toReal() : widget->font().pointSizeF();
    if (!kept.isValid())
        widget->setProperty(kDesignSize, size);
    sizes.insert(widget, size);
}

void recordSizes(QWidget* widget, QHash<const QWidget*, qreal>& sizes)
{
    recordSize(widget, sizes);
    // findChildren is recursive, so every descendant widget gets its design size before any font
    // changes.
    for (QWidget* child : widget->findChildren<QWidget*>())
        recordSize(child, sizes);
}

} // namespace

void TranslateForm(QWidget* window)
{
    const std::shared_ptr<TIniFile> file = languageFile();
    // Without a language file, a window or a window name nothing is changed; the window name is
    // the section.
    if (!file || !window || window->objectName().isEmpty())
        return;
    // A missing Qt translation only warns; the window is still translated.
    if (!ApplyQtTranslation())
        qWarning(
            "Qt's translation for the language file is missing (package qt6-translations-l10n)");
    TFormPass pass;
    pass.file = file.get();
    pass.section = window->objectName();
    pass.global = languageInfo();
    // Recorded before any font is set, so applyFont adds AdjFontSize to design sizes and not to
    // sizes inherited from an already changed parent.
    recordSizes(window, pass.designSize);

    const bool hint = wantsHint(window);
    const TKORVLangInfo own = pass.lookup(window->objectName(), true, hint);
    window->setWindowTitle(own.Caption);
    if (hint)
        window->setToolTip(own.Hint);
    pass.applyFont(window, own);

    QList<QObject*> components;
    collect(window, components);
    // Components are translated in creation order, so a status panel or menu header is reached
    // through its bar.
    for (QObject* component : components)
        translateComponent(pass, component);
    // One save for all entries added during this pass.
    if (pass.added)
        file->updateFile();
}

void bindButtonToAction(QAbstractButton* button, QAction* action)
{
    button->setProperty(kBoundAction, true);
    // The lambda copies the action's text, state and tool tip to the button; it runs once now and
    // again on each change of the action.
    auto follow = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
        // A tool tip equal to the text is Qt's default, so it is not copied.
        if (action->toolTip() != action->text())
            button->setToolTip(action->toolTip());
    };
    follow();
    // The button is the context object, so the connection ends when the button is destroyed.
    QObject::connect(action, &QAction::changed, button, follow);
    QObject::connect(button, &QAbstractButton::clicked, action, [action] { action->trigger(); });
}

bool isBoundToAction(const QObject* button)
{
    return button && button->property(kBoundAction).toBool();
}

// Example: `a; "b;c" ;'it''s'x;;` gives "a", "b;c " and "it'sx": blanks before an item are
// skipped, text after a closing quote is appended, trailing blanks stay, and the empty item
// between the last two ";" is dropped.
QStringList splitLangItems(const QString& text)
{
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i] == u' ')
            ++i;
        QString item;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar quote = text[i++];
            while (i < n) {
                if (text[i] == quote) {
                    // A doubled quote inside a quoted item stands for one quote character.
                    if (i + 1 < n && text[i + 1] == quote) {
                        item += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            while (i < n && text[i] != u';') // text after the closing quote
                item += text[i++];
        } else {
            while (i < n && text[i] != u';')
                item += text[i++];
        }
        if (!item.isEmpty())
            items << item;
        // Moving past the end after the last item is harmless, as the loop checks i < n.
        ++i; // the separator
    }
    return items;
}

QString LangText(const QString& key, const QString& fallback)
{
    // Without a language file the design text is kept.
    return HasLanguage() ? GetMsg(key) : fallback;
}

} // namespace korv
