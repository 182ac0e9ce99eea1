// A stand-in display node for tests of the launch: records its arguments and environment,
// registers with the manager like a display node, listens on the stream port that its
// RCV_INIT names (accepting nothing) and logs every message it gets. It
// reports every window's streams as connected when it first hears of the window, and
// ends on RCV_SHUTDOWN.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "voraFakeDisplayNode.h"
#include "voraMessage.h"

int main(int argc, char** argv)
{
    const char* dir = getenv("VORA_DIRECTORY");
    if (argc < 11 || dir == nullptr)
        return 2;
    std::string tag = std::string(argv[1]) + "_" + argv[3] + "_" + argv[5];
    std::string base = std::string(dir) + "/launched/" + argv[5] + "_" + argv[3];
    FILE* record = fopen((base + ".args").c_str(), "w");
    if (record != nullptr) {
        for (int i = 1; i < argc; i++)
            fprintf(record, "%s%s", i > 1 ? " " : "", argv[i]);
        const char* display = getenv("DISPLAY");
        fprintf(record, "\nVORA_DIRECTORY=%s\nDISPLAY=%s\n", dir, display != nullptr ? display : "");
        fclose(record);
    }
    FILE* log = fopen((base + ".log").c_str(), "w");
    if (log == nullptr)
        return 3;
    // Through ssh this reaches the manager's own output, as a real node's lines do.
    printf("stub wendral %s started\n", tag.c_str());
    fflush(stdout);
    voraFakeDisplayNode node;
    if (node.connectTo(argv[1], atoi(argv[2]), 10000) != 0)
        return 4;
    node.registerNode(atoi(argv[3]), atoi(argv[5]));
    std::set<int> windows;
    voraFakeMessage msg;
    // The manager may go away; then the stub ends too.
    while (node.receive(msg, 60000)) {
        fprintf(log, "%d %s\n", msg.code, msg.payload.c_str());
        fflush(log);
        if (msg.code == RCV_SHUTDOWN)
            break;
        voraRcvInit init;
        if (msg.code == RCV_INIT && init.parse(msg.payload.c_str(), node.nodeIndex) == 0)
            node.serveStreams(init.streamPort);
        if (msg.code == RCV_UPDATE_DISPLAY || msg.code == RCV_CLEAR_DISPLAY) {
            int id = atoi(msg.payload.c_str());
            if (windows.insert(id).second)
                node.send(0, RCV_STREAMS_CONNECTED, std::to_string(id));
        }
    }
    fclose(log);
    return 0;
}
