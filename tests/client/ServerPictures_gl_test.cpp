// Server pictures in the running client: the selected server's picture becomes a texture in the
// next frame; broken or oversized ones are refused once. Run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include "support/InProcessClient.h"
#include "support/InterfaceDriver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ui/ServerBrowser.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

fs::path const media = fs::path(QVL_TESTDATA_DIR) / "media";

std::string pngOf(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 200);
    std::string bytes;
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            static_cast<std::string*>(out)->append(static_cast<char*>(data), static_cast<size_t>(size));
        },
        &bytes, width, height, 3, pixels.data(), width * 3);
    return bytes;
}

// A whole grey 4 x 4 PNG whose header chunk (with its checksum mended) claims `side` x `side`
// pixels: one channel, so the decoder's own limits let it through and only the size check
// stops it from being decoded.
std::string pngClaiming(uint32_t side) {
    std::vector<unsigned char> pixels(16, 200);
    std::string bytes;
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            static_cast<std::string*>(out)->append(static_cast<char*>(data), static_cast<size_t>(size));
        },
        &bytes, 4, 4, 1, pixels.data(), 4);
    size_t const type = 12, data = 16, crc = 29; // after the signature and the chunk's length
    EXPECT_EQ(bytes.substr(type, 4), "IHDR");
    for (size_t field = 0; field < 2; field++)
        for (int i = 0; i < 4; i++)
            bytes[data + field * 4 + i] = static_cast<char>((side >> (24 - 8 * i)) & 0xff);
    uLong sum = crc32(0, reinterpret_cast<Bytef const*>(bytes.data() + type), 17);
    for (int i = 0; i < 4; i++)
        bytes[crc + i] = static_cast<char>((sum >> (24 - 8 * i)) & 0xff);
    return bytes;
}

struct ServerPictures : ::testing::Test {
    void SetUp() override {
        if (!fs::is_directory(media))
            GTEST_SKIP() << "no test data at " << media;
        game = std::make_unique<test::InProcessClient>();
        ASSERT_TRUE(game->started()) << log.dump();
        browser = game->programData().serverBrowser.get();
        ui::ServerListEntry first, second;
        first.id = 11;
        first.name = "First";
        second.id = 12;
        second.name = "Second";
        browser->setServerList({first, second}, "");
        browser->open();
        browser->selectedRow = 0;
    }
    void show(std::string const& bytes, int id = 11) {
        browser->setServerThumbnail(id, bytes);
        game->runFrames(1, 16.0f);
    }
    GLint level(GLenum what, int mip = 0) {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, browser->thumbnailTexture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, mip, what, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }
    std::string const refused = "Couldn't read the picture First sent for the server list";

    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
    ui::ServerBrowser* browser = nullptr;
};

TEST_F(ServerPictures, RealPicturesBecomeTextures) {
    struct Case {
        char const* file;
        int width, height;
    };
    for (Case c : {Case{"photo_baseline_96x64.jpg", 96, 64}, Case{"photo_progressive_gray_80x60.jpg", 80, 60}}) {
        show(test::readFile(media / c.file));
        ASSERT_NE(browser->thumbnailTexture, 0u) << c.file << log.dump();
        EXPECT_EQ(level(GL_TEXTURE_WIDTH), c.width) << c.file;
        EXPECT_EQ(level(GL_TEXTURE_HEIGHT), c.height) << c.file;
        EXPECT_EQ(level(GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8) << c.file;
        EXPECT_EQ(level(GL_TEXTURE_WIDTH, 1), c.width / 2) << c.file << ": mipmaps made";
    }
    EXPECT_FALSE(log.has(refused));

    // A picture for a server that is not chosen waits in its row.
    show(test::readFile(media / "photo_baseline_96x64.jpg"), 12);
    unsigned firstTexture = browser->thumbnailTexture;
    browser->selectedRow = 1;
    game->runFrames(1, 16.0f);
    EXPECT_NE(browser->thumbnailTexture, 0u);
    EXPECT_EQ(level(GL_TEXTURE_WIDTH), 96);
    EXPECT_FALSE(glIsTexture(firstTexture)) << "the picture before is deleted";

    unsigned secondTexture = browser->thumbnailTexture;
    browser->setServerList({}, "");
    EXPECT_EQ(browser->thumbnailTexture, 0u);
    EXPECT_FALSE(glIsTexture(secondTexture)) << "a new list deletes it";
}

// The browser can outlive the client's OpenGL context (anything may hold it), so the client
// deletes the picture while closing, when the context is still there.
TEST_F(ServerPictures, ClosingTheClientDeletesThePicture) {
    show(test::readFile(media / "photo_baseline_96x64.jpg"));
    ASSERT_NE(browser->thumbnailTexture, 0u) << log.dump();
    std::shared_ptr<ui::ServerBrowser> kept = game->programData().serverBrowser;
    game->endClient();
    EXPECT_EQ(kept->thumbnailTexture, 0u);
}

TEST_F(ServerPictures, BrokenAndOversizedPicturesAreRefusedOnce) {
    struct Case {
        char const* what;
        std::string bytes;
    };
    Case const cases[] = {
        {"truncated", test::readFile(media / "truncated_rgba_48x48.png")},
        {"20000 x 20000 in its header", pngClaiming(20000)},
        {"a whole picture 1025 wide", pngOf(1025, 2)},
    };
    test::InterfaceDriver driver(*game);
    for (Case const& c : cases) {
        log.clear();
        show(c.bytes);
        game->runFrames(3, 16.0f);
        EXPECT_EQ(log.count(refused), 1) << c.what << log.dump();
        EXPECT_EQ(browser->thumbnailTexture, 0u) << c.what;
        driver.frames(1);
        EXPECT_TRUE(driver.drawnText("No picture")) << c.what;
    }

    // Refused from its header alone: the decoder is never started on it, so the reason it gave
    // for its last failure is still the one that reading the header leaves (the formats tried
    // before PNG's).
    std::string const huge = pngClaiming(20000);
    int width = 0, height = 0, channels = 0;
    ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<stbi_uc const*>(huge.data()), static_cast<int>(huge.size()),
                                      &width, &height, &channels));
    ASSERT_EQ(width, 20000);
    std::string before = stbi_failure_reason();
    browser->selectedRow = 1;
    game->runFrames(1, 16.0f);
    browser->selectedRow = 0;
    show(huge);
    EXPECT_EQ(browser->thumbnailTexture, 0u);
    EXPECT_EQ(stbi_failure_reason(), before) << "the 20000 x 20000 picture was decoded";
    show(pngOf(1024, 2));
    EXPECT_NE(browser->thumbnailTexture, 0u) << "1024 is allowed";
    EXPECT_EQ(level(GL_TEXTURE_WIDTH), 1024);
}

} // namespace
} // namespace qvl::client
