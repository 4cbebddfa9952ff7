#include "bricks/BrickScriptReader.h"

#include <system_error>

#include "bricks/BlbShape.h"
#include "bricks/BrickTypes.h"
#include "core/AtomicFile.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace fs = std::filesystem;

namespace qvl::bricks {

namespace {

// The largest brick script read; real ones are a few tens of kilobytes.
constexpr size_t maxScriptBytes = 8u << 20;

uint8_t vehiclePartOf(std::string const& value) {
    std::string lower = lowercase(value);
    if (lower == "wheel")
        return 1;
    if (lower == "steering")
        return 2;
    if (lower == "seat")
        return 3;
    return 0;
}

bool vehicleSpawnOf(std::string const& value) {
    std::string lower = lowercase(value);
    return lower == "true" || lower == "1";
}

} // namespace

std::string stripScriptComments(std::string const& raw) {
    std::string text;
    text.reserve(raw.size() + 1);
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        if (end == std::string::npos)
            end = raw.size();
        std::string_view line(raw.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t comment = line.find("//");
        if (comment != std::string_view::npos)
            line = line.substr(0, comment);
        text.append(line);
        text.push_back('\n');
    }
    return text;
}

namespace {

// The slot of a key in BrickDatablock::fields, or the number of keys for one that is not kept.
size_t keySlot(std::string_view key) {
    size_t slot = 0;
    while (slot < brickDatablockKeys.size() && brickDatablockKeys[slot] != key)
        slot++;
    return slot;
}

} // namespace

std::string BrickScriptReader::getField(BrickDatablock const& datablock, std::string_view key) {
    size_t slot = keySlot(key);
    if (slot == brickDatablockKeys.size() || !datablock.fields[slot])
        return {};
    return *datablock.fields[slot];
}

std::string BrickScriptReader::digestEntry(BrickDatablock const& datablock) {
    std::string entry = "\ndatablock fxDTSBrickData(" + datablock.name + ")\n{\n";
    for (char const* key : {"brickfile", "uiname", "iconname", "category", "subcategory"}) {
        std::string value = getField(datablock, key);
        if (!value.empty())
            entry += std::string("\t") + key + " = \"" + value + "\";\n";
    }
    return entry + "};\n";
}

namespace {

// The position of a needle at or after a point in a text, or npos; adds the bytes the search
// stepped over to `searched`.
size_t searchFrom(std::string const& text, std::string_view needle, size_t point, size_t& searched) {
    size_t found = text.find(needle, point);
    size_t stop = found == std::string::npos ? text.size() : found + needle.size();
    searched += stop > point ? stop - point : 0;
    return found;
}

// The next position of one delimiter at or after a point, remembered between calls: the points
// only grow, so a remembered position that still lies ahead is the answer, and the text is
// searched at most once per delimiter over the whole scan.
class NextDelimiter {
public:
    NextDelimiter(std::string const& text, char delimiter, size_t& searched)
        : text(text), delimiter(delimiter), searched(searched) {}
    size_t from(size_t point) {
        if (!known || (found != std::string::npos && found < point)) {
            found = searchFrom(text, std::string_view(&delimiter, 1), point, searched);
            known = true;
        }
        return found;
    }

private:
    std::string const& text;
    char delimiter;
    size_t& searched;
    bool known = false;
    size_t found = std::string::npos;
};

bool isTrimmedBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the text between `from` and `to` is the class name fxdtsbrickdata with only blanks
// around it; looks at no more than the blanks and the name itself.
bool isBrickDataClass(std::string const& lowerText, size_t from, size_t to) {
    static constexpr std::string_view className = "fxdtsbrickdata";
    while (from < to && isTrimmedBlank(lowerText[from]))
        from++;
    if (to - from < className.size() || lowerText.compare(from, className.size(), className) != 0)
        return false;
    from += className.size();
    while (from < to && isTrimmedBlank(lowerText[from]))
        from++;
    return from == to;
}

} // namespace

std::vector<BrickDatablock> BrickScriptReader::parseDatablocks(std::string const& text, DatablockScanCost* cost) {
    std::vector<BrickDatablock> found;
    std::string lowerText = lowercase(text);
    size_t searched = 0;
    NextDelimiter nextOpen(text, '(', searched), nextClose(text, ')', searched), nextBrace(text, '{', searched),
        nextEnd(text, '}', searched);
    size_t p = 0;
    while (p < text.size()) {
        size_t k = searchFrom(lowerText, "datablock", p, searched);
        if (k == std::string::npos)
            break;
        size_t open = nextOpen.from(k), close = nextClose.from(k), brace = nextBrace.from(k), end = nextEnd.from(k);
        // A delimiter missing after this keyword is missing after every later one too.
        if (open == std::string::npos || close == std::string::npos || brace == std::string::npos ||
            end == std::string::npos)
            break;
        if (!(open < close && close < brace && brace < end) || !isBrickDataClass(lowerText, k + 9, open)) {
            p = k + 9;
            continue;
        }

        BrickDatablock datablock;
        std::string nameSection = text.substr(open + 1, close - open - 1);
        size_t colon = nameSection.find(':');
        datablock.name = lowercase(trim(nameSection.substr(0, colon)));
        if (colon != std::string::npos) {
            std::string parent = lowercase(trim(nameSection.substr(colon + 1)));
            // An unknown parent (a base-game datablock, or one defined later) is ignored.
            if (auto inherited = datablocks.find(parent); inherited != datablocks.end())
                datablock.fields = inherited->second.fields;
        }

        std::string body = text.substr(brace + 1, end - brace - 1);
        size_t lineStart = 0;
        while (lineStart <= body.size()) {
            size_t lineEnd = body.find('\n', lineStart);
            if (lineEnd == std::string::npos)
                lineEnd = body.size();
            std::string line = body.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            size_t eq = line.find('='), q1 = line.find('"'), q2 = line.rfind('"');
            if (eq == std::string::npos || q1 == std::string::npos || q1 < eq || q2 <= q1 ||
                q2 - q1 - 1 > maxDatablockValueBytes)
                continue;
            size_t slot = keySlot(lowercase(trim(line.substr(0, eq))));
            if (slot < brickDatablockKeys.size())
                datablock.fields[slot] = std::make_shared<std::string const>(line.substr(q1 + 1, q2 - q1 - 1));
        }

        datablocks[datablock.name] = datablock;
        found.push_back(std::move(datablock));
        p = end;
    }
    if (cost)
        cost->bytesSearched += searched;
    return found;
}

std::string BrickScriptReader::findInRoot(unsigned root, fs::path const& relative, std::string const& extension) const {
    if (root >= scan.fileIndex.size())
        return {};
    std::string key = lowercase(relative.lexically_normal().generic_string());
    if (lowercase(fs::path(key).extension().string()) != extension)
        key += extension;
    auto const& index = scan.fileIndex[root];
    auto found = index.find(key);
    return found == index.end() ? std::string() : found->second;
}

namespace {

// True when a path relative to a root, normalised, stays inside the game folder. A relative root
// lies in the game folder (the current folder); an absolute one (the inspection tool pointed at a
// folder elsewhere) is taken as the edge itself.
bool staysInGameFolder(fs::path const& root, fs::path const& relative) {
    fs::path joined = root.is_absolute() ? relative : root / relative;
    return isPathInsideGameFolder(joined.lexically_normal().generic_string());
}

} // namespace

std::string BrickScriptReader::resolveReference(fs::path const& script, std::string reference,
                                                std::string const& extension, bool* refused) const {
    if (refused)
        *refused = false;
    replaceAll(reference, "\\", "/");
    if (reference.empty())
        return {};
    std::string low = lowercase(reference);

    // The lookups to try in order, each a path relative to one root.
    std::vector<std::pair<unsigned, fs::path>> lookups;
    if (low.compare(0, 8, "add-ons/") == 0) {
        std::string rest = reference.substr(8);
        for (unsigned i = 0; i < scan.roots.size(); i++)
            if (scan.isAddOnRoot[i])
                lookups.emplace_back(i, rest);
        lookups.emplace_back(0, fs::path("addons") / rest);
    } else if (low.compare(0, 17, "base/data/bricks/") == 0) {
        lookups.emplace_back(0, reference.substr(17));
    } else {
        unsigned f = 0;
        if (auto known = scan.scriptRoot.find(script.string()); known != scan.scriptRoot.end())
            f = known->second;
        fs::path rel = f < scan.roots.size() ? script.parent_path().lexically_relative(scan.roots[f]) / reference
                                             : fs::path(reference);
        lookups.emplace_back(f, rel);
        if (f < scan.isAddOnRoot.size() && scan.isAddOnRoot[f])
            for (unsigned i = 0; i < scan.roots.size(); i++)
                if (i != f && scan.isAddOnRoot[i])
                    lookups.emplace_back(i, rel);
    }

    // A script must not reach out of the game folder, not even to a file the scan indexed. What
    // counts is where the path leads once "." and ".." are worked out, so a detour through the
    // add-on's parent folder back into the add-on is fine.
    for (auto const& [root, rel] : lookups) {
        if (root < scan.roots.size() && staysInGameFolder(scan.roots[root], rel))
            continue;
        error("Brick script " + script.string() + " names the path " + reference + ", which leaves the game folder");
        if (refused)
            *refused = true;
        return {};
    }
    for (auto const& [root, rel] : lookups)
        if (std::string found = findInRoot(root, rel, extension); !found.empty())
            return found;
    return {};
}

void BrickScriptReader::chooseDigestTargets() {
    if (scan.firstAddOnRoot == 0)
        return;
    for (fs::path const& script : scan.scripts) {
        auto root = scan.scriptRoot.find(script.string());
        if (root == scan.scriptRoot.end() || root->second != scan.firstAddOnRoot)
            continue;
        if (lowercase(script.filename().string()) == "bricks.txt")
            continue;
        std::string folder = script.parent_path().generic_string();
        if (digests.count(folder))
            continue;
        std::error_code problem;
        if (!fs::exists(fs::path(folder) / "bricks.txt", problem))
            digests[folder] = std::string();
    }
}

void BrickScriptReader::readScript(fs::path const& script) {
    bool isDigest = lowercase(script.filename().string()) == "bricks.txt";
    auto digest = digests.find(script.parent_path().generic_string());
    bool writeDigest = digest != digests.end() && !isDigest;

    std::string raw;
    if (!readWholeFile(script.string(), raw, maxScriptBytes))
        raw.clear(); // unreadable (or absurdly large) scripts read as empty
    std::vector<BrickDatablock> found = parseDatablocks(stripScriptComments(raw));

    for (BrickDatablock const& datablock : found) {
        std::string uiName = blocklandTextToUtf8(getField(datablock, "uiname"));
        if (uiName.empty())
            continue;
        bool refused = false;
        std::string blb = resolveReference(script, getField(datablock, "brickfile"), ".blb", &refused);
        if (blb.empty()) {
            if (!refused) // a refused path was reported already, one line is enough
                error("Brick " + uiName + " in " + script.string() + " names a missing file " +
                      getField(datablock, "brickfile"));
            continue;
        }
        uint8_t part = vehiclePartOf(getField(datablock, "vehiclepart"));
        bool spawn = vehicleSpawnOf(getField(datablock, "vehiclespawn"));
        std::string rawCategory = getField(datablock, "category");

        if (!scan.usedBlbs.count(blb)) {
            scan.usedBlbs.insert(blb);
            candidatesByPath[blb].push_back(scan.namedFiles.size());
            NamedFile candidate;
            candidate.name = uiName;
            candidate.path = blb;
            candidate.iconPath = resolveReference(script, getField(datablock, "iconname"), ".png");
            candidate.category = blocklandTextToUtf8(rawCategory);
            candidate.subcategory = blocklandTextToUtf8(getField(datablock, "subcategory"));
            candidate.inSelector = !rawCategory.empty();
            candidate.vehiclePart = part;
            candidate.vehicleSpawn = spawn;
            scan.namedFiles.push_back(std::move(candidate));
            if (writeDigest)
                digest->second += digestEntry(datablock);
            continue;
        }

        // A type named before (by the name list or an earlier datablock) can still get an icon,
        // a vehicle role or a spawn flag from this one. Found through the index: a pack of many
        // datablocks naming files named before must not walk every candidate for each.
        auto named = candidatesByPath.find(blb);
        if (named == candidatesByPath.end())
            continue;
        for (size_t index : named->second) {
            mergedCandidates++;
            NamedFile& candidate = scan.namedFiles[index];
            if (candidate.iconPath.empty())
                candidate.iconPath = resolveReference(script, getField(datablock, "iconname"), ".png");
            if (part != 0) {
                candidate.vehiclePart = part;
                candidate.category = blocklandTextToUtf8(rawCategory);
                candidate.subcategory = blocklandTextToUtf8(getField(datablock, "subcategory"));
                candidate.inSelector = !rawCategory.empty();
            }
            if (spawn)
                candidate.vehicleSpawn = true;
        }
    }
}

void BrickScriptReader::writeDigests() {
    for (auto const& [folder, body] : digests) {
        if (body.empty())
            continue;
        std::string path = folder + "/bricks.txt";
        std::string problem;
        // Written whole or not at all: a client must never receive half a digest.
        if (!writeFileAtomic(path, std::string(digestHeader) + body, 0644, &problem)) {
            error("Could not write " + path);
            debug(problem);
            continue;
        }
        info("Wrote " + path + " from the pack's own script");
    }
}

void BrickScriptReader::run() {
    candidatesByPath.clear();
    for (size_t index = 0; index < scan.namedFiles.size(); index++)
        candidatesByPath[scan.namedFiles[index].path.string()].push_back(index);
    chooseDigestTargets();
    for (fs::path const& script : scan.scripts)
        readScript(script);
    if (writeDigestFiles)
        writeDigests();
}

} // namespace qvl::bricks
