/*
 * Turns a whole string into a double, or nothing when it is not a plain number. parseNumberText
 * handles the sign and the words for NaN and infinity, then has isDecimal check the spelling
 * before strtod converts it. The check comes first because strtod alone would also take leading
 * spaces, hexadecimal and trailing text.
 */
#include "number_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

namespace qr7render {

namespace {

// Gives a count, not a position; 0 at or past the end.
size_t digitsFrom(const std::string& text, size_t position) {
    size_t end = position;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    return end - position;
}

// [digits][.digits][(e|E)[sign]digits], with a digit before or after the point.
bool isDecimal(const std::string& text, size_t position) {
    // "1.5e-3" moves the position to 1, 3 and then 6, its length. "." and "e5" fail for want of a
    // digit, "1.5m" for what is left over.
    const size_t whole = digitsFrom(text, position);
    position += whole;
    size_t fraction = 0;
    if (position < text.size() && text[position] == '.') {
        fraction = digitsFrom(text, position + 1);
        position += 1 + fraction;
    }
    if (whole + fraction == 0)
        return false;
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        ++position;
        if (position < text.size() && (text[position] == '+' || text[position] == '-'))
            ++position;
        const size_t exponent = digitsFrom(text, position);
        if (exponent == 0)
            return false;
        position += exponent;
    }
    return position == text.size();
}

}  // namespace

std::optional<double> parseNumberText(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    std::string word = text.substr(start);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    const double sign = negative ? -1.0 : 1.0;
    if (word == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (word == "inf" || word == "infinity")
        return sign * std::numeric_limits<double>::infinity();
    if (!isDecimal(text, start))
        return std::nullopt;
    // Converts the text with its sign. An exponent too large, as in "1e999", gives infinity, so a
    // result need not be finite.
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace qr7render
