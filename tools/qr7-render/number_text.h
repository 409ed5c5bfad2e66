// Numbers written as text in mesh files (ASCII PLY and STL): a decimal number with an optional
// sign and exponent, or nan, inf, infinity in any case. The Python reader accepts the same words.
#pragma once

#include <optional>
#include <string>

namespace qr7render {

// The value of `text`, or nothing when it is not such a number. Values beyond a double are
// infinite, as strtod makes them.
std::optional<double> parseNumberText(const std::string& text);

}  // namespace qr7render
