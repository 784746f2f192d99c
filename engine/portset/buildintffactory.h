#pragma once

#include "engine/portset/basebuildintf_lv.h"

#include <memory>

namespace korv
{

// The port set manager of a run mode on the shared list; null for a mode
// without one.
std::unique_ptr<TBaseBuildIntf_LV> createBuildIntf(TRunMode mode, TPortListModel* list,
                                                   QObject* owner = nullptr);

} // namespace korv
