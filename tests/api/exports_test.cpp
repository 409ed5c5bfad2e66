// The dynamic symbol table of libquillray7.so holds exactly the C interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Keeps the last word of each nm line: "0000000000001139 T ApiCompile" gives "ApiCompile". If the
// pipe cannot be opened the set is empty, which the test reports as a failure.
std::set<std::string> definedDynamicSymbols(const char* file) {
    const std::string command = std::string("nm -D --defined-only ") + file + " 2>/dev/null";
    std::set<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // A line of newlines only gives npos, and npos + 1 is 0, so everything is erased. The
        // rfind below relies on the same wrap when a line has no space.
        text.erase(text.find_last_not_of("\n") + 1);
        symbols.insert(text.substr(text.rfind(' ') + 1));
    }
    pclose(pipe);
    return symbols;
}

TEST(ExportsTest, OnlyApiFunctionsAndTheOptimusWord) {
    if (std::system("command -v nm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "nm is not installed";
    const std::set<std::string> symbols = definedDynamicSymbols(QR7_LIBRARY_FILE);
    ASSERT_FALSE(symbols.empty());
    // This loop rejects extra symbols; the next one rejects missing ones.
    for (const std::string& symbol : symbols)
        EXPECT_TRUE(symbol.rfind("Api", 0) == 0 || symbol == "NvOptimusEnablementCuda") << symbol;
    for (const char* expected : {"ApiGetDeviceCount", "ApiGpuArchitecture", "ApiCreatePathTracer",
                                 "ApiDestroyPathTracer", "ApiCudaOrdinal", "ApiOutputCudaOrdinal",
                                 "ApiLoadAccumulation", "NvOptimusEnablementCuda"})
        EXPECT_EQ(1u, symbols.count(expected)) << expected;
}

}  // namespace
