#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::ui {

// "Update": tells the player a newer version is out, shows its files being fetched and offers to
// restart into it. The client feeds it and takes the two decisions once a frame.
class UpdateWindow : public Window {
public:
    enum State { nothing = 0, offered = 1, fetching = 2, ready = 3, failed = 4 };

    UpdateWindow() : Window("Update") {}

    void render() override;

    void offer(std::string const& name, int newVersion, int runningVersion, std::string const& notesAddress);
    void setProgress(int done, int total, long long bytes);
    void setReady() { state = ready; }
    void setFailed(std::string const& reason);
    bool takeUpdateRequest() { return take(updateRequested); }
    bool takeRestartRequest() { return take(restartRequested); }

    int state = nothing;
    std::string versionName;
    int newVersion = 0;
    int runningVersion = 0;
    std::string notesAddress;
    std::string failureReason;
    int filesDone = 0;
    int filesTotal = 0;
    long long totalBytes = 0;
    bool updateRequested = false;
    bool restartRequested = false;
};

} // namespace qvl::ui
