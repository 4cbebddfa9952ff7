/*
 * Turns the sky paths passed in each frame into cube maps and lighting data, binds them and fills
 * the sky uniform block. update compares the wanted paths with the stored ones and hands a changed
 * one to loadSlot, which fills a Slot through loadPanorama or loadFaces and, for a lit panorama,
 * has prefilter draw the rougher reflection levels. A simulated sky replaces both slots, so bind
 * and passUniforms test for it. Loading relies on a new cube map staying bound from makeCube until
 * its filters are set; nothing in between may bind another.
 */
#include "render/Skybox.h"

#include <algorithm>

#include <GL/glew.h>
#include <SDL2/SDL_timer.h>

#include "content/ContentFiles.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/FullScreenPassState.h"
#include "graphics/Program.h"
#include "graphics/ShaderManager.h"
#include "graphics/TextureLocations.h"
#include "render/FloatImage.h"
#include "render/SimulatedSky.h"
#include "render/SkyCube.h"

namespace qvl::render {

namespace {

bool isHdrPath(std::string const& path) {
    std::string lower = lowercase(path);
    // The length test comes first because compare throws when its start lies past the end, as size
    // - 4 would for a shorter string.
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".hdr") == 0;
}

// A cube map with the sky's sampling settings and no faces yet (see uploadFace). Left bound.
uint32_t makeCube() {
    // The minification filter is left to the caller. OpenGL's default expects mipmaps, so a cube
    // with level 0 alone is incomplete until loadSlot sets a plain filter and the top level.
    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    return texture;
}

// Level 0 of one face of the bound cube map from float RGB texels.
void uploadFace(int face, int size, GLenum internalFormat, float const* texels) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0, static_cast<GLint>(internalFormat),
                 size, size, 0, GL_RGB, GL_FLOAT, texels);
}

// A cube map with level 0 of every face from the cube's texels. Left bound.
uint32_t makeCube(SkyCube const& cube, GLenum internalFormat) {
    uint32_t texture = makeCube();
    for (int f = 0; f < 6; f++)
        uploadFace(f, cube.size, internalFormat, cube.face(f));
    return texture;
}

std::string elapsedText(uint32_t start) { return std::to_string(SDL_GetTicks() - start); }

} // namespace

Skybox::Skybox(std::shared_ptr<graphics::ShaderManager> shaderManager) : shaders(std::move(shaderManager)) {
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    unsigned char const black[3] = {0, 0, 0};
    glGenTextures(1, &fallbackTexture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, fallbackTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int f = 0; f < 6; f++)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f), 0, GL_RGB8, 1, 1, 0, GL_RGB,
                     GL_UNSIGNED_BYTE, black);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    // Passes the member, since the parameter was moved from. No sky exists yet, so day and night
    // both get kind 0 and weight 0.
    passUniforms(shaders, 0.0f);
}

Skybox::~Skybox() {
    simulatedSky.reset();
    for (Slot& slot : slots)
        clearSlot(slot);
    glDeleteTextures(1, &fallbackTexture);
}

void Skybox::clearSlot(Slot& slot) {
    if (slot.texture)
        glDeleteTextures(1, &slot.texture);
    // Also drops the kind, irradiance and lighting flag, so passUniforms gives an emptied slot no
    // weight. The texture has to be deleted before its name is lost here.
    slot = Slot{};
}

void Skybox::clearAll() {
    for (Slot& slot : slots)
        clearSlot(slot);
    // With the paths forgotten, update sees a change on leaving the simulated sky and loads the
    // night sky again even if its path stayed the same.
    dayPath.clear();
    nightPath.clear();
    simulatedSky.reset();
}

void Skybox::update(std::string const& day, std::string const& night, bool ibl) {
    bool previousLighting = imageBasedLighting;
    imageBasedLighting = ibl;
    bool simulated = lowercase(day) == "simulated";
    if ((simulatedSky != nullptr) != simulated) {
        clearAll();
        if (simulated) {
            simulatedSky = std::make_unique<SimulatedSky>(shaders);
            simulatedSky->setQuality(skyQuality);
            slots[0].kind = 3;
            dayPath = day;
            info("Using the simulated sky");
        }
    }
    if (simulatedSky)
        return;
    std::string* paths[2] = {&dayPath, &nightPath};
    std::string const* wanted[2] = {&day, &night};
    for (size_t i = 0; i < 2; i++) {
        Slot& slot = slots[i];
        // Face images carry no lighting data, and a panorama that failed to load has kind 0, so
        // neither is reloaded when the setting changes.
        bool lightingChanged = previousLighting != ibl && slot.kind == 2;
        if (*paths[i] != *wanted[i] || lightingChanged) {
            *paths[i] = *wanted[i];
            loadSlot(slot, *wanted[i], ibl);
        }
    }
}

void Skybox::setSkyQuality(int quality) {
    // Kept even without a simulated sky, because update hands it to the next one it creates.
    skyQuality = quality;
    if (simulatedSky)
        simulatedSky->setQuality(quality);
}

