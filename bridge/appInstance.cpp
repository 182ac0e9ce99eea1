// One bridged application on one bridge node: registration text, block split, receiver and
// re-streamers, the walls' messages and the performance figures.
#include "appInstance.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messageInterface.h"
#include "syncGroup.h"
#include "voraBlockBuf.h"
#include "voraEvent.h"
#include "voraEventQueue.h"
#include "voraPixelReceiver.h"
#include "voraStreamRegistration.h"
#include "voraSyncClient.h"
#include "voraToken.h"
#include "voraUtil.h"

namespace
{

// Bytes of the TESK_RESEND_FRAME message: its header and 28 zero bytes.
const int RESEND_FRAME_PAYLOAD = 28;

// Takes the next token as a decimal number and stores it only if the whole token is digits with an
// optional sign and lies within low to high, both included. An empty token, "12x" or an
// out-of-range number returns false and leaves value as it was, so callers keep their defaults.
bool nextInt(voraToken& tokens, long low, long high, int& value)
{
    char token[VORA_TOKEN_SIZE];
    tokens.getToken(token, sizeof(token));
    char* end = nullptr;
    long number = strtol(token, &end, 10);
    if (token[0] == '\0' || *end != '\0' || number < low || number > high)
        return false;
    value = (int)number;
    return true;
}

// Refuses an empty token or one longer than limit characters, the terminator not counted, and then
// leaves word unchanged.
bool nextWord(voraToken& tokens, std::string& word, size_t limit)
{
    char token[VORA_TOKEN_SIZE];
    tokens.getToken(token, sizeof(token));
    if (token[0] == '\0' || strlen(token) > limit)
        return false;
    word = token;
    return true;
}

}  // namespace

// A null text is read as an empty one, so it fails at the first field and leaves the instance
// invalid instead of crashing. The shared data is used right here and must not be null.
appInstance::appInstance(const char* regText, int id, bridgeSharedData* sharedData) : shared(sharedData), instID(id)
{
    window.x = window.y = window.width = window.height = 0;
    reportTimer.reset();
    voraToken tokens(regText != nullptr ? regText : "");
    int protocol = 0, audioFlag = 0;
    // The order of these calls is the order of the fields in the text. The chain stops at the
    // first bad field, and the fields after it keep their defaults. Halving the int limits for the
    // window keeps sums in range: the largest x plus the largest width is still below INT_MAX.
    valid = nextWord(tokens, name, 127) && nextInt(tokens, INT_MIN / 2, INT_MAX / 2, window.x) &&
            nextInt(tokens, INT_MIN / 2, INT_MAX / 2, window.y) && nextInt(tokens, 0, INT_MAX / 2, window.width) &&
            nextInt(tokens, 0, INT_MAX / 2, window.height) && nextInt(tokens, 0, 1, protocol) &&
            nextWord(tokens, fsAddress, 127) && nextInt(tokens, 1, 65535, fsPort) &&
            nextInt(tokens, 1, 65536, imageWidth) && nextInt(tokens, 1, 65536, imageHeight) &&
            nextInt(tokens, 1, APP_INST_MAX_BLOCKS, blockNum) && nextInt(tokens, 0, 1, audioFlag);
    streamCfg.nwProtocol = protocol;
    streamCfg.imageWidth = imageWidth;
    streamCfg.imageHeight = imageHeight;
    audio = audioFlag != 0;
    fprintf(stdout, "create app instance on node %d\n", shared->nodeID);
    fflush(stdout);
    // Only a slave reads these two fields. The master works out its range count in allocateNodes,
    // so its text ends with the audio flag.
    if (valid && shared->nodeID > 0)
        valid = nextInt(tokens, 0, APP_INST_MAX_NODES, rangeCount) && nextInt(tokens, -1, INT_MAX, syncGroupID);
    if (!valid)
        vora::printLog("appInstance : registration [%s] of instance %d is malformed", regText ? regText : "", id);
}

