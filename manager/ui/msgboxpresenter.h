#pragma once

// Message boxes for the engine's message helpers. A box asked for by a worker
// thread is shown by the main thread while the worker waits, so the main thread
// must not be waiting for that worker at the time.

#include "engine/common/showmsgc.h"

namespace korv
{

class TMsgBoxPresenter : public TMsgPresenter
{
public:
    void showError(const QString& caption, const QString& text) override;
    void showInfo(const QString& caption, const QString& text) override;
    bool askYesNo(const QString& caption, const QString& text) override;
};

} // namespace korv
