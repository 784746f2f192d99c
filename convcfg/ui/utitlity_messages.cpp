/*
 * Wraps the pure checks of the utility functions with a modal message box: each check computes its
 * plain result first, and only on failure shows the box and then reports the failure to the
 * caller.
 */
#include "convcfg/ui/utitlity_messages.h"

namespace korv
{

void Show_Message(QWidget* parent, const QString& text, const QString& title,
                  QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Blocks until the user presses OK.
    box.exec();
}

bool Check_IP_Mask_Combination(const Four_Bytes& address, const Four_Bytes& mask, QWidget* parent)
{
    const IP_Mask_Result result = Classify_IP_Mask_Combination(address, mask);
    if (result == IP_Mask_Result::Valid)
        return true;
    Show_Message(parent, IP_Mask_Message(result), QString::fromLatin1(kIPMaskTitle));
    return false;
}

std::optional<QString> Check_IP_Part(const QString& partText, const TIPPartRule& rule,
                                     QWidget* parent)
{
    if (IP_Part_Valid(partText, rule))
        return std::nullopt;
    Show_Message(parent, partText + QString::fromLatin1(rule.fixedText),
                 QString::fromLatin1(rule.title));
    // The replacement is only returned; putting it into the part is left to the caller.
    return QString::fromLatin1(rule.replacement);
}

} // namespace korv
