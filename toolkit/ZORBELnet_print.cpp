// Line output of the toolkit: formats into a sized buffer and writes one whole line,
// so lines of several threads do not interleave inside a line.
#include "ZORBELnet_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void zorbelPrint(const char* format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = strlen(line);
    if (len == 0 || line[len - 1] != '\n') {
        if (len + 1 >= sizeof(line))
            len = sizeof(line) - 2;
        line[len] = '\n';
        line[len + 1] = '\0';
    }
    fputs(line, stdout);
    fflush(stdout);
}
