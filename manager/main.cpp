// orvath: the wall manager program. Takes an optional settings file name.
#include <cstdio>

#include "orvath.h"
#include "voraUtil.h"

int main(int argc, char** argv)
{
    vora::initUtil();
    const char* config = "orvath.conf";
    if (argc > 1)
        config = argv[1];
    fprintf(stderr, "orvath using configuration file <%s>\n", config);
    int status = 0;
    {
        orvath manager;
        if (manager.init(config) < 0)
            return -1;
        if (manager.mainLoop() < 0)
            status = -1;
    }
    return status;
}
