#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DynamicScriptSupport.h"
#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "lua/BrickHolderLua.h"
#include "simulation/Emitter.h"
#include "simulation/Light.h"
#include "simulation/Rope.h"

namespace qvl::lua::test {

// One Lua snippet: `setup` runs, `check` (an expression list) gives `expected`, and the last
// error line logged by both is `error` (none when empty).
struct Snippet {
    char const* setup;
    char const* check;
    char const* expected;
    char const* error = "";
};

// The light, emitter, rope and type kinds on a headless server loop in process.
class SceneObjects : public DynamicScripts {
protected:
    // Runs each snippet after `reset` (which makes the objects the snippets start from).
    void runSnippets(std::vector<Snippet> const& snippets, std::string const& reset,
                     std::function<void()> const& before = {}) {
        for (Snippet const& c : snippets) {
            SCOPED_TRACE(std::string(c.setup) + " | " + c.check);
            if (before)
                before();
            run(reset);
            log.clear();
            if (*c.setup)
                run(c.setup);
            EXPECT_EQ(results(c.check), c.expected);
            auto errors = log.errors();
            if (!*c.error)
                EXPECT_TRUE(errors.empty()) << log.dump();
            else
                EXPECT_TRUE(!errors.empty() && errors.back() == c.error) << log.dump();
        }
    }

    // A brick put straight into the server's store, its table in the global `name`.
    bricks::Brick* brickAt(std::string const& name, uint32_t id, glm::ivec3 at, int width, int height, int length,
                           int angle) {
        auto brick = std::make_unique<bricks::Brick>();
        brick->id = id;
        brick->x = at.x;
        brick->y = at.y;
        brick->z = at.z;
        brick->width = static_cast<uint8_t>(width);
        brick->height = static_cast<uint8_t>(height);
        brick->length = static_cast<uint8_t>(length);
        brick->angle = static_cast<uint8_t>(angle);
        bricks::Brick* stored = loop->data().bricks->insert(std::move(brick));
        EXPECT_NE(stored, nullptr);
        lua::pushObject(L(), *loop->data().bricks, stored);
        lua_setglobal(L(), name.c_str());
        return stored;
    }

    // The two PNG images of the shared test data as particle textures in "textures/"; false
    // (the test skips) when the data is not beside the repository.
    bool copyTextures() {
        if (qvl::test::testdataDir().empty())
            return false;
        std::filesystem::create_directories(game / "textures");
        for (char const* image : {"rgba_64x64.png", "palette_trns_32x32.png"})
            std::filesystem::copy_file(qvl::test::testdataDir() / "media" / image, game / "textures" / image);
        return true;
    }
};

} // namespace qvl::lua::test
