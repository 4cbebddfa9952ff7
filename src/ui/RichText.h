#pragma once

#include <functional>
#include <string>

namespace qvl::ui {

// Styled text of the forum and the windows' web links.
//
// Every web address the interface opens goes through openWebLink, so one rule decides what may
// leave the game for the desktop's opener: addresses from the master server are outside text,
// and a "file:" address or a scheme some program registered must never be handed on.
class RichText {
public:
    // True when the first 8 characters of `link`, lower-cased, begin "http://" or "https://".
    static bool isWebLink(std::string const& link);
    // Opens a web link in the user's browser; false, opening nothing, for anything else.
    static bool openWebLink(std::string const& link);
    // What opens an accepted link: the desktop's opener, or a test's stand-in.
    static std::function<void(std::string const&)> opener;
};

} // namespace qvl::ui
