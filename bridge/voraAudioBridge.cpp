// The bridge's audio relay: listeners for applications' audio streams and one relay per
// instance that receives each audio block and sends it on to every wall's receivers.
#include "voraAudioBridge.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messageInterface.h"
#include "voraEvent.h"
#include "voraEventQueue.h"
#include "voraTcpModule.h"
#include "voraToken.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

namespace
{

// Bytes of the text a transport writes for a new audio connection.
const int AUDIO_CONN_TEXT_SIZE = 1280;

}  // namespace

voraAudioDup::voraAudioDup(int id) : instID(id) {}

// The stream thread works on this object, so it has to be joined before the members go.
voraAudioDup::~voraAudioDup() { shutdownAllStreams(); }

int voraAudioDup::bytesPerSample(int format)
{
    switch (format) {
    case VORA_SAMPLE_FLOAT32:
        return 4;
    case VORA_SAMPLE_INT8:
    case VORA_SAMPLE_UINT8:
        return 1;
    default:
        return 2;
    }
}

// The application sends twelve numbers and eleven go on: values[0], the stream's index in the
// bridge's transport, is dropped and the window id takes the first place. Eleven ints of at most
// 11 characters and 10 spaces make 131, which fits the buffer.
std::string voraAudioDup::registrationFor(int windowID) const
{
    char text[256];
    snprintf(text, sizeof(text), "%d %d %d %d %d %d %d %d %d %d %d", windowID, values[2], values[3], values[4],
             values[5], values[6], values[7], values[8], values[9], values[10], values[11]);
    return text;
}

// Callers hold receiverLock and have set transport. A receiver gets one attempt: a refusal sets
// failed, and neither addStream nor streamLoop tries it again.
void voraAudioDup::connectReceiver(receiver& target)
{
    transport->port = target.port + transport->protocolID;
    target.rcvID = transport->connect(target.address.c_str(), registrationFor(values[1]).c_str());
    target.connected = target.rcvID >= 0;
    target.failed = !target.connected;
    fprintf(stdout, " Add stream : port : %d %s\n", target.port, target.connected ? "connected " : "failed ");
    fflush(stdout);
}

int voraAudioDup::addStream(const char* text, streamProtocol* nw)
{
    if (text == nullptr || nw == nullptr || vora::scanInts(text, values, 12) != 12) {
        vora::printLog("voraAudioDup::addStream : audio registration [%s] is not twelve numbers", text ? text : "");
        return -1;
    }
    int bufferBytes = values[7];
    int format = values[9];
    if (bufferBytes <= 0 || bufferBytes > VORA_AUDIO_MAX_BUFFER) {
        vora::printLog("voraAudioDup::addStream : audio buffer of %d bytes is not from 1 to %d; refused", bufferBytes,
                       VORA_AUDIO_MAX_BUFFER);
        return -1;
    }
    fprintf(stdout, "stream info %s\n", text);
    fflush(stdout);
    streamID = values[0];
    transport = nw;
    active = true;
    // A format outside 0 to 3 is taken as 16-bit samples: 7 gives VORA_SAMPLE_INT16 here and,
    // through the default branch of bytesPerSample, 2 bytes. The two fallbacks have to agree.
    block.sampleFmt = (voraSampleFmt)(format >= 0 && format <= 3 ? format : VORA_SAMPLE_INT16);
    block.bytesPerSample = bytesPerSample(format);
    block.channels = values[10];
    block.framesPerBuffer = values[11];
    block.frameID = 0;
    if (block.initBuffer(bufferBytes) < 0) {
        vora::printLog("voraAudioDup::addStream : cannot allocate the audio buffer");
        return -1;
    }
    {
        // Receivers named before the stream arrived were only stored. They are connected before
        // the thread starts, so that they get the first block too.
        std::lock_guard<std::mutex> guard(receiverLock);
        for (receiver& target : receivers)
            if (!target.connected && !target.failed)
                connectReceiver(target);
    }
    if (pthread_create(&thread, nullptr, streamThread, this) != 0) {
        vora::printLog("voraAudioDup : can't create network stream thread");
        return -1;
    }
    // shutdownAllStreams joins only when this is set, as a thread that was not created must not be
    // joined.
    threadStarted = true;
    return 0;
}

