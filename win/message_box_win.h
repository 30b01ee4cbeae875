// Windows only. The program's one message box: the start-up error box.
#pragma once

#include <string_view>

namespace kolvera {

// A modal error box with no owner window; returns when it is dismissed.
// user32 is looked up when the box is needed, so the box also works from a
// process that has not loaded it.
void msgBox(std::string_view text, std::string_view caption);

}  // namespace kolvera