appInstance::~appInstance()
{
    // The streamers and the receiver were both given blockBuf, so they have to be gone before it
    // is deleted. On the master this call may also send events, so the shared data and its event
    // queue must outlive the instance.
    shutdownAllStreams();
    delete receiver;
    receiver = nullptr;
    delete blockBuf;
    blockBuf = nullptr;
}

// Splits the blocks into consecutive ranges, storing just the last block id of each; a range
// starts one past the end of the range before it. Under any policy but 0 the node number is stored
// as given, without a check.
int appInstance::allocateNodes(int policy, int node)
{
    nodeRanges.clear();
    if (policy == 0) {
        rangeCount = shared->nodeNum;
        if (rangeCount <= 0) {
            vora::printLog("appInstance::allocateNodes : error in bridge node number : %d", rangeCount);
            return -1;
        }
        // Rounding the running total, not each share, spreads the remainder and ends the last
        // range at blockNum - 1. With 10 blocks on 4 nodes the share is 2.5 and the last ids are
        // 2, 4, 7 and 9, which gives 3, 2, 3 and 2 blocks.
        float share = (float)blockNum / (float)shared->nodeNum;
        int previous = -1;
        for (int i = 0; i < rangeCount; i++) {
            float p = (float)(i + 1) * share;
            int last = (int)std::floor((double)p + 0.5) - 1;
            // With fewer blocks than nodes a node would get an empty range: it gets none.
            if (last <= previous)
                continue;
            nodeRanges.emplace_back(i, last);
            previous = last;
        }
        // Counts only the nodes that got blocks. With 2 blocks on 4 nodes, nodes 0 and 2 get one
        // each and the count becomes 2. accumulateBandWidth derives from it how many reports to
        // wait for.
        rangeCount = (int)nodeRanges.size();
        return 0;
    }
    rangeCount = 1;
    nodeRanges.emplace_back(node, blockNum - 1);
    return 0;
}

// The text is checked in full before anything is allocated, so a malformed one leaves the instance
// uninitialised and without a buffer.
int appInstance::init(const char* connText, streamProtocol* transport)
{
    voraStreamRegistration reg;
    int connIdx = 0;
    if (reg.parseConnection(connText, connIdx) < 0 || !reg.transferValid() || !reg.gridValid()) {
        vora::printLog("appInstance::init : stream registration [%s] is malformed", connText ? connText : "");
        return -1;
    }
    // Has to be set before addStreamer below, which refuses to work on an uninitialised instance.
    // It is taken back if the block buffer turns out invalid.
    initialized = true;
    streamCfg.streamType = reg.streamType;
    streamCfg.frameRate = reg.frameRate > 0 ? reg.frameRate : 30;
    groupSize = reg.groupSize;
    blockSize = reg.blockBytes;
    senderCount = reg.nodeNum;
    streamCfg.pixFmt = (voraPixFmt)reg.pixFmt;
    streamCfg.blockWidth = reg.blockWidth;
    streamCfg.blockHeight = reg.blockHeight;
    streamCfg.regExtra = reg.regExtra;
    fprintf(stdout, "block buffer size %d\n", shared->bufSize);
    fflush(stdout);
    // One buffer serves all walls: the receiver is handed it below, and each streamer gets it with
    // its wall index as reader ID.
    blockBuf = new voraBlockBuf(shared->bufSize, groupSize, blockSize,
                                voraBlockBuf::OWN_BLOCKS | voraBlockBuf::MULTI_READER | voraBlockBuf::CTRL_POOL);
    if (!blockBuf->isValid()) {
        vora::printLog("appInstance::init : block buffer refused for instance %d", instID);
        initialized = false;
        return -1;
    }
    // Wall 0 gets its streamer before the receiver exists. The stream settings copied from the
    // registration above must be complete by now, because addStreamer takes a snapshot of them.
    addStreamer(0, 0, syncGroupPtr, syncGroupID);
    receiver = new voraPixelReceiver(connText, shared, transport, blockBuf);
    return 0;
}

