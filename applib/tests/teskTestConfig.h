// Settings of a single-node application that registers with a loopback wall manager.
#ifndef TESK_TEST_CONFIG_H
#define TESK_TEST_CONFIG_H

#include <cstdio>
#include <cstring>

#include "teskConfig.h"

inline teskConfig makeTestConfig(int managerPort, int width, int height, const char* name = "viewer")
{
    teskConfig cfg;
    snprintf(cfg.appName, sizeof(cfg.appName), "%s", name);
    snprintf(cfg.fsIP, sizeof(cfg.fsIP), "127.0.0.1");
    cfg.fsPort = managerPort;
    cfg.renderBufX = width;
    cfg.renderBufY = height;
    cfg.master = true;
    cfg.rendering = true;
    cfg.nodeNum = 1;
    cfg.pixFmt = PF_RGB888;
    cfg.nwProtocol = 0;
    return cfg;
}

#endif
