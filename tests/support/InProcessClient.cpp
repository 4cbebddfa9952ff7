/*
 * Runs the client step by step inside the test's process. The constructor writes a temporary game
 * folder, makes it the working directory, completes the settings, starts the libraries and builds
 * the loop, in that order, since the later steps open their files by relative paths. After that
 * the waiting methods all advance the client through runFrames, which runs nothing once the client
 * is deleted, did not start or has ended its loop.
 */
#include "support/InProcessClient.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/DefaultPreferences.h"
#include "core/GlobalStartup.h"
#include "core/SettingManager.h"
#include "support/InterfaceDriver.h"
#include "ui/ContentDownloadWindow.h"

namespace qvl::test {

InProcessClient::InProcessClient(ClientProfile profile, std::vector<GameSetting> settings,
                                 std::vector<GameSetting> state, std::vector<std::string> missingAssets,
                                 bool plainSkyPreset) {
    namespace fs = std::filesystem;
    // This has to come before writeGameFolder, which links a folder only when its name does not
    // exist yet and so leaves this partial Assets alone.
    if (!missingAssets.empty()) {
        // A folder of its own that links every shipped asset folder but the missing ones.
        fs::create_directories(root.path() / "Assets");
        for (auto const& entry : fs::directory_iterator(sourceDir() / "game/Assets")) {
            std::string name = entry.path().filename().string();
            if (std::find(missingAssets.begin(), missingAssets.end(), name) == missingAssets.end())
                fs::create_directory_symlink(entry.path(), root.path() / "Assets" / name);
        }
    }
    GameFolderContents contents;
    contents.linkedFolders = {"Assets", "Shaders"};
    contents.withDefaults = true;
    contents.plainSkyPreset = plainSkyPreset;
    contents.settings = clientProfileSettings(profile);
    contents.settings.push_back({"hosting/port", freeLoopbackPort()});
    // The test's own settings go last: applySettings works through the list in order, so they win
    // over the profile's and over the free port.
    contents.settings.insert(contents.settings.end(), settings.begin(), settings.end());
    writeGameFolder(root.path(), contents);
    cwd.emplace(root.path());
    if (!state.empty()) {
        writeFile(root.path() / "Config/state.txt", "");
        SettingManager stateFile("Config/state.txt");
        applySettings(stateFile, state);
        if (!stateFile.exportToFile("Config/state.txt"))
            ADD_FAILURE() << "could not write the state file";
    }

    static char program[] = "quorvale";
    static char* argv[] = {program, nullptr};
    programArguments = std::make_unique<ExecutableArguments>(1, argv);
    // As the entry point reads them: the file completed with every default.
    mainSettings = std::make_shared<SettingManager>("Config/settings.txt");
    populateDefaults(mainSettings, true);
    // A result other than zero means failure. `loop` then stays null, so started() is false and
    // runFrames returns 0, and `librariesStarted` stays false, so the destructor skips the
    // shutdown.
    if (globalStartup(mainSettings, *programArguments)) {
        ADD_FAILURE() << "the libraries did not start (run under xvfb-run)";
        return;
    }
    librariesStarted = true;
    loop = std::make_unique<client::LoopClient>(*programArguments, mainSettings);
    // The demo behind the menu starts in a frame, after this: on a free port, since the game's
    // fixed one is shared by every test and every other client on the machine.
    loop->hosting().menuDemoPort = freeLoopbackPort();
}

// The client goes before the libraries it uses. The members follow in reverse order of
// declaration, so `cwd` is destroyed before `root`, whose folder it made current.
InProcessClient::~InProcessClient() {
    loop.reset();
    if (librariesStarted)
        globalShutdown(*programArguments);
}

// The conditions are checked before each frame, so a result below `count` tells the caller that
// the client has ended or never started.
int InProcessClient::runFrames(int count, float frameMs) {
    int run = 0;
    for (; run < count && started() && programArguments->running; run++)
        loop->run(frameMs, *programArguments, mainSettings);
    return run;
}

// The condition is looked at before the first frame, so one that already holds runs none. The
// deadline is checked between frames and does not interrupt a slow one.
bool InProcessClient::runFramesUntil(std::function<bool()> const& condition, float frameMs,
                                     std::chrono::milliseconds deadline) {
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        // Past the deadline no further frame runs. The condition is asked once more, so it decides
        // the result even then.
        if (std::chrono::steady_clock::now() > end || runFrames(1, frameMs) != 1)
            return condition();
    }
    return true;
}

bool InProcessClient::runFramesUntilAdapted() {
    // At most 100 frames of 250 ms, which is 25 seconds of the client's time. The comparison below
    // is exact: the smallest change of the exposure asks for another frame.
    for (int frame = 0; frame < 100; frame++) {
        float const before = programData().eyeAdaptation.exposure;
        if (runFrames(1, 250.0f) != 1)
            return false;
        if (programData().eyeAdaptation.exposure == before)
            return true;
    }
    return false;
}

bool InProcessClient::joinServer(unsigned port, std::string const& name, InterfaceDriver& driver) {
    loop->join().connectToServer("127.0.0.1", port, name, "", arguments(), mainSettings, false);
    ui::ContentDownloadWindow const& offer = *programData().contentDownloadWindow;
    if (!runFramesUntil([&] { return arguments().connectionStage == ConnectionStage::inGame || offer.offered; }))
        return false;
    // The first wait ended without the game, so the offer is up. It is answered through the
    // interface, and the wait after it has a full deadline of its own.
    if (arguments().connectionStage != ConnectionStage::inGame) {
        driver.frames(2);
        if (!driver.click({"Custom Content", "Join"}))
            return false;
    }
    return runFramesUntil([&] { return arguments().connectionStage == ConnectionStage::inGame; });
}

} // namespace qvl::test
