// The dynamic symbol table of libqr7optix.so holds its entry point and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Names of the symbols `nm -D --defined-only` lists (the last field of each line).
std::vector<std::string> definedDynamicSymbols(const std::string& library) {
    std::vector<std::string> names;
    FILE* nm = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    if (!nm)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof(line), nm)) {
        std::istringstream fields(line);
        std::string field, last;
        while (fields >> field)
            last = field;
        if (!last.empty())
            names.push_back(last);
    }
    EXPECT_EQ(pclose(nm), 0) << "nm failed on " << library;
    return names;
}

TEST(OptixExports, OnlyTheQueryFunctionIsExported) {
    if (std::system("command -v nm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "nm is not installed";
    EXPECT_EQ(definedDynamicSymbols(QR7_OPTIX_LIBRARY_PATH), std::vector<std::string>{"optixQueryFunctionTable"});
}

}  // namespace
