/*
 * Gathers the ".blb" files and scripts under the types folder and the add-on folders, and turns
 * them into a list of named candidates. chooseRoots fixes the root numbers that the other tables
 * use, and scanRoots fills those tables in one walk. readNameList and defaultIcon then work from
 * the tables without searching the disk again. Files that get a name are noted in usedBlbs, which
 * is how addUnreferencedFiles knows what is left over.
 */
#include "bricks/BrickTypeScan.h"

#include <algorithm>
#include <system_error>

#include "bricks/BlbShape.h"
#include "bricks/BrickTypes.h"
#include "content/AddOns.h"
#include "content/ContentFiles.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace fs = std::filesystem;

namespace qvl::bricks {

namespace {

// The largest name list read; it is a plain list of a few thousand lines at most.
constexpr size_t maxNameListBytes = 4u << 20;

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool isDirectory(fs::path const& path) {
    std::error_code problem;
    return fs::is_directory(path, problem);
}

bool startsWith(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void BrickTypeScan::chooseRoots(std::string const& typesFolder, std::string const& addOnFolder) {
    roots = {fs::path(typesFolder)};
    isAddOnRoot = {false};
    firstAddOnRoot = 0;
    if (addOnFolder.empty())
        return;
    for (std::string const& candidate : {addOnFolder, "Downloads/" + addOnFolder}) {
        if (!isDirectory(candidate))
            continue;
        roots.emplace_back(candidate);
        isAddOnRoot.push_back(true);
        // Root 0 is the types folder, so 0 is free to mean that no add-on root was found.
        if (firstAddOnRoot == 0)
            firstAddOnRoot = static_cast<unsigned>(roots.size() - 1);
    }
}

void BrickTypeScan::scanRoots() {
    fileIndex.assign(roots.size(), {});
    for (unsigned i = 0; i < roots.size(); i++) {
        std::error_code problem;
        // Unreadable sub-folders are skipped; the rest of the root is still walked.
        fs::recursive_directory_iterator walk(roots[i], fs::directory_options::skip_permission_denied, problem);
        if (problem)
            continue;
        for (; walk != fs::recursive_directory_iterator(); walk.increment(problem)) {
            if (problem)
                break;
            fs::directory_entry const& entry = *walk;
            std::error_code statusProblem;
            if (!entry.is_regular_file(statusProblem))
                continue;
            fs::path rel = entry.path().lexically_relative(roots[i]);
            if (rel.empty())
                continue;
            // The first component of the relative path is the add-on's folder name. A file lying
            // directly in the root has no parent path and is kept without asking.
            if (isAddOnRoot[i] && rel.has_parent_path() && !content::addOnEnabled(rel.begin()->string()))
                continue;
            // Lower-cased with forward slashes, so that defaultIcon finds a file whatever the case
            // of its name on disk.
            std::string relKey = lowercase(rel.generic_string());
            std::string pathString = entry.path().string();
            fileIndex[i][relKey] = pathString;

            std::string name = lowercase(entry.path().filename().string());
            std::string extension = lowercase(entry.path().extension().string());
            // A ".cs" file counts as a script only in an add-on root, while "bricks.txt" counts in
            // any root.
            if (name == "bricks.txt" || (isAddOnRoot[i] && extension == ".cs")) {
                scriptRoot[pathString] = i;
                scripts.push_back(entry.path());
            } else if (extension == ".blb") {
                blbFiles.push_back(entry.path());
                if (i == 0 && !startsWith(relKey, "addons/"))
                    baseBlbByName[name] = entry.path();
            }
        }
    }
    // The order of a directory walk is unspecified. Sorting makes it repeatable, which matters
    // because the first of two candidates with the same name wins in BrickTypes::load.
    std::sort(scripts.begin(), scripts.end());
    std::sort(blbFiles.begin(), blbFiles.end());
}

void BrickTypeScan::readNameList(std::string const& typesFolder) {
    std::string listPath = typesFolder + "/test.cs";
    std::string text;
    if (!readWholeFile(listPath, text, maxNameListBytes)) {
        error("Could not open " + listPath);
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this lands one past the size, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t bar = line.find('|');
        if (bar == std::string::npos)
            continue;
        // Needs scanRoots to have run. Only a file of the types folder outside "addons/" can
        // match, by file name alone and ignoring case; a line naming any other file is dropped.
        auto found = baseBlbByName.find(lowercase(line.substr(bar + 1)));
        if (found == baseBlbByName.end())
            continue;
        NamedFile candidate;
        candidate.name = blocklandTextToUtf8(line.substr(0, bar));
        candidate.path = found->second;
        namedFiles.push_back(candidate);
        usedBlbs.insert(found->second.string());
    }
}

void BrickTypeScan::addUnreferencedFiles() {
    std::unordered_set<std::string> usedContent;
    for (std::string const& used : usedBlbs)
        usedContent.insert(contentPath(used));
    for (fs::path const& blb : blbFiles) {
        std::string pathString = blb.string();
        // The same file may be spelled differently in the two lists, so both the plain path and
        // its contentPath form are compared.
        if (usedBlbs.count(pathString) || usedContent.count(pathString) ||
            usedBlbs.count(contentPath(blb.generic_string())))
            continue;
        NamedFile candidate;
        candidate.name = blocklandTextToUtf8(blb.stem().string());
        candidate.path = blb;
        namedFiles.push_back(candidate);
    }
}

std::string BrickTypeScan::defaultIcon(fs::path const& blb) const {
    size_t holder = 0;
    // Goes from the last root down to 1 and leaves root 0 as the fallback: with three roots it
    // tries 2, then 1. A relative path that starts with ".." leads out of the root, so the file is
    // not in it.
    for (size_t r = roots.size(); r-- > 1;) {
        fs::path rel = blb.lexically_relative(roots[r]);
        if (!rel.empty() && !startsWith(rel.generic_string(), "..")) {
            holder = r;
            break;
        }
    }
    // "Foo/Bar.blb" is looked up as "foo/bar.png" in the index of the same root; without such a
    // file the icon stays empty.
    fs::path rel = blb.lexically_relative(roots[holder]);
    rel.replace_extension(".png");
    auto const& index = fileIndex[holder];
    auto found = index.find(lowercase(rel.generic_string()));
    return found == index.end() ? std::string() : found->second;
}

} // namespace qvl::bricks