bool Skybox::loadPanorama(Slot& slot, std::string const& path, bool ibl, SkyCube& cube) {
    // Four faces go round the horizon and two faces' height spans it: more panorama than that
    // is never seen, so it is averaged away as the image is read.
    FloatImage image;
    if (!image.load(path, 4 * panoramaFaceSize, 2 * panoramaFaceSize)) {
        error("Could not load skybox " + escapeForLog(path));
        return false;
    }
    cube = SkyCube::fromPanorama(image, panoramaFaceSize);
    slot.kind = 2;
    // Without a compiled prefilter program the panorama still shows, but loadSlot skips its
    // reflection levels and irradiance.
    slot.imageBasedLighting = ibl && shaders->skyPrefilter && shaders->skyPrefilter->compiled;
    return true;
}

uint32_t Skybox::loadFaces(std::string const& path) {
    // One image at a time, each shrunk to the cube's size as it is read, and one cube face at a
    // time: a face sky holds at most one image being decoded, the top image and one cube face.
    auto fileOf = [&](int image) { return path + "_" + std::to_string(image) + ".png"; };
    FloatImage top;
    if (!top.load(fileOf(0), maxFaceSize, maxFaceSize)) {
        error("Could not load skybox face " + escapeForLog(fileOf(0)));
        return 0;
    }
    // The top image's width sets the size of the whole cube. Every face is resampled to it, so a
    // smaller or oblong picture still fills its face.
    int const size = std::clamp(top.width, 1, maxFaceSize);
    uint32_t texture = makeCube();
    auto upload = [&](int face, int image, FloatImage const& picture) {
        // The other five entries stay null, so `image` must be the one that lookupFaces picks for
        // this face; another pairing would make it follow a null pointer.
        std::array<FloatImage const*, 6> faces{};
        faces[static_cast<size_t>(image)] = &picture;
        uploadFace(face, size, GL_RGB8, SkyCube::faceFromImages(face, faces, size).data());
    };
    upload(2, 0, top);
    for (int image = 1; image <= 4; image++) {
        FloatImage picture;
        if (!picture.load(fileOf(image), size, size)) {
            error("Could not load skybox face " + escapeForLog(fileOf(image)));
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            glDeleteTextures(1, &texture);
            return 0;
        }
        // Image 1 goes to face 0, 2 to 1, 3 to 4 and 4 to 5. The second argument makes no
        // difference here: face 3 maps to image 0 or 5, and this loop visits neither.
        for (int face = 0; face < 6; face++)
            if (SkyCube::imageOfFace(face, false) == image)
                upload(face, image, picture);
    }
    FloatImage bottom;
    // A bottom that is absent or cannot be read is no failure: the top image, kept loaded until
    // now for this, fills the face instead.
    if (doesFileExist(contentPath(fileOf(5))) && bottom.load(fileOf(5), size, size))
        upload(3, 5, bottom);
    else
        upload(3, 0, top);
    return texture;
}

void Skybox::loadSlot(Slot& slot, std::string const& path, bool ibl) {
    LogScope scope("Skybox::loadSlot");
    // The old texture goes before the new one is made, so a failed load does not keep the previous
    // sky.
    clearSlot(slot);
    if (path.empty())
        return;
    if (!isPathInsideGameFolder(path)) {
        error("Server sent a skybox path outside the game folder: " + escapeForLog(path));
        return;
    }
    uint32_t start = SDL_GetTicks();
    SkyCube cube;
    if (!isHdrPath(path)) {
        slot.texture = loadFaces(path);
        if (!slot.texture)
            return;
        slot.kind = 1;
    } else {
        if (!loadPanorama(slot, path, ibl, cube)) {
            clearSlot(slot);
            return;
        }
        // Four channels although the texels have three: prefilter renders into this cube, and
        // OpenGL does not guarantee that three-channel float formats can be rendered to.
        slot.texture = makeCube(cube, GL_RGBA16F);
    }
    // Face skies end here as well: clearSlot left their flag false, so the `cube` they never
    // filled is not used below.
    if (!slot.imageBasedLighting) {
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        info("Loaded skybox " + escapeForLog(path) + " in " + elapsedText(start) + " ms");
        return;
    }

    // Reserves storage without contents, 256 down to 16 texels for a 512-texel face. The halving
    // must match the viewport sizes in prefilter, which draws these levels.
    for (int level = 1; level <= reflectionLevels; level++)
        for (int f = 0; f < 6; f++)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f), level, GL_RGBA16F,
                         std::max(1, cube.size >> level), std::max(1, cube.size >> level), 0, GL_RGB, GL_FLOAT,
                         nullptr);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, reflectionLevels);
    // Level 0 was uploaded above at full brightness, so the clamp reaches the irradiance and the
    // reflection source but not the visible sky. Done any earlier, it would dim a sun in the image
    // on screen.
    cube.clampBrightness(lightingTexelLimit);
    slot.irradiance = cube.irradiance();

    // Prefiltering reads this second cube and not the slot's own: it holds the clamped texels and
    // a full mip chain, and sampling a texture level while drawing into it is undefined in OpenGL.
    uint32_t source = makeCube(cube, GL_RGBA16F);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    prefilter(shaders, source, slot.texture, cube.size, reflectionLevels, 0);
    glDeleteTextures(1, &source);
    info("Loaded skybox " + escapeForLog(path) + " with image based lighting in " + elapsedText(start) + " ms");
}

