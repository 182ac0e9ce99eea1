// Temporary directories for tests, made with mkdtemp and removed recursively.
#include "voraTempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// Owns a uniquely named folder for the life of the object and offers helpers that create folders
// and files below it. The constructor stores the path in root, the other methods build on it, and
// the destructor deletes the whole tree.
voraTempDir::voraTempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vora-test-XXXXXX";
    std::string buf = pattern;
    // mkdtemp replaces the X characters in place, so root is set only from a folder that was
    // really made.
    if (mkdtemp(&buf[0]) != nullptr)
        root = buf;
}

voraTempDir::~voraTempDir()
{
    if (root.empty())
        return;
    std::error_code ignored;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    std::filesystem::remove_all(root, ignored);
}

std::string voraTempDir::path(const std::string& relative) const
{
    return relative.empty() ? root : root + "/" + relative;
}

std::string voraTempDir::makeDir(const std::string& relative)
{
    std::error_code ignored;
    std::filesystem::create_directories(path(relative), ignored);
    return path(relative);
}

std::string voraTempDir::write(const std::string& relative, const std::string& text)
{
    std::string full = path(relative);
    std::error_code ignored;
    // Makes missing parent folders first, as opening a file does not create them.
    std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ignored);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << text;
    return full;
}
