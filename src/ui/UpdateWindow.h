#pragma once

#include <string>

#include "ui/Window.h"

namespace qvl::ui {

// "Update": offers a newer version of the game and shows its download.
//
// Least form: the offer, the progress and the two requests.
class UpdateWindow : public Window {
public:
    UpdateWindow() : Window("Update") {}

    void offer(std::string const& name, std::string const& newVersion, std::string const& thisVersion,
               std::string const& notes) {
        versionName = name;
        offeredVersion = newVersion;
        currentVersion = thisVersion;
        notesUrl = notes;
        ready = false;
        failure.clear();
        open();
    }
    void setProgress(int done, int files, long bytes) {
        filesDone = done;
        fileCount = files;
        byteCount = bytes;
    }
    void setReady() { ready = true; }
    void setFailed(std::string const& reason) { failure = reason; }
    bool takeUpdateRequest() { return take(updateRequested); }
    bool takeRestartRequest() { return take(restartRequested); }

    std::string versionName, offeredVersion, currentVersion, notesUrl;
    int filesDone = 0;
    int fileCount = 0;
    long byteCount = 0;
    bool ready = false;
    std::string failure;
    bool updateRequested = false;
    bool restartRequested = false;
};

} // namespace qvl::ui
