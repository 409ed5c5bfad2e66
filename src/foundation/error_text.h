// The caller-owned error buffers of the exported functions: cleared on entry, filled with the
// text of a failure. Every text fits the documented capacity, however long the caller input it
// quotes.
#pragma once

#include <quillray7/quillray7.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillray {

// Bytes of every errorText buffer, the terminating zero included.
inline constexpr size_t kErrorTextCapacity = QR7_ERROR_TEXT_CAPACITY;

// Caller input quoted in a message (names, paths) keeps at most this many bytes.
inline constexpr size_t kQuotedInputLimit = 256;

// The longest prefix of `text` of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, size_t limit) noexcept;

// `input` as a message quotes it: whole up to kQuotedInputLimit bytes, else its first bytes
// followed by "…".
std::string quotedInput(std::string_view input);

inline void clearErrorText(char* errorText) noexcept {
    if (errorText)
        errorText[0] = '\0';
}

// Copies `text` with its terminating zero, cut to the buffer's capacity.
void setErrorText(char* errorText, std::string_view text) noexcept;

}  // namespace quillray
