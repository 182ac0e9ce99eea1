// The user-interface client helper: a manager client that takes the wall manager's address
// and its user-interface port from the manager's own settings file.
#ifndef VORA_MUBE_H
#define VORA_MUBE_H

#include "fsClient.h"

class mube : public fsClient
{
  public:
    using fsClient::init;
    // Finds configFile by the configuration-file search and reads the manager's address and
    // "uiPort" from it. Does not connect. 0, or -1 when VORA_DIRECTORY is unset, the file is
    // not found or does not open, or it names no address or no usable uiPort.
    int init(const char* configFile);
};

#endif
