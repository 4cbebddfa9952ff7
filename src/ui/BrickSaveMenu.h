#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "ui/Window.h"
#include "ui/WindowPlacement.h"

namespace qvl::bricks {
class BrickTypes;
class PrintTypes;
} // namespace qvl::bricks

namespace qvl::saves {
struct BrickSaveListing;
}

namespace qvl::ui {

// "Saved Bricks": the saves in "Saves/" with their pictures, brick counts, authors and dates, a
// search over them, a larger preview of the picked one, saving every brick of the server under a
// name and loading a save into it. It sends and writes nothing itself: the client loop takes its
// requests once a frame (takeSaveRequest, takeLoadRequest) and copies the admin flag into it.
class BrickSaveMenu : public Window {
public:
    // One listed save. It owns its picture's texture, which goes with it.
    struct Entry {
        Entry() = default;
        ~Entry();
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;
        Entry(Entry const&) = delete;
        Entry& operator=(Entry const&) = delete;
        void deleteTexture();

        std::string fileName; // in "Saves/", with its extension
        bool isBlockland = false;
        std::string savedBy;
        int64_t savedAt = 0; // Unix time in seconds
        uint32_t brickCount = 0;
        unsigned texture = 0; // 0: no picture
    };
    // A picture drawn for a save that carries none, kept while the file keeps its size and time.
    struct CachedThumbnail {
        uint64_t size = 0;
        std::filesystem::file_time_type time;
        std::string picture; // JPEG bytes
    };

    BrickSaveMenu(bricks::BrickTypes const* types, bricks::PrintTypes const* prints);
    ~BrickSaveMenu() override;

    void render() override;
    void renderEntry(int index, float side);
    void renderPreview(float side);
    void renderPopups();

    // Rebuilds the list and opens the window.
    void openMenu();
    // Rebuilds the list from "Saves/", keeping the same file selected.
    void refresh();
    // Once per confirmed save: the file name to save as (its extension included).
    bool takeSaveRequest(std::string& name);
    // Once per confirmed load: the file name, whether it replaces the bricks there, and the offset.
    bool takeLoadRequest(std::string& name, bool& replace, glm::ivec3& offset);

    bool matchesSearch(Entry const& entry) const;
    // The name without its last extension; a name whose only dot is its first keeps it.
    static std::string stemOf(std::string const& name);
    // "%Y-%m-%d %H:%M" in local time, empty for no time.
    static std::string dateText(long time);
    // A texture with mipmaps of the JPEG, 0 (with an error line) when it cannot be read.
    static unsigned makeTexture(std::string const& picture, std::string const& fileName);
    // A picture of the save's bricks from above, for a save that carries none; from the cache
    // while the file's size and modification time stay.
    std::string drawThumbnail(saves::BrickSaveListing const& listing);

    void clearTextures();
    void clearEntries();

    std::vector<Entry> entries;
    std::map<std::string, CachedThumbnail> thumbnailCache;
    bricks::BrickTypes const* brickTypes;
    bricks::PrintTypes const* printTypes;
    int selected = -1;
    bool isAdmin = false;
    char saveNameInput[65] = {};
    bool replaceInput = false;
    int offsetInput[3] = {0, 0, 0}; // x in studs, y in plates, z in studs
    char searchInput[65] = {};
    bool saveRequested = false;
    std::string saveName;
    bool loadRequested = false;
    bool loadReplace = false;
    glm::ivec3 loadOffset{0};
    std::string loadName;
    bool askReplaceSave = false;
    bool askReplaceBricks = false;
    bool askSaveWithoutEverything = false;
    bool localSaveReplaces = false;

    static constexpr int offsetLimit = 100000;

private:
    bool validSelection() const { return selected >= 0 && selected < static_cast<int>(entries.size()); }
    void submitSave();
    static void authorAndDate(Entry const& entry);
    // The "Replace save?" popup; true when one of its buttons closed it.
    bool renderReplaceSave();

    ClearPlacement placement;
};

} // namespace qvl::ui
