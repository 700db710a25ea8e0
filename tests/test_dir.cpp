#include "tests/test_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

TestDir::TestDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    previous = std::filesystem::current_path();
    std::filesystem::current_path(path);
}

TestDir::~TestDir() {
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}
