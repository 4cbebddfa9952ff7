// The appearance editor in a client in process, with the game's player model: linked colours and
// the saved settings, the face and shirt lines, the hat list, reopening, and the preview's pick
// pass, highlight and borrowed uniform blocks.
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "client/LoopClient.h"
#include "core/SettingManager.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "graphics/RenderContext.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"
#include "tools/AppearanceEditor.h"
#include "ui/ChatWindow.h"
#include "ui/UserInterface.h"

namespace qvl::tools {
namespace {

namespace fs = std::filesystem;
using Pixel = std::array<int, 3>;
constexpr int screenWidth = 640, screenHeight = 360;
Pixel const background{41, 46, 56};

class AppearanceEditorInClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ready());
        ASSERT_TRUE(game.started()) << log.dump();
        editor = game.programData().appearanceEditor.get();
        ASSERT_NE(editor, nullptr);
        log.clear(); // what the start-up said about the test display
    }
    SettingManager& settings() { return *game.settings(); }
    // Opens the editor and runs a frame, so it prepares itself.
    void openEditor() {
        editor->open();
        game.runFrames(1, 16.0f);
        ASSERT_NE(editor->playerModel, nullptr) << log.dump();
    }
    int mesh(char const* name) { return editor->playerModel->getMeshIdxIgnoringCase(name); }
    std::string savedFile() { return test::readFile(game.folder() / "Config/settings.txt"); }

    void preview() {
        game.programData().renderContext->select();
        glViewport(0, 0, screenWidth, screenHeight); // the corner of the larger window these tests read
        editor->renderPreview(game.programData().shaderManager, screenWidth, screenHeight, 16.0f);
    }
    Pixel pixelAt(int x, int y) {
        unsigned char pixel[4] = {0, 0, 0, 0};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return {pixel[0], pixel[1], pixel[2]};
    }
    std::vector<unsigned char> screen() {
        std::vector<unsigned char> pixels(size_t(screenWidth) * screenHeight * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, screenWidth, screenHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // Where a mesh's centre lies on the screen in SDL's mouse coordinates (y down), in the last
    // preview drawn at that size.
    glm::ivec2 screenPointOf(int part, int width = screenWidth, int height = screenHeight) {
        glm::vec4 clip = editor->previewViewProjection * glm::vec4(editor->playerInstance->getMeshCenter(part), 1.0f);
        glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {static_cast<int>((ndc.x * 0.5f + 0.5f) * static_cast<float>(width)),
                static_cast<int>((0.5f - ndc.y * 0.5f) * static_cast<float>(height))};
    }

    // The test's own display: the click on the model moves the real pointer.
    test::PrivateDisplay display{1280, 1024};
    test::LogCapture log;
    // Tall enough for the part colour window with both choosers.
    test::InProcessClient game{test::ClientProfile::low,
                               {{"graphics/startresolutionx", 1280}, {"graphics/startresolutiony", 1024}}};
    AppearanceEditor* editor = nullptr;
};

TEST_F(AppearanceEditorInClient, LinkedColoursAreSavedUnderEachMeshAndDefaultDropsTheKey) {
    openEditor();
    int const head = mesh("Head"), face = mesh("Face1"), torso = mesh("Torso");
    ASSERT_GE(head, 0);
    ASSERT_GE(face, 0);
    EXPECT_EQ(editor->headMesh, head);
    EXPECT_EQ(editor->faceMesh, face);
    EXPECT_EQ(editor->shirtMesh, torso);
    editor->setColor(head, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(editor->colors[static_cast<size_t>(face)], glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    editor->setColor(face, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(editor->colors[static_cast<size_t>(head)], glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
    editor->setColor(torso, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    editor->save();
    std::string saved = savedFile();
    EXPECT_NE(saved.find("head"), std::string::npos) << saved;
    EXPECT_NE(saved.find("face1"), std::string::npos) << saved;
    EXPECT_NE(saved.find("torso"), std::string::npos) << saved;
    PlayerAppearance appearance = AppearanceEditor::loadAppearance(game.settings());
    EXPECT_EQ(appearance.partColors.size(), 3u);

    editor->openColorWindow(torso);
    editor->setColor(torso, glm::vec4(0.0f)); // "Default"
    editor->save();
    saved = savedFile();
    EXPECT_EQ(saved.find("torso"), std::string::npos) << saved;
    EXPECT_NE(saved.find("head"), std::string::npos) << saved;

    EXPECT_EQ(editor->partName(torso), "Torso");
    EXPECT_EQ(editor->partName(face), "Face");
    EXPECT_EQ(editor->partName(mesh("Left_Arm")), "Left Arm");
    EXPECT_EQ(editor->partName(editor->hatColorSlot), "Hat");
}

TEST_F(AppearanceEditorInClient, TheLinesShowOwnImagesAndTheHatListAndReopeningResets) {
    QVL_REQUIRE_TESTDATA();
    fs::create_directories(game.folder() / "Custom/faces");
    fs::copy_file(test::testdataDir() / "media/photo_baseline_96x64.jpg",
                  game.folder() / "Custom/faces/photo_baseline_96x64.png");
    settings().addString("appearance/face", "smile.png", true, "");
    settings().addString("appearance/customface", "photo_baseline_96x64.png", true, "");
    test::InterfaceDriver driver(game);
    openEditor();
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("Face: photo_baseline_96x64.png (your own)")) << [&] {
        std::string all;
        for (auto const& text : driver.textsIn("Player Appearance"))
            all += text.text + "|";
        return all;
    }();
    ASSERT_NE(editor->hatNames, nullptr);
    ASSERT_FALSE(editor->hatNames->empty()) << "the shipped hats";
    EXPECT_TRUE(driver.drawnText("Change hat"));
    EXPECT_TRUE(driver.drawnText("Hat: None"));

    editor->openColorWindow(editor->headMesh);
    driver.frames(2);
    EXPECT_TRUE(driver.drawnText("Servers that don't allow your own, and players who hide them, see smile.png instead. "
                                 "Pick one above, then yours again, to change that."))
        << [&] {
               std::string all;
               for (auto const& text : driver.textsIn("Head###AppearancePartColor"))
                   all += text.text + "|";
               return all;
           }();

    // With no hats neither the button nor the chooser shows.
    std::vector<std::string> const noHats;
    std::vector<std::string> const* shipped = editor->hatNames;
    editor->hatNames = &noHats;
    driver.frames(2);
    EXPECT_FALSE(driver.drawnText("Change hat"));
    EXPECT_EQ(driver.findText("Hat"), nullptr);
    editor->hatNames = shipped;

    // Closed unsaved, then opened again: the saved appearance and a fresh view.
    editor->face.clear();
    editor->customFace.clear();
    editor->yaw = 2.0f;
    editor->zoom = 0.5f;
    editor->close();
    driver.frames(1);
    editor->open();
    driver.frames(2);
    EXPECT_EQ(editor->face, "smile.png");
    EXPECT_EQ(editor->customFace, "photo_baseline_96x64.png");
    EXPECT_EQ(editor->yaw, 0.0f);
    EXPECT_EQ(editor->zoom, 1.0f);
    EXPECT_EQ(editor->colorWindowPart, -1);
}

// The stock faces are dark lines on a clear ground: every face image in the head's chooser lies
// on a light backdrop of its own size, not on the dark button.
TEST_F(AppearanceEditorInClient, FaceImagesLieOnALightBackdrop) {
    settings().addString("appearance/face", "smile.png", true, "");
    test::InterfaceDriver driver(game);
    openEditor();
    editor->openColorWindow(editor->headMesh);
    driver.frames(3);
    float const side = 2.6f * ImGui::GetFontSize();
    auto light = [](ImU32 colour) {
        ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
        return c.w > 0.99f && 0.299f * c.x + 0.587f * c.y + 0.114f * c.z > 0.7f;
    };
    auto same = [](test::InterfaceDriver::Shape const& a, test::InterfaceDriver::Shape const& b) {
        return std::fabs(a.min.x - b.min.x) < 1 && std::fabs(a.min.y - b.min.y) < 1 &&
               std::fabs(a.max.x - b.max.x) < 1 && std::fabs(a.max.y - b.max.y) < 1;
    };
    int images = 0;
    for (test::InterfaceDriver::Shape const& image : driver.shapes) {
        if (image.list.find("AppearancePartColor") == std::string::npos || image.colour != IM_COL32_WHITE ||
            std::fabs(image.max.x - image.min.x - side) > 1 || std::fabs(image.max.y - image.min.y - side) > 1)
            continue;
        images++;
        bool backed = std::any_of(driver.shapes.begin(), driver.shapes.end(), [&](auto const& shape) {
            return &shape != &image && same(shape, image) && light(shape.colour);
        });
        EXPECT_TRUE(backed) << "an image at " << image.min.x << "," << image.min.y << " on no light backdrop";
    }
    EXPECT_GE(images, 5) << "the shipped faces";
}

TEST_F(AppearanceEditorInClient, ThePickPassFindsTheHoveredPartAndItGlows) {
    openEditor();
    graphics::ShaderManager& shaders = *game.programData().shaderManager;
    editor->mouseOverride = glm::ivec2(-1, -1);
    preview();
    int const head = editor->headMesh, torso = editor->shirtMesh;
    glm::ivec2 const headPoint = screenPointOf(head);
    glm::ivec2 const torsoPoint = screenPointOf(torso);

    // Away from the model: nothing hovered; the frame to compare with.
    preview();
    EXPECT_EQ(editor->hoveredPart, -1);
    std::vector<unsigned char> const plain = screen();

    // The blocks the world's passes read are as they were, with the pick pass too.
    std::array<unsigned char, 160> environmentBefore;
    static_assert(sizeof(shaders.environmentUniforms) == 160);
    std::memcpy(environmentBefore.data(), &shaders.environmentUniforms, 160);
    int32_t const lightsBefore = shaders.pointLightUniforms.lightCount;
    editor->mouseOverride = headPoint;
    preview();
    EXPECT_EQ(editor->hoveredPart, head);
    EXPECT_EQ(std::memcmp(environmentBefore.data(), &shaders.environmentUniforms, 160), 0);
    EXPECT_EQ(shaders.pointLightUniforms.lightCount, lightsBefore);
    // The face glows with the head: its pixels differ from the frame with the mouse away.
    glm::ivec2 const facePoint = screenPointOf(editor->faceMesh);
    int const glX = facePoint.x, glY = screenHeight - 1 - facePoint.y;
    std::vector<unsigned char> const lit = screen();
    size_t const at = (size_t(glY) * screenWidth + glX) * 3;
    EXPECT_NE(std::memcmp(&lit[at], &plain[at], 3), 0);

    // A part without a colour glows blue; a dark one white.
    editor->mouseOverride = torsoPoint;
    preview();
    ASSERT_EQ(editor->hoveredPart, torso);
    int const tx = torsoPoint.x, ty = screenHeight - 1 - torsoPoint.y;
    Pixel const blue = pixelAt(tx, ty);
    size_t const torsoAt = (size_t(ty) * screenWidth + tx) * 3;
    EXPECT_GT(blue[2] - plain[torsoAt + 2], blue[0] - plain[torsoAt]) << "blue rises most";
    editor->setColor(torso, glm::vec4(0.05f, 0.05f, 0.05f, 1.0f));
    editor->mouseOverride = glm::ivec2(-1, -1);
    preview();
    Pixel const dark = pixelAt(tx, ty);
    editor->mouseOverride = torsoPoint;
    preview();
    Pixel const glowing = pixelAt(tx, ty);
    for (int channel = 0; channel < 3; channel++)
        EXPECT_GT(glowing[channel], dark[channel] + 10) << channel;

    // A left click on the torso, the way a player's goes (the pointer moved in the game window,
    // SDL's button events through the client's input to the editor, the pick from the real
    // pointer in the client's own frame), opens its colour window, titled after the part.
    editor->mouseOverride.reset();
    test::InterfaceDriver driver(game);
    driver.frames(1); // the preview at the window's size, to project the torso with
    graphics::RenderContext const& context = *game.programData().renderContext;
    glm::ivec2 const torsoInWindow = screenPointOf(torso, context.width, context.height);
    driver.clickAt(ImVec2(static_cast<float>(torsoInWindow.x), static_cast<float>(torsoInWindow.y)));
    EXPECT_EQ(editor->colorWindowPart, torso);
    driver.frames(2);
    ImVec2 windowAt, windowSize;
    EXPECT_TRUE(driver.windowRect("Torso###AppearancePartColor", windowAt, windowSize));
    ImGuiWindow* shown = ImGui::FindWindowByName("Torso###AppearancePartColor");
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown->Name, "Torso###AppearancePartColor");

    // A click on a shirt in that window chooses it and leaves the window open: the click is the
    // window's, not one on empty space around the model, also when the pointer comes from the
    // model and presses within one frame.
    ASSERT_NE(editor->shirtNames, nullptr);
    auto const star = std::find_if(editor->shirtNames->begin(), editor->shirtNames->end(),
                                   [](std::string const& name) { return name.find("star") != std::string::npos; });
    ASSERT_NE(star, editor->shirtNames->end());
    size_t const starIndex = static_cast<size_t>(star - editor->shirtNames->begin());
    ImGuiWindow* choices = nullptr;
    for (ImGuiWindow* window : GImGui->Windows)
        if (window->Active && window->ParentWindow == shown && std::strstr(window->Name, "##choices"))
            choices = window;
    ASSERT_NE(choices, nullptr);
    // The grid's cells: "None" first, then the shirts in order, as many to a row as fit.
    ImGuiStyle const& style = ImGui::GetStyle();
    float const side = 2.6f * ImGui::GetFontSize();
    ImVec2 const cell(side + 2 * style.FramePadding.x + style.ItemSpacing.x,
                      side + 2 * style.FramePadding.y + style.ItemSpacing.y);
    int const columns = std::max(1, static_cast<int>(14.0f * ImGui::GetFontSize() / cell.x));
    size_t const slot = starIndex + 1;
    ImVec2 const start = choices->DC.CursorStartPos;
    driver.moveMouse(ImVec2(static_cast<float>(torsoInWindow.x), static_cast<float>(torsoInWindow.y)));
    driver.moveAndClickAt(ImVec2(start.x + (float(slot % size_t(columns)) + 0.5f) * cell.x,
                                 start.y + (float(slot / size_t(columns)) + 0.4f) * cell.y));
    EXPECT_EQ(editor->shirt, *star);
    EXPECT_EQ(editor->colorWindowPart, torso) << "the window stays open";
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// Only indices 0 to 254 can be read back: a mesh beyond them under the mouse reads back as no
// mesh at all, never as another one (drawn lit into the pick target, its colour would name one).
TEST_F(AppearanceEditorInClient, AMeshBeyondThePickableIndicesReadsBackAsNoMesh) {
    openEditor();
    int const torso = editor->shirtMesh;
    editor->mouseOverride = glm::ivec2(-1, -1);
    preview();
    editor->mouseOverride = screenPointOf(torso);
    // Bright, so its lit colour would read back as a mesh index were it drawn lit.
    editor->setColor(torso, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
    preview();
    ASSERT_EQ(editor->hoveredPart, torso);

    editor->pickableParts = torso; // the torso and every mesh after it are beyond
    editor->hoveredPart = -1;
    preview();
    EXPECT_EQ(editor->hoveredPart, -1);
    ASSERT_NE(editor->pickTarget, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, editor->pickTarget->framebuffer);
    unsigned char picked[3] = {255, 255, 255};
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, picked);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(picked[0], 0) << "the red byte names mesh " << int(picked[0]) - 1;
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// With the chat window open in the top-right corner, the model (hat and head first) stands in
// the space between the editor and the chat: no pixel of it lies where the chat is drawn.
TEST_F(AppearanceEditorInClient, TheModelStandsClearOfTheChatWindow) {
    ui::ChatWindow& chat = *game.programData().chatWindow;
    chat.open();
    openEditor();
    editor->hat = editor->hatNames && !editor->hatNames->empty() ? editor->hatNames->front() : "";
    editor->mouseOverride = glm::ivec2(-1, -1);
    game.runFrames(3, 16.0f);
    ImGuiWindow const* shown = ImGui::FindWindowByName(chat.getName().c_str());
    ASSERT_TRUE(shown && !shown->Collapsed);
    int const width = game.programData().renderContext->width;
    int const height = game.programData().renderContext->height;
    for (float zoom : {1.0f, 0.7f}) {
        editor->zoom = zoom;
        game.programData().renderContext->select();
        glViewport(0, 0, width, height);
        editor->renderPreview(game.programData().shaderManager, width, height, 16.0f);
        std::vector<unsigned char> pixels(size_t(width) * height * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        int model = 0, covered = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                unsigned char const* p = &pixels[(size_t(y) * width + x) * 3];
                if (Pixel({p[0], p[1], p[2]}) == background)
                    continue;
                model++;
                int const top = height - 1 - y; // the window's rows run down from the top
                covered += x >= shown->Pos.x && top <= shown->Pos.y + shown->Size.y;
            }
        EXPECT_GT(model, 1000) << "zoom " << zoom;
        EXPECT_EQ(covered, 0) << "zoom " << zoom << ": model pixels under the chat at x >= " << shown->Pos.x;
    }
}

// The studio light shades the figure: painted one grey all over and turned a little, its faces
// that meet the light are clearly brighter than those turned from it, whatever sky the world
// lights itself with meanwhile.
TEST_F(AppearanceEditorInClient, TheStudioLightShadesTheFigure) {
    openEditor();
    editor->face.clear();
    editor->shirt.clear();
    editor->hat.clear();
    for (int part : editor->parts)
        editor->setColor(part, glm::vec4(0.6f, 0.6f, 0.6f, 1.0f));
    editor->mouseOverride = glm::ivec2(-1, -1);
    editor->yaw = 0.6f;
    editor->pitch = 0.3f;
    // A sky that glows evenly all round, as a world's may.
    graphics::SkyUniforms& sky = game.programData().shaderManager->skyUniforms;
    sky.dayIrradiance[0] = glm::vec4(2.5f);
    sky.dayWeight = 1.0f;
    game.programData().shaderManager->updateSkyUBO();
    preview();
    std::vector<unsigned char> pixels = screen();
    int darkest = 255, brightest = 0, model = 0;
    for (size_t at = 0; at + 2 < pixels.size(); at += 3) {
        Pixel const pixel{pixels[at], pixels[at + 1], pixels[at + 2]};
        if (pixel == background)
            continue;
        model++;
        int const level = (pixel[0] + pixel[1] + pixel[2]) / 3;
        darkest = std::min(darkest, level);
        brightest = std::max(brightest, level);
    }
    ASSERT_GT(model, 1000);
    EXPECT_GT(brightest - darkest, 60) << "the lit grey runs only from " << darkest << " to " << brightest;
}

TEST_F(AppearanceEditorInClient, ThePreviewStaysRightOfTheWindowWithoutErrors) {
    openEditor();
    editor->windowRight = 200.0f;
    editor->hat = editor->hatNames && !editor->hatNames->empty() ? editor->hatNames->front() : "";
    editor->setColor(editor->hatColorSlot, glm::vec4(0.8f, 0.1f, 0.1f, 1.0f));
    while (glGetError() != GL_NO_ERROR) {
    }
    for (int frame = 0; frame < 100; frame++) {
        editor->mouseOverride = glm::ivec2((frame * 37) % screenWidth, (frame * 11) % screenHeight);
        editor->yaw = 0.06f * static_cast<float>(frame);
        editor->pitch = frame % 2 ? 1.2f : -1.2f;
        editor->zoom = frame % 3 ? 2.0f : 1.0f;
        preview();
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << frame;
        std::vector<unsigned char> pixels = screen();
        for (int y = 0; y < screenHeight; y++)
            for (int x = 0; x < 200; x++) {
                unsigned char const* p = &pixels[(size_t(y) * screenWidth + x) * 3];
                ASSERT_EQ(Pixel({p[0], p[1], p[2]}), background) << "frame " << frame << " at " << x << "," << y;
            }
    }
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// Each shipped hat sits on the head at its own size: with it, many pixels above the bare head's
// top row are covered, and none of them by the background colour.
TEST_F(AppearanceEditorInClient, EachShippedHatCoversPixelsAboveTheHead) {
    openEditor();
    ASSERT_TRUE(editor->hatNames && !editor->hatNames->empty());
    editor->mouseOverride = glm::ivec2(-1, -1);
    auto topRow = [&](std::vector<unsigned char> const& pixels) {
        for (int y = screenHeight - 1; y >= 0; y--)
            for (int x = 0; x < screenWidth; x++) {
                unsigned char const* p = &pixels[(size_t(y) * screenWidth + x) * 3];
                if (Pixel({p[0], p[1], p[2]}) != background)
                    return y;
            }
        return -1;
    };
    editor->hat = "";
    preview();
    int const bareTop = topRow(screen());
    ASSERT_GT(bareTop, 0);
    for (std::string const& name : *editor->hatNames) {
        editor->hat = name;
        preview();
        std::vector<unsigned char> const pixels = screen();
        int covered = 0;
        for (int y = bareTop + 1; y < screenHeight; y++)
            for (int x = 0; x < screenWidth; x++) {
                unsigned char const* p = &pixels[(size_t(y) * screenWidth + x) * 3];
                covered += Pixel({p[0], p[1], p[2]}) != background;
            }
        EXPECT_GT(covered, 100) << name << " above row " << bareTop;
        test::Screenshot kept;
        kept.width = screenWidth;
        kept.height = screenHeight;
        for (int y = screenHeight - 1; y >= 0; y--)
            kept.rgb.insert(kept.rgb.end(), pixels.begin() + std::ptrdiff_t(size_t(y) * screenWidth * 3),
                            pixels.begin() + std::ptrdiff_t(size_t(y + 1) * screenWidth * 3));
        fs::create_directories(fs::path(QVL_BUILD_DIR) / "test-output" / "pictures");
        kept.writePng(fs::path(QVL_BUILD_DIR) / "test-output" / "pictures" / ("appearance_preview_" + name + ".png"));
    }
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

// The face chooser worked with the mouse: "None" empties both the stock face and the own one,
// so the player shows no face at all rather than the fallback.
// A drop with no part window open asks in its own window; one with the torso's open becomes the
// shirt, which the window's Revert keeps.
TEST_F(AppearanceEditorInClient, ADropIsAskedAboutAndRevertKeepsTheImport) {
    QVL_REQUIRE_TESTDATA();
    test::InterfaceDriver driver(game);
    openEditor();
    fs::path const picture = test::testdataDir() / "media/rgba_64x64.png";
    editor->dropFile(picture.string());
    driver.frames(2);
    ImVec2 at, size;
    EXPECT_TRUE(driver.windowRect("Use Image As###AppearanceDropChoice", at, size));
    EXPECT_TRUE(driver.drawnText("rgba_64x64.png"));
    ASSERT_TRUE(driver.click({"Use Image As###AppearanceDropChoice", "Cancel"}));
    driver.frames(1);
    EXPECT_FALSE(driver.windowRect("Use Image As###AppearanceDropChoice", at, size));
    EXPECT_TRUE(editor->customShirt.empty());

    editor->openColorWindow(editor->shirtMesh);
    driver.frames(2);
    editor->dropFile(picture.string());
    EXPECT_EQ(editor->customShirt, "rgba_64x64.png") << editor->statusText;
    driver.frames(1);
    ASSERT_TRUE(driver.click({"Torso###AppearancePartColor", "Revert"}));
    EXPECT_EQ(editor->customShirt, "rgba_64x64.png");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST(AppearanceEditorChooser, NoneEmptiesTheStockAndTheOwnFace) {
    QVL_REQUIRE_TESTDATA();
    test::PrivateDisplay screen(1280, 1024);
    ASSERT_TRUE(screen.ready());
    test::LogCapture log;
    test::InProcessClient game{test::ClientProfile::low,
                               {{"graphics/startresolutionx", 1280}, {"graphics/startresolutiony", 1024}}};
    ASSERT_TRUE(game.started()) << log.dump();
    AppearanceEditor* editor = game.programData().appearanceEditor.get();
    fs::create_directories(game.folder() / "Custom/faces");
    fs::copy_file(test::testdataDir() / "media/photo_baseline_96x64.jpg",
                  game.folder() / "Custom/faces/photo_baseline_96x64.png");
    game.settings()->addString("appearance/face", "smile.png", true, "");
    game.settings()->addString("appearance/customface", "photo_baseline_96x64.png", true, "");
    test::InterfaceDriver driver(game);
    editor->open();
    driver.frames(2);
    ASSERT_NE(editor->playerModel, nullptr) << log.dump();
    editor->openColorWindow(editor->headMesh);
    driver.frames(2);
    ASSERT_EQ(editor->customFace, "photo_baseline_96x64.png");

    // "None" is the first cell of the stock faces' region; a borderless child has no padding.
    std::string const prefix = "Head###AppearancePartColor/##choices_";
    ImGuiWindow* choices = nullptr;
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::string(window->Name).rfind(prefix, 0) == 0 && window->Active)
            choices = window;
    ASSERT_NE(choices, nullptr);
    driver.clickAt(ImVec2(choices->Pos.x + 6, choices->Pos.y + 6));
    driver.frames(2);
    EXPECT_TRUE(editor->face.empty()) << editor->face;
    EXPECT_TRUE(editor->customFace.empty()) << editor->customFace;
    EXPECT_TRUE(driver.drawnText("Face: None"));
    EXPECT_EQ(editor->colorWindowPart, editor->headMesh) << "the window stays open";
}

} // namespace
} // namespace qvl::tools
