// Helpers around the JACK server that glimster keeps beside its capture: whether a server
// runs, starting one with the dummy or another driver, stopping it, and the direction of a port.
#ifndef VORA_GLIMSTER_JACK_H
#define VORA_GLIMSTER_JACK_H

#include <sys/types.h>

#include <jack/jack.h>

// True when a JACK server answers under the current JACK_DEFAULT_SERVER.
bool jackServerRunning();
// Starts "/usr/bin/jackd -d<driver> -r<rate> -p<period> -o<outputs>" (without -o when
// outputs is negative) and waits up to timeoutMs until it answers; its process id, or -1 (a
// driver that is not one plain word is refused before anything starts).
pid_t startJackServer(const char* driver, int rate, int period, int outputs, int timeoutMs = 10000);
// Asks the server started with startJackServer to quit (SIGQUIT) and reaps it; 0 or -1.
int stopJackServer(pid_t server);
// 1 for an input port, 0 for an output port, -1 when the client knows no such port.
int jackPortIsInput(jack_client_t* client, const char* portName);

#endif
