// The one error type of qr7-render: every message names where it comes from (a JSON path such as
// "scene.geometries[2].radii", a file, or an option), so a user can fix the input at once.
#pragma once

#include <stdexcept>
#include <string>

namespace qr7render {

class SceneError : public std::runtime_error {
public:
    SceneError(const std::string& where, const std::string& message) : std::runtime_error(where + ": " + message) {}
};

}  // namespace qr7render
