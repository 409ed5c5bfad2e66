// Program names: a source file and an entry function joined by "::", for example
// "dummy7_chit.cu::__closesthit__dummy".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillray {

struct ProgramName {
    std::string file;   // selects the module ("dummy7_chit.cu")
    std::string entry;  // the entry function ("__closesthit__dummy"); later "::" belong to it
};

// Splits at the first "::". Nothing when it is absent, when the file part is empty or when
// nothing follows the "::".
std::optional<ProgramName> splitProgramName(const std::string& name);

// Module images are native code, so a program's file part must never reach a file outside the
// lookup folders the host chose. These return why a name is refused, or nothing when it is fine.
//
// A file part is a relative path of non-empty components ("x.cu", "sub/x.cu"); an absolute path,
// a ".." or empty component, a backslash or a NUL byte is refused.
std::optional<std::string> programFileFault(std::string_view file);
// A folder name (the architecture folder) is one such component, no "/" either, or empty.
std::optional<std::string> folderNameFault(std::string_view folder);

}  // namespace quillray
