// A program chosen by name ("file::entry"): its file part, the module text found for it and the
// entry function.
#pragma once

#include <string>

namespace quillray {

struct ProgramRef {
    std::string file;
    std::string ptx;
    std::string entry;
    bool changed = true;  // the module and program group must be (re)made
};

}  // namespace quillray
