/*
 * Turns the text of environment variables into numbers, accepting a value whole or not at all.
 * Callers look a variable up, trim it where blanks are allowed, and parse it; the byte-size parser
 * strips its suffix and leaves the digits to the plain integer parser. Parsers signal failure with
 * nullopt and print nothing, so the caller must report it and choose the fallback.
 */
#include "settings.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qr7cpu {

std::optional<std::string_view> environmentValue(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    // The view points into the environment's own storage, so it must not outlive a change to that
    // variable.
    return std::string_view(value);
}

std::string_view trimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<uint64_t> parseUnsigned(std::string_view text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Requiring the parse to reach the end rejects "12x"; a value beyond 64 bits sets the error
    // code.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<uint64_t> parseByteSize(std::string_view text) {
    unsigned shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            default: break;
        }
    }
    // A lone "K" leaves empty text here, which parseUnsigned rejects.
    if (shift != 0) text.remove_suffix(1);
    const std::optional<uint64_t> count = parseUnsigned(text);
    // Checked before shifting, so no high bits are lost: with G the largest accepted count is
    // 17179869183.
    if (!count || *count > (std::numeric_limits<uint64_t>::max() >> shift)) return std::nullopt;
    return *count << shift;
}

void reportBadSetting(const char* variable, std::string_view value, std::string_view item,
                      const char* expected, const char* consequence) {
    std::fprintf(stderr, "quillray: %s=\"%.*s\": bad item \"%.*s\" (expected %s); %s\n", variable,
                 int(value.size()), value.data(), int(item.size()), item.data(), expected, consequence);
}

}  // namespace qr7cpu
