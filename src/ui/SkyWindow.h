#pragma once

#include "ui/Window.h"

namespace qvl::ui {

// "Environment": the sky, fog and weather of a hosted game.
//
// Least form: it opens.
class SkyWindow : public Window {
public:
    SkyWindow() : Window("Environment") {}

    void openSky() { open(); }
};

} // namespace qvl::ui
