// test_dir.h: a fresh temporary working directory for the length of one test, and the few file
// helpers the tests of chunk files share.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TestDir {
    std::filesystem::path path;
    std::filesystem::path previous;

    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
};

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);  // creates or truncates
ino_t inode_of(const std::string& path);                        // 0 when there is no such file
