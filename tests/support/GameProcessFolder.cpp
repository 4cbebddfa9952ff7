#include "support/GameProcessFolder.h"

#include <gtest/gtest.h>

#include <sstream>

#include <SDL2/SDL.h>

#include "core/DefaultPreferences.h"
#include "core/SettingManager.h"
#include "support/TestSupport.h"

namespace qvl::test {

namespace fs = std::filesystem;

void applySettings(SettingManager& settings, std::vector<GameSetting> const& changes) {
    for (GameSetting const& setting : changes) {
        if (auto const* colour = std::get_if<glm::vec4>(&setting.value)) {
            settings.addColor(setting.path, *colour, true, setting.path);
            continue;
        }
        PreferencePair* preference = settings.getPreference(setting.path);
        if (!preference) {
            if (auto const* flag = std::get_if<bool>(&setting.value))
                settings.addBool(setting.path, *flag, true, setting.path);
            else if (auto const* number = std::get_if<int>(&setting.value))
                settings.addInt(setting.path, *number, true, setting.path, -2147483648.0f, 2147483647.0f);
            else
                settings.addString(setting.path, std::get<std::string>(setting.value), true, setting.path);
            continue;
        }
        // Writing the tree copies the typed field into the text: set both.
        if (auto const* flag = std::get_if<bool>(&setting.value)) {
            preference->boolValue = *flag;
            preference->valueText = *flag ? "true" : "false";
        } else if (auto const* number = std::get_if<int>(&setting.value)) {
            preference->intValue = *number;
            preference->floatValue = static_cast<float>(*number);
            preference->valueText = std::to_string(*number);
        } else {
            preference->valueText = std::get<std::string>(setting.value);
        }
    }
}

char const* const plainSkyPresetText = "sky\n\tkind\tinteger\t0\tSky\t0\t3\n";

void writeGameFolder(fs::path const& game, GameFolderContents const& contents) {
    fs::create_directories(game / "Config");
    if (contents.plainSkyPreset && !contents.files.count("Config/sky.txt"))
        writeFile(game / "Config/sky.txt", plainSkyPresetText);
    std::error_code ec;
    for (std::string const& name : contents.linkedFolders)
        if (!fs::exists(game / name))
            fs::create_directory_symlink(sourceDir() / "game" / name, game / name, ec);
    for (auto const& [name, target] : contents.linkedFrom)
        if (!fs::exists(game / name))
            fs::create_directory_symlink(target, game / name, ec);
    for (auto const& [path, bytes] : contents.files)
        writeFile(game / path, bytes);

    // Written by the settings tree, so the game reads back exactly these types and values; the
    // game completes every other setting with its default.
    fs::path scratch = game / "Config/no-settings.txt";
    writeFile(scratch, "");
    {
        SettingManager settings(scratch.string());
        if (contents.withDefaults) {
            auto shared = std::shared_ptr<SettingManager>(&settings, [](SettingManager*) {});
            populateDefaults(shared, true);
            // Measuring the desktop starts SDL's video, whose error text lives in storage of the
            // calling thread that SDL frees only for threads it started itself; a test may write
            // the folder from a thread of its own (to keep a bot serviced meanwhile), which would
            // leave that storage behind when it ends. SDL makes it again on its next use.
            SDL_TLSCleanup();
        }
        applySettings(settings, contents.settings);
        if (!settings.exportToFile((game / "Config/settings.txt").string()))
            ADD_FAILURE() << "could not write the test game's settings";
    }
    fs::remove(scratch, ec);
}

std::vector<std::string> GameLog::lines() const { return readLines(folder / "Logs/log.txt"); }
std::vector<std::string> GameLog::errors() const { return readLines(folder / "Logs/error.txt"); }
bool GameLog::has(std::string const& text) const { return anyLineHas(lines(), text); }

bool GameLog::waitFor(std::string const& text, std::function<bool()> const& running, std::chrono::milliseconds deadline,
                      std::function<void()> const& eachPoll) const {
    waitUntil(
        [&] {
            if (eachPoll)
                eachPoll();
            return has(text) || !running();
        },
        deadline);
    return has(text);
}

std::vector<std::string> GameLog::unexpectedErrors(std::vector<std::string> const& allowed) const {
    std::vector<std::string> unexpected;
    for (std::string const& line : errors()) {
        bool known = false;
        for (std::string const& text : allowed)
            known = known || line.find(text) != std::string::npos;
        if (!known)
            unexpected.push_back(line);
    }
    return unexpected;
}

std::string describeGameEnd(ProcessResult const& process, std::vector<std::string> const& log,
                            std::vector<std::string> const& errors) {
    std::ostringstream out;
    out << "exit status " << process.exitStatus << ", signal " << process.signal
        << (process.timedOut ? ", timed out" : "") << "\n--- log.txt\n";
    for (std::string const& line : log)
        out << line << "\n";
    out << "--- error.txt\n";
    for (std::string const& line : errors)
        out << line << "\n";
    out << "--- output\n" << process.output;
    return out.str();
}

} // namespace qvl::test
