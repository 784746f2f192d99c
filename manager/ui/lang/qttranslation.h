#pragma once

// Qt's own texts (message box buttons, standard dialogs, edit menus) follow
// the loaded language file: its "FontCharset" picks Qt's translation
// (GB2312_CHARSET: zh_CN, CHINESEBIG5_CHARSET: zh_TW, otherwise none).

#include <QString>

#include <cstdint>

namespace korv
{

// The Qt translation locale for a language file's charset; empty for none.
QString qtLocaleForCharset(std::uint8_t charset);

// Installs Qt's translation for the loaded language file, replacing the one
// installed before (none without a language file or for a Latin charset).
// False when a translation was wanted but its file is missing. Main thread.
bool ApplyQtTranslation();

} // namespace korv
