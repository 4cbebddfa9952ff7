#include "environment/SkySettings.h"

#include <filesystem>

#include "core/SettingManager.h"

namespace qvl::environment {

void SkySettings::load(std::string const& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return;
    SettingManager preset(path);
    fromFile = true;
}

void SkySettings::applyToServer(lua_State*) const {}

} // namespace qvl::environment
