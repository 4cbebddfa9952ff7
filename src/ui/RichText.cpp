#include "ui/RichText.h"

#include <SDL.h>

#include "core/StringFunctions.h"

namespace qvl::ui {

std::function<void(std::string const&)> RichText::opener = [](std::string const& link) { SDL_OpenURL(link.c_str()); };

bool RichText::isWebLink(std::string const& link) {
    std::string head = lowercase(link.substr(0, 8));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

bool RichText::openWebLink(std::string const& link) {
    if (!isWebLink(link))
        return false;
    if (opener)
        opener(link);
    return true;
}

} // namespace qvl::ui
