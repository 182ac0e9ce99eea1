// A fake user interface: registers with REG_UI (optionally as the draw-object user
// interface) and sends commands with their text payloads.
#ifndef VORA_FAKE_USER_INTERFACE_H
#define VORA_FAKE_USER_INTERFACE_H

#include "voraFakePeer.h"

class voraFakeUserInterface : public voraFakePeer
{
  public:
    // REG_UI without payload, or with "dim" for the draw-object user interface.
    int registerUI(bool objectUI = false);
};

#endif
