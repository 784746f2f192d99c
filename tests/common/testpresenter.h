/*
 * Replaces the message presenter for as long as it lives: the constructor installs this object and
 * the destructor installs null. Each box is appended under a mutex, so worker threads can show
 * messages while the test reads them. Answers are taken oldest first.
 */
#pragma once

// Answers the message helpers (ShowError, ShowInfo, AskYesNo) in tests: every
// box is recorded with its caption and text, questions get the queued
// answers (then defaultAnswer). Installed for the object's life.

#include "engine/common/showmsgc.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

namespace korvtest
{

struct TShownMessage {
    enum Kind { Error, Info, Question } kind;
    QString caption;
    QString text;
};

class TTestPresenter : public korv::TMsgPresenter
{
public:
    TTestPresenter() { korv::installMessagePresenter(this); }
    ~TTestPresenter() override { korv::installMessagePresenter(nullptr); }
    TTestPresenter(const TTestPresenter&) = delete;
    TTestPresenter& operator=(const TTestPresenter&) = delete;

    void showError(const QString& caption, const QString& text) override
    {
        add({TShownMessage::Error, caption, text});
    }
    void showInfo(const QString& caption, const QString& text) override
    {
        add({TShownMessage::Info, caption, text});
    }
    bool askYesNo(const QString& caption, const QString& text) override
    {
        // The question is recorded before an answer is chosen, so it appears in messages() even
        // when the default answer is used.
        add({TShownMessage::Question, caption, text});
        QMutexLocker lock(&m_mutex);
        if (m_answers.empty())
            return defaultAnswer;
        const bool answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

    void queueAnswer(bool yes)
    {
        QMutexLocker lock(&m_mutex);
        m_answers.push_back(yes);
    }
    // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
    // adding.
    std::vector<TShownMessage> messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    QStringList texts() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList out;
        for (const TShownMessage& m : m_messages)
            out << m.text;
        return out;
    }
    // Drops only the recorded messages; queued answers stay for later questions.
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_messages.clear();
    }

    // askYesNo reads this flag outside the mutex.
    bool defaultAnswer = true;

private:
    void add(TShownMessage m)
    {
        QMutexLocker lock(&m_mutex);
        m_messages.push_back(std::move(m));
    }

    mutable QMutex m_mutex;
    std::vector<TShownMessage> m_messages;
    std::deque<bool> m_answers;
};

} // namespace korvtest
