// Search for configuration files: the current directory, the user's ~/.voraConfig, the
// installation's voraConfig and images directories, then the bare name.
#ifndef VORA_DATA_PATH_H
#define VORA_DATA_PATH_H

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

class data_path
{
  public:
    // sub is appended to the configuration directories ("", "/applications/conf", ...).
    explicit data_path(const char* sub = "");

    // Full name of the first readable file of that name, or "".
    std::string get_file(const char* name);
    // Directory of the first readable file of that name ("." for a bare name), or "".
    std::string get_path(const char* name);
    // The first file of that name that opens, or null.
    FILE* fopen(const char* name, const char* mode);
    // stat of the first file of that name that exists; 0, or -1 when none does.
    int fstat(const char* name, struct stat* info);
    void print();

    std::string foundDir;
    std::string lastTried;
    std::vector<std::string> searchList;

  private:
    std::vector<std::string> candidates(const char* name) const;
};

#endif
