// Streamer base: the receiver list and registration, the transport set-up, stream
// layouts applied on the network thread, the start gate and frame pacing.
#include "voraStreamer.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voraBlockGroup.h"
#include "voraBlockPartition.h"
#include "voraTcpModule.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

namespace
{

// This is far larger than an IPv4 address needs, so an address token that is too long still
// arrives too long and is refused by the length check, not cut down to something that looks valid.
const int TOKEN_BYTES = 1024;

// Next token of the list as a base-10 integer covering the whole token.
bool nextInt(voraToken& list, int& value)
{
    char token[TOKEN_BYTES];
    list.getToken(token, TOKEN_BYTES);
    if (token[0] == '\0')
        return false;
    char* end = nullptr;
    long number = strtol(token, &end, 10);
    // strtol stops at the first character it cannot use, so "12ab" leaves end on the 'a' and is
    // refused; a token without digits leaves end at its start and is refused too. The range is
    // tested before the cast, which would change a value such as 3000000000 where long has 64
    // bits.
    if (*end != '\0' || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

// Callers pass the port that will really be used, offset included: a base port of 65535 passes
// alone, but 65535 + 1 does not, so initNetworks refuses it.
bool validPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace

voraStreamer::voraStreamer() { timer.reset(); }

// Stops the thread before anything it uses goes away: running is cleared, the gate is woken and
// the thread is joined. The derived part of the object is already destroyed here, so a subclass
// whose streamLoop may still run has to join in its own shutdown; the join below then does
// nothing.
voraStreamer::~voraStreamer()
{
    running = false;
    {
        std::lock_guard<std::mutex> lock(msgMutex);
        gateCond.notify_all();
    }
    joinNetworkThread();
    // Texts that were never taken still belong to the queue. They are freed only after the join,
    // because until then the network thread may call dequeMsg.
    for (char* text : msgQueue)
        delete[] text;
    msgQueue.clear();
}

int voraStreamer::setNwConfig(voraNwConfig& cfg)
{
    nwCfg = cfg;
    return 0;
}

// Asks the network thread to stop but does not wait for it. Because running is cleared before
// msgMutex is taken, a thread in waitForGate either sees the change in its loop test or is already
// waiting when the notification comes.
int voraStreamer::shutdown()
{
    running = false;
    std::lock_guard<std::mutex> lock(msgMutex);
    gateCond.notify_all();
    return 0;
}

void voraStreamer::joinNetworkThread()
{
    // The flag makes a second call harmless: pthread_join may be called once per thread, and both
    // a subclass's shutdown and the destructor come through here.
    if (!nwThreadStarted)
        return;
    pthread_join(nwThreadID, nullptr);
    nwThreadStarted = false;
}

void voraStreamer::waitForGate()
{
    // The wait gives up msgMutex while it sleeps, which lets enqueMsg or openGate take it and open
    // the gate. Returning does not prove that the gate is open, since a cleared running ends the
    // loop as well; nwThread therefore tests running again.
    std::unique_lock<std::mutex> lock(msgMutex);
    // Timed waits, so a subclass's shutdown that only clears running is still seen.
    while (!gateOpen && running)
        gateCond.wait_for(lock, std::chrono::milliseconds(100));
}

void* voraStreamer::nwThread(void* arg)
{
    voraStreamer* streamer = static_cast<voraStreamer*>(arg);
    streamer->waitForGate();
    if (streamer->running)
        streamer->streamLoop();
    pthread_exit(nullptr);
}

// The text is copied before the lock is taken, so the network thread is not held up by the
// allocation. The queue owns the copy until dequeMsg hands it out, and the caller may reuse its
// own buffer at once.
int voraStreamer::enqueMsg(const char* text)
{
    if (text == nullptr) {
        vora::printLog("voraStreamer::enqueMsg : string is NULL");
        return -1;
    }
    size_t len = strlen(text);
    char* copy = new char[len + 1];
    memcpy(copy, text, len + 1);
    std::lock_guard<std::mutex> lock(msgMutex);
    msgQueue.push_back(copy);
    // Only the first text has to open the gate; it is never closed again, so later texts just wait
    // in the queue for the network thread to fetch them.
    if (firstMsg) {
        firstMsg = false;
        gateOpen = true;
        gateCond.notify_all();
    }
    return 0;
}

void voraStreamer::openGate()
{
    std::lock_guard<std::mutex> lock(msgMutex);
    gateOpen = true;
    gateCond.notify_all();
}

char* voraStreamer::dequeMsg()
{
    char* text = nullptr;
    std::lock_guard<std::mutex> lock(msgMutex);
    if (!msgQueue.empty()) {
        text = msgQueue.front();
        msgQueue.pop_front();
    }
    return text;
}

int voraStreamer::formatRegistration(char* buf, int size)
{
    if (buf == nullptr || size < REG_MSG_SIZE)
        return -1;
    // The whole buffer is cleared, not just the 128 bytes that format fills, so a larger buffer
    // holds no leftovers behind the text.
    memset(buf, 0, static_cast<size_t>(size));
    if (voraStreamRegistration::fromConfig(config, winID, blockBytes).format(buf, static_cast<size_t>(size)) < 0) {
        vora::printLog("voraStreamer::formatRegistration : registration text does not fit %d bytes", REG_MSG_SIZE);
        return -1;
    }
    return 0;
}

int voraStreamer::connectedReceivers() const
{
    int count = 0;
    for (const rcvInfo& rcv : rcvTable)
        if (rcv.connIdx >= 0)
            ++count;
    return count;
}

// Works in two passes: the first reads and checks each entry of the list, the second fills
// rcvTable and connects. A bad entry thus returns -1 with rcvTable untouched and no connection
// made. A receiver that cannot be reached is no error: its entry keeps a negative connIdx and the
// call still returns 0.
int voraStreamer::connectToRcv(voraToken& list, bool withPorts)
{
    if (nwObj == nullptr) {
        vora::printLog("voraStreamer::connectToRcv() : network object is not initialized");
        return -1;
    }
    int count = 0;
    // The accepted counts are -1 and 1 to MAX_RECEIVERS. A count of -1 is followed by exactly one
    // entry and also sets swexp, before the registration text is built from config.
    if (!nextInt(list, count) || count == 0 || count < -1 || count > MAX_RECEIVERS) {
        vora::printLog("voraStreamer::connectToRcv() : invalid receiver count in the receiver list");
        return -1;
    }
    if (count == -1) {
        vora::printLog("voraStreamer::connectToRcv() : Tarnwick detected !!");
        count = 1;
        config.swexp = true;
    }
    // The whole list is read and checked before anything is sized from it.
    struct entry {
        char address[INET_ADDRSTRLEN];
        int port;
        int nodeID;
    };
    std::vector<entry> entries(static_cast<size_t>(count));
    for (entry& e : entries) {
        char token[TOKEN_BYTES];
        list.getToken(token, TOKEN_BYTES);
        in_addr parsed{};
        if (strlen(token) >= sizeof(e.address) || inet_pton(AF_INET, token, &parsed) != 1) {
            vora::printLog("voraStreamer::connectToRcv() : invalid receiver address [%s]", token);
            return -1;
        }
        snprintf(e.address, sizeof(e.address), "%s", token);
        e.port = -1;
        if (withPorts && (!nextInt(list, e.port) || !validPort(e.port + nwObj->protocolID))) {
            vora::printLog("voraStreamer::connectToRcv() : invalid port for receiver %s", e.address);
            return -1;
        }
        if (!nextInt(list, e.nodeID)) {
            vora::printLog("voraStreamer::connectToRcv() : missing node index for receiver %s", e.address);
            return -1;
        }
    }

    rcvNum = count;
    rcvTable.clear();
    rcvTable.resize(static_cast<size_t>(count));
    // One text serves all receivers, since it holds nothing specific to one of them. If it cannot
    // be built, each receiver is entered as not connected and no connect is tried.
    char registration[REG_MSG_SIZE];
    bool registrationFits = formatRegistration(registration, sizeof(registration)) == 0;
    for (int i = 0; i < count; ++i) {
        entry& e = entries[static_cast<size_t>(i)];
        rcvTable[i].nodeID = e.nodeID;
        rcvTable[i].served = false;
        if (withPorts)
            nwObj->port = e.port + nwObj->protocolID;
        // Address and port are kept even when the connect below fails, because reconfigureStreams
        // schedules new attempts only for entries with an address. Without a port per receiver,
        // the port is the one the transport already holds.
        rcvTable[i].address = e.address;
        rcvTable[i].port = nwObj->port;
        fprintf(stderr, "voraStreamer::%s() : connecting to receiver %d/%d. [%s:%d]\n", "connectToRcv", i + 1, count,
                e.address, nwObj->port);
        rcvTable[i].connIdx = registrationFits ? nwObj->connect(e.address, registration) : -1;
        if (rcvTable[i].connIdx < 0)
            vora::printLog("voraStreamer::%s() : Failed to connect to %s:%d", "connectToRcv", e.address, nwObj->port);
        else
            vora::printLog("voraStreamer::%s() : Rcv %d/%d; Connected using protocol %d to %s:%d", "connectToRcv",
                           i + 1, count, nwObj->protocolID, e.address, nwObj->port);
    }
    vora::printLog("voraStreamer::%s() : %d of %d connections are established.", "connectToRcv", connectedReceivers(),
                   count);
    return 0;
}

int voraStreamer::checkStreamSettings()
{
    if (config.frameRate < 1) {
        vora::printLog("voraStreamer::initNetworks : frame rate %d is below 1", config.frameRate);
        return -1;
    }
    if (nwCfg.mtu < 576 || nwCfg.mtu > 65535) {
        vora::printLog("voraStreamer::initNetworks : MTU %d is outside 576..65535", nwCfg.mtu);
        return -1;
    }
    if (config.nwProtocol == 1) {
        int block = blockBytes > 0 ? blockBytes : config.blockBytes();
        // A group is sent as whole blocks behind one header, so the size is rounded down to blocks
        // first: a group size of 50000 with blocks of 12296 bytes gives 4 blocks, 49184 bytes plus
        // the header. A group smaller than one block, or a block size that is not positive, yields
        // -1 and is refused.
        long datagram = block > 0 && config.groupSize >= block
                            ? VORA_GROUP_HEADER_SIZE + static_cast<long>(config.groupSize / block) * block
                            : -1;
        if (datagram < 0 || datagram > VORA_MAX_DATAGRAM) {
            vora::printLog(
                "voraStreamer::initNetworks : block group size can't exceed 64KB for UDP (group %d, block %d)",
                config.groupSize, block);
            return -1;
        }
    }
    return 0;
}

// List, port, protocol and settings are checked before a transport is created, so a refusal up to
// there leaves the object as it was. The tokens object is read on from the base port by
// connectToRcv, so the order of reading must match the list.
int voraStreamer::initNetworks(char* list, bool withPorts)
{
    if (list == nullptr) {
        vora::printLog("voraStreamer::initNetworks : receiver list is NULL");
        return -1;
    }
    if (nwObj != nullptr || nwThreadStarted) {
        vora::printLog("voraStreamer::initNetworks : the network is initialized already");
        return -1;
    }
    voraToken tokens(list);
    int basePort = 0;
    if (!nextInt(tokens, basePort) || !validPort(basePort) || !validPort(basePort + 1)) {
        vora::printLog("voraStreamer::initNetworks : invalid base port in the receiver list");
        return -1;
    }
    if (config.nwProtocol != 0 && config.nwProtocol != 1) {
        fprintf(stderr, "voraStreamer::initNetworks() - error : no network protocol specified\n");
        return -1;
    }
    if (checkStreamSettings() != 0)
        return -1;

    if (config.nwProtocol == 1) {
        voraUdpModule* udp = new voraUdpModule();
        nwObj = udp;
        // UDP listens one port above the base port, which is why the base port check covers
        // basePort + 1. On failure nwObj goes back to null, or the next call would be refused as
        // already initialized.
        if (udp->init(VORA_STREAM_SEND, basePort + 1, nwCfg) != 0) {
            vora::printLog("voraStreamer::initNetworks : UDP transport cannot start");
            delete nwObj;
            nwObj = nullptr;
            return -1;
        }
        vora::printLog("voraStreamer::initNetworks : initialize UDP object");
    } else {
        voraTcpModule* tcp = new voraTcpModule();
        nwObj = tcp;
        if (tcp->init(VORA_STREAM_SEND, basePort, nwCfg) != 0) {
            vora::printLog("voraStreamer::initNetworks : TCP transport cannot start");
            delete nwObj;
            nwObj = nullptr;
            return -1;
        }
        vora::printLog("voraStreamer::initNetworks : initialize TCP object");
    }
    vora::printLog("voraStreamer : network object was initialized successfully");

    if (connectToRcv(tokens, withPorts) != 0)
        return -1;
    // The pool, the frame rate and the timer are set up before the thread exists, so streamLoop
    // finds them ready. The new thread still stops at the gate until a layout is queued or
    // openGate is called.
    setupBlockPool();
    nwObj->setFrameRate(config.frameRate, -1);
    timer.reset();
    if (pthread_create(&nwThreadID, nullptr, nwThread, this) != 0) {
        vora::printLog("voraBlockStreamer : can't create nwThread");
        return -1;
    }
    nwThreadStarted = true;
    return 0;
}

// Rebuilds the assignment of blocks to receivers from nothing: the block table and the served
// marks are cleared, the text is parsed as block ranges (bridge) or image rectangles, and each
// receiver collects the entries that carry its nodeID. A receiver may match several entries or
// none.
int voraStreamer::reconfigureStreams(char* text)
{
    if (partition == nullptr) {
        vora::printLog("voraStreamer::reconfigureStreams : block partition is not initialized");
        return -1;
    }
    if (text == nullptr) {
        vora::printLog("voraStreamer::reconfigureStreams : layout text is NULL");
        return -1;
    }
    partition->clearBlockTable();
    for (rcvInfo& rcv : rcvTable)
        rcv.served = false;

    if (config.bridgeOn) {
        bridgeLayout.parseMessage(text);
        activeRcvNum = bridgeLayout.rangeNum;
    } else {
        layout.parseMessage(text);
        voraRect image;
        image.width = config.imageWidth;
        image.height = config.imageHeight;
        layout.addImageInfo(image);
        activeRcvNum = static_cast<int>(layout.streams.size());
    }

    for (int i = 0; i < rcvNum; ++i) {
        long blocks = 0;
        if (config.bridgeOn) {
            for (const blockRange& range : bridgeLayout.ranges) {
                if (range.receiverID != rcvTable[i].nodeID)
                    continue;
                // The partition is given the index in rcvTable, not the node index; only positive
                // results count as blocks.
                int added = partition->setStreamInfo(i, range.firstBlock, range.lastBlock);
                if (added > 0)
                    blocks += added;
            }
        } else {
            for (streamInfo& stream : layout.streams) {
                if (stream.receiverID != rcvTable[i].nodeID)
                    continue;
                int added = partition->setStreamInfo(i, stream.imageRect);
                if (added > 0)
                    blocks += added;
            }
        }
        // A receiver without blocks is still given the size of one block instead of zero.
        // Otherwise 300 blocks of 12296 bytes make 3688800 bytes. The value is capped at INT_MAX
        // because the transport takes an int, and it is stored so that reconnectReceivers can hand
        // it over later.
        long bytes = (blocks == 0 || activeRcvNum == 0) ? blockBytes : blocks * blockBytes;
        if (bytes > INT_MAX)
            bytes = INT_MAX;
        rcvTable[i].frameBytes = static_cast<int>(bytes);
        if (rcvTable[i].connIdx >= 0 && nwObj != nullptr) {
            nwObj->setFrameSize(rcvTable[i].connIdx, static_cast<int>(bytes));
        } else if (!rcvTable[i].address.empty()) {
            // A new layout may follow a display node that registered again: try it anew.
            rcvTable[i].attemptsLeft = RECONNECT_ATTEMPTS;
            rcvTable[i].nextAttemptUS = vora::getTime();
            rcvTable[i].retryWaitUS = FIRST_RETRY_WAIT_US;
        }
    }
    configID += 1;
    return 0;
}

void voraStreamer::dropReceiver(int receiver)
{
    if (receiver < 0 || receiver >= rcvNum || rcvTable[receiver].connIdx < 0)
        return;
    rcvInfo& rcv = rcvTable[receiver];
    vora::printLog("voraStreamer : receiver %d/%d (%s:%d, node %d) is lost; streaming on to the others", receiver + 1,
                   rcvNum, rcv.address.c_str(), rcv.port, rcv.nodeID);
    if (nwObj != nullptr)
        nwObj->dropReceiver(rcv.connIdx);
    // Clearing the attempts as well keeps reconnectReceivers away from this entry until the next
    // layout sets them again. The transport must be told first, while connIdx still names the
    // connection.
    rcv.connIdx = -1;
    rcv.attemptsLeft = 0;
}

// The wait counts from the start of the attempt, so time spent probing is part of it. With waits
// of 250, 500, 1000 and then 2000 ms, the eight attempts start at 0, 0.25, 0.75, 1.75, 3.75, 5.75,
// 7.75 and 9.75 s at the earliest.
void voraStreamer::attemptFailed(int receiver)
{
    rcvInfo& rcv = rcvTable[receiver];
    rcv.attemptsLeft -= 1;
    rcv.nextAttemptUS = rcv.attemptStartUS + rcv.retryWaitUS;
    rcv.retryWaitUS = rcv.retryWaitUS * 2 > LAST_RETRY_WAIT_US ? LAST_RETRY_WAIT_US : rcv.retryWaitUS * 2;
    if (rcv.attemptsLeft == 0)
        vora::printLog("voraStreamer : receiver %d/%d (%s:%d) is still unreachable; waiting for the next "
                       "layout",
                       receiver + 1, rcvNum, rcv.address.c_str(), rcv.port);
}

int voraStreamer::reconnectReceivers()
{
    if (nwObj == nullptr)
        return 0;
    int connected = 0;
    double now = vora::getTime();
    streamPortProbe::clock::time_point probeNow = streamPortProbe::clock::now();
    // Receivers connect in list order: one whose port answered waits for earlier ones
    // whose attempts started no later than its own and are still open. Earliest start of
    // those, or -1.
    double earliestOpenStartUS = -1.0;
    for (int i = 0; i < rcvNum; ++i) {
        rcvInfo& rcv = rcvTable[i];
        // A connected receiver, or one out of attempts, must not keep a probe, or a later attempt
        // would go on with the old one.
        if (rcv.connIdx >= 0 || rcv.attemptsLeft <= 0) {
            rcv.probe.reset();
            continue;
        }
        if (!rcv.probe) {
            if (now < rcv.nextAttemptUS)
                continue;
            // The port the transport's connect uses; the probe's bound is the connect's.
            rcv.attemptStartUS = now;
            rcv.probe.reset(
                new streamPortProbe(rcv.address, std::vector<int>{rcv.port}, probeNow, VORA_CONNECT_WAIT_MS, false));
        }
        streamPortProbe::result probed = rcv.probe->step(probeNow);
        // If receiver 0 is still being probed since time 100 and receiver 1, also started at 100,
        // has answered, receiver 1 is held back. Had receiver 1 started at 50, it would connect
        // now. A receiver held back counts as open itself and can hold back later ones.
        bool open =
            probed == streamPortProbe::trying || (probed == streamPortProbe::answered && earliestOpenStartUS >= 0 &&
                                                  earliestOpenStartUS <= rcv.attemptStartUS);
        if (open) {
            if (earliestOpenStartUS < 0 || rcv.attemptStartUS < earliestOpenStartUS)
                earliestOpenStartUS = rcv.attemptStartUS;
            continue;
        }
        rcv.probe.reset();
        if (probed == streamPortProbe::gaveUp) {
            attemptFailed(i);
            continue;
        }
        char registration[REG_MSG_SIZE];
        // The text does not depend on the receiver, so a failure here ends the attempts under this
        // layout and is not counted as an unreachable host.
        if (formatRegistration(registration, sizeof(registration)) != 0) {
            rcv.attemptsLeft = 0;
            continue;
        }
        // The port answered, so this connect does not wait on a silent host.
        nwObj->port = rcv.port;
        int index = nwObj->connect(rcv.address.c_str(), registration);
        if (index < 0) {
            attemptFailed(i);
            continue;
        }
        rcv.connIdx = index;
        rcv.attemptsLeft = 0;
        // A new connection needs what initNetworks and reconfigureStreams gave the others: the
        // block pool, the frame rate and its frame size, here set for this index alone.
        setupBlockPool();
        nwObj->setFrameRate(config.frameRate, index);
        nwObj->setFrameSize(index, rcv.frameBytes > 0 ? rcv.frameBytes : blockBytes);
        vora::printLog("voraStreamer : receiver %d/%d (%s:%d, node %d) is connected again", i + 1, rcvNum,
                       rcv.address.c_str(), rcv.port, rcv.nodeID);
        connected++;
    }
    return connected;
}

// Early is the time since the last frame minus the target, negative while the frame is ahead. At
// 30 frames per second the interval is 33333 us, so the loop ends once the frame is at most 3333
// us ahead.
void voraStreamer::checkInterval()
{
    double early = timer.getTimeUS(false) - (interval - lag);
    while (early < -0.1 * interval) {
        vora::usleep(1667);
        early = timer.getTimeUS(false) - (interval - lag);
    }
    // The deviation moves the next target: a frame 2000 us late sets the next one at 31333 us, one
    // 3000 us early at 36333 us. The test looks at the previous lag, so a delay above 10% shortens
    // one interval and is then dropped, not caught up over many frames.
    lag = (lag > 0.1 * interval) ? 0.0 : early;
    timer.reset();
}
