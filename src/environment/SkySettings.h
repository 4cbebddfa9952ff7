#pragma once

#include <string>

struct lua_State;

namespace qvl::environment {

// The sky, weather and time preset of "Config/sky.txt" that a server starts with.
// For now only the file's presence is read; the preset fields come with the sky.
class SkySettings {
public:
    SkySettings() = default;
    // Reads the file when it exists; keys that are present replace the defaults.
    void load(std::string const& path);
    bool loadedFromFile() const { return fromFile; }
    // Applies the preset to a starting server through its script functions.
    // Least form: the preset has no fields yet, so there is nothing to apply.
    void applyToServer(lua_State* state) const;

private:
    bool fromFile = false;
};

} // namespace qvl::environment
