/*
 * Keeps one installed check behind a mutex: RunParamCheck copies the pointer under the lock and
 * calls it outside, so a running check stays alive while SetParamCheck replaces it.
 */
#include "engine/bridge/paramcheck.h"

#include <memory>
#include <mutex>

namespace korv
{

namespace
{
std::mutex g_mutex;
std::shared_ptr<const TParamCheck> g_check;
} // namespace

void SetParamCheck(TParamCheck check)
{
    // An empty function is stored as null, so RunParamCheck then does nothing.
    auto next = check ? std::make_shared<const TParamCheck>(std::move(check)) : nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_check = std::move(next);
}

void RunParamCheck(TVSPInfo& info, TSyncReason reason)
{
    std::shared_ptr<const TParamCheck> check;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        check = g_check;
    }
    if (check)
        (*check)(info, reason);
}

} // namespace korv
