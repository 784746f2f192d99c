#pragma once

// Creation-mode chooser of the work-mode choice: build the ports with the
// device detector or take the default port set.

#include "manager/uitypes.h"

#include <QDialog>

namespace korv
{

class TRadioGroup;

class Tselbuildvspmodew : public QDialog
{
    Q_OBJECT
public:
    // Items "msg_usedevscan" and "msg_createdefvcom"; the first is selected.
    explicit Tselbuildvspmodew(QWidget* parent = nullptr);

    // Item 0 bvm_muster, item 1 bvm_defvsp, anything else bvm_none.
    TBuildVSPMode SelBulidvspmode() const;

    TRadioGroup* UI_SelBuildvspmode() const { return m_group; }

    void reject() override;

private:
    TRadioGroup* m_group = nullptr;
};

} // namespace korv
