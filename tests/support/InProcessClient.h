#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/LoopClient.h"
#include "core/ExecutableArguments.h"
#include "support/ClientProcess.h"
#include "support/TestSupport.h"

namespace qvl::test {

class InterfaceDriver;

// The client in the test's own process, for gl tests: the entry point's start-up (settings read
// from the game folder and completed, libraries, SDL with the OpenGL attributes, the Dear ImGui
// context) in a temporary game folder that is the working directory meanwhile, then a
// LoopClient. Frames run with the frame time the test gives, and the test reads and sets the
// client's three records between them. Its hosting port and its menu demo's port are free
// loopback ports. The destructor deletes the client and shuts the libraries down as the entry
// point does. Run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
class InProcessClient {
public:
    // With `state`, "Config/state.txt" exists before start-up and holds those settings;
    // otherwise the start is a first one, without it. The folders of the shipped "Assets" named
    // in `missingAssets` ("tire") are left out of the game folder. A game it hosts gets the plain
    // sky preset of Config/sky.txt, unless `plainSkyPreset` is false: then no preset file exists
    // and the preset's defaults apply.
    explicit InProcessClient(ClientProfile profile = ClientProfile::low, std::vector<GameSetting> settings = {},
                             std::vector<GameSetting> state = {}, std::vector<std::string> missingAssets = {},
                             bool plainSkyPreset = true);
    ~InProcessClient();
    InProcessClient(InProcessClient const&) = delete;
    InProcessClient& operator=(InProcessClient const&) = delete;

    // The client finished its start-up.
    bool started() const { return loop && loop->started(); }
    // Runs up to `count` frames of `frameMs` milliseconds each; stops early when the client
    // ended its loop. The number of frames run.
    int runFrames(int count, float frameMs);
    // Runs frames of `frameMs` milliseconds until `condition` holds (true) or `deadline` of wall
    // time has passed or the client ended its loop (false). A count of frames would be a short
    // deadline in disguise where frames are quick and what
    // they wait for (a server's answer) is not.
    bool runFramesUntil(std::function<bool()> const& condition, float frameMs = 16.0f,
                        std::chrono::milliseconds deadline = std::chrono::seconds(120));
    // Runs frames of a quarter second until the eyes have adapted to the light of the scene (the
    // exposure is the same after a frame as before it); false when they have not after 100.
    bool runFramesUntilAdapted();

    // Connects to the server on 127.0.0.1:`port` as `name` and runs frames until the game is
    // joined, taking what the server offers the way a player does (the offer's "Join", through
    // `driver`). False when the game was not reached in time.
    bool joinServer(unsigned port, std::string const& name, InterfaceDriver& driver);

    // Deletes the client now, as the entry point does after its frame loop; the libraries stay up
    // until the fixture goes.
    void endClient() { loop.reset(); }

    client::LoopClient& client() { return *loop; }
    client::ClientProgramData& programData() { return loop->programData(); }
    client::Simulation& world() { return loop->world(); }
    client::LoopClient::Own& members() { return loop->members(); }
    std::shared_ptr<SettingManager> const& settings() const { return mainSettings; }
    ExecutableArguments& arguments() { return *programArguments; }
    std::filesystem::path const& folder() const { return root.path(); }

private:
    TempDir root;
    std::optional<ScopedCurrentPath> cwd;
    std::unique_ptr<ExecutableArguments> programArguments;
    std::shared_ptr<SettingManager> mainSettings;
    std::unique_ptr<client::LoopClient> loop;
    bool librariesStarted = false;
};

} // namespace qvl::test