void Skybox::bind() const {
    uint32_t day = slots[0].texture ? slots[0].texture : fallbackTexture;
    if (simulatedSky)
        day = simulatedSky->reflectionCube;
    glActiveTexture(GL_TEXTURE0 + graphics::SkyDay);
    glBindTexture(GL_TEXTURE_CUBE_MAP, day);
    glActiveTexture(GL_TEXTURE0 + graphics::SkyNight);
    glBindTexture(GL_TEXTURE_CUBE_MAP, slots[1].texture ? slots[1].texture : fallbackTexture);
    glActiveTexture(GL_TEXTURE0);
}

void Skybox::passUniforms(std::shared_ptr<graphics::ShaderManager> const& shaderManager, float nightAmount) const {
    graphics::SkyUniforms& block = shaderManager->skyUniforms;
    if (simulatedSky) {
        for (size_t k = 0; k < 9; k++) {
            block.dayIrradiance[k] = glm::vec4(simulatedSky->irradiance[k], 0.0f);
            block.nightIrradiance[k] = glm::vec4(0.0f);
        }
        // The caller's nightAmount is ignored here: the simulated sky takes the day side at all
        // hours, with weight 1 or 0 by the lighting setting.
        block.nightAmount = 0.0f;
        block.dayKind = 3;
        block.nightKind = 0;
        block.dayWeight = imageBasedLighting ? 1.0f : 0.0f;
        block.nightWeight = 0.0f;
        block.reflectionLevels = static_cast<float>(reflectionLevels);
        simulatedSky->passUniforms(block);
    } else {
        for (size_t k = 0; k < 9; k++) {
            block.dayIrradiance[k] = glm::vec4(slots[0].irradiance[k], 0.0f);
            block.nightIrradiance[k] = glm::vec4(slots[1].irradiance[k], 0.0f);
        }
        block.nightAmount = nightAmount;
        block.dayKind = slots[0].kind;
        block.nightKind = slots[1].kind;
        // With nightAmount 0.25, two lit skies weigh 0.75 and 0.25. If the night sky is unlit, its
        // weight is 0 and day keeps 0.75, so the weights need not add up to 1.
        block.dayWeight = slots[0].imageBasedLighting ? 1.0f - nightAmount : 0.0f;
        block.nightWeight = slots[1].imageBasedLighting ? nightAmount : 0.0f;
        block.reflectionLevels = static_cast<float>(reflectionLevels);
    }
    shaderManager->updateSkyUBO();
}

void Skybox::prefilter(std::shared_ptr<graphics::ShaderManager> const& shaderManager, uint32_t source, uint32_t target,
                       int sourceSize, int levels, int onlyLevel) {
    // Has to exist before the first state change, since nothing further down puts the viewport or
    // framebuffer back.
    graphics::FullScreenPassState passState;

    // The program must be present and compiled. loadPanorama tests this before it sets the slot's
    // lighting flag; any other caller has to ensure the same.
    graphics::Program* program = shaderManager->skyPrefilter;
    program->use();
    glActiveTexture(GL_TEXTURE0 + graphics::SkyDay);
    glBindTexture(GL_TEXTURE_CUBE_MAP, source);
    glUniform1i(program->getUniformLocation("source"), graphics::SkyDay);
    glUniform1f(program->getUniformLocation("sourceSize"), static_cast<float>(sourceSize));
    GLint roughness = program->getUniformLocation("roughness");
    GLint face = program->getUniformLocation("face");

    GLuint vertexArray = 0, framebuffer = 0;
    // No attributes are set up, yet a core-profile draw needs a vertex array bound, so an empty
    // one serves the three vertices.
    glGenVertexArrays(1, &vertexArray);
    glGenFramebuffers(1, &framebuffer);
    glBindVertexArray(vertexArray);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    for (int level = 1; level <= levels; level++) {
        if (onlyLevel > 0 && level != onlyLevel)
            continue;
        int size = std::max(1, sourceSize >> level);
        glViewport(0, 0, size, size);
        // For a 512-texel source and 5 levels, level 1 is 256 texels at roughness 0.2 and level 5
        // is 16 texels at 1. Level 0 is not drawn and keeps the sharp sky.
        glUniform1f(roughness, static_cast<float>(level) / static_cast<float>(levels));
        for (int f = 0; f < 6; f++) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                   GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f), target, level);
            if (f == 0 && glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
                error("Couldn't render into a skybox's reflection levels, reflections will be black");
            glUniform1i(face, f);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    glDeleteFramebuffers(1, &framebuffer);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    // SkyDay is still the active unit, so this takes the source off it; bind has to run again
    // before the day sky is sampled.
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glActiveTexture(GL_TEXTURE0);
}

} // namespace qvl::render
