#pragma once

#include <functional>
#include <istream>
#include <map>
#include <set>
#include <string>

#include <glm/vec4.hpp>

namespace qvl::graphics {

// assimp post-processing step names as written in a model descriptor, with their flag bits.
extern std::map<std::string, unsigned> const aiProcessMap;

// What a model descriptor file says: the model file, import flags and per-mesh settings.
// Problems are logged line by line and reading goes on.
class ModelDescriptor {
public:
    // Handles "attach", "attachoffset", "attachrotation" and "attachscale" lines; returns true when
    // it took the key.
    using AttachHandler = std::function<bool(std::string const& key, std::string const& value)>;

    // `path` is the descriptor's own path (its folder prefixes "file" and "material" paths).
    // The server side skips "singlematerial", "material" and "decalarea" lines silently.
    ModelDescriptor(std::string path, bool serverSide);

    // The descriptor a model file named directly stands for (a ".dts" path, or any model file
    // given to the inspection tool): the single line "file" TAB the file's name.
    static std::string fileOnlyDescriptorText(std::string const& modelPath);

    // Reads every line until the end or a read error.
    void read(std::istream& in, AttachHandler const& attach);
    void applyLine(std::string const& line, AttachHandler const& attach);

    // The first path read from the descriptor that could lead out of the game folder (absolute,
    // "..", NUL), or empty when every one is safe.
    std::string unsafePath() const;

    std::string path;
    std::string folder;
    bool serverSide = false;

    bool hasFile = false;
    std::string fileValue; // as written
    std::string file;      // folder + value
    std::string singleMaterial;
    std::map<std::string, std::string> materialOverrides; // scene material name -> file value
    std::set<std::string> hideNames;                      // lower-cased
    std::set<std::string> fixedColorNames;                // lower-cased
    std::map<std::string, glm::vec4> decalAreas;          // lower-cased mesh name -> x1 y1 x2 y2
    unsigned flags = 0;
};

} // namespace qvl::graphics
