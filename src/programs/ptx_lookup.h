// Finding the text of a device-program module by its source file name.
//
// A program names its source file ("dummy7_chit.cu"); the module is looked up as the ".ir" or
// ".ptx" sibling in the `cuda` folders under the library directory and the current directory,
// architecture sub-folder first. Texts are cached for the life of the loaded library.
//
// On the CPU device a module image is native code that runs when loaded, so names that leave the
// cuda folders are refused, and a host that works in folders it does not trust can turn the
// current directory's folder off through the environment variable below.
#pragma once

#include <string>
#include <vector>

namespace quillray {

// Set to anything but empty or "0": ./cuda/ of the current directory is not searched.
inline constexpr const char* kNoWorkingDirectoryPrograms = "QUILLRAY_NO_WORKING_DIRECTORY_PROGRAMS";

// Process-wide settings of the lookup.
struct ProgramLookupSettings {
    std::string architecture = "auto";
    std::string libraryDir;
    std::vector<std::string> includeArgs;  // "-I<dir>" each; kept for the host, read by no lookup
};

ProgramLookupSettings& programLookupSettings();

// Returns the whole file content, byte for byte (module images contain NUL bytes). Throws
// sutil::Exception when no candidate file exists or the name is refused (programFileFault).
std::string loadPtx(const std::string& fileName);

}  // namespace quillray
