#pragma once

#include <string>

namespace qvl::ui {

// The main menu window.
//
// Least form: the note about the current or last connection attempt, which the join packets
// set. The window itself comes with the user interface.
class MainMenu {
public:
    void setConnectionNote(std::string const& note) { connectionNote = note; }
    std::string const& getConnectionNote() const { return connectionNote; }

private:
    std::string connectionNote;
};

} // namespace qvl::ui
