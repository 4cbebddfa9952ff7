#pragma once

#include <memory>

namespace qvl {
class SettingManager;
struct ExecutableArguments;
} // namespace qvl

namespace qvl::client {

// The game client: builds every client subsystem, then runs one frame at a time.
// So far it only keeps SDL's event queue serviced.
class LoopClient {
public:
    LoopClient(ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);
    ~LoopClient();
    LoopClient(LoopClient const&) = delete;
    LoopClient& operator=(LoopClient const&) = delete;

    void run(float elapsedMs, ExecutableArguments& arguments, std::shared_ptr<SettingManager> settings);

    // True only when construction reached its end.
    bool started() const { return startedFlag; }

private:
    bool startedFlag = false;
    long frames = 0;
    long frameLimit = -1; // QVL_STUB_FRAMES: ends the program after that many frames (tests)
};

} // namespace qvl::client
