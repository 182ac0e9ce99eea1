// Starting keldrin for a test in a directory of its own.
#include "voraBridgeProcess.h"

#include "voraFreePort.h"

voraBridgeProcess::voraBridgeProcess()
    : msgPort(voraFreePort()), streamPort(voraFreePortPair()), syncPort(voraFreePort())
{
}

std::string voraBridgeProcess::settings(const std::string& extra) const
{
    return "masterIP " + masterAddress + "\nmsgPort " + std::to_string(msgPort) + "\nstreamPort " +
           std::to_string(streamPort) + "\nsyncPort " + std::to_string(syncPort) + "\n" + extra;
}

int voraBridgeProcess::start(const std::string& settingsText, const std::vector<std::string>& env)
{
    if (msgPort < 0 || streamPort < 0 || syncPort < 0)
        return -1;
    dir.write("keldrin.conf", settingsText);
    std::vector<std::string> environment = {"VORA_DIRECTORY=" + dir.path(), "HOME=" + dir.path()};
    environment.insert(environment.end(), env.begin(), env.end());
    std::string program = voraBuildPath("bin/keldrin");
    if (wrapper.empty())
        return proc.start(program, {}, environment, dir.path());
    std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
    args.push_back(program);
    return proc.start(wrapper[0], args, environment, dir.path());
}

bool voraBridgeProcess::waitReady(int timeoutMs)
{
    return proc.waitForStderr("VORA Bridge : udp network object was initialized successfully", timeoutMs);
}
