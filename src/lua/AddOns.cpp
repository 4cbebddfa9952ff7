// The least form of the add-on list; see AddOns.h.
#include "lua/AddOns.h"

#include <filesystem>
#include <fstream>

#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::lua {

namespace {

// Filled by installAddOns and searched by addOnEnabled; while it is empty, every name counts as
// enabled.
std::vector<AddOnSetting> addOnSettings;
bool addOnsInstalled = false;

// 1 to 128 bytes, not "." or "..", no slash, backslash or colon.
bool isAddOnName(std::string const& name) {
    if (name.empty() || name.size() > 128 || name == "." || name == "..")
        return false;
    return name.find_first_of("/\\:") == std::string::npos;
}

} // namespace

std::vector<AddOnSetting> readAddOnList(std::string const& listPath) {
    LogScope scope("readAddOnList");
    std::vector<AddOnSetting> result;
    std::ifstream file(listPath, std::ios::binary);
    if (!file)
        return result;
    std::string line;
    while (std::getline(file, line)) {
        // The file is read in binary, so a CRLF line still ends in "\r" here; left on, "true\r"
        // would match none of the words for on.
        while (!line.empty() && (line.back() == '\t' || line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        line.erase(0, start);
        if (line[0] == ';' || line[0] == '#')
            continue;
        // Splitting at the last blank lets a name hold blanks: "Big Map  true" gives "Big Map ",
        // trimmed below to "Big Map". A line "Big Map" without a value reads as "Big", switched
        // off.
        size_t split = line.find_last_of(" \t");
        if (split == std::string::npos) {
            error("Skipping \"" + line + "\" in " + listPath + ": expected a name then true or false");
            continue;
        }
        std::string name = line.substr(0, split);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        std::string value = lowercase(line.substr(split + 1));
        if (!isAddOnName(name)) {
            error("Skipping \"" + name + "\" in " + listPath + ": that isn't an add-on name");
            continue;
        }
        // Repeated names are all kept in file order, which lets addOnEnabled take the first.
        result.push_back({name, value == "true" || value == "1" || value == "yes" || value == "on"});
    }
    return result;
}

void installAddOns() {
    if (addOnsInstalled)
        return;
    // Set before the folder is looked for, so a run without one doesn't look or log again.
    addOnsInstalled = true;
    LogScope scope("installAddOns");
    std::error_code problem;
    if (!std::filesystem::is_directory("Add-ons", problem)) {
        info("No Add-ons folder, so no add-ons to load");
        return;
    }
    addOnSettings = readAddOnList();
}

bool addOnEnabled(std::string const& name) {
    for (AddOnSetting const& setting : addOnSettings)
        if (setting.name == name)
            return setting.enabled;
    return true;
}

void resetAddOnsForTesting() {
    // Cleared here because the next installAddOns returns before assigning the list if the folder
    // is missing, which would leave old entries in force.
    addOnSettings.clear();
    addOnsInstalled = false;
}

} // namespace qvl::lua
