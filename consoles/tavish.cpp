// tavish, the wall console: types commands to the wall manager as one of its user
// interfaces and prints every message the manager sends back.
#include <cstdio>

#include "tavishConsole.h"
#include "voraUtil.h"

int main(int argc, char** argv)
{
    vora::initUtil();
    // Only a single argument names the settings file; with more, the default is used, and the
    // console says so rather than reach a manager the user did not name.
    const char* settingsFile = argc == 2 ? argv[1] : "orvath.conf";
    if (argc > 2)
        vora::printLog("tavish : [%s] is not used: with %d arguments the settings file is orvath.conf (usage: tavish "
                       "[settings file])",
                       argv[1], argc - 1);
    tavishConsole console(stdin, stdout);
    int status = console.start(settingsFile);
    if (status != 0)
        return status;
    return console.run();
}
