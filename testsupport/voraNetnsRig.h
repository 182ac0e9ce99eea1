// Network namespaces for tests that run several copies of a program binding the same
// ports: a bridge device of the test's own on the host and one namespace per node, joined
// to it by a veth pair, all in one private /24. Names carry the test's process id; stop
// (or the destructor) deletes everything it made. Needs root and ip; available() says why not.
#ifndef VORA_NETNS_RIG_H
#define VORA_NETNS_RIG_H

#include <string>
#include <vector>

class voraNetnsRig
{
  public:
    ~voraNetnsRig();

    // False, with the reason, when the rig cannot run here.
    static bool available(std::string& why);

    // Makes count namespaces; 0, or -1 with the reason in error (what was made is removed).
    int start(int count);
    void stop();

    // The host's address on the bridge, and namespace k's address (k from 0).
    std::string hostAddress() const;
    std::string address(int k) const;
    std::string name(int k) const;
    // The command prefix that runs a program inside namespace k.
    std::vector<std::string> exec(int k) const;

    std::string error;

  private:
    std::string subnet;  // "10.x.y."
    std::string tag;     // unique per process
    int made = 0;
    bool bridgeMade = false;
};

#endif
