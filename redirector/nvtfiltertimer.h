#pragma once

#include "redirector/nvtfilter.h"

#include <QObject>
#include <QTimer>

namespace korv
{

// Gives a TNvtFilter its command timer: a single-shot QTimer on the thread
// that owns this object, which must be the thread that calls Filter().
// Installs the filter's timer hooks; the filter must outlive this object.
class TNvtFilterTimer : public QObject
{
    Q_OBJECT
public:
    explicit TNvtFilterTimer(TNvtFilter& filter, int intervalMs = TNvtFilter::kTimeoutMs,
                             QObject* parent = nullptr);
    ~TNvtFilterTimer() override;

    bool isActive() const { return m_timer.isActive(); }

private:
    void expired();

    TNvtFilter& m_filter;
    QTimer m_timer;
};

} // namespace korv
