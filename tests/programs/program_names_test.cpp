// Module keys and program-name splitting as tables.
#include "programs/modules.h"
#include "programs/program_name.h"

#include <gtest/gtest.h>

namespace quillray {
namespace {

// Checks two pure string functions against tables: moduleKey, which shortens a file name to the
// key of its module, and splitProgramName, which cuts "file::entry" in two. Each row gives an
// input with its exact result, so a new edge case needs only a new row.
TEST(ModuleKeyTest, DropsOneKnownExtensionCaseSensitively) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.cu", "a"},         {"a.ir", "a"},       {"a.ptx", "a"},       {"dir/prog.cu", "dir/prog"},
        {".cu", ".cu"},        {".ir", ".ir"},      {".ptx", ".ptx"},     {"x.PTX", "x.PTX"},
        {"x.CU", "x.CU"},      {"a.ptx.cu", "a.ptx"}, {"abc", "abc"},     {"a.c", "a.c"},
        {"", ""},              {"x.cuda", "x.cuda"},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(key, moduleKey(name)) << name;
}

TEST(ProgramNameTest, SplitsAtTheFirstSeparator) {
    struct Case {
        const char* name;
        bool valid;
        // For rows that are not valid, file and entry are never compared.
        const char* file;
        const char* entry;
    };
    // The search takes the first "::", so "f:::x" splits after f and leaves ":x" as the entry. A
    // name with either part empty is refused.
    const Case cases[] = {
        {"dummy7_chit.cu::__closesthit__dummy", true, "dummy7_chit.cu", "__closesthit__dummy"},
        {"f::a::b", true, "f", "a::b"},
        {"f:::x", true, "f", ":x"},
        {"f::x", true, "f", "x"},
        {"::x", false, "", ""},
        {"f::", false, "", ""},
        {"f", false, "", ""},
        {"f:x", false, "", ""},
        {"", false, "", ""},
        {"::", false, "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<ProgramName> split = splitProgramName(c.name);
        // The assertion ends the test on a mismatch, so the fields below are read only from a
        // split that exists.
        ASSERT_EQ(c.valid, split.has_value()) << c.name;
        if (!split)
            continue;
        EXPECT_EQ(c.file, split->file) << c.name;
        EXPECT_EQ(c.entry, split->entry) << c.name;
    }
}

}  // namespace
}  // namespace quillray
