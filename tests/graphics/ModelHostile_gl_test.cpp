// Models on the client from files a hostile author made: they load bounded or are refused.
// Needs a display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <chrono>

#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "DtsTestShape.h"
#include "GraphicsTestSupport.h"
#include "ModelTestSupport.h"
#include "graphics/Material.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/Node.h"
#include "graphics/TextureManager.h"
#include "support/GlTestContext.h"
#include "support/LogCapture.h"

namespace qvl::graphics {
namespace {

using test::DtsTestShape;
using test::LogCapture;

class HostileModelGl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.valid()); }

    test::GlTestContext gl;
    test::GameFolder game;
    std::shared_ptr<TextureManager> textures = std::make_shared<TextureManager>();
};

// A shape of about 1 KB: one node turned by a one-frame sequence, then a sequence of `still`
// frames that animates nothing, so the node gets rest-pose keys over all of them.
std::string longStillShape(int32_t still) {
    DtsTestShape shape = DtsTestShape::quad();
    shape.rotationKeys.push_back({0, 0, 23170, 23170}); // a quarter turn about z
    shape.sequences.push_back({shape.name("turn"), 1, 1, 0, 0, {1}, {}});
    shape.sequences.push_back({shape.name("still"), still, 1, 0, 0, {}, {}});
    return shape.bytes();
}

TEST_F(HostileModelGl, LongStillSequenceIsRefusedOrCappedWithOneLine) {
    // Two colours, so the albedo stays an image and loading logs nothing of its own.
    test::writePng(game / "Assets/h/wood.png", 2, 1, 3, {200, 100, 50, 10, 20, 30});
    struct Case {
        int32_t still;
        bool loads;
        std::string message; // after the path
    };
    Case const cases[] = {
        // Two million rest-pose keys: past the cap before any is made.
        {1 << 20, false, " has animations with too many keys to load (over 1048576)"},
        // Half a million keys fit, but sampling each of
        // them for the "still" slice goes past the cap.
        {(1 << 18) + 1000, true,
         " has more animation than can be worked out (over 1048576 keys and samples), so its animated nodes "
         "count as moved by every later slice"},
    };
    for (Case const& c : cases) {
        std::string bytes = longStillShape(c.still);
        ASSERT_LT(bytes.size(), 1200u);
        test::writeFile(game / "Assets/h/long.dts", bytes);
        LogCapture log;
        // Finding each key by a linear search took minutes here.
        test::Watchdog guard(std::chrono::seconds(30), "loading a shape with a long still sequence");
        Model model("Assets/h/long.dts", textures, glm::vec3(1.0f));
        EXPECT_EQ(model.loaded, c.loads);
        std::vector<std::string> expected{"Assets/h/long.dts" + c.message};
        if (!c.loads)
            expected.push_back("Problem loaded model file Assets/h/long.dts"); // the loader's summary
        EXPECT_EQ(log.errors(), expected);
        if (!c.loads)
            continue;
        ASSERT_EQ(model.animations.size(), 2u);
        size_t root = 0;
        while (root < model.nodes.size() && model.nodes[root]->name != "Root")
            root++;
        ASSERT_LT(root, model.nodes.size());
        EXPECT_TRUE(model.animations[0].affectedNodes.at(root)) << "the turn moves the node";
        EXPECT_TRUE(model.animations[1].affectedNodes.at(root)) << "past the cap a node counts as moved";
        EXPECT_LE(model.animationWork, maxModelAnimationWork);
        // A slice added later samples nothing more and logs nothing more.
        Animation later;
        later.start = 0;
        later.end = 10;
        model.addAnimation(later, -1);
        EXPECT_TRUE(model.animations.back().affectedNodes.at(root));
        EXPECT_EQ(log.errors().size(), 1u);
    }
}

// A mesh whose material index the model has no material for gets the model's default material
// rather than none (which drew with whatever material was used before it).
TEST_F(HostileModelGl, MeshWithAMaterialIndexPastTheMaterialsGetsTheDefault) {
    test::writeFile(game / "Assets/two/two.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    test::writeFile(game / "Assets/two/two.obj", "mtllib two.mtl\no A\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n"
                                                 "o B\nv 0 0 1\nv 1 0 1\nv 0 1 1\nusemtl blue\nf 4 5 6\n");
    test::writeFile(game / "Assets/two/model.txt", "file\ttwo.obj\n");
    LogCapture log;
    Model model("Assets/two/model.txt", textures, glm::vec3(1.0f));
    ASSERT_TRUE(model.loaded) << log.dump();
    ASSERT_GE(model.materials.size(), 2u);
    ASSERT_NE(model.defaultMaterial, nullptr);
    EXPECT_TRUE(model.defaultMaterial->valid);
    EXPECT_EQ(model.defaultMaterial->albedo, glm::vec4(1.0f));
    EXPECT_EQ(model.defaultMaterial->texture, nullptr);
    for (auto const& mesh : model.meshes)
        EXPECT_NE(mesh->material, model.defaultMaterial.get()) << "indices in range keep their own";

    std::unique_ptr<aiMesh> stray(test::boxMesh("Stray", {0, 0, 0}, {1, 1, 1}));
    stray->mMaterialIndex = unsigned(model.materials.size()) + 5;
    log.clear();
    Mesh mesh(stray.get(), &model, false);
    EXPECT_EQ(mesh.material, model.defaultMaterial.get());
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Material index for mesh out of range! Wanted: " +
                                                      std::to_string(stray->mMaterialIndex) +
                                                      " total : " + std::to_string(model.materials.size())}));
}

} // namespace
} // namespace qvl::graphics
