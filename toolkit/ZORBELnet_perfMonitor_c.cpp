// Statistics record of a connection: one line of key=value fields built from the base's
// figures. Byte totals are 64-bit and printed as such, so large transfers show true sums.
#include "ZORBELnet_perfMonitor_c.h"
#include "ZORBELnet_perfDaemonClient_c.h"
#include "ZORBELnet_print.h"

#include <cinttypes>
#include <cstring>

// Formats the base class's figures into the record buffer and sends, logs or prints that one line.
// sendStats, logStats and showStats each call updateStats first, so every call overwrites the
// previous record. Only sendStats needs a daemon connection: initSendStats opens it, and
// exitSendStats, a failed send or the destructor ends it. The object owns daemonClient through a
// plain pointer, so copying and assignment never share it.
ZORBELnet_perfMonitor_c::ZORBELnet_perfMonitor_c() : selfPort(0), remotePort(0), daemonClient(nullptr)
{
    record[0] = '\0';
    selfIP[0] = '\0';
    remoteIP[0] = '\0';
}

// Copies only the two addresses. The base is built afresh, so the figures do not carry over, and a
// shared daemonClient would be deleted twice.
ZORBELnet_perfMonitor_c::ZORBELnet_perfMonitor_c(const ZORBELnet_perfMonitor_c& other)
    : ZORBELnet_socketbase_c(), selfPort(0), remotePort(0), daemonClient(nullptr)
{
    record[0] = '\0';
    memcpy(selfIP, other.selfIP, sizeof(selfIP));
    memcpy(remoteIP, other.remoteIP, sizeof(remoteIP));
}

ZORBELnet_perfMonitor_c& ZORBELnet_perfMonitor_c::operator=(const ZORBELnet_perfMonitor_c& other)
{
    // Without this check, assigning an object to itself would drop its daemon connection and its
    // statistics.
    if (this == &other)
        return *this;
    // The target gives up its own connection and must call initSendStats again before it can send.
    exitSendStats();
    resetStatistics();
    record[0] = '\0';
    memcpy(selfIP, other.selfIP, sizeof(selfIP));
    memcpy(remoteIP, other.remoteIP, sizeof(remoteIP));
    selfPort = remotePort = 0;
    return *this;
}

ZORBELnet_perfMonitor_c::~ZORBELnet_perfMonitor_c() { exitSendStats(); }

// A null argument leaves that address as it was; a longer text is cut to fit and still ends in a
// NUL.
void ZORBELnet_perfMonitor_c::setIPs(const char* self, const char* remote)
{
    if (self)
        snprintf(selfIP, sizeof(selfIP), "%s", self);
    if (remote)
        snprintf(remoteIP, sizeof(remoteIP), "%s", remote);
}

void ZORBELnet_perfMonitor_c::setPorts(int self, int remote)
{
    selfPort = self;
    remotePort = remote;
}

// A null host returns before the old connection is touched; any later failure leaves none open, so
// daemonClient is non-null only after success.
int ZORBELnet_perfMonitor_c::initSendStats(const char* host, int port)
{
    if (!host) {
        zorbelPrint("Invalid ip address for perf_daemon is given. Please verify the address again.");
        return FAILED;
    }
    // Closes an earlier connection, so calling this twice does not leak the first client.
    exitSendStats();
    // Tag flag 0 keeps connectToServer from announcing a subscriber; the sender tag is written
    // below instead.
    daemonClient = new (std::nothrow) ZORBELnet_perfDaemonClient_c(0);
    if (!daemonClient) {
        zorbelPrint("Cannot create perfDaemonClient.");
        return FAILED;
    }
    if (daemonClient->connectToServer(host, port) != ZORBELnet_perfDaemonClient_c::OK) {
        zorbelPrint("\nCannot connect to perf_daemon");
        exitSendStats();
        return FAILED;
    }
    // 28 characters and the NUL, 29 bytes, the same form the subscriber tag is sent in.
    int size = ZORBELnet_perfDaemonClient_c::TAG_LENGTH + 1;
    if (daemonClient->write(ZORBELnet_perfDaemonClient_c::SENDER_TAG, &size) != ZORBELnet_perfDaemonClient_c::OK) {
        zorbelPrint("Cannot connect to perf_daemon");
        exitSendStats();
        return FAILED;
    }
    return OK;
}

