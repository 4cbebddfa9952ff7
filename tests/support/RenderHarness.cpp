/*
 * Sets up a temporary game folder and an OpenGL scene, draws bricks into it and gives tests the
 * picture to measure. Construction links the folder, enters it and only then makes the scene; a
 * caller checks valid() before anything else, since the other methods use the scene without a
 * check. Bricks and camera are placed first, drawFrame() then returns RGBA bytes, and pixel() and
 * mean() read those same bytes, while project() tells where in them a world point falls.
 */
#include "support/RenderHarness.h"

#include <GL/glew.h>
#include <glm/mat4x4.hpp>
#include <stb_image_write.h>

#include "bricks/BrickHolder.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"

namespace qvl::test {

namespace fs = std::filesystem;

RenderHarness::RenderHarness(Options const& options) : gl(options.settings ? options.settings : glTestSettings()) {
    // Without a context the scene stays null, so valid() is false and no folder is filled.
    if (!gl.valid())
        return;
    fs::create_directories(folder / "Logs");
    fs::create_directory_symlink(sourceDir() / "game/Shaders", folder / "Shaders");
    fs::create_directories(folder / "Assets");
    if (options.brickAssets)
        fs::create_directory_symlink(sourceDir() / "game/Assets/brick", folder / "Assets/brick");
    if (options.groundAssets)
        fs::create_directory_symlink(sourceDir() / "game/Assets/ground", folder / "Assets/ground");
    // The working directory changes before the scene is made, so relative paths the scene opens
    // resolve inside the folder.
    cwd = std::make_unique<ScopedCurrentPath>(folder.path());
    scene = std::make_unique<tools::RenderScene>(options.scene);
}

RenderHarness::~RenderHarness() {
    // The scene goes first, while the context and the working directory it was made under still
    // exist; the folder itself outlives both.
    scene.reset();
    cwd.reset();
}

bool RenderHarness::valid() const { return gl.valid() && scene && scene->target->complete; }

void RenderHarness::placeCamera(glm::vec3 const& position, glm::vec3 const& direction) {
    scene->camera->setPosition(position);
    scene->camera->setDirection(direction);
}

bricks::Brick* RenderHarness::addBrick(int x, int y, int z, int width, int length, int height, glm::u8vec4 colour,
                                       int material, int angle, int type, int print) {
    auto brick = std::make_unique<bricks::Brick>();
    // The id is used up before the insertion, so ids rise by one with each call whatever insert()
    // returns.
    brick->id = nextId++;
    brick->x = x;
    brick->y = y;
    brick->z = z;
    // The casts keep only the low bits: sizes, material and angle must fit 0 to 255, and a width
    // of 256 would become 0.
    brick->width = static_cast<uint8_t>(width);
    brick->length = static_cast<uint8_t>(length);
    brick->height = static_cast<uint8_t>(height);
    brick->color = colour;
    brick->material = static_cast<uint8_t>(material);
    brick->angle = static_cast<uint8_t>(angle);
    brick->type = static_cast<uint16_t>(type);
    brick->print = static_cast<uint16_t>(print);
    return scene->holder->insert(std::move(brick));
}

std::vector<unsigned char> RenderHarness::drawFrame(std::string const& suffix) {
    scene->drawFrame();
    glFinish();
    std::vector<unsigned char> pixels = scene->readPixels();
    // Each frame writes its picture, so a test that draws twice with the same suffix keeps only
    // the later file.
    savePng(pixels, suffix);
    return pixels;
}

void RenderHarness::savePng(std::vector<unsigned char> const& pixels, std::string const& suffix) const {
    ::testing::TestInfo const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "picture";
    // Parameterised tests have slashes in their names, which would act as folders:
    // "Sizes/Draw.Works/0" becomes "Sizes_Draw.Works_0".
    for (char& c : name)
        if (c == '/')
            c = '_';
    fs::path out = fs::path(QVL_BUILD_DIR) / "test-output" / "render";
    fs::create_directories(out);
    fs::path file = out / (name + suffix + ".png");
    stbi_write_png(file.c_str(), width(), height(), 4, pixels.data(), width() * 4);
}

glm::ivec4 RenderHarness::pixel(std::vector<unsigned char> const& pixels, int x, int y) const {
    // Four bytes a pixel, rows one after another: at width 160, (3, 2) starts at byte (2 * 160 +
    // 3) * 4 = 1292. Nothing is clipped here, so x and y must lie inside the picture.
    size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width()) + static_cast<size_t>(x)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

glm::vec4 RenderHarness::mean(std::vector<unsigned char> const& pixels, int x0, int y0, int x1, int y1) const {
    glm::vec4 sum(0.0f);
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(height(), y1); y++)
        for (int x = std::max(0, x0); x < std::min(width(), x1); x++) {
            sum += glm::vec4(pixel(pixels, x, y));
            count++;
        }
    // A box wholly outside the picture counts no pixels and gives zeros instead of a division by
    // zero.
    return count ? sum / static_cast<float>(count) : sum;
}

glm::vec2 RenderHarness::project(glm::vec3 const& world) const {
    graphics::CameraUniforms const& camera = scene->shaders->cameraUniforms;
    glm::vec4 clip = camera.projection * camera.view * glm::vec4(world, 1.0f);
    glm::vec2 ndc = glm::vec2(clip) / clip.w;
    // Maps -1..1 to pixels and flips y, as rows count downwards: in a 160 x 120 picture, ndc (0,
    // 0.5) lands at (80, 30).
    return {(ndc.x * 0.5f + 0.5f) * static_cast<float>(width()),
            (1.0f - (ndc.y * 0.5f + 0.5f)) * static_cast<float>(height())};
}

bool RenderHarness::loadRealShapes(std::vector<std::string> const& files) {
    if (testdataDir().empty())
        return false;
    fs::path types = folder / "RealTypes";
    fs::create_directories(types);
    // Only the file name is kept, so shapes from different subfolders with equal names overwrite
    // each other. Files copied by an earlier call stay in the folder.
    for (std::string const& file : files)
        fs::copy_file(testdataDir() / "blb" / file, types / fs::path(file).filename(),
                      fs::copy_options::overwrite_existing);
    scene->types.load(types.string(), "", false);
    scene->holder->followCatalogue();
    scene->renderer->uploadSpecialMeshes();
    return true;
}

std::vector<float> bufferFloats(uint32_t buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    GLint bytes = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    std::vector<float> floats(static_cast<size_t>(bytes) / sizeof(float));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, bytes, floats.data());
    // Leaves no array buffer bound, whatever was bound before the call.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return floats;
}

} // namespace qvl::test
