#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

namespace qvl::graphics {
class ShaderManager;
}

namespace qvl::render {

class SimulatedSky;
class SkyCube;

// The sky the server chose: a day sky and a night sky, each an HDR panorama (".hdr") or six face
// images (PATH_0.png .. PATH_4.png, and optionally the bottom PATH_5.png), turned into cube maps
// and bound to the units SkyDay and SkyNight; or, for the day path "simulated" (any case), the
// simulated atmosphere in place of both. An HDR sky with image-based lighting also gets five
// prefiltered reflection levels in its mip chain and nine irradiance coefficients. Sky paths
// come from servers: a path leaving the game folder, or an unreadable, damaged or oversized
// image, leaves its slot empty with one error line, and the black fallback cube is bound in
// its place. Main thread only, with the render context current.
class Skybox {
public:
    struct Slot {
        int32_t kind = 0; // 0 none, 1 image faces, 2 HDR panorama, 3 simulated (day slot only)
        uint32_t texture = 0;
        std::array<glm::vec3, 9> irradiance{};
        bool imageBasedLighting = false;
    };

    static constexpr int panoramaFaceSize = 512;
    static constexpr int maxFaceSize = 2048;
    static constexpr int reflectionLevels = 5;
    // Brighter texels are scaled down before lighting is computed, so that a sun in the image
    // does not swamp the irradiance and the reflections.
    static constexpr float lightingTexelLimit = 16.0f;

    // Turns on seamless cube-map filtering for the context, makes the black fallback cube and
    // fills the sky block once with night amount 0.
    explicit Skybox(std::shared_ptr<graphics::ShaderManager> shaders);
    ~Skybox();
    Skybox(Skybox const&) = delete;
    Skybox& operator=(Skybox const&) = delete;

    // Called every frame with the paths the server sent and the image-based lighting setting.
    // Loads a slot only when its path changes (or, for an HDR sky, the lighting setting does), so
    // a path that failed is not tried again until another arrives.
    void update(std::string const& day, std::string const& night, bool imageBasedLighting);
    void setSkyQuality(int quality);
    // Units SkyDay and SkyNight get the skies (the simulated sky's cube while it is active) or
    // the fallback; unit 0 is active afterwards.
    void bind() const;
    // Fills the sky block's CPU copy, blending day and night by `nightAmount`, and uploads it.
    void passUniforms(std::shared_ptr<graphics::ShaderManager> const& shaders, float nightAmount) const;
    static void clearSlot(Slot& slot);

    // Renders the roughness levels 1..levels of the cube map `target` (allocated, square,
    // `sourceSize` at level 0) from the mipmapped cube map `source` with the skyPrefilter
    // program: level L gets roughness L / levels. With `onlyLevel` > 0 only that level is
    // drawn, so callers can spread the work over frames. Leaves the viewport, framebuffer,
    // depth test, culling and blending as it found them and unit 0 active. A target that
    // cannot be drawn into logs one error and stays as it was.
    static void prefilter(std::shared_ptr<graphics::ShaderManager> const& shaders, uint32_t source, uint32_t target,
                          int sourceSize, int levels, int onlyLevel);

    std::string dayPath;
    std::string nightPath;
    std::array<Slot, 2> slots{};
    bool imageBasedLighting = false;
    uint32_t fallbackTexture = 0;
    std::shared_ptr<graphics::ShaderManager> shaders;
    std::unique_ptr<SimulatedSky> simulatedSky;
    int skyQuality = 1;

private:
    void loadSlot(Slot& slot, std::string const& path, bool ibl);
    bool loadPanorama(Slot& slot, std::string const& path, bool ibl, SkyCube& cube);
    // The face sky's cube map (left bound), or 0 after logging why it could not be made.
    uint32_t loadFaces(std::string const& path);
    void clearAll();
};

} // namespace qvl::render