// There is no receiver until init has succeeded, hence the -1 before that.
int appInstance::addStream(int senderID) { return receiver != nullptr ? receiver->addStream(senderID) : -1; }

// Gives a borrowed pointer, or null for an empty slot or an index out of range. It ends with the
// next addStreamer or removeStreamer for that wall, so don't keep it across calls. No lock is
// taken because the table changes only on the main thread.
bridgeStreamer* appInstance::streamerAt(int wall)
{
    if (wall < 0 || wall >= APP_INST_MAX_WALLS)
        return nullptr;
    return streamers[wall].get();
}

// Builds a streamer for one wall from a copy of the common settings and puts it in that wall's
// slot, replacing one already there. The second parameter is not used.
int appInstance::addStreamer(int wall, int, syncGroup* group, int groupID)
{
    if (!initialized || wall < 0 || wall >= APP_INST_MAX_WALLS || blockBuf == nullptr)
        return -1;
    streamerConfig settings = streamCfg;
    if (senderCount > 1)
        settings.regExtra = 1;
    settings.nodeNum = rangeCount;
    settings.readerID = wall;
    settings.nodeID = shared->nodeID;
    settings.master = shared->nodeID == 0;
    settings.syncGroupPtr = group;
    // A group object takes precedence over the number passed in; without one, as when only the id
    // from the registration is known, groupID is used.
    settings.syncGroupID = group != nullptr ? group->getID() : groupID;
    settings.blockThreshold = blockSize;
    settings.groupSize = groupSize;
    settings.imageWidth = imageWidth;
    settings.imageHeight = imageHeight;
    settings.syncClient = shared->syncClient;
    // The group is added only when more than one node holds a range of the frame; a node streaming
    // alone has no other to keep in step with.
    if (settings.syncClient != nullptr && settings.syncGroupID >= 0 && rangeCount > 1)
        settings.syncClient->addSyncGroup(settings.syncGroupID);
    settings.frameDrop = shared->frameDrop;
    std::unique_ptr<bridgeStreamer> streamer(new bridgeStreamer(settings, blockBuf, shared));
    // The wall's window id may have arrived before its streamer, in which case parseMessage kept
    // it in winIDs. When the streamer is there first, parseMessage sets the id on it directly.
    if (wall < (int)winIDs.size() && winIDs[wall] >= 0)
        streamer->winID = winIDs[wall];
    // The old streamer is moved out under the lock and destroyed after it is released, so the
    // performance thread isn't held up while it ends.
    std::unique_ptr<bridgeStreamer> old;
    {
        std::lock_guard<std::mutex> guard(streamerLock);
        old = std::move(streamers[wall]);
        streamers[wall] = std::move(streamer);
    }
    old.reset();
    fprintf(stderr, "appInstance::%s() : bridgeStreamer for fsIdx %d has created\n", "addStreamer", wall);
    // Holds the highest wall index used, not a count: after walls 0 and 3 it is 3. It never goes
    // down, and shutdownAllStreams loops up to and including it.
    if (wall > streamerNum)
        streamerNum = wall;
    return 0;
}

// Does nothing for an empty slot or an index out of range, so removing a wall twice is harmless.
// The streamer is freed on return, after its shutdown.
void appInstance::removeStreamer(int wall)
{
    if (wall < 0 || wall >= APP_INST_MAX_WALLS)
        return;
    std::unique_ptr<bridgeStreamer> gone;
    {
        std::lock_guard<std::mutex> guard(streamerLock);
        gone = std::move(streamers[wall]);
    }
    // Shut down outside the lock: the performance thread never sees a streamer being freed.
    if (gone != nullptr)
        gone->shutdown();
}

