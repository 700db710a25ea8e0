// test_dir.h: a fresh temporary working directory for the length of one test, and the few file
// helpers and failing-disk stand-ins the tests of chunk files share.
#pragma once

#include <signal.h>
#include <sys/resource.h>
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

// Writes past `bytes` fail with EFBIG, as on a full disk, until the end of the scope.
struct FileSizeLimit {
    rlimit previous;
    sighandler_t previous_handler;
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
};

// Every open fails with EMFILE until the end of the scope, as when the process has too many files open.
struct NoFreeDescriptors {
    rlimit previous;
    NoFreeDescriptors();
    ~NoFreeDescriptors();
};

// In a child process only: gives up root for the user nobody, so that permission bits apply, after
// opening the test's directory to it. Bits that keep nobody out keep the owner out too only when
// they are cleared for the owner as well.
void become_nobody(const TestDir& dir);

// In this process, until the end of the scope: acts as the user nobody (the effective ids only), after
// opening the test's directory to it. No other thread may be running.
struct ActingAsNobody {
    bool was_root = false;
    explicit ActingAsNobody(const TestDir& dir);
    ~ActingAsNobody();
};
