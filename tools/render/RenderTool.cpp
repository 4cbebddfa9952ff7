// qvl-render SAVE --out shot.png [--size WxH] [--camera x,y,z,yaw,pitch] [--time T] [--frames N]
// [--game DIR] [--sky DAY[,NIGHT]]: draws a ".bls" or binary save with the game's own readers,
// catalogue and brick renderer into a PNG, printing one fact a line. Exit 0 on success, 1 when the
// save is refused or no render context can be had, 2 on a usage error.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <stb_image_write.h>

#include "RenderScene.h"
#include "bricks/BrickHolder.h"
#include "core/Logger.h"
#include "graphics/RenderTarget.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"

namespace {

// Only save and out must be given; the other fields keep these defaults when their option is
// absent.
struct Options {
    std::string save;
    std::string out;
    int width = 640;
    int height = 360;
    bool cameraGiven = false;
    // Position x, y, z, then yaw and pitch in degrees; read only when cameraGiven is set.
    float camera[5] = {0, 0, 0, 0, 0};
    double time = 500.0;
    int frames = 1;
    std::string game = ".";
    std::string skyDay; // sky paths as a server names them, relative to the game folder
    std::string skyNight;
};

// Walks the arguments once, each option taking its value by stepping i. An option that lacks its
// value, an unknown option or a second save name ends in the last branch and is refused. When an
// option is repeated, the later value wins.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        bool hasValue = i + 1 < argc;
        if (argument == "--out" && hasValue) {
            options.out = argv[++i];
        } else if (argument == "--size" && hasValue) {
            // Both numbers must be read: "640x360" gives 2, while "640" gives 1 and is refused.
            if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2 || options.width < 1 ||
                options.height < 1 || options.width > 8192 || options.height > 8192)
                return false;
        } else if (argument == "--camera" && hasValue) {
            float* c = options.camera;
            if (std::sscanf(argv[++i], "%f,%f,%f,%f,%f", &c[0], &c[1], &c[2], &c[3], &c[4]) != 5)
                return false;
            // %f also accepts "nan" and "inf", which would spoil the camera's position and
            // direction.
            for (int k = 0; k < 5; k++)
                if (!std::isfinite(c[k]))
                    return false;
            options.cameraGiven = true;
        } else if (argument == "--time" && hasValue) {
            options.time = std::strtod(argv[++i], nullptr);
            if (!std::isfinite(options.time))
                return false;
        } else if (argument == "--frames" && hasValue) {
            // atoi gives 0 for text without a number, so the lower bound refuses that too. It also
            // keeps the division by frames in main valid.
            options.frames = std::atoi(argv[++i]);
            if (options.frames < 1 || options.frames > 100000)
                return false;
        } else if (argument == "--game" && hasValue) {
            options.game = argv[++i];
        } else if (argument == "--sky" && hasValue) {
            std::string skies = argv[++i];
            // "day,night" has its comma at 3, giving "day" and "night". Without a comma, npos as
            // the length takes the whole text and the night path stays empty.
            size_t comma = skies.find(',');
            options.skyDay = skies.substr(0, comma);
            options.skyNight = comma == std::string::npos ? std::string() : skies.substr(comma + 1);
        } else if (options.save.empty() && argument.rfind("--", 0) != 0) {
            // rfind from position 0 can only match at the start, so this is a plain prefix test
            // for "--".
            options.save = argument;
        } else {
            return false;
        }
    }
    return !options.save.empty() && !options.out.empty();
}

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the ending. Case matters: ".BLS" does not match ".bls".
bool endsWith(std::string const& text, std::string const& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A hidden window with an OpenGL 4.5 core context, or 3.3 core when that is all there is.
struct Context {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Also runs after a make that failed halfway, hence the null checks. The context goes before
    // its window, and SDL itself last.
    ~Context() {
        if (context)
            SDL_GL_DeleteContext(context);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }
    bool make(std::string& problem) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            problem = std::string("no display: ") + SDL_GetError();
            return false;
        }
        // Major and minor are the two digits: 45 / 10 is 4 and 45 % 10 is 5. SDL applies these
        // attributes when a window is created, so each try needs a new window.
        for (int minor : {45, 33}) {
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, minor / 10);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor % 10);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
            SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
            window = SDL_CreateWindow("qvl-render", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            if (!window)
                break;
            context = SDL_GL_CreateContext(window);
            if (context)
                break;
            SDL_DestroyWindow(window);
            // Cleared so that the destructor does not destroy the same window again when the last
            // try fails.
            window = nullptr;
        }
        if (!context) {
            problem = std::string("no valid render context: ") + SDL_GetError();
            return false;
        }
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK) {
            problem = "no valid render context: GLEW could not start";
            return false;
        }
        // glewInit can leave an error flag behind in a core context; reading it here keeps it out
        // of the check at the end of main.
        glGetError();
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: qvl-render SAVE --out shot.png [--size 640x360] [--camera x,y,z,yawDegrees,"
                             "pitchDegrees] [--time 400] [--frames N] [--game DIR] [--sky DAY[,NIGHT]]\n");
        return 2;
    }
    // Both paths are made absolute before the current folder changes, so "shot.png" still lands
    // where the user started the tool, not in the game folder.
    std::filesystem::path savePath = std::filesystem::absolute(options.save);
    std::filesystem::path outPath = std::filesystem::absolute(options.out);
    std::error_code problemCode;
    std::filesystem::current_path(options.game, problemCode);
    if (problemCode) {
        std::printf("error: no game folder %s\n", options.game.c_str());
        return 1;
    }

    // The game's log lines go to standard error; the facts go to standard output.
    std::string lastError;
    qvl::info = [](std::string const&) {};
    qvl::debug = [](std::string const&) {};
    // Keeps the latest error text so that a refused save can be reported with the reader's own
    // reason.
    qvl::error = [&lastError](std::string const& text) {
        lastError = text;
        std::fprintf(stderr, "%s\n", text.c_str());
    };

    // Declared before the scene, so it is destroyed after it and the scene's OpenGL objects are
    // released while the context still exists.
    Context context;
    std::string problem;
    if (!context.make(problem)) {
        std::printf("error: %s\n", problem.c_str());
        return 1;
    }

    qvl::tools::RenderScene::Options sceneOptions;
    sceneOptions.width = options.width;
    sceneOptions.height = options.height;
    sceneOptions.shadowSize = 2048;
    qvl::tools::RenderScene scene(sceneOptions);
    if (!scene.target->complete) {
        std::printf("error: no valid render context: the off-screen target is incomplete\n");
        return 1;
    }

    // Keep the store from telling the renderer brick by brick while the save loads; the whole
    // store is handed over afterwards, as a joining client would see it arrive.
    scene.holder->setRenderer(nullptr);
    int loaded;
    // Drops messages from the scene's setup, which would otherwise be printed as the reason for a
    // failed load.
    lastError.clear();
    if (endsWith(savePath.string(), ".bls"))
        loaded =
            qvl::saves::loadBlocklandBuild(*scene.holder, scene.types, &scene.prints, savePath.string(), {}, 0, 0, 0);
    else
        loaded = qvl::saves::loadQvlBuild(*scene.holder, &scene.types, &scene.prints, savePath.string(), 0, 0, 0);
    // Only a negative result is a failure; a save with zero bricks goes on and is drawn.
    if (loaded < 0) {
        std::printf("error: %s\n",
                    lastError.empty() ? ("could not read " + savePath.string()).c_str() : lastError.c_str());
        return 1;
    }
    scene.holder->setRenderer(scene.renderer.get());
    for (auto const& brick : scene.holder->getBricks())
        scene.renderer->addBrick(brick.get());
    std::printf("bricks imported %d\n", loaded);

    double start = nowMs();
    // Runs until no chunk is dirty, so this work is timed here and stays out of the frame time
    // below.
    while (!scene.renderer->dirtyChunks.empty())
        scene.renderer->rebuildDirty(1e9f);
    double rebuildMs = nowMs() - start;

    // Starts inside out, so the first chunk's bounds replace both corners.
    glm::vec3 low(1e30f), high(-1e30f);
    for (auto const& entry : scene.renderer->chunkList) {
        low = glm::min(low, entry.boundsMin);
        high = glm::max(high, entry.boundsMax);
    }
    // Without chunks the inside-out corners would reach frameBox and the printed bounds, so both
    // become the origin.
    if (scene.renderer->chunkList.empty())
        low = high = glm::vec3(0.0f);
    if (options.cameraGiven) {
        // Degrees to radians. Yaw 0 with pitch 0 looks along +z, yaw 90 along +x, and pitch 90
        // straight up along +y; the direction has unit length.
        float yaw = options.camera[3] * 3.14159265f / 180.0f, pitch = options.camera[4] * 3.14159265f / 180.0f;
        scene.camera->setPosition({options.camera[0], options.camera[1], options.camera[2]});
        scene.camera->setDirection({std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)});
    } else {
        scene.frameBox(low, high);
    }
    scene.timeOfDay = options.time;
    scene.skyDay = options.skyDay;
    scene.skyNight = options.skyNight;

    // Index 0 counts opaque instances and index 1 translucent ones.
    int64_t boxes[2] = {0, 0}, specials[2] = {0, 0};
    for (auto const& entry : scene.renderer->chunkList)
        for (int set = 0; set < 2; set++) {
            boxes[set] += entry.chunk->instanceCount[set];
            // Adds up the instances in each run, not the number of runs.
            for (auto const& run : entry.chunk->specialRuns[set])
                specials[set] += run.count;
        }
    std::printf("chunks %zu\n", scene.renderer->chunkList.size());
    std::printf("bounds %.1f,%.1f,%.1f to %.1f,%.1f,%.1f\n", low.x, low.y, low.z, high.x, high.y, high.z);
    std::printf("box instances opaque %lld translucent %lld\n", static_cast<long long>(boxes[0]),
                static_cast<long long>(boxes[1]));
    std::printf("special instances opaque %lld translucent %lld\n", static_cast<long long>(specials[0]),
                static_cast<long long>(specials[1]));

    double frameStart = nowMs();
    for (int frame = 0; frame < options.frames; frame++) {
        scene.drawFrame();
        // Waits for the GPU to finish, so the measured time covers the drawing itself and not just
        // the issuing of commands.
        glFinish();
    }
    // A mean over all frames, the first included; the draw calls printed next are those of the
    // last frame alone.
    double perFrame = (nowMs() - frameStart) / options.frames;
    std::printf("draw calls %lld\n", static_cast<long long>(scene.lastDrawCalls));
    std::printf("rebuild ms %.3f\n", rebuildMs);
    std::printf("frame ms %.3f\n", perFrame);

    // An error flag still set is printed as a fact but does not change the exit code.
    GLenum glError = glGetError();
    if (glError != GL_NO_ERROR)
        std::printf("gl error 0x%x\n", glError);

    // The rows come top first, the order the PNG writer expects, so no flip is needed. A row is
    // width * 4 bytes: 2560 for a width of 640.
    std::vector<unsigned char> pixels = scene.readPixels();
    if (!stbi_write_png(outPath.c_str(), options.width, options.height, 4, pixels.data(), options.width * 4)) {
        std::printf("error: could not write %s\n", outPath.c_str());
        return 1;
    }
    std::printf("wrote %s\n", outPath.c_str());
    return 0;
}
