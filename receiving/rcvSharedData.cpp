// Shared data of the receiving processes: the event queue lives exactly as long as the record.
#include "rcvSharedData.h"

#include "streamProtocol.h"

rcvSharedData::rcvSharedData() : eventQueue(new voraEventQueue()) {}

rcvSharedData::~rcvSharedData() { delete eventQueue; }

bridgeSharedData::~bridgeSharedData() { delete sendNwObj; }
