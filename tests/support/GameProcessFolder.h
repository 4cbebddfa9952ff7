#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec4.hpp>

namespace qvl {
class SettingManager;
}

namespace qvl::test {

// What the game folders of the process harnesses (the dedicated server's, the client's) share:
// folders linked from the repository's game/, files written by the test, a settings file, and
// waiting on the game's log.

// One setting of the test's Config/settings.txt, by its path ("hosting/password"); a colour is
// red, green, blue and alpha from 0 to 1.
struct GameSetting {
    std::string path;
    std::variant<bool, int, std::string, glm::vec4> value;
};

// Sets each setting on `settings`: an existing preference keeps its type and takes the value;
// a missing one is added with the value's type.
void applySettings(SettingManager& settings, std::vector<GameSetting> const& changes);

struct GameFolderContents {
    std::vector<std::string> linkedFolders;        // names under the repository's game/ ("Assets")
    std::map<std::string, std::string> linkedFrom; // name in the folder -> any folder to link there
    std::map<std::string, std::string> files;      // path inside the folder -> bytes
    std::vector<GameSetting> settings;             // Config/settings.txt
    bool withDefaults = false;                     // the settings file holds every default too (else only `settings`)
    // Writes a Config/sky.txt of the plain-colour sky unless `files` bring their own: its last
    // call, setSkybox(), sends joiners nothing, so join sequences and pictures stay free of a sky.
    // False: no preset file, so a hosted game applies the preset's defaults.
    bool plainSkyPreset = true;
};

// The sky preset file of the plain-colour sky (kind 0), as the preference file writes it.
extern char const* const plainSkyPresetText;

// Makes `game` with Config/, the links, the files and Config/settings.txt; adds a test failure
// when the settings could not be written.
void writeGameFolder(std::filesystem::path const& game, GameFolderContents const& contents);

// The log files of a game folder: Logs/log.txt and Logs/error.txt.
class GameLog {
public:
    explicit GameLog(std::filesystem::path game) : folder(std::move(game)) {}

    std::vector<std::string> lines() const;
    std::vector<std::string> errors() const;
    bool has(std::string const& text) const;
    // Waits until a line of log.txt contains `text`. False at the deadline, or as soon as
    // `running` says the program ended without it. `eachPoll` runs on every poll (to keep the
    // test's own peers serviced). The deadline is a hang guard, never a measurement.
    bool waitFor(std::string const& text, std::function<bool()> const& running,
                 std::chrono::milliseconds deadline = std::chrono::seconds(60),
                 std::function<void()> const& eachPoll = {}) const;
    // The lines of error.txt that contain none of the `allowed` texts.
    std::vector<std::string> unexpectedErrors(std::vector<std::string> const& allowed) const;

private:
    std::filesystem::path folder;
};

struct ProcessResult;

// A finished game process for a failing test's message: its exit, log.txt, error.txt and output.
std::string describeGameEnd(ProcessResult const& process, std::vector<std::string> const& log,
                            std::vector<std::string> const& errors);

} // namespace qvl::test
