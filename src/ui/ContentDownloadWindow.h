#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/ContentFile.h"
#include "ui/Window.h"

namespace qvl::ui {

// "Custom Content": a table of the files a server offers that the player lacks, each with a
// tick box, the chosen total and "All", "None", "Join" and "Cancel". After "Join" the window
// shows the download's progress until no chosen file is left to receive, then closes itself.
class ContentDownloadWindow : public Window {
public:
    struct Entry {
        uint16_t id = 0;
        std::string path;
        uint8_t kind = 0;
        uint32_t size = 0;
        uint32_t crc = 0;
        bool wanted = true;
    };

    ContentDownloadWindow() : Window("") {}

    void init() override { name = "Custom Content"; }
    void render() override;

    // A new offer, every file ticked; it replaces one not answered yet and opens the window.
    void show(std::string const& server, std::vector<content::ContentFile> const& files);
    // "Join" was pressed (once): the wanted ids in table order. With none wanted the window
    // closes; otherwise it shows the progress.
    bool takeChoice(std::vector<uint16_t>& ids);
    // The player declined, by "Cancel" or by closing the offer (once).
    bool takeCancel();
    // Back to closed and empty, as when the server is left.
    void reset();
    // The sum of the wanted sizes, in 64 bits: a few large files pass 4 GiB.
    uint64_t wantedBytes() const;
    int wantedCount() const;

    std::vector<Entry> entries;
    std::string serverName;
    bool offered = false;
    bool choiceMade = false;
    bool cancelRequested = false;
    bool downloading = false;

private:
    void renderProgress();
    void renderOffer();
};

} // namespace qvl::ui
