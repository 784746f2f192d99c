/*
 * Fills language texts. FormatText walks the format once, copying characters and swapping each %s
 * or %d for the next argument in order. FormatMsg first looks the text up by key through
 * messageText.
 */
#include "engine/common/fmtmsg.h"

#include "engine/common/showmsgc.h"

namespace korv
{

QString FormatText(const QString& format, const QStringList& args)
{
    QString out;
    out.reserve(format.size() + 16);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar k = format[i + 1];
            if (k == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
            // Unused arguments are ignored and a missing one leaves its placeholder: format "%s of
            // %d%%" with {"3"} gives "3 of %d%".
            if ((k == QLatin1Char('s') || k == QLatin1Char('d')) && next < args.size()) {
                out += args[next++];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString FormatMsg(const QString& key, const QStringList& args)
{
    return FormatText(messageText(key), args);
}

} // namespace korv
