// Raw loopback listener and socket pair for tests.
#include "loopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "voraLoopbackPair.h"
#include "voraMessage.h"
#include "voraSocketBytes.h"

// Listens on a loopback port and moves bytes over one accepted connection held in peer. acceptPeer
// has to succeed before anything is sent or read.
loopbackPeer::loopbackPeer() { listener = voraListenLoopback(port); }

loopbackPeer::~loopbackPeer()
{
    dropPeer();
    if (listener >= 0)
        close(listener);
}

bool loopbackPeer::acceptPeer()
{
    peer = accept(listener, nullptr, nullptr);
    return peer >= 0;
}

void loopbackPeer::dropPeer()
{
    if (peer >= 0)
        close(peer);
    peer = -1;
}

bool loopbackPeer::sendRaw(const std::string& bytes) { return voraWriteAll(peer, bytes.data(), bytes.size()); }

std::string loopbackPeer::readRaw(size_t length) { return voraReadUpTo(peer, length); }

// The total includes the length slot, so only total - slotSize bytes are still to be read, and the
// returned text starts with the slot. A length that cannot be parsed gives "", just as an early
// close does.
std::string loopbackPeer::readMessage()
{
    const size_t slotSize = VORA_MESSAGE_SLOT_SIZE;
    std::string lengthSlot = readRaw(slotSize);
    if (lengthSlot.size() < slotSize)
        return "";
    int total = voraMessage::parseTotalLength(lengthSlot.c_str());
    if (total < 0)
        return "";
    std::string rest = readRaw((size_t)total - slotSize);
    if (rest.size() < (size_t)total - slotSize)
        return "";
    return lengthSlot + rest;
}
