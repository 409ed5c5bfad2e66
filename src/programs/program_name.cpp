/*
 * Splits a "file::program" name and checks file and folder names for components that do not belong
 * in a lookup path. The check functions return the reason for a refusal, or nullopt when the name
 * is acceptable, and share componentFault for single path components.
 */
#include "programs/program_name.h"

namespace quillray {
namespace {

std::optional<std::string> componentFault(std::string_view component) {
    if (component.empty())
        return "it has an empty path component";
    if (component == "..")
        return "a \"..\" component leaves the lookup folders";
    if (component.find('\\') != std::string_view::npos)
        return "it contains a backslash";
    if (component.find('\0') != std::string_view::npos)
        return "it contains a NUL byte";
    return std::nullopt;
}

}  // namespace

std::optional<ProgramName> splitProgramName(const std::string& name) {
    // The first "::" separates: "a.cu::b::c" gives "a.cu" and "b::c", while "::b" and "a.cu::" are
    // refused for an empty half.
    const size_t separator = name.find("::");
    if (separator == std::string::npos || separator == 0 || separator + 2 == name.size())
        return std::nullopt;
    return ProgramName{name.substr(0, separator), name.substr(separator + 2)};
}

std::optional<std::string> programFileFault(std::string_view file) {
    if (file.starts_with('/'))
        return "an absolute path leaves the lookup folders";
    for (size_t begin = 0;;) {
        // Both "a//b" and "a/" yield an empty component and are refused. For the last component
        // end is npos, and substr stops at the end of the name.
        const size_t end = file.find('/', begin);
        if (std::optional<std::string> fault = componentFault(file.substr(begin, end - begin)))
            return fault;
        if (end == std::string_view::npos)
            return std::nullopt;
        begin = end + 1;
    }
}

std::optional<std::string> folderNameFault(std::string_view folder) {
    if (folder.empty())
        return std::nullopt;  // no architecture folder: "cuda//x.ir" is "cuda/x.ir"
    if (folder.find('/') != std::string_view::npos)
        return "a folder name has no \"/\"";
    return componentFault(folder);
}

}  // namespace quillray
