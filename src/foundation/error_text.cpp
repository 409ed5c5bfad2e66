#include "foundation/error_text.h"

#include <cstring>

namespace quillray {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

}  // namespace

std::string_view utf8Prefix(std::string_view text, size_t limit) noexcept {
    if (text.size() <= limit)
        return text;
    // Cutting before a continuation byte would split its sequence: back up to the sequence's
    // lead byte (at most three bytes back) and cut before it.
    size_t end = limit;
    while (end > 0 && limit - end < 3 && isContinuationByte(text[end]))
        --end;
    return text.substr(0, end);
}

std::string quotedInput(std::string_view input) {
    if (input.size() <= kQuotedInputLimit)
        return std::string(input);
    return std::string(utf8Prefix(input, kQuotedInputLimit)) + "\u2026";
}

void setErrorText(char* errorText, std::string_view text) noexcept {
    if (!errorText)
        return;
    const std::string_view kept = utf8Prefix(text, kErrorTextCapacity - 1);
    std::memcpy(errorText, kept.data(), kept.size());
    errorText[kept.size()] = '\0';
}

}  // namespace quillray
