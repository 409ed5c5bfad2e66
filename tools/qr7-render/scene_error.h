// The one error type of qr7-render: every message names where it comes from (a JSON path such as
// "scene.geometries[2].radii", a file, or an option), so a user can fix the input at once.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qr7render {

// `text` with its control characters written as \xHH: messages quote names and bytes of the
// input, and an error is always one line.
inline std::string printableLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            line += c;
            continue;
        }
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        line += escape;
    }
    return line;
}

class SceneError : public std::runtime_error {
public:
    // An empty `where` leaves the message as it is, for a message that names its file itself.
    SceneError(const std::string& where, const std::string& message)
        : std::runtime_error(printableLine(where.empty() ? message : where + ": " + message)) {}
};

}  // namespace qr7render
