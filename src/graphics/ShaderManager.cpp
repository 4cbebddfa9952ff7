/*
 * Owns the shader programs and the uniform buffers they share. The constructor puts an empty
 * program in nearly every member and creates the buffers from the CPU structs; readShaderList then
 * builds real programs from a text list and points the members at them. Uniform values travel in
 * two steps: a caller writes the struct, then calls the matching update method, which sends the
 * whole block. The program list only grows, so a pointer taken before the list was read stays
 * valid but may no longer be the program its member names.
 */
#include "graphics/ShaderManager.h"

#include <fstream>

#include <GL/glew.h>

#include "core/Logger.h"
#include "graphics/Shader.h"

namespace qvl::graphics {

namespace {

// Ties a block's name in GLSL to the member that holds its buffer and to its binding point. The
// pointer to member lets one constant table serve the constructor, the destructor and bind.
struct BlockInfo {
    char const* name;
    uint32_t ShaderManager::*buffer;
    UniformBinding binding;
};

constexpr BlockInfo blocks[] = {
    {"BasicUniforms", &ShaderManager::basicBuffer, BasicBinding},
    {"CameraUniforms", &ShaderManager::cameraBuffer, CameraBinding},
    {"EnvironmentUniforms", &ShaderManager::environmentBuffer, EnvironmentBinding},
    {"PointLightUniforms", &ShaderManager::pointLightBuffer, PointLightBinding},
    {"SkyUniforms", &ShaderManager::skyBuffer, SkyBinding},
};

// glBufferData replaces the store under the same buffer name, so binding points stay valid, and
// draws already issued still see the old values.
void upload(uint32_t buffer, void const* data, size_t size) {
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), data, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

// Leaves `stage` untouched when the word is unknown, so the result must be tested before it is
// used.
bool stageFromWord(std::string const& word, uint32_t& stage) {
    if (word == "vert")
        stage = GL_VERTEX_SHADER;
    else if (word == "frag")
        stage = GL_FRAGMENT_SHADER;
    else if (word == "geom")
        stage = GL_GEOMETRY_SHADER;
    else if (word == "tesc")
        stage = GL_TESS_CONTROL_SHADER;
    else if (word == "tese")
        stage = GL_TESS_EVALUATION_SHADER;
    else
        return false;
    return true;
}

} // namespace

ShaderManager::ShaderManager() {
    LogScope scope("UniformManager::UniformManager");
    // waterTess is left out on purpose: its null tells that no tessellated water program was
    // supplied.
    for (Program** slot : {&skyPrefilter,
                           &skyLut,
                           &skyClouds,
                           &cloudNoise,
                           &skyIrradiance,
                           &cloudResolve,
                           &corona,
                           &particle,
                           &rope,
                           &model,
                           &brick,
                           &decal,
                           &terrain,
                           &terrainShadow,
                           &grass,
                           &brickDepth,
                           &brickFaces,
                           &brickFacesDepth,
                           &brickPlain,
                           &brickFacesPlain,
                           &modelShadowCascade,
                           &brickShadowCascade,
                           &brickShadowTint,
                           &occlusionBox,
                           &physicsLines,
                           &outline,
                           &sky,
                           &water,
                           &underwater,
                           &rain,
                           &rainSplash,
                           &snow,
                           &godRayMask,
                           &godRay})
        *slot = newProgram();

    // Matched to `blocks` by index, so the three arrays must keep the same order; a swap would
    // fill a buffer with another block's data.
    void const* copies[] = {&basicUniforms, &cameraUniforms, &environmentUniforms, &pointLightUniforms, &skyUniforms};
    size_t sizes[] = {sizeof basicUniforms, sizeof cameraUniforms, sizeof environmentUniforms,
                      sizeof pointLightUniforms, sizeof skyUniforms};
    for (size_t i = 0; i < std::size(blocks); i++) {
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        if (buffer == 0)
            error("Could not allocate uniform buffer object!");
        this->*blocks[i].buffer = buffer;
        upload(buffer, copies[i], sizes[i]);
    }
}

ShaderManager::~ShaderManager() {
    // Only the buffers need deleting by hand. The vectors free the shaders and then the programs
    // after this body, in reverse order of declaration.
    for (BlockInfo const& block : blocks) {
        GLuint buffer = this->*block.buffer;
        if (buffer)
            glDeleteBuffers(1, &buffer);
    }
}

// Each program has its own allocation, so the returned pointer survives later growth of the
// vector.
Program* ShaderManager::newProgram() {
    programs.push_back(std::make_unique<Program>());
    return programs.back().get();
}

// With a null program the buffers are put on their binding points directly, without touching any
// program.
void ShaderManager::bind(Program const* program) const {
    for (BlockInfo const& block : blocks) {
        if (program)
            program->bindUniformBlock(block.name, this->*block.buffer, block.binding);
        else
            glBindBufferBase(GL_UNIFORM_BUFFER, block.binding, this->*block.buffer);
    }
}

void ShaderManager::updateBasicUBO() const { upload(basicBuffer, &basicUniforms, sizeof basicUniforms); }
void ShaderManager::updateCameraUBO() const { upload(cameraBuffer, &cameraUniforms, sizeof cameraUniforms); }
void ShaderManager::updateEnvironmentUBO() const {
    upload(environmentBuffer, &environmentUniforms, sizeof environmentUniforms);
}
// The full 4624 bytes are sent even when lightCount is 1.
void ShaderManager::updatePointLightUBO() const {
    upload(pointLightBuffer, &pointLightUniforms, sizeof pointLightUniforms);
}
void ShaderManager::updateSkyUBO() const { upload(skyBuffer, &skyUniforms, sizeof skyUniforms); }

// Returns the address of the member and not its value, so that readShaderList can redirect it. The
// returned slot may itself hold null, as waterTess does at first.
Program** ShaderManager::member(std::string const& name) {
    struct Named {
        char const* name;
        Program* ShaderManager::*slot;
    };
    // A new program needs an entry here as well as a member and a place in the constructor's list.
    // Without the entry its lines in the shader list count as an invalid name and its stages get
    // no #define.
    static constexpr Named members[] = {
        {"skyPrefilter", &ShaderManager::skyPrefilter},
        {"skyLut", &ShaderManager::skyLut},
        {"skyClouds", &ShaderManager::skyClouds},
        {"cloudNoise", &ShaderManager::cloudNoise},
        {"skyIrradiance", &ShaderManager::skyIrradiance},
        {"cloudResolve", &ShaderManager::cloudResolve},
        {"corona", &ShaderManager::corona},
        {"particle", &ShaderManager::particle},
        {"rope", &ShaderManager::rope},
        {"model", &ShaderManager::model},
        {"brick", &ShaderManager::brick},
        {"decal", &ShaderManager::decal},
        {"terrain", &ShaderManager::terrain},
        {"terrainShadow", &ShaderManager::terrainShadow},
        {"grass", &ShaderManager::grass},
        {"brickDepth", &ShaderManager::brickDepth},
        {"brickFaces", &ShaderManager::brickFaces},
        {"brickFacesDepth", &ShaderManager::brickFacesDepth},
        {"brickPlain", &ShaderManager::brickPlain},
        {"brickFacesPlain", &ShaderManager::brickFacesPlain},
        {"modelShadowCascade", &ShaderManager::modelShadowCascade},
        {"brickShadowCascade", &ShaderManager::brickShadowCascade},
        {"brickShadowTint", &ShaderManager::brickShadowTint},
        {"occlusionBox", &ShaderManager::occlusionBox},
        {"physicsLines", &ShaderManager::physicsLines},
        {"outline", &ShaderManager::outline},
        {"sky", &ShaderManager::sky},
        {"water", &ShaderManager::water},
        {"waterTess", &ShaderManager::waterTess},
        {"underwater", &ShaderManager::underwater},
        {"rain", &ShaderManager::rain},
        {"rainSplash", &ShaderManager::rainSplash},
        {"snow", &ShaderManager::snow},
        {"godRayMask", &ShaderManager::godRayMask},
        {"godRay", &ShaderManager::godRay},
    };
    for (Named const& entry : members)
        if (name == entry.name)
            return &(this->*entry.slot);
    return nullptr;
}

// Called once all stages of a program are bound. Blocks are connected after compiling because
// OpenGL knows a program's uniform blocks only once it is linked. `failed` is only ever set, so a
// later success cannot hide an earlier failure.
void ShaderManager::finishProgram(Program* program, bool& failed) {
    program->compile();
    if (!program->compiled)
        failed = true;
    bind(program);
}

bool ShaderManager::readShaderList(std::string const& path) {
    GLint major = 0;
    // Contexts older than OpenGL 3 do not know this query and leave the 0, which also drops the
    // tessellated water.
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    return readShaderList(path, major);
}

bool ShaderManager::readShaderList(std::string const& path, int major) {
    // Binary mode does no line end conversion, so the list needs plain newlines; a carriage return
    // would stay at the end of the file name.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        error("Could not open " + path + " to use as shaders list");
        return true;
    }

