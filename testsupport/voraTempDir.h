// A private temporary directory for a test, with files written into it; removed with
// everything in it when the object goes.
#ifndef VORA_TEMP_DIR_H
#define VORA_TEMP_DIR_H

#include <string>

class voraTempDir
{
  public:
    voraTempDir();
    ~voraTempDir();

    // Writes text to path (relative to the directory; parent folders are created) and
    // returns the full name.
    std::string write(const std::string& relative, const std::string& text);
    // Makes a folder (and its parents) inside the directory; returns the full name.
    std::string makeDir(const std::string& relative);
    std::string path(const std::string& relative = "") const;

  private:
    std::string root;
};

#endif
