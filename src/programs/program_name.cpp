/*
 * Splits a program name at its first "::", so "a.cu::x::y" yields file "a.cu" and entry "x::y".
 */
#include "programs/program_name.h"

namespace quillray {

std::optional<ProgramName> splitProgramName(const std::string& name) {
    const size_t separator = name.find("::");
    if (separator == std::string::npos || separator == 0 || separator + 2 == name.size())
        return std::nullopt;
    return ProgramName{name.substr(0, separator), name.substr(separator + 2)};
}

}  // namespace quillray
