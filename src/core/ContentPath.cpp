/*
 * Turns content paths and folders into one normal form and then lets an installed lookup replace
 * them. The lookups receive the already normalised text, so their keys must be in that form, and
 * while one is null its caller gets the normal form back unchanged.
 */
#include "core/ContentPath.h"

#include <filesystem>

namespace qvl {

namespace {

ContentRedirectLookup redirects;

} // namespace

std::string normalizeContentPath(std::string const& path) {
    if (path.empty())
        return {};
    std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
    if (normal.size() > 1 && normal.compare(0, 2, "./") == 0)
        normal.erase(0, 2);
    return normal;
}

std::string contentPath(std::string const& path) {
    if (path.empty())
        return {};
    std::string normal = normalizeContentPath(path);
    return redirects.path ? redirects.path(normal) : normal;
}

std::string contentFolder(std::string const& folder) {
    if (folder.empty())
        return {};
    std::string normal = normalizeContentPath(folder);
    return redirects.folder ? redirects.folder(normal) : normal;
}

void setContentRedirectLookup(ContentRedirectLookup lookup) { redirects = lookup; }

} // namespace qvl
