#include "programs/ptx_lookup.h"

#include "foundation/error_text.h"
#include "foundation/exception.h"
#include "programs/program_name.h"

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace quillray {
namespace {

// Keys are the requested names followed by ";": "a.cu" and "a.ptx" are separate entries.
std::map<std::string, std::string>& ptxCache() {
    static std::map<std::string, std::string> cache;
    return cache;
}

// The content of a regular file, or nothing when it cannot be opened for reading.
std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // A directory can be opened read-only too, so the type is checked on the open descriptor.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    // A read may deliver fewer bytes than asked for, so the loop runs until 0 marks the end; an
    // error discards the partial text.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Read on every search, so a host may change it at any time (the Python package sets it through
// the environment); any value other than empty or "0" turns the folder off.
bool workingDirectorySearched() {
    const char* value = std::getenv(kNoWorkingDirectoryPrograms);
    return !value || std::string_view(value).empty() || std::string_view(value) == "0";
}

std::optional<std::string> searchCudaFolders(const std::string& name) {
    const ProgramLookupSettings& settings = programLookupSettings();
    const std::string& dir = settings.libraryDir;
    const std::string& arch = settings.architecture;
    std::vector<std::string> candidates;
    if (!dir.empty()) {
        candidates.push_back(dir + "/cuda/" + arch + "/" + name);
        candidates.push_back(dir + "/cuda/" + name);
    }
    if (workingDirectorySearched()) {
        candidates.push_back("./cuda/" + arch + "/" + name);
        candidates.push_back("./cuda/" + name);
    }
    for (const std::string& path : candidates)
        if (std::optional<std::string> text = readFile(path))
            return text;
    return std::nullopt;
}

[[noreturn]] void throwNotFound(const std::string& fileName) {
    std::ostringstream out;
    out << "ERROR: " << __FILE__ << "(361): Need .ir, .ptx or .cu source file (" << quotedInput(fileName) << ").";
    throw sutil::Exception(out.str());
}

[[noreturn]] void throwRefused(const std::string& fileName, const std::string& fault) {
    // The name comes last: a NUL byte in it ends the text.
    throw sutil::Exception("ERROR: Program file name refused, " + fault + "; name a file inside the cuda folders (" +
                           fileName + ").");
}

}  // namespace

ProgramLookupSettings& programLookupSettings() {
    static ProgramLookupSettings settings;
    return settings;
}

std::string loadPtx(const std::string& fileName) {
    const std::string key = fileName + ";";
    auto& cache = ptxCache();
    if (const auto it = cache.find(key); it != cache.end())
        return it->second;

    // The empty name is simply not found; a refused name is never cached.
    if (!fileName.empty())
        if (const std::optional<std::string> fault = programFileFault(fileName))
            throwRefused(fileName, *fault);
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        throwNotFound(fileName);
    const std::string base = fileName.substr(0, dot);
    for (const char* extension : {".ir", ".ptx"})
        if (std::optional<std::string> text = searchCudaFolders(base + extension))
            return cache.emplace(key, std::move(*text)).first->second;
    throwNotFound(fileName);
}

}  // namespace quillray
