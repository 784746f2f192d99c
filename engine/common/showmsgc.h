#pragma once

// Message helpers: shown by the installed presenter (the window side installs
// one that shows message boxes), otherwise written to standard error and
// syslog. Callable from any thread; the presenter decides on which thread a
// box is shown.

#include <QString>

#include <functional>
#include <stdexcept>

namespace korv
{

// Error raised to abort an operation; what the user is shown is text().
class TKorvError : public std::runtime_error
{
public:
    explicit TKorvError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text)
    {
    }
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

enum TMsgKind { mk_error = 0, mk_info = 1 };

struct TMsgData {
    QString Text;
    QString Source; // class name of the caller; not shown
    bool Raise = false;
    TMsgKind Kind = mk_error;
};

// Language lookup for message texts (captions "fmt_error_title",
// "fmt_normal_title", state and configuration texts). Until set, a key looks up
// as itself. Set it once at start, before worker threads run.
void setMessageTextLookup(std::function<QString(const QString& key)> lookup);
QString messageText(const QString& key);

// Service mode: no windows; errors that are raised are also logged first.
void setRunningAsService(bool service);
bool runningAsService();
// Forces the headless path even when a presenter is installed (korvp --headless).
void setMessagesHeadless(bool headless);

// Shows messages to the user. Called from any thread.
class TMsgPresenter
{
public:
    virtual ~TMsgPresenter() = default;
    virtual void showError(const QString& caption, const QString& text) = 0;
    virtual void showInfo(const QString& caption, const QString& text) = 0;
    virtual bool askYesNo(const QString& caption, const QString& text) = 0;
};

// Installs the presenter (not owned; nullptr removes it). Install it once at
// start, before worker threads run, and remove it before it is destroyed.
void installMessagePresenter(TMsgPresenter* presenter);
// True when a presenter is installed and neither service nor forced headless.
bool messageBoxesAvailable();

// raise false: error box (headless: stderr + syslog). raise true: throws
// TKorvError(text); in service mode it is logged first. On a worker thread
// the boxes of ShowError and ShowInfo never block: the text is logged and
// the main thread shows the box when it next runs its event loop.
void ShowError(const QString& text, const QString& source = {}, bool raise = false);
void ShowInfo(const QString& text);
// Writes an error to standard error and syslog only (never a box): for
// failures that are also reported as a port's event.
void LogError(const QString& text);
// Yes/No box; headless it answers headlessAnswer and logs the question.
bool AskYesNo(const QString& text, const QString& caption = {}, bool headlessAnswer = false);

} // namespace korv
