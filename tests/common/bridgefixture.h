#pragma once

// Base fixture of the bridge and port set manager tests: a fresh folder per
// test with the port links in <dir>/ports (KORV_PORT_DIR), the settings file
// <dir>/KORV.INI, and global settings back at their defaults.

#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "tests/common/testutil.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace korvtest
{

class BridgeFixture : public testing::Test
{
protected:
    // Derived fixtures call this first.
    void SetUp() override
    {
        m_dir = makeTempDir();
        qputenv("KORV_PORT_DIR", QFile::encodeName(m_dir + "/ports"));
        m_ini = std::make_unique<korv::TIniFile>(m_dir + "/KORV.INI");
        korv::GlobalSettings() = korv::TGlobalSettings();
    }

    QString m_dir;
    std::unique_ptr<korv::TIniFile> m_ini;
};

} // namespace korvtest
