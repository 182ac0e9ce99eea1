// A fake application: registers with REG_APP's fourteen fields and reads the instance id
// from the VORA_INIT_MSG answer; later messages are read as plain messages.
#ifndef VORA_FAKE_APPLICATION_H
#define VORA_FAKE_APPLICATION_H

#include <string>

#include "voraFakePeer.h"

struct voraFakeAppFields {
    std::string name = "testapp";
    int x = 0, y = 0, width = 400, height = 300;
    int bandwidth = 100;
    std::string streamIP = "127.0.0.1";
    int imageWidth = 400, imageHeight = 300;
    int audio = 0;
    int protocol = 0;
    int frameRate = 30;
    int appID = 1;
    std::string launcherID = "launcher";

    // The REG_APP text.
    std::string text() const;
};

class voraFakeApplication : public voraFakePeer
{
  public:
    int registerApp(const voraFakeAppFields& fields);
    // Waits for VORA_INIT_MSG and returns the instance id in it, or -1.
    int waitInstance(int timeoutMs = 5000);

    voraFakeAppFields fields;
    int instID = -1;
};

#endif
