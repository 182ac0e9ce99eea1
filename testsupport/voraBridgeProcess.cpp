// Starting keldrin for a test in a directory of its own.
#include "voraBridgeProcess.h"

#include <unistd.h>

#include "voraFreePort.h"

namespace
{

// The master's last start-up line: every listener is open.
const char readyLine[] = "VORA Bridge : udp network object was initialized successfully";

}  // namespace

// Chooses the ports, writes them into the settings file and runs the program on them through proc.
// The usual path is startWith, which builds the settings text, calls start and then polls the
// child's standard error; start and waitReady do the same in separate steps for a test with its
// own settings.
voraBridgeProcess::voraBridgeProcess()
    : msgPort(voraFreePort()), streamPort(voraFreePortPair()), syncPort(voraFreePort()), audioPort(voraFreePortPair())
{
}

std::string voraBridgeProcess::settings(const std::string& extra) const
{
    return "masterIP " + masterAddress + "\nmsgPort " + std::to_string(msgPort) + "\nstreamPort " +
           std::to_string(streamPort) + "\nsyncPort " + std::to_string(syncPort) + "\naudioPort " +
           std::to_string(audioPort) + "\n" + extra;
}

int voraBridgeProcess::start(const std::string& settingsText, const std::vector<std::string>& env)
{
    if (msgPort < 0 || streamPort < 0 || syncPort < 0)
        return -1;
    dir.write("keldrin.conf", settingsText);
    // The caller's entries come last and the child applies them in order, so they override these
    // two.
    std::vector<std::string> environment = {"VORA_DIRECTORY=" + dir.path(), "HOME=" + dir.path()};
    environment.insert(environment.end(), env.begin(), env.end());
    std::string program = voraBuildPath("bin/keldrin");
    if (wrapper.empty())
        return proc.start(program, {}, environment, dir.path());
    std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
    args.push_back(program);
    // The wrapper's first entry must be a path, since execv does not search PATH.
    return proc.start(wrapper[0], args, environment, dir.path());
}

int voraBridgeProcess::startWith(const std::string& extra)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        if (start(settings(extra)) != 0)
            return -1;
        // 200 rounds of 50 ms allow about 10 seconds for each try.
        for (int waited = 0; waited < 200; waited++) {
            if (proc.stderrText().find(readyLine) != std::string::npos)
                return 0;
            if (!proc.running())
                break;
            usleep(50000);
        }
        // Still running but not ready counts as failure; the child is left to proc, whose
        // destructor kills it.
        if (proc.running())
            return -1;
        if (proc.stderrText().find("Address already in use") == std::string::npos)
            return -1;
        // The next round builds the settings again, so the new ports reach the file.
        msgPort = voraFreePort();
        streamPort = voraFreePortPair();
        syncPort = voraFreePort();
        audioPort = voraFreePortPair();
    }
    return -1;
}

bool voraBridgeProcess::waitReady(int timeoutMs) { return proc.waitForStderr(readyLine, timeoutMs); }