void ZORBELnet_perfMonitor_c::exitSendStats()
{
    if (daemonClient) {
        daemonClient->close();
        delete daemonClient;
        daemonClient = nullptr;
    }
}

void ZORBELnet_perfMonitor_c::updateStats(const char* streamInfo, const char* comment)
{
    // The format and the arguments are matched by position and type, so a new field has to go in
    // at the same place in both. A line too long for record is cut but still ends in a NUL, which
    // the strlen calls in sendStats and logStats rely on.
    snprintf(record, sizeof(record),
             "TIME=%lf SELF_IP=%s REMOTE_IP=%s SELF_PORT=%d REMOTE_PORT=%d STREAM_INFO=%s COMMENT=%s "
             "MIN_LAT=%lf AVG_LAT=%lf MAX_LAT=%lf INST_LAT=%lf STAL=%lf JITTER=%lf "
             "MIN_IMD=%lf AVG_IMD=%lf MAX_IMD=%lf INST_IMD=%lf AVG_RBW=%lf INST_RBW=%lf "
             "AVG_SBW=%lf INST_SBW=%lf STAB=%lf BURSTINESS=%lf TOTAL_READ=%" PRIu64 " TOTAL_SENT=%" PRIu64
             " PACKETS_READ=%" PRId64 " PACKETS_SENT=%" PRId64,
             getTimeInSecs(), selfIP, remoteIP, selfPort, remotePort, streamInfo ? streamInfo : "NULL",
             comment ? comment : "NULL", getMinLatency(), getAverageLatency(), getMaxLatency(), getInstantLatency(),
             getSTALatency(), getJitter(), getMinInterMesgDelay(), getAverageInterMesgDelay(), getMaxInterMesgDelay(),
             getInstantInterMesgDelay(), getAverageReceiveBandwidth(), getInstantReceiveBandwidth(),
             getAverageSendBandwidth(), getInstantSendBandwidth(), getSTABandwidth(), getBurstiness(),
             getTotalDataRead(), getTotalDataSent(), getPacketsRead(), getPacketsSent());
}

int ZORBELnet_perfMonitor_c::sendStats(const char* streamInfo, const char* comment)
{
    if (!daemonClient) {
        zorbelPrint("PerfDaemonClient is not initialized. No data will be sent to perf_daemon");
        return FAILED;
    }
    updateStats(streamInfo, comment);
    // The NUL travels with the record, so a line of 400 characters is sent as 401 bytes.
    int size = (int)strlen(record) + 1;
    int status = daemonClient->write(record, &size);
    if (status == ZORBELnet_perfDaemonClient_c::OK)
        return OK;
    daemonClient->showStatus(status, size);
    // After a failed send the client is gone, and further calls return FAILED until initSendStats
    // succeeds again.
    exitSendStats();
    return FAILED;
}

int ZORBELnet_perfMonitor_c::logStats(const char* streamInfo, const char* comment, FILE* file)
{
    if (!file) {
        zorbelPrint("File pointer must be given to use logStats.");
        return FAILED;
    }
    updateStats(streamInfo, comment);
    int written = fprintf(file, "%s\n", record);
    // fprintf returns the characters it produced, here the record plus one newline: 401 for 400. A
    // negative or different count is reported as an error.
    if (written == (int)strlen(record) + 1) {
        fflush(file);
        return OK;
    }
    zorbelPrint("\nWarning: Error writing to logfile - data may be truncated or  not written at all");
    return FAILED;
}

// Returns printf's count, which is the record's length plus two newlines, or a negative number on
// error; it is not OK or FAILED.
int ZORBELnet_perfMonitor_c::showStats(const char* streamInfo, const char* comment)
{
    updateStats(streamInfo, comment);
    int result = printf("\n%s\n", record);
    fflush(stdout);
    return result;
}
