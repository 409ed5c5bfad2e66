// Program names: a source file and an entry function joined by "::", for example
// "dummy7_chit.cu::__closesthit__dummy".
#pragma once

#include <optional>
#include <string>

namespace quillray {

struct ProgramName {
    std::string file;   // selects the module ("dummy7_chit.cu")
    std::string entry;  // the entry function ("__closesthit__dummy"); later "::" belong to it
};

// Splits at the first "::". Nothing when it is absent, when the file part is empty or when
// nothing follows the "::".
std::optional<ProgramName> splitProgramName(const std::string& name);

}  // namespace quillray
