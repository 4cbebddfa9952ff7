#pragma once

#include <string>
#include <vector>

#include "content/ContentFile.h"
#include "ui/Window.h"

namespace qvl::ui {

// "Custom Content": asks which of a server's missing files to download.
//
// Least form: the offer, the chosen ids and the cancel request.
class ContentDownloadWindow : public Window {
public:
    ContentDownloadWindow() : Window("") {}

    void init() override { name = "Custom Content"; }
    void show(std::string const& serverTitle, std::vector<content::ContentFile> const& files) {
        title = serverTitle;
        missing = files;
        open();
    }
    // The player chose files to download (once), giving their ids.
    bool takeChoice(std::vector<unsigned short>& ids) {
        if (!take(choiceMade))
            return false;
        ids = chosenIds;
        return true;
    }
    bool takeCancel() { return take(cancelled); }
    void reset() {
        title.clear();
        missing.clear();
        chosenIds.clear();
        choiceMade = cancelled = false;
        close();
    }

    std::string title;
    std::vector<content::ContentFile> missing;
    std::vector<unsigned short> chosenIds;
    bool choiceMade = false;
    bool cancelled = false;
};

} // namespace qvl::ui
