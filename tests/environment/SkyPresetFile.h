#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "environment/SkySettings.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::environment::test {

// A preset file of the test's own in a temporary "Config" folder, and every log line captured.
class SkyPresetFile : public ::testing::Test {
protected:
    // The preset that `text`, written to the file, loads into.
    SkySettings loaded(std::string const& text) {
        qvl::test::writeFile(file, text);
        SkySettings sky;
        sky.load(file.string());
        return sky;
    }
    qvl::test::TempDir dir;
    std::filesystem::path file = dir / "Config/sky.txt";
    qvl::test::LogCapture log;
};

} // namespace qvl::environment::test
