// Windows only. What the process knows about itself: its executable's path
// and its environment variables, read in full however long they are, and
// whether it runs elevated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvera {

// The full path of the executable; nothing if it cannot be read. Never cut
// short: a profile or runtime folder named after a cut path would be wrong.
std::optional<std::wstring> executablePath();

// The value of an environment variable; nothing when it is not set (a
// variable set to the empty text gives an empty text).
std::optional<std::wstring> environmentVariable(const wchar_t* name);

// Removes from the process's environment every variable whose name starts
// with `prefix`, letters compared without regard to case as Windows compares
// variable names; gives the names removed, in the block's order.
std::vector<std::wstring> removeEnvironmentVariables(std::wstring_view prefix);

// Whether the process token is elevated (TokenElevation; the integrity
// label is no guide, Wine marks even a limited token High). True when the
// token cannot be read: the safe answer for what an elevated process must
// not trust.
bool processIsElevated();

}  // namespace kolvera
