// The wall manager orvath started as a child process for a test: a private directory with
// its settings and tile layout, free loopback ports, and the program from the build tree.
#ifndef VORA_MANAGER_PROCESS_H
#define VORA_MANAGER_PROCESS_H

#include <string>
#include <vector>

#include "voraChildProcess.h"
#include "voraTempDir.h"

class voraManagerProcess
{
  public:
    // Picks free system and user-interface ports.
    voraManagerProcess();

    // A layout of one desktop with n nodes at 127.0.0.2, 127.0.0.3, ... one 1920 x 1080 tile
    // each in a row, with 0.5-inch mullions at 100 pixels per inch.
    static std::string rowLayout(int nodes, const std::string& firstHost = "127.0.0.2");

    // The settings text: the orvath line, both ports, the tile file and extra lines.
    std::string settings(const std::string& extra = "") const;

    // Writes orvath.conf (settingsText) and tiles.conf (layout) and starts orvath in the
    // directory with VORA_DIRECTORY set to it (plus env). Returns 0, or -1.
    int start(const std::string& layout, const std::string& settingsText, const std::vector<std::string>& env = {});
    // The same with settings() plus extra.
    int startWith(const std::string& layout, const std::string& extra = "") { return start(layout, settings(extra)); }

    // True once the system listener took a connection (the log names it).
    bool waitListening(int timeoutMs = 5000);
    // True once the user-interface listener is open.
    bool waitUiListener(int timeoutMs = 5000);

    // When set, orvath runs under this command (the program first, then its arguments),
    // as the ssh rig's private namespace needs.
    std::vector<std::string> wrapper;
    voraTempDir dir;
    voraChildProcess proc;
    int systemPort;
    int uiPort;
    std::string address = "127.0.0.1";
};

#endif
