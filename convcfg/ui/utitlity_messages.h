#pragma once

// The message-showing half of the utility functions: the checks that answer a failure
// with a message box, over the pure checks of convcfg/utitlity_functions.h.

#include "convcfg/utitlity_functions.h"

#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

namespace korv
{

// Every message of the utility: a modal QMessageBox with an OK button.
void Show_Message(QWidget* parent, const QString& text, const QString& title,
                  QMessageBox::Icon icon = QMessageBox::Critical);

// The address / mask check: on failure shows its error message (parent may be null) and
// returns false.
bool Check_IP_Mask_Combination(const Four_Bytes& address, const Four_Bytes& mask,
                               QWidget* parent = nullptr);

// The check of one address part when it is left: on failure shows the part's text
// followed by the rule's fixed text and returns the replacement to put into the part,
// else nullopt.
std::optional<QString> Check_IP_Part(const QString& partText, const TIPPartRule& rule,
                                     QWidget* parent = nullptr);

} // namespace korv
