// An ssh daemon of the test's own on loopback addresses (127.0.0.2, ...) with a key made
// for the test, and the wrapper that runs a program in a private mount namespace whose
// home holds the matching client key and settings. Nothing of the machine's own ssh
// set-up is read or changed. Needs root, sshd and unshare; available() says why not.
#ifndef VORA_SSH_RIG_H
#define VORA_SSH_RIG_H

#include <memory>
#include <string>
#include <vector>

#include "voraChildProcess.h"
#include "voraTempDir.h"

class voraSshRig
{
  public:
    ~voraSshRig();

    // False, with the reason, when the rig cannot run here.
    static bool available(std::string& why);

    // Makes the keys, starts sshd listening on every host on one free port. 0, or -1
    // with the reason in error.
    int start(const std::vector<std::string>& hosts);
    // The same where host i's daemon runs under launchers[i] (the command prefix that enters
    // a network namespace, e.g. voraNetnsRig::exec): a program started through ssh on that
    // host runs in its namespace. A host with an empty launcher shares the host's daemons.
    int start(const std::vector<std::string>& hosts, const std::vector<std::vector<std::string>>& launchers);
    void stop();

    // The command, program first, that runs a program given after it inside the private
    // namespace: the wrapper of voraManagerProcess.
    std::vector<std::string> wrapper() const;
    // The same for the calling process itself (a forked child that calls ssh in its own
    // code): a private mount namespace with the rig's home over the user's. 0, or -1.
    int enterPrivateHome() const;

    int port = -1;
    std::string error;
    std::string daemonLog() const;

  private:
    voraTempDir dir;
    // sshd takes at most 16 listen addresses: one daemon per 16 hosts.
    std::vector<std::unique_ptr<voraChildProcess>> daemons;
};

#endif