    // Lines of one program must stand together, because a change of name closes the group. The
    // order brick, model, brick would make two brick programs, and the member would end up on the
    // second, holding only the last line's stage.
    std::string currentName;
    Program* current = nullptr;
    // Set by programs that do not compile. Malformed lines, unknown names and unknown stage words
    // are logged without setting it themselves.
    bool failed = false;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;

        size_t firstTab = line.find('\t');
        size_t secondTab = firstTab == std::string::npos ? std::string::npos : line.find('\t', firstTab + 1);
        // All three fields must be non-empty. In "sky", tab, "vert", tab, "sky.vert" the tabs are
        // at 3 and 8, so the word has 8 - 3 - 1 = 4 letters and the file name starts at 9.
        if (secondTab == std::string::npos || firstTab == 0 || secondTab == firstTab + 1 ||
            secondTab + 1 >= line.size()) {
            error("Malformed shadersList.txt line: " + line);
            continue;
        }
        std::string name = line.substr(0, firstTab);
        std::string word = line.substr(firstTab + 1, secondTab - firstTab - 1);
        std::string fileName = line.substr(secondTab + 1);

        if (name == "waterTess" && major <= 3) {
            if (currentName != "waterTess")
                info("No OpenGL 4, so the tessellated water shaders are left out");
            // Remembering the name keeps the message to one per run of such lines. `current` still
            // points at the program before them, which is finished at the next new name or at the
            // end of the list.
            currentName = "waterTess";
            continue;
        }

        if (name != currentName) {
            // The name change is the only sign that the previous program has all its stages.
            if (current)
                finishProgram(current, failed);
            current = newProgram();
            currentName = name;
            // The empty program made by the constructor is replaced in the member but stays in
            // `programs`. An unknown name still gets its program built, though no member leads to
            // it.
            if (Program** slot = member(name))
                *slot = current;
            else
                error("Invalid program name " + name);
        }

        uint32_t stage = 0;
        // Only this line is dropped; the program goes on with its other stages.
        if (!stageFromWord(word, stage)) {
            error("Invalid shader type: " + word);
            continue;
        }
        // Only the known program names, which are plain identifiers, become a #define.
        shaders.push_back(std::make_unique<Shader>("Shaders/" + fileName, stage, member(name) ? name : ""));
        // The program is given a bare pointer, so `shaders` keeps the stage alive. A stage that
        // did not compile is bound too, and the problem then shows when the program is finished.
        current->bindShader(shaders.back().get());
    }
    // No further name follows the last program, so it is finished here. A list without usable
    // lines leaves `current` null.
    if (current && !current->compiled)
        finishProgram(current, failed);
    return failed;
}

} // namespace qvl::graphics
