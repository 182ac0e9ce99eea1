// The application tests' wall manager over testsupport's fake wall manager.
#include "teskTestPeers.h"

#include <sstream>

std::vector<std::string> peerMessage::words() const
{
    // Extraction skips runs of white space, so a trailing blank yields no empty word.
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

bool fakeManager::waitFor(int code, peerMessage& out, int timeoutMs)
{
    voraFakeMessage msg;
    if (!wall.waitForServed(code, msg, timeoutMs))
        return false;
    // Reached only when a message came, so a time-out leaves out untouched; the reset clears what
    // an earlier wait stored.
    out = peerMessage();
    out.code = msg.code;
    out.dest = msg.dest;
    out.appCode = msg.appCode;
    out.text = msg.payload;
    out.hasPayload = msg.hasPayload;
    out.connection = msg.connection;
    return true;
}
