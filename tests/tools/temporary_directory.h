// A fresh directory under the system's temporary folder, removed with its contents at the end of
// a test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        // GoogleTest returns null here while no test is running, so an object has to be
        // constructed inside a test or its fixture, not as a global.
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "qr7-render-" + std::string(test->test_suite_name()) + "-" + test->name() + "-" +
                           std::to_string(::getpid());
        // Parameterized tests have slashes in their names, which would otherwise split the name
        // into nested directories.
        std::replace(name.begin(), name.end(), '/', '_');
        m_path = std::filesystem::temp_directory_path() / name;
        // A killed run never reaches the destructor, and process ids are reused, so leftovers
        // under the same name are cleared first.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(m_path); }

    const std::filesystem::path& path() const { return m_path; }

    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path file = m_path / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::filesystem::path m_path;
};