// Unknown codes are ignored and the result is 0 in every case, so it tells the caller nothing
// about success.
int appInstance::parseMessage(voraMessage* msg, int wall)
{
    const char* text = msg->getData() != nullptr ? msg->getData() : "";
    bridgeStreamer* streamer = initialized ? streamerAt(wall) : nullptr;
    switch (msg->getCode()) {
    case NOTIFY_APP_SHUTDOWN:
        shutdownAllStreams();
        break;
    case TESK_STREAM_INFO:
        if (streamer != nullptr)
            streamer->storeStreamConfig(text);
        // Doesn't depend on the wall having a streamer here: the master may hold no blocks itself
        // and still has to ask the application for the frame.
        if (shared->nodeID == 0 && streamCfg.asyncUpdate && shared->msgInf != nullptr) {
            char zeros[RESEND_FRAME_PAYLOAD] = {};
            voraMessage resend;
            if (resend.init(0, TESK_RESEND_FRAME, 0, RESEND_FRAME_PAYLOAD, zeros) > 0) {
                resend.clientID = appClientID;
                if (shared->msgInf->msgToClient(resend) < 0)
                    fprintf(stderr, "appInstance::%s() : failed to send TESK_RESEND_FRAME\n", "parseMessage");
                resend.destroy();
            }
        }
        break;
    case TESK_CONNECT_TO_RCV:
    case TESK_CONNECT_TO_RCV_PORT:
        if (streamer != nullptr) {
            // initNetworks takes a writable buffer, so it gets a copy and the message's own data
            // stays untouched.
            std::string list = text;
            streamer->initNetworks(&list[0], msg->getCode() == TESK_CONNECT_TO_RCV_PORT);
        }
        break;
    case VORA_INIT_MSG: {
        if (wall < 0 || wall >= APP_INST_MAX_WALLS)
            break;
        // Walls may report in any order; the slots skipped hold -1, meaning no window id yet. If
        // wall 2 comes first, the list becomes -1, -1 and then its id.
        if ((int)winIDs.size() <= wall)
            winIDs.resize(wall + 1, -1);
        winIDs[wall] = atoi(text);
        if (streamer != nullptr)
            streamer->winID = winIDs[wall];
        break;
    }
    case TESK_PERF_INFO_REQ:
        startPerformanceReport(msg);
        break;
    case TESK_STOP_PERF_INFO:
        // A period of 0 makes sendPerformanceInfo return at once until a new request sets another.
        reportPeriod = 0;
        break;
    case APP_QUIT:
        // Both steps are needed on the master: the first ends the streaming, the second stops the
        // wall from counting in isActive and from getting an end event in shutdownAllStreams.
        if (initialized)
            removeStreamer(wall);
        if (shared->nodeID == 0 && wall >= 0 && wall < (int)fsClientIDs.size()) {
            clearWall(wall);
            fprintf(stdout, "clear fs idx\n");
            fflush(stdout);
        }
        break;
    default:
        break;
    }
    return 0;
}

// The last field is the bitwise complement of the instance id, so ids from 0 up go out negative: 0
// becomes -1 and 5 becomes -6. The frame rate comes from the stream registration, so it is the
// real one only after init.
std::string appInstance::fillAppInfo()
{
    char text[512];
    snprintf(text, sizeof(text), "%s %d %d %d %d 0 . %d %d %d %d %d %d", name.c_str(), window.x, window.y, window.width,
             window.height, imageWidth, imageHeight, audio ? 1 : 0, streamCfg.nwProtocol, streamCfg.frameRate, ~instID);
    return text;
}

int appInstance::wallCount() const { return (int)fsClientIDs.size(); }

// A wall added with -1 still uses up an index, which keeps the index equal to the position in
// fsClientIDs.
int appInstance::addWall(int clientIndex)
{
    std::lock_guard<std::mutex> guard(streamerLock);
    fsClientIDs.push_back(clientIndex);
    return (int)fsClientIDs.size() - 1;
}

