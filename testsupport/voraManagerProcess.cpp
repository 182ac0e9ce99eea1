// Starting orvath for a test from generated settings and layout files.
#include "voraManagerProcess.h"

#include <cstdio>

#include <chrono>
#include <thread>

#include "voraFreePort.h"

namespace
{

// Whether a socket listens on port, read from the kernel's table so that no connection is
// made (a connection would take a client id).
bool listensOn(int port)
{
    FILE* f = fopen("/proc/net/tcp", "r");
    if (f == nullptr)
        return false;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof(line), f) != nullptr) {
        unsigned int address = 0, localPort = 0, state = 0;
        // A row holds hexadecimal address:port pairs and then the state, where 0A means listening;
        // port 8080, for instance, reads 1F90. The header row does not yield three values and is
        // passed over. The address is not compared, so a listener on another IPv4 address with
        // this port counts too.
        if (sscanf(line, " %*d: %x:%x %*x:%*x %x", &address, &localPort, &state) == 3)
            found = (int)localPort == port && state == 0x0A;
    }
    fclose(f);
    return found;
}

}  // namespace

voraManagerProcess::voraManagerProcess()
{
    systemPort = voraFreePort();
    uiPort = voraFreePort();
    // The settings give orvath both ports, so they must differ.
    while (uiPort == systemPort)
        uiPort = voraFreePort();
}

std::string voraManagerProcess::rowLayout(int nodes, const std::string& firstHost)
{
    std::string text = "TILEDISPLAY\nDIMENSIONS " + std::to_string(nodes) +
                       " 1\nMULLIONS 0.5 0.5 0.5 0.5\nRESOLUTION 1920 1080\nPPI 100\n";
    size_t dot = firstHost.rfind('.');
    std::string prefix = firstHost.substr(0, dot + 1);
    int last = std::stoi(firstHost.substr(dot + 1));
    for (int i = 0; i < nodes; i++)
        text += "DISPLAYNODE IP " + prefix + std::to_string(last + i) + " MONITORS 1 (" + std::to_string(i) + " 0)\n";
    return text;
}

std::string voraManagerProcess::settings(const std::string& extra) const
{
    // The tile file is named without a folder and must match the name start() writes.
    return "orvath testwall " + address + " systemPort " + std::to_string(systemPort) + "\nuiPort " +
           std::to_string(uiPort) + "\ntileConfiguration tiles.conf\n" + extra + "\n";
}

int voraManagerProcess::start(const std::string& layout, const std::string& settingsText,
                              const std::vector<std::string>& env)
{
    dir.write("orvath.conf", settingsText);
    dir.write("tiles.conf", layout);
    std::vector<std::string> fullEnv = {"VORA_DIRECTORY=" + dir.path()};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    if (wrapper.empty())
        return proc.start(voraBuildPath("bin/orvath"), {dir.path("orvath.conf")}, fullEnv, dir.path());
    // The wrapper's first word becomes the program; its other words, then orvath and its settings
    // file, become the arguments.
    std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
    args.push_back(voraBuildPath("bin/orvath"));
    args.push_back(dir.path("orvath.conf"));
    return proc.start(wrapper[0], args, fullEnv, dir.path());
}

bool voraManagerProcess::waitListening(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // An orvath that has exited will not start to listen, so the wait ends early instead of
        // running to the time-out.
        if (!proc.running())
            return false;
        if (listensOn(systemPort))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool voraManagerProcess::waitUiListener(int timeoutMs)
{
    // Depends on the wording of orvath's message; a change there makes this time out.
    return proc.waitForStderr("user interfaces can connect on port", timeoutMs);
}
