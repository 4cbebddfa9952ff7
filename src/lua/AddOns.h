#pragma once

#include <string>
#include <vector>

// The add-on list, in its least form: enough for the brick-type and print catalogues to ask
// which add-on folders are on. Unpacking archives, entering new folders in the list, enabling
// requirements and writing the list back come with the full add-on manager.

namespace qvl::lua {

// One entry of "Add-ons/list.txt".
struct AddOnSetting {
    std::string name;
    bool enabled = true;
};

// Reads "Add-ons/list.txt" into the process-wide list, on its first call in a run only.
// A missing "Add-ons" folder is logged and leaves the list as it was.
void installAddOns();

// False only for an add-on that the list holds and has switched off (first entry of that exact
// name wins); true for every other name, also before installAddOns ran.
bool addOnEnabled(std::string const& name);

// Reads the list file: comment lines start with ";" or "#"; every other line is a name, a blank
// or tab, and "true", "1", "yes" or "on" (anything else means off). Bad lines are logged and
// skipped; a list that cannot be opened reads as empty.
std::vector<AddOnSetting> readAddOnList(std::string const& listPath = "Add-ons/list.txt");

// Tests and tools that load catalogues from another folder: forget the list and let the next
// installAddOns read it again.
void resetAddOnsForTesting();

} // namespace qvl::lua
