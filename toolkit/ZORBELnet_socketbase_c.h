// Common base of the toolkit's sockets: the traffic statistics that every transfer feeds,
// plus host-name, address and multi-connection wait helpers shared by clients and servers.
#ifndef ZORBELNET_SOCKETBASE_C_H
#define ZORBELNET_SOCKETBASE_C_H

#include <cstdint>
#include <sys/time.h>

class ZORBELnet_tcpClient_c;

class ZORBELnet_socketbase_c
{
  public:
    static constexpr int OK = 1;
    static constexpr int FAILED = 0;
    static constexpr int TIMED_OUT = 0;

    // Samples kept for the short-term averages of latency and receive bandwidth.
    static constexpr int WINDOW_SIZE = 100;

    ZORBELnet_socketbase_c();
    virtual ~ZORBELnet_socketbase_c();
    // Prints "In Socketbase" and returns 0; connections return their descriptor.
    virtual int getSocketId();

    // Seconds since the epoch, with microseconds.
    static double getTimeInSecs();

    // Counts one send or receive of n bytes and updates the derived figures.
    void incrementDataSent(unsigned long bytes);
    void incrementDataRead(unsigned long bytes);
    // Adds one latency sample (its absolute value feeds the window and the average).
    void setInstantLatency(double latency);

    uint64_t getTotalDataSent() const { return totalDataSent; }
    uint64_t getTotalDataRead() const { return totalDataRead; }
    int64_t getPacketsSent() const { return packetsSent; }
    int64_t getPacketsRead() const { return packetsRead; }

    double getInstantSendBandwidth() const { return instantSendBandwidth; }
    double getAverageSendBandwidth() const { return averageSendBandwidth; }
    double getInstantReceiveBandwidth() const { return instantReceiveBandwidth; }
    double getAverageReceiveBandwidth() const { return averageReceiveBandwidth; }
    double getSTABandwidth() const { return staBandwidth; }
    double getBurstiness() const { return burstiness; }

    double getInstantLatency() const { return instantLatency; }
    double getMinLatency() const { return minLatency; }
    double getMaxLatency() const { return maxLatency; }
    double getAverageLatency() const { return averageLatency; }
    double getSTALatency() const { return staLatency; }
    double getJitter() const { return jitter; }

    double getInstantInterMesgDelay() const { return instantInterMesgDelay; }
    double getMinInterMesgDelay() const { return minInterMesgDelay; }
    double getMaxInterMesgDelay() const { return maxInterMesgDelay; }
    double getAverageInterMesgDelay() const { return averageInterMesgDelay; }

    // Dotted text of an address in network byte order; "" for 0. text holds 16 bytes.
    static void ipNumToString(unsigned int address, char* text);
    // Resolves a name or dotted address into dotted text (16 bytes); 1 on success, 0 not.
    static int hostnameToIP(const char* name, char* text);
    // The host's first IPv4 address in network byte order, 0 on failure.
    static unsigned int getSelfIP();
    static void getSelfIP(char* text);
    // The host's name, expanded to its full name when the resolver knows one.
    static int getHostName(char* text, int length);
    static void expandHostName(const char* name, char* text, int length);
    // Waits until one of n connections is readable or the time-out passes (null: no limit).
    // Returns 1 and sets ready[i] to 1 or 0 for each non-null entry, else 0.
    static int selectSock(ZORBELnet_tcpClient_c** clients, int* ready, int n, struct timeval* timeout);

  protected:
    // No-delay on, address reuse on and linger off on a socket; each refusal prints its text.
    static void setStandardOptions(int sock, const char* noDelayFailure, const char* reuseFailure,
                                   const char* lingerFailure);
    // Receive (or send) buffer size in bytes; a refusal prints the connection's text.
    static void setBufferSize(int sock, bool receive, int bytes);

    void resetStatistics();
    void computeInstantSendBandwidth(double now);
    void computeInstantReceiveBandwidth(double now);
    void computeAverageSendBandwidth(double now);
    void computeAverageReceiveBandwidth(double now);
    void calculateJitter(double latency);
    void calculateBurstiness(double bandwidth);

    uint64_t totalDataSent;
    uint64_t totalDataRead;
    int64_t packetsSent;
    int64_t packetsRead;
    double firstSendTime;
    double firstReadTime;
    double lastSendTime;
    double lastRecvTime;
    uint64_t sentAtLast;
    uint64_t readAtLast;
    double lastReadTime;
    double instantSendBandwidth;
    double averageSendBandwidth;
    double instantReceiveBandwidth;
    double averageReceiveBandwidth;
    double instantLatency;
    double minLatency;
    double maxLatency;
    double averageLatency;
    double latencySum;
    uint64_t latencySamples;
    double latencyWindow[WINDOW_SIZE];
    int latencyPos;
    double staLatency;
    double jitter;
    double bandwidthWindow[WINDOW_SIZE];
    int bandwidthPos;
    double staBandwidth;
    double burstiness;
    double instantInterMesgDelay;
    double minInterMesgDelay;
    double maxInterMesgDelay;
    double averageInterMesgDelay;
    double delaySum;
};

// Kept for callers that pace themselves through the toolkit; they do nothing.
void ZORBELsleep(const unsigned int& seconds);
void ZORBELusleep(const unsigned int& microseconds);

#endif
