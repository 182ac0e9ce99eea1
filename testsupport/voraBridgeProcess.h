// The bridge keldrin started as a child process for a test: a private directory holding
// keldrin.conf, free loopback ports for its message, stream and sync listeners, and the
// program from the build tree.
#ifndef VORA_BRIDGE_PROCESS_H
#define VORA_BRIDGE_PROCESS_H

#include <string>
#include <vector>

#include "voraChildProcess.h"
#include "voraTempDir.h"

class voraBridgeProcess
{
  public:
    // Picks free message, stream and audio (TCP/UDP pairs) and sync ports.
    voraBridgeProcess();

    // keldrin.conf of a master on masterAddress with these ports, plus extra lines.
    std::string settings(const std::string& extra = "") const;
    // Writes keldrin.conf (settingsText) and starts the master in the directory with
    // VORA_DIRECTORY set to it (plus env). 0, or -1.
    int start(const std::string& settingsText, const std::vector<std::string>& env = {});
    // The same with settings() plus extra; waits until the master is ready. A port that was
    // taken meanwhile by another process picks new ports and starts again (three tries).
    // 0 once ready, -1 otherwise.
    int startWith(const std::string& extra = "");
    // True once the master has opened every listener (its last start-up line).
    bool waitReady(int timeoutMs = 10000);

    // When set, keldrin runs under this command (the program first, then its arguments).
    std::vector<std::string> wrapper;
    voraTempDir dir;
    voraChildProcess proc;
    int msgPort;
    int streamPort;
    int syncPort;
    int audioPort;  // TCP; UDP one above
    std::string masterAddress = "127.0.0.1";
};

#endif
