/*
 * Shows modal Qt message boxes for errors, information and yes/no questions from any thread.
 * showBox builds and runs the box on the main thread, parented to the active window, and returns
 * the pressed button; askYesNo is true only for Yes.
 */
#include "manager/ui/msgboxpresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace korv
{

namespace
{

// Runs fn on the main thread and waits for it (direct when already there).
template <typename Fn> void onMainThread(Fn fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call into the thread itself would deadlock, so on the main thread fn runs
    // directly; other threads wait until the box closes.
    if (QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

QMessageBox::StandardButton showBox(QMessageBox::Icon icon, const QString& caption,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    // Capturing by reference is sound because the caller waits until the lambda has run.
    onMainThread([&] {
        QMessageBox box(icon, caption, text, buttons, QApplication::activeWindow());
        box.setDefaultButton(defaultButton);
        // exec returns the pressed standard button's value.
        answer = static_cast<QMessageBox::StandardButton>(box.exec());
    });
    return answer;
}

} // namespace

void TMsgBoxPresenter::showError(const QString& caption, const QString& text)
{
    showBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

void TMsgBoxPresenter::showInfo(const QString& caption, const QString& text)
{
    showBox(QMessageBox::Information, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool TMsgBoxPresenter::askYesNo(const QString& caption, const QString& text)
{
    // Yes is the default, so Enter answers Yes.
    return showBox(QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::Yes) == QMessageBox::Yes;
}

} // namespace korv
