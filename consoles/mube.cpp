// Finding the wall manager's user-interface listener from its settings file.
#include "mube.h"

#include <cstdlib>
#include <string>

#include "data_path.h"
#include "voraUtil.h"

int mube::init(const char* configFile)
{
    // A second init must not keep the address or port of an earlier file.
    free(serverIP);
    serverIP = nullptr;
    port = 0;
    if (getenv("VORA_DIRECTORY") == nullptr) {
        vora::printLog("mube: cannot find the environment variable VORA_DIRECTORY");
        return -1;
    }
    const char* name = configFile ? configFile : "";
    data_path search("");
    std::string found = name[0] ? search.get_file(name) : std::string();
    if (found.empty()) {
        vora::printLog("mube: cannot find any file called [%s]", name);
        return -1;
    }
    vora::printLog("mube: using file [%s]", found.c_str());
    if (fsClient::init(found.c_str(), "uiPort") < 0)
        return -1;
    if (serverIP == nullptr || port <= 0) {
        vora::printLog("mube::init : no wall manager address or uiPort in [%s]", found.c_str());
        return -1;
    }
    return 0;
}
