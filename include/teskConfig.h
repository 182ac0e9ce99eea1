// Settings of an application: the stream settings plus the application's own, read from
// its settings file (the application's name + ".conf", or the file named by
// VORA_APP_CONFIG) and set by the application.
#ifndef TESK_CONFIG_H
#define TESK_CONFIG_H

#include "streamerConfig.h"

// Longest application name, launcher id or other long text value.
const int VORA_NAME_LEN = 255;
// Longest address value.
const int VORA_ADDR_LEN = 127;

struct teskConfig : public streamerConfig {
    char appName[VORA_NAME_LEN + 1] = {0};
    char masterIP[VORA_ADDR_LEN + 1] = {0};
    int nwID = 1;
    char fsIP[VORA_ADDR_LEN + 1] = {0};
    int fsPort = 0;
    char bridgeIP[VORA_ADDR_LEN + 1] = {0};
    int bridgePort = 0;
    int syncPort = 0;
    int msgPort = 0;
    int appID = 0;
    char launcherID[VORA_NAME_LEN + 1] = "none";
    int winX = 100;
    int winY = 100;
    int winWidth = -1;
    int winHeight = -1;
    int syncMode = 0;
    // Set by the application; no keyword.
    bool rendering = true;
    char streamIP[VORA_ADDR_LEN + 1] = "127.0.0.1";

    // 0, or -1 for a name longer than VORA_NAME_LEN (the old name stays).
    int setAppName(const char* name);
    // Reads the settings file found by the configuration search under
    // "/applications/conf" and then "/applications". 0; -1 when the file is missing or
    // unreadable, or when a value was refused (each refusal logs a line and keeps the
    // field's previous value; every other value is applied).
    int init(const char* fileName);
};

#endif
