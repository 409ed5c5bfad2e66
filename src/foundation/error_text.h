// The caller-owned error buffers of the exported functions: cleared on entry, filled with the
// text of a failure.
#pragma once

#include <cstring>

namespace quillray {

inline void clearErrorText(char* errorText) noexcept {
    if (errorText)
        errorText[0] = '\0';
}

inline void setErrorText(char* errorText, const char* text) noexcept {
    if (errorText)
        std::memcpy(errorText, text, std::strlen(text) + 1);
}

}  // namespace quillray
