// morrant, the bridge console: types commands to the bridge master and prints every
// message the master sends back.
#include <signal.h>

#include "morrantConsole.h"
#include "voraUtil.h"

int main(int argc, char** argv)
{
    vora::initUtil();
    signal(SIGPIPE, SIG_IGN);
    // Only a single argument names the settings file.
    const char* settingsFile = argc == 2 ? argv[1] : "keldrin.conf";
    morrantConsole console(stdin, stdout);
    console.initInterface(settingsFile);
    if (console.startReader() < 0)
        return -1;
    return console.run();
}
