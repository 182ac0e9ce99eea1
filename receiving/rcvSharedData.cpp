// Shared data of the receiving processes: the event queue lives exactly as long as the record.
#include "rcvSharedData.h"

rcvSharedData::rcvSharedData() : eventQueue(new voraEventQueue()) {}

rcvSharedData::~rcvSharedData() { delete eventQueue; }
