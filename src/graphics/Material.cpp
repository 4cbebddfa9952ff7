/*
 * Turns a material file or a set of image paths into one array texture plus a few flat values, and
 * hands both to the shaders. The file constructor parses lines into image paths and numbers; both
 * constructors then end in finishCreation, which asks the texture manager for an array under a key
 * made from the image paths. An array that is already complete is reused and just the layer
 * indices are worked out; an untouched one is filled by build in a fixed order: albedo, normal,
 * packed layer. Whatever fails on the way leaves valid false, which use checks before it writes
 * uniforms and binds the array.
 */
#include "graphics/Material.h"

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include <GL/glew.h>

#include "core/ContentPath.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureManager.h"

namespace qvl::graphics {

namespace {

// The lexically normal generic form of a path, "" for an empty one: the key part of one image.
std::string sameFile(std::string const& path) {
    if (path.empty())
        return {};
    return std::filesystem::path(path).lexically_normal().generic_string();
}

// The value's numbers when every blank-separated word is one (at least one word); false when
// the value names a file instead.
bool numbersOf(std::string const& value, std::vector<float>& numbers) {
    // The caller reuses one vector for all lines, so numbers from an earlier line have to go
    // first.
    numbers.clear();
    std::istringstream words(value);
    std::string word;
    while (words >> word) {
        try {
            size_t used = 0;
            float number = std::stof(word, &used);
            // stof stops at the first character that can't belong to a number. For "12abc.png" it
            // reads 12 and sets used to 2, which is less than the word's length, so the value
            // counts as a file name.
            if (used != word.size())
                return false;
            numbers.push_back(number);
        } catch (std::exception const&) {
            // stof throws for a word that doesn't start with a number and also for one beyond the
            // range of float, such as "1e99"; both make the value a path.
            return false;
        }
    }
    return !numbers.empty();
}

// Far above any real material file (a few short lines).
constexpr size_t maxMaterialFileBytes = 1 << 20;

} // namespace

Material::Material(std::string const& path, std::shared_ptr<TextureManager> manager) {
    LogScope scope("Material::Material (from file)");
    name = getFileFromPath(path);
    std::string folder = getFolderFromPath(path);

    // Read whole and only when regular: a material file is small, and a pipe would block.
    std::vector<unsigned char> bytes;
    // Returning here leaves valid false and no texture, so the material exists by name but use
    // does nothing.
    if (!readRegularFile(contentPath(path), maxMaterialFileBytes, bytes)) {
        error("Could not open " + path);
        return;
    }
    std::istringstream file(std::string(bytes.begin(), bytes.end()));

    std::string albedoImage, normalImage, metalnessImage, roughnessImage, occlusionImage;
    std::vector<float> numbers;
    std::string line;
    while (std::getline(file, line)) {
        // Files written on Windows end their lines in CR LF; the CR is no part of a value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // The first tab splits the line; later ones stay in the value, where numbersOf treats them
        // as blanks between numbers.
        size_t tab = line.find('\t');
        // A line without a tab gives up on the whole file and leaves the material not valid,
        // whereas the bad keys and values below cost just their own line.
        if (tab == std::string::npos) {
            error("Invalid line in file " + path);
            return;
        }
        std::string key = line.substr(0, tab);
        std::string value = line.substr(tab + 1);
        if (key.empty()) {
            error("No texture type specified " + path);
            continue;
        }
        if (value.empty()) {
            error("Invalid path specified " + path);
            continue;
        }
        if (key == "name") {
            name = value;
            continue;
        }
        bool isAlbedo = key == "albedo";
        // Picks the path variable that an image for this key goes to. Null marks an unknown key,
        // and the same pointer is written further down once the value proves to be a path.
        std::string* image = isAlbedo             ? &albedoImage
                             : key == "normal"    ? &normalImage
                             : key == "metalness" ? &metalnessImage
                             : key == "roughness" ? &roughnessImage
                             : key == "occlusion" ? &occlusionImage
                                                  : nullptr;
        if (!image) {
            error("Invalid material texture type: " + key + " file: " + path);
            continue;
        }
        // A normal map has no flat form, so its value is taken as a path even when it reads as a
        // number.
        if (key == "normal" || !numbersOf(value, numbers)) {
            // Material files come with downloaded content: their images stay in the game folder.
            if (!isPathInsideGameFolder(folder + value)) {
                error(key + " in " + path + " names an image outside the game folder: " + value);
                continue;
            }
            *image = folder + value;
            continue;
        }
        // stof accepts "nan" and "inf" as complete words, so such values get past numbersOf and
        // have to be stopped before they reach the uniforms.
        bool finite = true;
        for (float number : numbers)
            finite = finite && std::isfinite(number);
        if (!finite) {
            error(key + " in " + path + " is not a finite number");
            continue;
        }
        // One number is a grey shade: "0.5" gives (0.5, 0.5, 0.5, 1). Three are red, green and
        // blue, with alpha fixed at 1. Any other count is logged and leaves the colour as it was.
        if (isAlbedo) {
            if (numbers.size() == 1)
                albedo = glm::vec4(numbers[0], numbers[0], numbers[0], 1.0f);
            else if (numbers.size() == 3)
                albedo = glm::vec4(numbers[0], numbers[1], numbers[2], 1.0f);
            else
                error(key + " in " + path + " needs " + "one number for a shade or three for a colour" + ", not " +
                      std::to_string(numbers.size()) + " numbers");
            continue;
        }
        if (numbers.size() != 1) {
            error(key + " in " + path + " needs " + "one number" + ", not " + std::to_string(numbers.size()) +
                  " numbers");
            continue;
        }
        if (key == "metalness")
            metalness = numbers[0];
        else if (key == "roughness")
            roughness = numbers[0];
        else
            occlusion = numbers[0];
    }

    albedoPath = albedoImage;
    // Roughness goes before metalness in this parameter list. All five are strings, so a swapped
    // pair would still compile and put the maps in each other's channels.
    finishCreation(albedoImage, normalImage, roughnessImage, metalnessImage, occlusionImage, manager, false);
}

Material::Material(std::string const& materialName, std::string const& albedoImage, std::string const& normalImage,
                   std::string const& roughnessImage, std::string const& metalnessImage,
                   std::string const& occlusionImage, std::shared_ptr<TextureManager> manager, bool flatten) {
    LogScope scope("Material::Material (explicit)");
    name = materialName;
    finishCreation(albedoImage, normalImage, roughnessImage, metalnessImage, occlusionImage, manager, flatten);
}

// The texture is held by a raw pointer and not deleted here, because other materials with the same
// images may be using the same array.
Material::~Material() {
    if (texture)
        texture->markForCleanup();
}

void Material::finishCreation(std::string const& albedoImage, std::string const& normalImage,
                              std::string const& roughnessImage, std::string const& metalnessImage,
                              std::string const& occlusionImage, std::shared_ptr<TextureManager> manager,
                              bool flatten) {
    bool packed = !metalnessImage.empty() || !roughnessImage.empty() || !occlusionImage.empty();
    // The three packed maps share one layer however many of them exist: albedo, metalness and
    // roughness images together make 2 layers, not 3.
    uint32_t layerCount = (albedoImage.empty() ? 0 : 1) + (normalImage.empty() ? 0 : 1) + (packed ? 1 : 0);
    debug(std::to_string(layerCount) + " layers expected for " + name);

    // Every map a flat number: nothing to sample, and the flat values are the whole material.
    if (layerCount == 0) {
        // This comes before the manager check, so a material of flat numbers is valid even without
        // a manager.
        valid = true;
        return;
    }
    if (!manager) {
        error("Something went wrong allocating space for texture for material: " + name);
        return;
    }

    // Each image keeps its own place between the bars even when it is empty, so one file in two
    // roles gives two keys: albedo a.png with metalness m.png gives "a.png||m.png||". Flattened
    // albedo gets a key of its own because its pixels differ from the plain load.
    std::string key = sameFile(albedoImage) + "|" + sameFile(normalImage) + "|" + sameFile(metalnessImage) + "|" +
                      sameFile(occlusionImage) + "|" + sameFile(roughnessImage) + (flatten ? "|flat" : "");
    texture = manager->createTexture(layerCount, key, true);
    if (!texture) {
        error("Something went wrong allocating space for texture for material: " + name);
        return;
    }

    // The array was completed earlier under this key, so nothing is loaded. The indices set here
    // must match those build assigns, or the shader would sample the wrong map.
    if (texture->valid) {
        if (!albedoImage.empty())
            albedoLayer = 0;
        if (!normalImage.empty())
            normalLayer = albedoImage.empty() ? 0 : 1;
        // The packed layer comes last: with albedo and normal present it is layer 2, with neither
        // it is layer 0. Without packed images this value goes unused.
        int32_t last = static_cast<int32_t>(layerCount) - 1;
        if (!metalnessImage.empty())
            metalnessLayer = last;
        if (!roughnessImage.empty())
            roughnessLayer = last;
        if (!occlusionImage.empty())
            occlusionLayer = last;
        valid = true;
        return;
    }
    // Another material with these images built this array and failed part way: building on top
    // of its layers would put maps where the indices do not point.
    if (texture->layersAdded != 0 || texture->componentsAdded != 0 || texture->channels != 0) {
        error("The images of material " + name + " could not be loaded before");
        return;
    }

    if (!build(albedoImage, normalImage, roughnessImage, metalnessImage, occlusionImage, *manager, flatten, layerCount))
        manager->abandonLayer(texture);
    // The texture's own flag decides, so the material becomes valid just when the array reports
    // itself complete.
    valid = texture->valid;
}

bool Material::build(std::string const& albedoImage, std::string const& normalImage, std::string const& roughnessImage,
                     std::string const& metalnessImage, std::string const& occlusionImage, TextureManager& manager,
                     bool flatten, uint32_t layerCount) {
    // Each step must move the texture on; one that does not failed (and logged why), and the
    // steps after it would fill the wrong layer or channel.
    auto progressed = [this](uint32_t layersBefore, uint32_t componentsBefore) {
        // Either counter will do, since a step may add a whole layer or a single channel of one.
        return texture->layersAdded != layersBefore || texture->componentsAdded != componentsBefore;
    };
    bool packed = !metalnessImage.empty() || !roughnessImage.empty() || !occlusionImage.empty();

    // At least three channels, so that a grey image draws grey and the packed layer fits.
    constexpr int minimumChannels = 3;
    if (!albedoImage.empty()) {
        albedoLayer = 0;
        texture->addLayer(albedoImage, flatten, minimumChannels);
        // Zero is the true starting count for both, because finishCreation turns away an array
        // with layers or components already added.
        if (!progressed(0, 0))
            return false;
    }
    if (!normalImage.empty()) {
        // Read before addLayer moves the count on: 1 after an albedo image, 0 without one.
        normalLayer = static_cast<int32_t>(texture->layersAdded);
        uint32_t before = texture->layersAdded;
        texture->addLayer(normalImage, false, minimumChannels);
        if (!progressed(before, 0))
            return false;
    }
    if (packed && texture->layersAdded < layerCount) {
        int32_t layer = static_cast<int32_t>(texture->layersAdded);
        // No albedo or normal image has been added yet, so the array takes its size from the first
        // packed image present, in the order metalness, occlusion, roughness.
        if (layer == 0) {
            std::string const& sizing = !metalnessImage.empty()   ? metalnessImage
                                        : !occlusionImage.empty() ? occlusionImage
                                                                  : roughnessImage;
            if (!manager.sizeFromFile(texture, sizing, 3))
                return false;
        }
        // Holds references, so setting layerIndex in the loop writes straight to the material's
        // own member.
        struct Channel {
            std::string const& image;
            int32_t& layerIndex;
        };
        // The order here decides the colour channel, as components are added one after another. A
        // missing map still takes its turn with an empty component: with a roughness image alone,
        // two empty ones go first so that it lands in blue, and metalnessLayer and occlusionLayer
        // stay -1.
        Channel channels[] = {
            {metalnessImage, metalnessLayer}, {occlusionImage, occlusionLayer}, {roughnessImage, roughnessLayer}};
        for (Channel& channel : channels) {
            uint32_t layersBefore = texture->layersAdded, componentsBefore = texture->componentsAdded;
            if (channel.image.empty()) {
                manager.addEmptyComponent(texture);
            } else {
                channel.layerIndex = layer;
                manager.addComponent(texture, channel.image, -1);
            }
            if (!progressed(layersBefore, componentsBefore))
                return false;
        }
        // The packed maps supply three channels. In a four-channel array the layer has one more to
        // fill before it is complete.
        if (texture->channels == 4)
            manager.addEmptyComponent(texture);
    }
    texture->setFilter(GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR);
    return true;
}

void Material::use(std::shared_ptr<ShaderManager> shaders) const {
    if (!valid || !shaders)
        return;
    // Flat values are written along with the layer indices, where -1 stands for a map that isn't
    // there. All fields must be set before updateBasicUBO, which does the upload.
    BasicUniforms& basic = shaders->basicUniforms;
    basic.materialLayers = glm::ivec4(albedoLayer, normalLayer, metalnessLayer, roughnessLayer);
    basic.occlusionLayer = occlusionLayer;
    basic.albedo = albedo;
    basic.metalness = metalness;
    basic.occlusion = occlusion;
    basic.roughness = roughness;
    basic.zero = 0;
    shaders->updateBasicUBO();
    // Without a texture, whatever array was bound before stays bound; the indices uploaded above
    // are then all -1.
    if (texture)
        texture->bind(PBRArray);
}

} // namespace qvl::graphics
