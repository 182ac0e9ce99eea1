// The statistics record of one connection: the base's traffic figures plus addresses and
// ports, written as one key=value line that is printed, logged or sent to the daemon.
#ifndef ZORBELNET_PERFMONITOR_C_H
#define ZORBELNET_PERFMONITOR_C_H

#include "ZORBELnet_socketbase_c.h"

#include <cstdio>

class ZORBELnet_perfDaemonClient_c;

class ZORBELnet_perfMonitor_c : public ZORBELnet_socketbase_c
{
  public:
    static constexpr int OK = 1;
    static constexpr int FAILED = 0;
    // A record longer than this is cut; it includes the terminator.
    static constexpr int RECORD_SIZE = 1024;
    static constexpr int ADDRESS_SIZE = 256;

    ZORBELnet_perfMonitor_c();
    // A copy keeps the two addresses and starts with fresh statistics and no daemon client.
    ZORBELnet_perfMonitor_c(const ZORBELnet_perfMonitor_c& other);
    ZORBELnet_perfMonitor_c& operator=(const ZORBELnet_perfMonitor_c& other);
    ~ZORBELnet_perfMonitor_c() override;

    // Either address may be null and is then left as it was.
    void setIPs(const char* selfIP, const char* remoteIP);
    void setPorts(int selfPort, int remotePort);

    // Connects to the performance daemon as a sender; 1 connected, 0 not.
    int initSendStats(const char* host, int port);
    void exitSendStats();
    // Writes the record; a null text is written as "NULL".
    void updateStats(const char* streamInfo, const char* comment);
    // 1 when the record reached the daemon (or the file), 0 not.
    int sendStats(const char* streamInfo, const char* comment);
    int logStats(const char* streamInfo, const char* comment, FILE* file);
    // Prints the record between two newlines; returns what printf returned.
    int showStats(const char* streamInfo, const char* comment);

    const char* getRecord() const { return record; }

  private:
    char record[RECORD_SIZE];
    char selfIP[ADDRESS_SIZE];
    char remoteIP[ADDRESS_SIZE];
    int selfPort;
    int remotePort;
    ZORBELnet_perfDaemonClient_c* daemonClient;
};

#endif
