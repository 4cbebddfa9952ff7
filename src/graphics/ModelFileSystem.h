#pragma once

#include <string>
#include <vector>

#include <assimp/DefaultIOSystem.h>

namespace qvl::graphics {

// The file access assimp gets while importing one model file: the model file itself and files
// in its folder or below (glTF buffers, OBJ material libraries). Any other path (absolute, with
// a ".." part, a NUL byte, or outside that folder) is refused, logged once and remembered, so
// that the loader can drop a model whose file asked for one.
class ModelFileSystem : public Assimp::DefaultIOSystem {
public:
    explicit ModelFileSystem(std::string modelFile);

    bool Exists(char const* file) const override;
    Assimp::IOStream* Open(char const* file, char const* mode = "rb") override;

    bool allowed(std::string const& file) const;
    std::vector<std::string> const& refusedPaths() const { return refused; }

private:
    void refuse(std::string const& file) const;

    std::string modelFile;
    std::string folder;
    mutable std::vector<std::string> refused;
};

} // namespace qvl::graphics
