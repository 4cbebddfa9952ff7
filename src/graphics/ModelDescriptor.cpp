/*
 * Turns the TAB separated lines of a model description into settings. read hands each line to
 * applyLine, which splits it at the first TAB and tries the fixed keys, then the attach handler,
 * then the import flags; the order matters because a key that nothing takes is logged as an
 * invalid flag. Results gather in the public members, so unsafePath gives a full answer only once
 * reading is done.
 */
#include "graphics/ModelDescriptor.h"

#include <cmath>
#include <sstream>

#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::graphics {

std::map<std::string, unsigned> const aiProcessMap = {
    {"CalcTangentSpace", 0x1},
    {"JoinIdenticalVertices", 0x2},
    {"MakeLeftHanded", 0x4},
    {"Triangulate", 0x8},
    {"RemoveComponent", 0x10},
    {"GenNormals", 0x20},
    {"GenSmoothNormals", 0x40},
    {"SplitLargeMeshes", 0x80},
    {"PreTransformVertices", 0x100},
    {"LimitBoneWeights", 0x200},
    {"ValidateDataStructure", 0x400},
    {"ImproveCacheLocality", 0x800},
    {"RemoveRedundantMaterials", 0x1000},
    {"FixInfacingNormals", 0x2000},
    {"SortByPType", 0x8000},
    {"FindDegenerates", 0x10000},
    {"FindInvalidData", 0x20000},
    {"GenUVCoords", 0x40000},
    {"TransformUVCoords", 0x80000},
    {"FindInstances", 0x100000},
    {"OptimizeMeshes", 0x200000},
    {"OptimizeGraph", 0x400000},
    {"FlipUVs", 0x800000},
    {"FlipWindingOrder", 0x1000000},
    {"SplitByBoneCount", 0x2000000},
    {"Debone", 0x4000000},
    {"GlobalScale", 0x8000000},
    {"EmbedTextures", 0x10000000},
    {"ForceGenNormals", 0x20000000},
    {"DropNormals", 0x40000000},
    {"GenBoundingBoxes", 0x80000000},
};

namespace {

// Mesh names on "hide" and "fixedcolor" lines: trailing blanks, tabs, CR and LF cut, lower-cased.
std::string meshNameValue(std::string value) {
    // getline cuts only the LF, so a file with CRLF line ends would leave a CR on each name and
    // nothing would match it.
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.pop_back();
    return lowercase(value);
}

} // namespace

// folder is worked out from the member path, so path must stay declared before it.
ModelDescriptor::ModelDescriptor(std::string descriptorPath, bool server)
    : path(std::move(descriptorPath)), folder(getFolderFromPath(path)), serverSide(server) {}

std::string ModelDescriptor::fileOnlyDescriptorText(std::string const& modelPath) {
    return "file\t" + getFileFromPath(modelPath);
}

void ModelDescriptor::read(std::istream& in, AttachHandler const& attach) {
    std::string line;
    while (std::getline(in, line))
        applyLine(line, attach);
}

void ModelDescriptor::applyLine(std::string const& line, AttachHandler const& attach) {
    if (line.empty() || line[0] == '#')
        return;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
        error("Malformed model import text file: " + line);
        return;
    }
    std::string key = line.substr(0, tab);
    std::string value = line.substr(tab + 1);

    if (key == "file") {
        hasFile = true;
        // Kept without the folder as well, since unsafePath checks the part that was written.
        fileValue = value;
        file = folder + value;
    } else if (key == "singlematerial") {
        if (!serverSide)
            singleMaterial = value;
    } else if (key == "material") {
        if (serverSide)
            return;
        size_t split = value.find('\t');
        if (split == std::string::npos) {
            error("material line needs 2 arguments");
            return;
        }
        // The first line for a name counts.
        materialOverrides.try_emplace(value.substr(0, split), value.substr(split + 1));
    } else if (key == "hide") {
        hideNames.insert(meshNameValue(value));
    } else if (key == "fixedcolor") {
        fixedColorNames.insert(meshNameValue(value));
    } else if (key == "decalarea") {
        if (serverSide)
            return;
        std::istringstream items(value);
        std::string name;
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        bool good = static_cast<bool>(items >> name >> x1 >> y1 >> x2 >> y2);
        good = good && std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2);
        // Corners that share an x or a y span no area.
        if (!good || x1 == x2 || y1 == y2) {
            error("decalarea line needs a mesh name and two corners that aren't in line: " + value);
            return;
        }
        // The corners are kept in the order given. A later line for the same mesh replaces the
        // earlier one, unlike material lines.
        decalAreas[lowercase(name)] = glm::vec4(x1, y1, x2, y2);
    } else if (attach && attach(key, value)) {
        // taken by the model
    } else if (auto flag = aiProcessMap.find(key); flag != aiProcessMap.end()) {
        // Any value but "true", in upper or lower case, is ignored: "false" doesn't clear a bit
        // that an earlier line set.
        if (lowercase(value) == "true")
            flags |= flag->second;
    } else {
        error("Invalid process flag: " + key);
    }
}

// Looks at the file, the single material, then the overrides in order of name, and returns the
// first that fails. Paths are checked as written, without the descriptor's folder in front.
std::string ModelDescriptor::unsafePath() const {
    if (hasFile && !isPathInsideGameFolder(fileValue))
        return fileValue;
    if (!singleMaterial.empty() && !isPathInsideGameFolder(singleMaterial))
        return singleMaterial;
    for (auto const& [name, materialPath] : materialOverrides)
        if (!isPathInsideGameFolder(materialPath))
            return materialPath;
    return {};
}

} // namespace qvl::graphics
