#pragma once

#include <string>

namespace qvl::environment {

// The sky, weather and time preset of "Config/sky.txt" that a server starts with.
// For now only the file's presence is read; the preset fields come with the sky.
class SkySettings {
public:
    SkySettings() = default;
    // Reads the file when it exists; keys that are present replace the defaults.
    void load(std::string const& path);
    bool loadedFromFile() const { return fromFile; }

private:
    bool fromFile = false;
};

} // namespace qvl::environment
