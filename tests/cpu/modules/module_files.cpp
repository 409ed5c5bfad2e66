#include "module_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace qr7test {

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::abort();
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

std::string makeTemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qr7-modules-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

// Lines of /proc/self/maps read "address perms offset dev inode path"; a loaded copy shows as
// one or more mappings of "/memfd:qr7-module (deleted)" with the inode of its memory file.
int loadedImageCount() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> inodes;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/memfd:qr7-module") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string address, permissions, offset, device, inode;
        fields >> address >> permissions >> offset >> device >> inode;
        inodes.insert(inode);
    }
    return static_cast<int>(inodes.size());
}

}  // namespace qr7test
