#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <vector>

namespace msgtest
{

struct Shown {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// While alive, answers every QMessageBox that opens (its first button, e.g. "OK") as
// soon as its own event loop runs, and records what it showed.
class MessageCatcher : public QObject
{
public:
    MessageCatcher() { qApp->installEventFilter(this); }
    ~MessageCatcher() override { qApp->removeEventFilter(this); }

    std::vector<Shown> shown;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                shown.push_back({box->windowTitle(), box->text(), box->icon()});
                QPointer<QMessageBox> guard(box);
                QMetaObject::invokeMethod(
                    box,
                    [guard] {
                        if (guard && !guard->buttons().isEmpty())
                            guard->buttons().first()->click();
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }
};

} // namespace msgtest
