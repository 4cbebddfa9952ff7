#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace qvl::ui {

// One add-on of the master server's list, with its download state and note.
struct AddOnListEntry {
    int id = 0;
    std::string name;
    std::string description;
    int state = 0;
    std::string note;
    // The rest of the catalogue's row.
    std::string title;
    std::string category;
    std::string author;
    int64_t size = 0;
    std::string sha256; // lower-case hexadecimal; empty when the listing gave none
    int downloads = 0;
    std::string addedAt;
    std::string downloadUrl;
};

// "Add-ons": browsing and downloading add-ons.
//
// Least form: the list, its status text and the refresh and download requests.
class AddOnBrowser : public Window {
public:
    AddOnBrowser() : Window("Add-ons") {}

    void setAddOns(std::vector<AddOnListEntry> rows, std::string const& status) {
        addOns = std::move(rows);
        statusText = status;
    }
    void setAddOnState(int id, int state, std::string const& note) {
        for (AddOnListEntry& row : addOns) {
            if (row.id == id) {
                row.state = state;
                row.note = note;
            }
        }
    }
    bool takeRefreshRequest() { return take(refreshRequested); }
    // A download button was pressed (once), giving its row.
    bool takeDownloadRequest(AddOnListEntry& row) {
        if (!take(downloadRequested))
            return false;
        row = downloadRow;
        return true;
    }

    std::vector<AddOnListEntry> addOns;
    std::string statusText;
    bool refreshRequested = false;
    bool downloadRequested = false;
    AddOnListEntry downloadRow;
};

} // namespace qvl::ui
