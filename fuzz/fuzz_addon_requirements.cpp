// libFuzzer target: the Lua comment stripper and the requireAddOn finder on arbitrary bytes, as the
// add-on scan runs them over every ".lua" file of a downloaded add-on. Stripping never lengthens
// the text and a second pass changes nothing; every name found follows the add-on name rule and
// is listed once. Run it with -timeout and -rss_limit_mb: its cost must follow its input.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "content/AddOnRequirements.h"
#include "content/AddOns.h"

namespace {

void checkNames(std::vector<std::string> const& names) {
    std::set<std::string> seen;
    for (std::string const& name : names) {
        if (!qvl::content::isAddOnFolderName(name) || !seen.insert(name).second)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view raw(reinterpret_cast<char const*>(data), size);
    std::string once = qvl::content::withoutLuaComments(raw);
    if (once.size() > raw.size())
        __builtin_trap();
    if (qvl::content::withoutLuaComments(once) != once)
        __builtin_trap();
    std::vector<std::string> names;
    qvl::content::findRequiredNames(once, names);
    checkNames(names);
    // The finder also meets text that was never stripped.
    std::vector<std::string> rawNames;
    qvl::content::findRequiredNames(raw, rawNames);
    checkNames(rawNames);
    return 0;
}
