// test_dir.h: a fresh temporary working directory for the length of one test.
#pragma once

#include <filesystem>

struct TestDir {
    std::filesystem::path path;
    std::filesystem::path previous;

    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
};