// The entry is overwritten, not erased, because the wall index also selects the streamer, window
// id and frame rate. Clearing wall 1 of three must leave wall 2 at index 2.
void appInstance::clearWall(int wall)
{
    std::lock_guard<std::mutex> guard(streamerLock);
    if (wall >= 0 && wall < (int)fsClientIDs.size())
        fsClientIDs[wall] = -1;
}

// The master counts as active while any wall has a client, even if it receives no stream itself.
// Otherwise, and on slaves, a remaining streamer decides.
bool appInstance::isActive()
{
    bool onMaster = shared->nodeID == 0;
    if (onMaster)
        for (int id : fsClientIDs)
            if (id >= 0)
                return true;
    if (!initialized)
        return false;
    std::lock_guard<std::mutex> guard(streamerLock);
    for (const std::unique_ptr<bridgeStreamer>& streamer : streamers)
        if (streamer != nullptr)
            return true;
    return false;
}

int appInstance::shutdownAllStreams()
{
    for (int wall = 0; wall <= streamerNum && wall < APP_INST_MAX_WALLS; wall++) {
        // The event is sent before the streamer goes and carries the client index and window id,
        // with -1 for a window id that never arrived. Cleared walls get no event.
        if (shared->nodeID == 0 && wall < (int)fsClientIDs.size() && fsClientIDs[wall] != -1) {
            char text[64];
            snprintf(text, sizeof(text), "%d %d", fsClientIDs[wall], wall < (int)winIDs.size() ? winIDs[wall] : -1);
            shared->eventQueue->sendEvent(EVENT_APP_STREAM_END, text, nullptr);
        }
        removeStreamer(wall);
    }
    return 0;
}

// The message holds the period in seconds; missing data, text that is no number or a negative
// value turns reporting off.
int appInstance::startPerformanceReport(voraMessage* msg)
{
    reportPeriod = msg->getData() != nullptr ? atoi(msg->getData()) : 0;
    if (reportPeriod < 0)
        reportPeriod = 0;
    reportTimer.reset();
    std::lock_guard<std::mutex> guard(streamerLock);
    // The results are dropped on purpose: what was counted before the request must not go into the
    // first report, whose time starts at the reset above.
    for (std::unique_ptr<bridgeStreamer>& streamer : streamers) {
        if (streamer != nullptr) {
            streamer->takeBytes();
            streamer->takeFrames();
        }
    }
    return 0;
}

