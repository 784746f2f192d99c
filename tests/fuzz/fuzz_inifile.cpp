// The settings store on whole files: any bytes load; what it writes loads
// back to the same text.
#include "engine/store/inifile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korv::TIniFile ini(QString{});
    ini.loadFromData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QByteArray written = ini.toData();
    korv::TIniFile again(QString{});
    again.loadFromData(written);
    if (again.toData() != written)
        std::abort();
    for (const QString& section : ini.sections()) {
        ini.sectionLines(section);
        for (const QString& key : ini.keys(section))
            ini.readString(section, key);
    }
    return 0;
}
