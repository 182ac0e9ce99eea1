// Thread entry shared by the stream receivers.
#include "voraReceiver.h"

#include <pthread.h>

void* voraReceiver::nwReadThread(void* receiver)
{
    if (receiver != nullptr)
        static_cast<voraReceiver*>(receiver)->readData();
    pthread_exit(nullptr);
    return nullptr;
}