int voraAudioDup::addReceiver(const char* text, int wall)
{
    fprintf(stdout, "fs message %s\n", text ? text : "");
    voraToken tokens(text != nullptr ? text : "");
    char token[VORA_TOKEN_SIZE];
    // The whole word must be a decimal number: "12a", an empty word or a number out of range gives
    // false and leaves value as it was.
    auto nextInt = [&](int low, int high, int& value) {
        tokens.getToken(token, sizeof(token));
        char* end = nullptr;
        long number = strtol(token, &end, 10);
        if (token[0] == '\0' || *end != '\0' || number < low || number > high)
            return false;
        value = (int)number;
        return true;
    };
    int port = 0, count = 0;
    if (!nextInt(1, 65534, port) || !nextInt(0, VORA_AUDIO_MAX_RECEIVERS, count)) {
        vora::printLog("voraAudioDup::addReceiver : receiver text [%s] is malformed", text ? text : "");
        return -1;
    }
    std::vector<receiver> added;
    for (int i = 0; i < count; i++) {
        receiver target;
        tokens.getToken(token, sizeof(token));
        target.address = token;
        if (target.address.empty() || target.address.size() > 127 || !nextInt(INT_MIN, INT_MAX, target.nodeID)) {
            vora::printLog("voraAudioDup::addReceiver : receiver text [%s] holds fewer than %d receivers", text, count);
            return -1;
        }
        target.port = port;
        target.wall = wall;
        added.push_back(target);
    }
    int windowID = 0;
    // The result is not checked: a text without a window id keeps the 0.
    nextInt(INT_MIN, INT_MAX, windowID);
    fprintf(stdout, "winID : %d\n", windowID);
    // Has to come before the loop, because connectReceiver puts values[1] into the registration
    // text.
    values[1] = windowID;
    std::lock_guard<std::mutex> guard(receiverLock);
    for (receiver& target : added) {
        if (active) {
            fprintf(stdout, "connect - add receiver\n");
            connectReceiver(target);
        }
        receivers.push_back(target);
    }
    fprintf(stdout, "receiver added %d\n", count);
    fflush(stdout);
    return 0;
}

// The entries stay in the list, marked as not connected, and streamLoop passes them over. Holding
// the lock keeps streamLoop from sending to a connection while it is being closed. A wall without
// receivers also gives 0.
int voraAudioDup::shutdownStreams(int wall)
{
    std::lock_guard<std::mutex> guard(receiverLock);
    for (receiver& target : receivers) {
        if (target.wall != wall || !target.connected)
            continue;
        target.connected = false;
        transport->close(target.rcvID, -1);
    }
    return 0;
}

// stopFlag is set first, then the incoming stream is closed so that a recv waiting in the thread
// ends, then the thread is joined. The join is done without receiverLock: streamLoop takes that
// lock to send, and would otherwise never finish. Clearing threadStarted keeps a second call from
// joining again.
int voraAudioDup::shutdownAllStreams()
{
    stopFlag = true;
    if (transport != nullptr && streamID >= 0)
        transport->close(streamID, 0);
    if (threadStarted)
        pthread_join(thread, nullptr);
    threadStarted = false;
    std::lock_guard<std::mutex> guard(receiverLock);
    for (receiver& target : receivers) {
        if (target.connected)
            transport->close(target.rcvID, -1);
        target.connected = false;
    }
    return 0;
}

void* voraAudioDup::streamThread(void* self)
{
    static_cast<voraAudioDup*>(self)->streamLoop();
    return nullptr;
}

void voraAudioDup::streamLoop()
{
    while (!stopFlag) {
        if (transport->recv(streamID, &block, 0) < 0) {
            vora::printLog("voraAudioDup::nwStreamThread : exit loop");
            break;
        }
        // Taken only after recv, so that waiting for audio does not hold up addReceiver. The
        // single block is reused, so it goes to the receivers before the next recv overwrites it.
        std::lock_guard<std::mutex> guard(receiverLock);
        for (receiver& target : receivers) {
            if (!target.connected || target.failed || target.rcvID < 0)
                continue;
            // A receiver that failed once is marked and left alone from then on.
            if (transport->send(target.rcvID, &block, 0) < 0) {
                // connected stays true, so that a later shutdown still closes the connection.
                target.failed = true;
                vora::printLog("voraAudioDup : audio receiver %s of wall %d failed; no longer sent to",
                               target.address.c_str(), target.wall);
            }
        }
    }
    vora::printLog("voraAudioDup::nwStreamThread : exit");
}

