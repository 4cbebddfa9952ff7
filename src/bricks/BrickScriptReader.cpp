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

std::string BrickScriptReader::getField(BrickDatablock const& datablock, std::string const& key) {
    auto found = datablock.fields.find(key);
    return found == datablock.fields.end() ? std::string() : found->second;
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

std::vector<BrickDatablock> BrickScriptReader::parseDatablocks(std::string const& text) {
    std::vector<BrickDatablock> found;
    std::string lowerText = lowercase(text);
    size_t p = 0;
    while (p < text.size()) {
        size_t k = lowerText.find("datablock", p);
        if (k == std::string::npos)
            break;
        size_t open = text.find('(', k), close = text.find(')', k), brace = text.find('{', k),
               end = text.find('}', k);
        if (open == std::string::npos || close == std::string::npos || brace == std::string::npos ||
            end == std::string::npos || !(open < close && close < brace && brace < end)) {
            p = k + 9;
            continue;
        }
        if (trim(lowerText.substr(k + 9, open - (k + 9))) != "fxdtsbrickdata") {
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
            if (eq == std::string::npos || q1 == std::string::npos || q1 < eq || q2 <= q1)
                continue;
            datablock.fields[lowercase(trim(line.substr(0, eq)))] = line.substr(q1 + 1, q2 - q1 - 1);
        }

        datablocks[datablock.name] = datablock;
        found.push_back(std::move(datablock));
        p = end;
    }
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

std::string BrickScriptReader::resolveReference(fs::path const& script, std::string reference,
                                                std::string const& extension) const {
    replaceAll(reference, "\\", "/");
    if (reference.empty())
        return {};
    // A script must not reach out of the game folder, not even to a file the scan indexed.
    if (!isPathInsideGameFolder(reference)) {
        error("Brick script " + script.string() + " names the path " + reference + ", which leaves the game folder");
        return {};
    }
    std::string low = lowercase(reference);

    if (low.compare(0, 8, "add-ons/") == 0) {
        std::string rest = reference.substr(8);
        for (unsigned i = 0; i < scan.roots.size(); i++) {
            if (!scan.isAddOnRoot[i])
                continue;
            std::string found = findInRoot(i, rest, extension);
            if (!found.empty())
                return found;
        }
        return findInRoot(0, fs::path("addons") / rest, extension);
    }
    if (low.compare(0, 17, "base/data/bricks/") == 0)
        return findInRoot(0, reference.substr(17), extension);

    unsigned f = 0;
    if (auto known = scan.scriptRoot.find(script.string()); known != scan.scriptRoot.end())
        f = known->second;
    fs::path rel = script.parent_path().lexically_relative(scan.roots[f]) / reference;
    std::string found = findInRoot(f, rel, extension);
    if (found.empty() && scan.isAddOnRoot[f]) {
        for (unsigned i = 0; i < scan.roots.size() && found.empty(); i++)
            if (i != f && scan.isAddOnRoot[i])
                found = findInRoot(i, rel, extension);
    }
    return found;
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
        std::string blb = resolveReference(script, getField(datablock, "brickfile"), ".blb");
        if (blb.empty()) {
            error("Brick " + uiName + " in " + script.string() + " names a missing file " +
                  getField(datablock, "brickfile"));
            continue;
        }
        uint8_t part = vehiclePartOf(getField(datablock, "vehiclepart"));
        bool spawn = vehicleSpawnOf(getField(datablock, "vehiclespawn"));
        std::string rawCategory = getField(datablock, "category");

        if (!scan.usedBlbs.count(blb)) {
            scan.usedBlbs.insert(blb);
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
        // a vehicle role or a spawn flag from this one.
        for (NamedFile& candidate : scan.namedFiles) {
            if (candidate.path.string() != blb)
                continue;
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
    chooseDigestTargets();
    for (fs::path const& script : scan.scripts)
        readScript(script);
    writeDigests();
}

} // namespace qvl::bricks
