// Fake user interface: REG_UI out.
#include "voraFakeUserInterface.h"

#include "voraMessage.h"

int voraFakeUserInterface::registerUI(bool objectUI)
{
    return objectUI ? send(0, REG_UI, "dim") : sendEmpty(0, REG_UI);
}
