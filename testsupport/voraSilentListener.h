// A loopback address that never answers: a listener whose one-place backlog is taken by a
// connection nobody accepts, so the kernel drops every further connection request and a
// connect to it waits as it would for a host that is gone.
#ifndef VORA_SILENT_LISTENER_H
#define VORA_SILENT_LISTENER_H

#include <string>

class voraSilentListener
{
  public:
    // On port of address (0 picks a free one; a given port is taken even while closed
    // connections of an earlier listener linger on it).
    explicit voraSilentListener(const std::string& address = "127.0.0.1", int port = 0);
    ~voraSilentListener();
    voraSilentListener(const voraSilentListener&) = delete;
    voraSilentListener& operator=(const voraSilentListener&) = delete;

    // False when the listener or its filling connection could not be made.
    bool ready() const { return port > 0; }

    std::string address;
    int port = 0;

  private:
    int listener = -1;
    int filler = -1;
};

#endif
