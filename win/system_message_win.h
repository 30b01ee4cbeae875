// Windows only. The system's message text for a Windows error or HRESULT.
#pragma once

#include <cstdint>
#include <string>

namespace kolvera {

// FormatMessageW's text for `code` from the system's message table, inserts
// ignored, in the languages and form systemMessageText describes.
std::string systemMessage(std::uint32_t code);

}  // namespace kolvera
