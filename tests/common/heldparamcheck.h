#pragma once

// A parameter check that holds the worker running it for one reason until the
// test releases it, so a test can act while a connect's check is under way.
// Installed for the object's life; released (and uninstalled) at the end.

#include "engine/bridge/paramcheck.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvtest
{

class THeldParamCheck
{
public:
    explicit THeldParamCheck(korv::TSyncReason reason)
    {
        korv::SetParamCheck([this, reason](korv::TVSPInfo&, korv::TSyncReason why) {
            if (why != reason)
                return;
            std::unique_lock lock(m_mutex);
            m_entered = true;
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        });
    }
    ~THeldParamCheck()
    {
        release();
        korv::SetParamCheck({});
    }
    THeldParamCheck(const THeldParamCheck&) = delete;
    THeldParamCheck& operator=(const THeldParamCheck&) = delete;

    // True once a worker is inside the check.
    bool entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    // Blocks until a worker is inside the check (at most 10 s); false if none came.
    bool waitEntered()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_entered = false;
    bool m_released = false;
};

} // namespace korvtest
