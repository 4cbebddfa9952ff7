// The decal array (faces, shirts, prints and players' own images in one texture array) and the
// mesh decals of dynamics that name its layers.
#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "client/LoopClient.h"
#include "core/Logger.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "graphics/TextureManager.h"
#include "simulation/Dynamic.h"
#include "simulation/ObjHolder.h"
#include "tools/CustomDecalStore.h"

namespace qvl::client {

namespace {

constexpr int decalSize = 256;
constexpr int maxImageLayers = 256; // faces, shirts and prints together

struct ImageFile {
    std::string path;
    std::string name;
    std::string sortKey; // the lower-cased name
};

// The ".png" and ".jpg" files of `folder` and of its downloaded copy under "Downloads/", sorted
// by lower-cased name. A game folder's file hides a downloaded one of the same name in any case.
std::vector<ImageFile> listImages(std::string const& folder) {
    namespace fs = std::filesystem;
    std::vector<ImageFile> found;
    std::unordered_set<std::string> taken;
    for (std::string const& place : {folder, "Downloads/" + folder}) {
        std::error_code ec;
        if (!fs::is_directory(place, ec))
            continue;
        for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            std::string name = it->path().filename().string();
            std::string extension = lowercase(it->path().extension().string());
            if (extension != ".png" && extension != ".jpg")
                continue;
            std::string key = lowercase(name);
            if (!taken.insert(key).second)
                continue;
            found.push_back({place + "/" + name, name, key});
        }
    }
    std::sort(found.begin(), found.end(), [](ImageFile const& a, ImageFile const& b) { return a.sortKey < b.sortKey; });
    return found;
}

} // namespace

void LoopClient::loadDecalArray(SettingManager const& settings) {
    LogScope scope("LoopClient::loadDecalArray");
    data.faceDecalNames.clear();
    data.shirtDecalNames.clear();
    data.printVideos.clear();

    std::vector<ImageFile> faces = listImages("Assets/faces");
    std::vector<ImageFile> shirts = listImages("Assets/shirts");
    if (faces.size() > maxImageLayers)
        faces.resize(maxImageLayers);
    if (faces.size() + shirts.size() > maxImageLayers)
        shirts.resize(maxImageLayers - faces.size());
    int const faceCount = static_cast<int>(faces.size());
    int const shirtCount = static_cast<int>(shirts.size());

    auto& prints = data.printTypes.prints;
    int const printRoom = maxImageLayers - faceCount - shirtCount;
    int printCount = static_cast<int>(std::min<size_t>(prints.size(), static_cast<size_t>(printRoom)));
    if (prints.size() > static_cast<size_t>(printRoom))
        error("Only " + std::to_string(printRoom) + " of " + std::to_string(prints.size()) +
              " prints fit in the decal array, the rest will look plain");
    int const ownCount =
        std::min(tools::CustomDecalStore::mostLayers, maxImageLayers - faceCount - shirtCount - printCount);
    int const firstOwn = faceCount + shirtCount + printCount;

    // Without a window (the test bot) there is no texture to fill; the numbering stays empty.
    if (data.textureManager) {
        graphics::TextureManager& textures = *data.textureManager;
        textures.allocateForDecals(decalSize, static_cast<unsigned>(firstOwn + ownCount));
        // An image that does not load leaves no name, and the next one of its kind takes its layer.
        for (ImageFile const& face : faces)
            if (textures.addDecal(face.path, static_cast<int>(data.faceDecalNames.size())))
                data.faceDecalNames.push_back(face.name);
        for (ImageFile const& shirt : shirts)
            if (textures.addDecal(shirt.path,
                                  static_cast<int>(data.faceDecalNames.size() + data.shirtDecalNames.size())))
                data.shirtDecalNames.push_back(shirt.name);
        for (int i = 0; i < printCount; i++) {
            bricks::PrintType& print = prints[static_cast<size_t>(i)];
            int layer = faceCount + shirtCount + i;
            bool loaded = print.isVideo ? data.printVideos.add(i, print, layer, data.textureManager)
                                        : textures.addDecal(print.imagePath, layer);
            if (loaded)
                print.layer = layer;
        }
        textures.finalizeDecals();
    }
    data.printVideos.maxPlaying = std::max(0, settings.getInt("graphics/maxvideoprints"));
    if (data.customDecalStore)
        data.customDecalStore->setLayers(firstOwn, ownCount);
}

void LoopClient::refreshMeshDecals(SettingManager const& settings) {
    if (!data.customDecalStore)
        return;
    tools::CustomDecalStore& store = *data.customDecalStore;
    bool show = settings.getBool("network/showcustomdecals");
    if (show != store.showOthers) {
        store.showOthers = show;
        store.version++;
    }
    if (store.version == own.lastDecalImageCount)
        return;
    own.lastDecalImageCount = store.version;
    if (!simulation.dynamics)
        return;
    for (auto const& dynamic : simulation.dynamics->objects)
        for (auto const& [mesh, name] : dynamic->meshDecals)
            dynamic->setMeshDecal(mesh, data.getDecal(name));
}

} // namespace qvl::client