// UDP listens one port above TCP: 44001 when port is 44000. If either cannot be opened, the
// constructor returns with stopFlag set and starts no thread, so no connection is ever announced.
voraAudioBridge::voraAudioBridge(const char* address, int port, messageInterface* channel, bridgeSharedData* data)
    : audioPort(port), msgInf(channel), shared(data)
{
    snprintf(masterIP, sizeof(masterIP), "%s", address != nullptr ? address : "");
    tcpObj.reset(new voraTcpModule());
    if (static_cast<voraTcpModule*>(tcpObj.get())->init(VORA_STREAM_RECEIVE_CONNECT, audioPort, nwCfg) != 0) {
        vora::printLog("voraAudioBridge is already running");
        stopFlag = true;
        return;
    }
    vora::printLog("VORA Audio Bridge : tcp network object was initialized successfully ");
    udpObj.reset(new voraUdpModule());
    if (static_cast<voraUdpModule*>(udpObj.get())->init(VORA_STREAM_RECEIVE_CONNECT, audioPort + 1, nwCfg) != 0) {
        vora::printLog("voraAudioBridge : the UDP audio port %d cannot be opened", audioPort + 1);
        stopFlag = true;
        return;
    }
    vora::printLog("VORA Audio Bridge : udp network object was initialized successfully");
    for (streamProtocol* transport : {tcpObj.get(), udpObj.get()}) {
        // Kept in a member because the thread uses it after the constructor has returned; the
        // object's address stays the same when the vector grows.
        args.emplace_back(new threadArgs{this, transport});
        pthread_t thread;
        if (pthread_create(&thread, nullptr, nwCheckThread, args.back().get()) != 0)
            vora::printLog("voraAudioBridge::initNetwork : can't create network checking thread");
        else
            threads.push_back(thread);
    }
}

// The relays go first, since they close their streams through the transports. Closing the
// transports then lets a thread waiting in checkConnections return and see stopFlag, and only
// after that can the joins finish.
voraAudioBridge::~voraAudioBridge()
{
    stopFlag = true;
    for (std::unique_ptr<voraAudioDup>& dup : dups)
        dup.reset();
    if (tcpObj)
        tcpObj->close();
    if (udpObj)
        udpObj->close();
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
}

void* voraAudioBridge::nwCheckThread(void* arg)
{
    threadArgs* args = static_cast<threadArgs*>(arg);
    voraAudioBridge* self = args->owner;
    char text[AUDIO_CONN_TEXT_SIZE];
    while (!self->stopFlag) {
        int index = args->transport->checkConnections(text, 0, sizeof(text));
        if (self->stopFlag)
            break;
        if (index < 0) {
            vora::usleep(10000);
            continue;
        }
        // The connection is passed on as an event together with its transport, so this thread
        // never touches dups.
        self->shared->eventQueue->sendEvent(EVENT_AUDIO_CONNECTION, text, args->transport);
        fprintf(stdout, "detect new connection %s\n", text);
        fflush(stdout);
    }
    vora::printLog("voraAudioBridge::nwCheckThread : exit");
    return nullptr;
}

voraAudioDup* voraAudioBridge::dupAt(int instID)
{
    if (instID < 0 || instID >= 100)
        return nullptr;
    return dups[instID].get();
}

int voraAudioBridge::startAudioStream(int instID, int appClientID)
{
    if (instID < 0 || instID >= 100)
        return -1;
    // The relay has to exist before the application is told where to connect, because initStreams
    // closes a connection whose instance has none. An existing relay is kept.
    if (dups[instID] == nullptr)
        dups[instID].reset(new voraAudioDup(instID));
    char text[192];
    snprintf(text, sizeof(text), "%d 1 %s 0", audioPort, masterIP);
    fprintf(stdout, "start audio stream %s\n", text);
    fflush(stdout);
    return msgInf->msgToClient(appClientID, 0, TESK_AUDIO_RCV_INFO, text);
}

int voraAudioBridge::initStreams(const char* text, streamProtocol* transport)
{
    int numbers[3];
    if (text == nullptr || vora::scanInts(text, numbers, 3) != 3)
        return -1;
    // The first number is the connection and the third the instance: "5 0 12 ..." goes to relay 12
    // with stream 5. The full twelve are checked later, in addStream.
    voraAudioDup* dup = dupAt(numbers[2]);
    if (dup == nullptr) {
        vora::printLog("voraAudioBridge::initStreams : no audio relay for instance %d", numbers[2]);
        if (transport != nullptr)
            transport->close(numbers[0], -1);
        return -1;
    }
    return dup->addStream(text, transport);
}

int voraAudioBridge::duplicate(int instID, const char* text, int wall)
{
    voraAudioDup* dup = dupAt(instID);
    return dup != nullptr ? dup->addReceiver(text, wall) : -1;
}

int voraAudioBridge::shutdownStreams(int instID, int wall)
{
    voraAudioDup* dup = dupAt(instID);
    return dup != nullptr ? dup->shutdownStreams(wall) : -1;
}

int voraAudioBridge::shutdownDup(int instID)
{
    if (dupAt(instID) == nullptr)
        return -1;
    // Destroying the relay closes its connections and waits for its thread. The empty slot lets
    // startAudioStream create a new one for the same instance.
    dups[instID].reset();
    return 0;
}
