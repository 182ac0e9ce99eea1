// Configuration-file search over the working, per-user and installation directories.
#include "data_path.h"

#include <unistd.h>

#include <cstdlib>

// Builds an ordered list of directories once, in the constructor, and answers lookups by trying
// the file name in each of them and finally as given. The lookups share candidates(), so they
// agree on precedence: the first candidate that succeeds wins. Each attempt is left in lastTried,
// on failure too, and get_path also records the directory in foundDir. An environment variable
// that is not set simply contributes no entries.
data_path::data_path(const char* sub)
{
    std::string subDir = sub ? sub : "";
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) != nullptr)
        searchList.push_back(cwd);
    if (const char* home = getenv("HOME"))
        searchList.push_back(std::string(home) + "/.voraConfig" + subDir);
    if (const char* install = getenv("VORA_DIRECTORY")) {
        searchList.push_back(std::string(install) + "/voraConfig" + subDir);
        searchList.push_back(std::string(install) + "/images");
    }
}

std::vector<std::string> data_path::candidates(const char* name) const
{
    std::vector<std::string> names;
    for (const std::string& dir : searchList)
        names.push_back(dir + "/" + name);
    // Last, so that an absolute name works too: "/etc/a.conf" is first tried below each directory
    // and then as it stands.
    names.push_back(name);
    return names;
}

std::string data_path::get_file(const char* name)
{
    if (name == nullptr)
        return "";
    for (const std::string& candidate : candidates(name)) {
        lastTried = candidate;
        // Opening tests read permission as well as existence. The :: is needed because the member
        // fopen hides the C library's.
        if (FILE* file = ::fopen(candidate.c_str(), "re")) {
            fclose(file);
            return candidate;
        }
    }
    return "";
}

std::string data_path::get_path(const char* name)
{
    std::string found = get_file(name);
    // A failed search returns before foundDir is touched, which keeps the directory of the last
    // success.
    if (found.empty())
        return "";
    size_t slash = found.find_last_of("/\\");
    foundDir = slash == std::string::npos ? "." : found.substr(0, slash);
    return foundDir;
}

FILE* data_path::fopen(const char* name, const char* mode)
{
    if (name == nullptr || mode == nullptr)
        return nullptr;
    // "e": the descriptor is closed in programs this process starts.
    std::string closeOnExec = std::string(mode) + "e";
    for (const std::string& candidate : candidates(name)) {
        lastTried = candidate;
        // With a creating mode such as "w", the first directory that accepts the file wins, even
        // if a later one already holds it.
        if (FILE* file = ::fopen(candidate.c_str(), closeOnExec.c_str()))
            return file;
    }
    return nullptr;
}

int data_path::fstat(const char* name, struct stat* info)
{
    if (name == nullptr || info == nullptr)
        return -1;
    for (const std::string& candidate : candidates(name)) {
        lastTried = candidate;
        if (::stat(candidate.c_str(), info) == 0)
            return 0;
    }
    return -1;
}

void data_path::print()
{
    printf("---------------------\nFile search list:\n");
    for (const std::string& dir : searchList)
        printf("\t%s\n", dir.c_str());
    printf("---------------------\n");
}
