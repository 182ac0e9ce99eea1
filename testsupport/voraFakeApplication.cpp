// Fake application: REG_APP out, VORA_INIT_MSG in.
#include "voraFakeApplication.h"

#include <cstdlib>

#include "voraMessage.h"

// Joins the fields with single spaces in a fixed order, sends them as the registration and takes
// the instance id from the answer.
std::string voraFakeAppFields::text() const
{
    char numbers[512];
    snprintf(numbers, sizeof(numbers), " %d %d %d %d %d ", x, y, width, height, bandwidth);
    char more[256];
    snprintf(more, sizeof(more), " %d %d %d %d %d %d ", imageWidth, imageHeight, audio, protocol, frameRate, appID);
    return name + numbers + streamIP + more + launcherID;
}

int voraFakeApplication::registerApp(const voraFakeAppFields& f)
{
    fields = f;
    return send(0, REG_APP, f.text());
}

int voraFakeApplication::waitInstance(int timeoutMs)
{
    voraFakeMessage msg;
    // On a timeout instID keeps its earlier value, so the return value tells whether an answer
    // came.
    if (!waitFor(VORA_INIT_MSG, msg, timeoutMs))
        return -1;
    instID = atoi(msg.payload.c_str());
    return instID;
}
