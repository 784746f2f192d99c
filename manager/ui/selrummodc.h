#pragma once

// Run-mode chooser of the work-mode choice: five device kinds.

#include "manager/uitypes.h"

#include <QDialog>

namespace korv
{

class TRadioGroup;

class Tselrunmodew : public QDialog
{
    Q_OBJECT
public:
    // Items from the messages "msg_runmode_..." (design texts without a
    // language); the first item is selected. No close box.
    explicit Tselrunmodew(QWidget* parent = nullptr);

    // Item index + 1 (dt_rts .. dt_udpbroadcast); dt_rts when nothing is
    // selected, so the choice always yields a kind.
    TDevtype SelDevtype() const;
    // Selects item value - 1; 0 and values beyond the items select the first.
    void setSelDevtype(TDevtype value);

    TRadioGroup* UISelRumMode() const { return m_group; }

    // Closing by Escape is not offered: the choice is always read.
    void reject() override;

private:
    TRadioGroup* m_group = nullptr;
};

} // namespace korv
