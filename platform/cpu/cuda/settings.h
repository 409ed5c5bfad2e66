// Reading the CPU device's environment variables.
//
// Every variable is read once, by the component it configures. A value that does not parse is
// reported on standard error in one line naming the variable and the offending item; the caller
// decides what to fall back to.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qr7cpu {

// The variable's value, or nullopt when it is unset or empty.
std::optional<std::string_view> environmentValue(const char* variable);

// A decimal integer without sign or suffix.
std::optional<uint64_t> parseUnsigned(std::string_view text);

// A byte count: a decimal integer with an optional binary suffix K (KiB), M (MiB) or G (GiB).
std::optional<uint64_t> parseByteSize(std::string_view text);

// Writes "quillray: VARIABLE=\"value\": bad item \"item\" (expected ...); consequence" to stderr.
void reportBadSetting(const char* variable, std::string_view value, std::string_view item,
                      const char* expected, const char* consequence);

std::string_view trimBlanks(std::string_view text);

// Splits "a,b,c" into items (surrounding blanks trimmed) and calls visit(item) for each, stopping
// at the first item it rejects (returns false): that item is returned; nullopt means all passed.
template <class Visit>
std::optional<std::string_view> firstRejectedItem(std::string_view list, Visit&& visit) {
    while (true) {
        const size_t comma = list.find(',');
        const std::string_view item = trimBlanks(list.substr(0, comma));
        if (!visit(item)) return item;
        if (comma == std::string_view::npos) return std::nullopt;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace qr7cpu
