#include "core/ContentPath.h"

#include <filesystem>

namespace qvl::content {

std::string contentPath(std::string const& path) {
    if (path.empty())
        return {};
    std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
    while (normal.size() >= 2 && normal.compare(0, 2, "./") == 0)
        normal.erase(0, 2);
    if (normal == ".")
        normal.clear();
    // Nothing is downloaded yet: the store of downloaded copies comes with content transfer, and
    // hands its lookup down to here then.
    return normal;
}

} // namespace qvl::content
