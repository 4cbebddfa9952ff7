#include "core/FileFunctions.h"

#include <filesystem>

namespace qvl {

bool isPathInsideGameFolder(std::string const& path) {
    // "..\0x" is one name to the path library but opens as "..".
    if (path.find('\0') != std::string::npos)
        return false;
    std::filesystem::path parsed(path);
    if (parsed.has_root_directory() || parsed.has_root_name() || parsed.is_absolute())
        return false;
    for (auto const& component : parsed)
        if (component == "..")
            return false;
    return true;
}

} // namespace qvl
