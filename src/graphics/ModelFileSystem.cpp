/*
 * Stands between assimp and the disk: Exists and Open pass a path on to DefaultIOSystem only when
 * allowed accepts it, and otherwise answer as if the file weren't there. Refusals from both gather
 * in one list.
 */
#include "graphics/ModelFileSystem.h"

#include <algorithm>

#include "core/FileFunctions.h"
#include "core/Logger.h"

namespace qvl::graphics {

ModelFileSystem::ModelFileSystem(std::string file) : modelFile(std::move(file)), folder(getFolderFromPath(modelFile)) {}

bool ModelFileSystem::allowed(std::string const& file) const {
    if (file == modelFile)
        return true;
    if (file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0)
        return false;
    // Starting with the folder isn't enough: for the folder "models/a/", the path "models/a/../b"
    // leaves "../b", so the rest is checked by itself.
    return isPathInsideGameFolder(file.substr(folder.size()));
}

void ModelFileSystem::refuse(std::string const& file) const {
    if (std::find(refused.begin(), refused.end(), file) != refused.end())
        return;
    refused.push_back(file);
    error("Refused to open " + file + " for model " + modelFile + ": it is not inside the model's folder");
}

bool ModelFileSystem::Exists(char const* file) const {
    if (file == nullptr)
        return false;
    if (!allowed(file)) {
        refuse(file);
        return false;
    }
    return DefaultIOSystem::Exists(file);
}

Assimp::IOStream* ModelFileSystem::Open(char const* file, char const* mode) {
    if (file == nullptr)
        return nullptr;
    if (!allowed(file)) {
        refuse(file);
        return nullptr;
    }
    return DefaultIOSystem::Open(file, mode);
}

} // namespace qvl::graphics
