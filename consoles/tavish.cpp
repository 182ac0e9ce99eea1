// tavish, the wall console: types commands to the wall manager as one of its user
// interfaces and prints every message the manager sends back.
#include <cstdio>

#include "tavishConsole.h"
#include "voraUtil.h"

int main(int argc, char** argv)
{
    vora::initUtil();
    // Only a single argument names the settings file.
    const char* settingsFile = argc == 2 ? argv[1] : "orvath.conf";
    tavishConsole console(stdin, stdout);
    if (console.start(settingsFile) < 0)
        return -1;
    return console.run();
}