// Meant to be called over and over: it returns without effect until the period has passed, then
// reports once and restarts the timer. Slaves send their figures to the master, which sends one
// event for each wall.
int appInstance::sendPerformanceInfo()
{
    if (reportPeriod <= 0)
        return 0;
    double elapsed = reportTimer.getTimeUS(false);
    if (elapsed <= reportPeriod * 1000000.0)
        return 0;
    bool onMaster = shared->nodeID == 0;
    std::lock_guard<std::mutex> guard(streamerLock);
    if (initialized) {
        uint64_t bytes = 0;
        for (std::unique_ptr<bridgeStreamer>& streamer : streamers)
            if (streamer != nullptr)
                bytes += streamer->takeBytes();
        // Bits per microsecond equal megabits per second: 12,500,000 bytes in 1,000,000
        // microseconds give 100.
        float bandwidth = (float)(bytes * 8.0 / elapsed);
        if (!onMaster) {
            std::string pairs;
            int count = 0;
            for (int wall = 0; wall < APP_INST_MAX_WALLS; wall++) {
                if (streamers[wall] == nullptr)
                    continue;
                char pair[64];
                // Frames are scaled from microseconds to seconds: 120 frames in 2,000,000
                // microseconds give 60.00. The pair starts with the wall index because empty slots
                // are skipped.
                snprintf(pair, sizeof(pair), "%s%d %7.2f", count > 0 ? " " : "", wall,
                         streamers[wall]->takeFrames() * 1000000.0 / elapsed);
                pairs += pair;
                count++;
            }
            char text[VORA_EVENT_MSG_SIZE];
            // accumulateBandWidth reads these fields in the same order, starting at the bandwidth,
            // so the instance id must be taken off first. Change the two together.
            snprintf(text, sizeof(text), "%d %7.2f %7.2f %d %s", instID, bandwidth, 0.0, count, pairs.c_str());
            shared->eventQueue->sendEvent(EVENT_SLAVE_PERF, text, nullptr);
        } else {
            // Adds the slaves' total from their last complete round to what this node streamed
            // itself.
            curBandWidth = bandwidth + slaveBandWidth;
            for (int wall = 0; wall < APP_INST_MAX_WALLS; wall++) {
                if (streamers[wall] == nullptr || wall >= (int)fsClientIDs.size() || fsClientIDs[wall] < 0)
                    continue;
                char text[160];
                snprintf(text, sizeof(text), "%d %7.2f %7.2f %7.2f", fsClientIDs[wall], curBandWidth,
                         streamers[wall]->takeFrames() * 1000000.0 / elapsed, 0.0);
                shared->eventQueue->sendEvent(EVENT_MASTER_PERF, text, nullptr);
            }
        }
    } else if (onMaster) {
        // A master that receives no stream has no figures of its own, so it passes on the slaves'
        // total and the frame rates accumulateBandWidth stored.
        curBandWidth = slaveBandWidth;
        for (int wall = 0; wall < (int)fsClientIDs.size() && wall < APP_INST_MAX_WALLS; wall++) {
            if (fsClientIDs[wall] < 0)
                continue;
            char text[160];
            snprintf(text, sizeof(text), "%d %7.2f %7.2f %7.2f", fsClientIDs[wall], slaveBandWidth, wallFps[wall], 0.0);
            shared->eventQueue->sendEvent(EVENT_MASTER_PERF, text, nullptr);
        }
    }
    reportTimer.reset();
    return 0;
}

// Adds up one slave's report at a time and publishes the totals once the expected number has come
// in. It counts reports, not senders. A null text is refused and not counted.
int appInstance::accumulateBandWidth(const char* text)
{
    if (text == nullptr)
        return -1;
    voraToken tokens(text);
    char token[VORA_TOKEN_SIZE];
    tokens.getToken(token, sizeof(token));
    float bandwidth = (float)atof(token);
    tokens.getToken(token, sizeof(token));
    float second = (float)atof(token);
    int pairs = 0;
    // An unreadable pair count loses only the frame rates; the bandwidth still counts, so the
    // round can complete.
    if (!nextInt(tokens, 0, APP_INST_MAX_WALLS, pairs))
        pairs = 0;
    bandwidthSum += bandwidth;
    secondSum += second;
    slaveReports++;
    // Frame rates from slaves matter only when the master has no streamers to ask. If several
    // slaves report the same wall, the last one stays.
    if (!initialized) {
        for (int i = 0; i < pairs; i++) {
            int wall = 0;
            if (!nextInt(tokens, 0, APP_INST_MAX_WALLS - 1, wall))
                break;
            tokens.getToken(token, sizeof(token));
            wallFps[wall] = (float)atof(token);
        }
    }
    // A master that streams too holds one of the ranges but sends itself no report. With 4 ranges
    // it waits for 3 reports, or for 4 when it receives nothing.
    int expected = rangeCount - (initialized ? 1 : 0);
    std::lock_guard<std::mutex> guard(streamerLock);
    // Until the round is complete the previous totals stay in place, so the performance thread
    // doesn't report a partial sum.
    if (slaveReports >= expected) {
        slaveBandWidth = bandwidthSum;
        slaveSecond = secondSum;
        bandwidthSum = secondSum = 0.0f;
        slaveReports = 0;
    }
    return 0;
}
