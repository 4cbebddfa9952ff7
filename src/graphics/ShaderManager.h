#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/Program.h"
#include "graphics/ShaderSpecification.h"

namespace qvl::graphics {

class Shader;

// The client's one owner of every shader program and of the five uniform buffers all programs
// share. Renderers reach programs through the named members, write the fields they own into the
// CPU copies and upload a whole block with its update operation. Main thread only, with the
// render context current; held through a shared pointer.
class ShaderManager {
public:
    // Sets the block defaults, creates an empty (not compiled, harmless to use) program for every
    // member but `waterTess`, which stays null until the shader list supplies it, and creates
    // and fills the five buffers.
    ShaderManager();
    // Deletes the buffers, programs and shaders.
    ~ShaderManager();
    ShaderManager(ShaderManager const&) = delete;
    ShaderManager& operator=(ShaderManager const&) = delete;

    // Connects the program to all five blocks; afterwards all five buffers sit on binding
    // points 0 to 4 whether or not the program declares the blocks.
    void bind(Program const* program) const;

    // Upload the whole CPU copy of one block.
    void updateBasicUBO() const;
    void updateCameraUBO() const;
    void updateEnvironmentUBO() const;
    void updatePointLightUBO() const;
    void updateSkyUBO() const;

    // Builds, links and binds every program of the list ("name<TAB>stage<TAB>file" lines, files
    // under "Shaders/"). Returns true when the list could not be opened or any program failed to
    // link; problems are logged and never stop the game.
    bool readShaderList(std::string const& path);
    // The same for a context of the given OpenGL major version: below 4 the "waterTess" lines
    // are left out.
    bool readShaderList(std::string const& path, int openglMajor);

    // The member named `name`, or null for a name that is no program of the game.
    Program** member(std::string const& name);

    uint32_t basicBuffer = 0;
    uint32_t cameraBuffer = 0;
    uint32_t environmentBuffer = 0;
    uint32_t pointLightBuffer = 0;
    uint32_t skyBuffer = 0;

    BasicUniforms basicUniforms;
    CameraUniforms cameraUniforms;
    EnvironmentUniforms environmentUniforms;
    PointLightUniforms pointLightUniforms;
    SkyUniforms skyUniforms;

    Program* skyPrefilter = nullptr;
    Program* skyLut = nullptr;
    Program* skyClouds = nullptr;
    Program* cloudNoise = nullptr;
    Program* skyIrradiance = nullptr;
    Program* cloudResolve = nullptr;
    Program* corona = nullptr;
    Program* particle = nullptr;
    Program* rope = nullptr;
    Program* model = nullptr;
    Program* brick = nullptr;
    Program* decal = nullptr;
    Program* terrain = nullptr;
    Program* terrainShadow = nullptr;
    Program* grass = nullptr;
    Program* brickDepth = nullptr;
    Program* brickFaces = nullptr;      // merged box faces of the camera passes
    Program* brickFacesDepth = nullptr; // their depth pre-pass
    // brick and brickFaces without point lights and weather, for frames that have neither.
    Program* brickPlain = nullptr;
    Program* brickFacesPlain = nullptr;
    Program* modelShadowCascade = nullptr;
    Program* brickShadowCascade = nullptr;
    Program* brickShadowTint = nullptr;
    Program* occlusionBox = nullptr;
    Program* physicsLines = nullptr; // the debug physics view's wireframes
    Program* outline = nullptr;
    Program* sky = nullptr;
    Program* water = nullptr;
    Program* waterTess = nullptr;
    Program* underwater = nullptr;
    Program* rain = nullptr;
    Program* rainSplash = nullptr;
    Program* snow = nullptr;
    Program* godRayMask = nullptr;
    Program* godRay = nullptr;

private:
    Program* newProgram();
    void finishProgram(Program* program, bool& failed);

    // Every program and shader ever made, including ones a later list line replaced in their
    // member and ones with no member; the members point into these.
    std::vector<std::unique_ptr<Program>> programs;
    std::vector<std::unique_ptr<Shader>> shaders;
};

} // namespace qvl::graphics
