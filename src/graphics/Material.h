#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec4.hpp>

namespace qvl::graphics {

class ShaderManager;
class Texture;
class TextureManager;

// A physically based surface: albedo image, normal map and metalness, roughness and occlusion
// maps, each of which may be a flat number instead. All images of a material live in one shared
// 2D array texture (the PBR array, bound to unit PBRArray): albedo, normal, then one layer with
// metalness in red, occlusion in green and roughness in blue. Built completely by its
// constructor; a material that failed is not valid for good and `use` then does nothing.
// The texture manager must outlive its materials. Main thread only, with the render context
// current.
class Material {
public:
    // Reads a material file: "key<TAB>value" lines, keys name, albedo, normal, metalness,
    // roughness, occlusion; image paths are relative to the file's folder.
    Material(std::string const& path, std::shared_ptr<TextureManager> manager);
    // Builds from explicit image paths (roughness before metalness); an empty path means absent.
    Material(std::string const& name, std::string const& albedo, std::string const& normal,
             std::string const& roughness, std::string const& metalness, std::string const& occlusion,
             std::shared_ptr<TextureManager> manager, bool flatten);
    // Gives back the array texture's reference.
    ~Material();
    Material(Material const&) = delete;
    Material& operator=(Material const&) = delete;

    // The shared last step of both constructors.
    void finishCreation(std::string const& albedo, std::string const& normal, std::string const& roughness,
                        std::string const& metalness, std::string const& occlusion,
                        std::shared_ptr<TextureManager> manager, bool flatten);
    // Writes the material into BasicUniforms, uploads it and binds the PBR array.
    void use(std::shared_ptr<ShaderManager> shaders) const;

    int32_t albedoLayer = -1;
    int32_t normalLayer = -1;
    int32_t metalnessLayer = -1;
    int32_t roughnessLayer = -1;
    int32_t occlusionLayer = -1;
    std::string name;
    Texture* texture = nullptr; // the PBR array; null when every map is a flat number
    bool valid = false;
    glm::vec4 albedo{1.0f, 1.0f, 1.0f, 1.0f};
    float metalness = 0.0f;
    float occlusion = 1.0f;
    float roughness = 0.5f;
    std::string albedoPath; // the albedo image of a material file; empty otherwise

private:
    bool build(std::string const& albedo, std::string const& normal, std::string const& roughness,
               std::string const& metalness, std::string const& occlusion, TextureManager& manager, bool flatten,
               uint32_t layerCount);
};

} // namespace qvl::graphics
