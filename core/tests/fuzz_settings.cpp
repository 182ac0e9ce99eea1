// Fuzzes the application settings reader with arbitrary file contents.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "teskConfig.h"
#include "voraTempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static voraTempDir dir;
    static const std::string path = dir.path("settings.conf");
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    teskConfig cfg;
    if (cfg.init(path.c_str()) == 0 && cfg.checkValues() != 0)
        abort();
    // Text fields always stay terminated within their arrays.
    if (memchr(cfg.appName, 0, sizeof(cfg.appName)) == nullptr)
        abort();
    if (memchr(cfg.fsIP, 0, sizeof(cfg.fsIP)) == nullptr)
        abort();
    return 0;
}
