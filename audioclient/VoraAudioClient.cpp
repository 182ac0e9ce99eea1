// The audio manager client: registration and type changes wait for their reply (bounded
// by the caller's time-out, completed across several reads), every field of a confirmation
// is range-checked before it sizes buffers or picks ports, and each failure path frees what
// it built and unregisters what the manager accepted.
#include "VoraAudioClient.h"

#include "JackAudioInterface.h"
#include "OscClient.h"
#include "RtpSender.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

namespace ruv
{
namespace
{
const char* const clientVersion = "0.2.2";
// The confirmation's figures the client accepts: what a JACK server can run at.
const int lowestSampleRate = 8000;
const int highestSampleRate = 384000;
// Both ends are accepted: 16 and 8192 frames pass, 15 and 8193 make the client refuse the
// confirmation.
const int smallestBuffer = 16;
const int largestBuffer = 8192;
// How long the destructor waits for the unregister message to leave.
const int unregisterFlushMs = 1000;

// Bytes as printable text for log lines.
QByteArray printable(const QByteArray& bytes)
{
    // Works on a copy, because read_from_socket logs a frame before decoding it and still needs
    // the original bytes.
    QByteArray text = bytes;
    for (char& c : text)
        if (c < 0x20 || c > 0x7E)
            c = '.';
    return text;
}

// Leaves an application made by the host program alone. One created here is not deleted by this
// class, so it outlives the client and serves later ones too.
void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Qt keeps a reference to argc for the application's whole life.
    static int argc = 0;
    static char* argv[] = {nullptr};
    new QCoreApplication(argc, argv);
    qDebug("Instantiated QCoreApplication for event loop");
}
}  // namespace

VoraAudioClient::VoraAudioClient() = default;

// Stores the settings only; the connection and the registration wait for start.
VoraAudioClient::VoraAudioClient(unsigned int numChannels, VoraAudioType type, const char* name, const char* ruvIP,
                                 quint16 ruvPort, quint16 replyPort)
{
    init(numChannels, type, name, ruvIP, ruvPort, replyPort);
}

// The manager is told first, while the socket is still up; then the audio parts are torn down, and
// the socket object goes last.
VoraAudioClient::~VoraAudioClient()
{
    if (id >= 0) {
        OscMessage message;
        message.init(unregisterAddress, "i", id);
        if (!socket || !OscClient::sendFromSocket(&message, socket.get()))
            qWarning("VoraAudioClient::~VoraAudioClient() Couldn't send OSC message");
        id = -1;
    }
    if (socket) {
        QElapsedTimer waited;
        waited.start();
        // Each wait gets what is left of the one-second budget: after 300 ms the next may take 700
        // ms at most. A failed wait, such as on a closed connection, ends the loop early.
        while (socket->bytesToWrite() > 0 && waited.elapsed() < unregisterFlushMs &&
               socket->waitForBytesWritten(int(unregisterFlushMs - waited.elapsed()))) {
        }
        // This is QObject's disconnect: it cuts the socket's signal connections, so no slot runs
        // during the teardown. The TCP connection itself is closed by disconnectFromHost below.
        socket->disconnect();
        // Unread bytes at close would turn the close into a reset, which can cost the manager
        // the unregister message.
        socket->readAll();
        socket->disconnectFromHost();
    }
    releaseAudio();
    socket.reset();
    qDebug("End of VoraAudioClient destructor");
}

// Refused while registered, since the stream and its buffers were built from the current settings.
// Null strings become empty ones, and start refuses an empty manager address.
int VoraAudioClient::init(unsigned int newChannels, VoraAudioType newType, const char* newName, const char* newIP,
                          quint16 newPort, quint16 newReplyPort)
{
    if (id >= 0)
        return VORA_AUDIO_REFUSED;
    numChannels = newChannels;
    type = newType;
    name = newName ? QByteArray(newName) : QByteArray();
    ruvIP = newIP ? QByteArray(newIP) : QByteArray();
    ruvPort = newPort;
    replyPort = newReplyPort;
    ensureApplication();
    return VORA_AUDIO_DONE;
}

// The common way out for messages sent during the client's life. Success means the socket took the
// message, not that the manager acted on it.
int VoraAudioClient::sendMessage(OscMessage& message)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return VORA_AUDIO_SEND_FAILED;
    return OscClient::sendFromSocket(&message, socket.get()) ? VORA_AUDIO_DONE : VORA_AUDIO_SEND_FAILED;
}

// Connects if needed, sends the registration and blocks until it is answered. The time-out applies
// to the connection and to the reply separately, so 3000 ms can add up to about 6 seconds. After a
// refusal or a time-out the socket stays open and a further start can reuse it.
int VoraAudioClient::start(int x, int y, int width, int height, int depth, unsigned int timeoutMs)
{
    if (id >= 0 || ruvIP.isEmpty())
        return VORA_AUDIO_REFUSED;
    const char* rule = "--------------------------------------";
    printf("\n%s\n", rule);
    printf("Vora Audio Client version %s\n", clientVersion);
    printf("Built on %s at %s\n", __DATE__, __TIME__);
    printf("Connecting to RUV at IP %s, port %d\n", ruvIP.constData(), ruvPort);
    printf("%s\n\n", rule);
    fflush(stdout);

    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        socket.reset(new QTcpSocket);
        // Half a frame left from the former connection must not be joined to the first bytes of
        // the new one.
        partial.reset();
        socket->connectToHost(QString::fromLatin1(ruvIP), ruvPort, QIODevice::ReadWrite);
        if (!socket->waitForConnected(int(timeoutMs))) {
            qWarning("VoraAudioClient::start() couldn't connect to RUV");
            socket.reset();
            return VORA_AUDIO_NO_MANAGER;
        }
    }
    // Replaces the port given to init with the one this connection really uses, and that is what
    // the manager is told here and in setType.
    replyPort = socket->localPort();
    qDebug("VoraAudioClient::start() replyPort set to %d\n", replyPort);

    dropStaleReplies();

    qDebug("VoraAudioClient::start() Sending register message to RUV: name = %s, channels = %d, position = [%d, %d, "
           "%d, %d, %d], type = %d",
           name.constData(), numChannels, x, y, width, height, depth, type);
    OscMessage message;
    message.init(registerAddress, "siiiiiiii", name.constData(), int(numChannels), x, y, width, height, depth, type,
                 int(replyPort));
    if (sendMessage(message) != VORA_AUDIO_DONE) {
        qWarning("VoraAudioClient::start() Couldn't send OSC message");
        return VORA_AUDIO_SEND_FAILED;
    }
    qDebug("VoraAudioClient::start() Finished sending register message to RUV, now waiting for response...");
    int waited = awaitReply(Pending::Register, timeoutMs, "start");
    if (waited != VORA_AUDIO_DONE)
        return waited;
    // An arrived reply may be a denial, a malformed answer or a confirmation that could not be
    // carried out. The id is set only once the whole audio path runs, so it decides the result.
    return id >= 0 ? VORA_AUDIO_DONE : VORA_AUDIO_NOT_CONFIRMED;
}

// Asks the manager for another source type and blocks for the answer. The type member changes when
// a confirmation arrives, not when the request is sent, so a denial or a time-out leaves the old
// value.
int VoraAudioClient::setType(VoraAudioType newType, unsigned int timeoutMs)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    // The type already in force needs no exchange; success is returned without sending anything.
    if (int(newType) == type)
        return VORA_AUDIO_DONE;
    dropStaleReplies();
    OscMessage message;
    message.init(typeAddress, "iii", id, int(newType), int(replyPort));
    if (sendMessage(message) != VORA_AUDIO_DONE) {
        qWarning("VoraAudioClient::setType() Couldn't send OSC message");
        return VORA_AUDIO_SEND_FAILED;
    }
    qDebug("VoraAudioClient::setType() Finished sending set/type message to RUV, now waiting for response...");
    int waited = awaitReply(Pending::Type, timeoutMs, "setType");
    if (waited != VORA_AUDIO_DONE)
        return waited;
    // The manager names the type it put in force. If that differs from the requested one, the
    // member follows the manager and the caller gets NOT_CONFIRMED.
    return type == int(newType) ? VORA_AUDIO_DONE : VORA_AUDIO_NOT_CONFIRMED;
}

void VoraAudioClient::dropStaleReplies()
{
    // Whatever came since the last request answers nothing that is pending now; a zero wait
    // pulls in what the kernel holds, also when no event loop has read the socket.
    socket->waitForReadyRead(0);
    // No request is pending at this point, so handleOscMessage logs and drops what it finds. A
    // late registration confirmation is also given back to the manager there.
    if (socket->bytesAvailable() > 0)
        read_from_socket();
}

// Reads until handleOscMessage reports an answer to the given request or the time runs out.
// Success means that an answer came, not that it was favourable; the callers check id or type for
// that. Must be called right after sending, because pending decides which replies count.
int VoraAudioClient::awaitReply(Pending request, unsigned int timeoutMs, const char* operation)
{
    pending = request;
    replyArrived = false;
    bool bytesCame = false;
    QElapsedTimer clock;
    clock.start();
    while (!replyArrived) {
        // The time left shrinks with each pass, so a reply arriving in many small pieces cannot
        // stretch the wait beyond the limit by restarting it.
        qint64 left = qint64(timeoutMs) - clock.elapsed();
        // Bytes already buffered are read even when the time is up. The test for left <= 0 must
        // come before the wait, since Qt takes -1 as waiting without limit.
        if (socket->bytesAvailable() == 0 && (left <= 0 || !socket->waitForReadyRead(int(left))))
            break;
        if (!bytesCame)
            qDebug("VoraAudioClient::%s() Received response from RUV", operation);
        bytesCame = true;
        read_from_socket();
    }
    // From here on, a late answer counts as unrequested and is not taken for the reply to a later
    // request.
    pending = Pending::None;
    if (replyArrived)
        return VORA_AUDIO_DONE;
    const char* what = request == Pending::Register ? "register" : "set/type";
    // Data that held no complete answer is told apart from silence: the first gives SEND_FAILED,
    // the second NO_MANAGER.
    if (bytesCame) {
        qWarning("VoraAudioClient::%s() couldn't read OSC message from RUV", operation);
        return VORA_AUDIO_SEND_FAILED;
    }
    qWarning("VoraAudioClient::%s() timed out waiting for response to %s request", operation, what);
    return VORA_AUDIO_NO_MANAGER;
}

// Takes what the socket holds, lets the frame reader cut it into frames and hands each readable
// message on. An unfinished frame stays in the reader until the next call completes it. False
// means that at least one frame could not be parsed.
bool VoraAudioClient::read_from_socket()
{
    qint64 available = socket->bytesAvailable();
    qDebug("VoraAudioClient::readFromSocket() reading from TCP socket %d, %lld bytes available",
           int(socket->socketDescriptor()), (long long)available);
    QByteArray bytes = socket->readAll();
    OscFrameReader::Result found = partial.feed(bytes);
    if (!found.junk.isEmpty())
        qWarning("VoraAudioClient::readFromSocket() Invalid message fragment received: %s",
                 printable(found.junk).constData());
    if (found.overlongFrames)
        qWarning("VoraAudioClient::readFromSocket() dropped a frame longer than %d bytes",
                 OscFrameReader::maxFrameBytes);
    bool ok = true;
    const QByteArray peer = oscSenderText(socket->peerAddress());
    // One read may bring several frames, or none. They are handled in order of arrival, and an
    // unreadable one is skipped without losing those behind it.
    for (QByteArray& frame : found.frames) {
        qDebug("VoraAudioClient::readFromSocket() TCP message: %s", printable(frame).constData());
        qDebug("VoraAudioClient::readFromSocket() Message length = %d", frame.size());
        // Decodes in place, which is why the loop takes the frames by non-const reference; the log
        // lines above show the still encoded form.
        OscMessage::slipDecode(frame);
        OscMessage* message = new OscMessage;
        if (!message->read(frame)) {
            qDebug("VoraAudioClient::readFromSocket() Couldn't read OSC message");
            delete message;
            ok = false;
            continue;
        }
        // Ownership passes with this call; the message must not be touched afterwards.
        handleOscMessage(message, peer.constData());
    }
    if (partial.inFrame() && !partial.partial().isEmpty())
        qDebug("VoraAudioClient::readFromSocket() TCP partial message received = %s",
               printable(partial.partial()).constData());
    return ok;
}

// Sorts a message by address and type tags and takes ownership of it. A reply takes effect only if
// pending names its kind of request; otherwise it is logged and dropped. Messages that match no
// known form are printed.
void VoraAudioClient::handleOscMessage(OscMessage* message, const char* sender)
{
    std::unique_ptr<OscMessage> owned(message);
    const QByteArray& address = message->getAddress();
    qDebug("VoraAudioClient::handleOscMessage sender = %s", sender ? sender : "");
    qDebug("address = %s", address.constData());
    osc_arg a0, a1, a2, a3;
    bool known = false;
    if (address.startsWith(replyPrefix)) {
        // Splits the address in two steps: "/ruv/app/regconfirm" leaves "app/regconfirm" here and
        // "/regconfirm" as the tail below.
        const QByteArray rest = address.mid(int(strlen(replyPrefix)));
        if (rest.startsWith("app")) {
            const bool answers = pending == Pending::Register;
            const QByteArray tail = rest.mid(3);
            if (tail == "/regconfirm" && message->typeMatches("iiii")) {
                known = true;
                message->getArg(0, a0);
                message->getArg(1, a1);
                message->getArg(2, a2);
                message->getArg(3, a3);
                if (answers) {
                    // Set before the confirmation is carried out, so the wait ends even if the
                    // figures are refused or the audio cannot start; id then stays negative.
                    replyArrived = true;
                    qDebug("Received regconfirm from RUV, id = %d, sample rate = %d, buffer size = %d, base RTP port = "
                           "%d",
                           a0.value.i, a1.value.i, a2.value.i, a3.value.i);
                    handle_regconfirm(a0.value.i, a1.value.i, a2.value.i, a3.value.i);
                } else {
                    // Happens when a confirmation comes after start has given up. With id 3 in
                    // use, a stray confirmation for 7 is unregistered, while a repeated one for 3
                    // is left alone so that the running source is not dropped.
                    qWarning("VoraAudioClient::handleOscMessage dropping regconfirm (id %d) with no register request "
                             "pending",
                             a0.value.i);
                    // The manager holds that registration for nobody: give it back.
                    if (a0.value.i >= 0 && a0.value.i != id)
                        sendUnregister(a0.value.i);
                }
            } else if (tail == "/regdeny" && message->typeMatches("i")) {
                known = true;
                message->getArg(0, a0);
                if (answers) {
                    // Ends the wait without touching id, so start returns NOT_CONFIRMED at once
                    // instead of running into its time-out.
                    replyArrived = true;
                    qDebug("RUV registration DENIED: error code = %d", a0.value.i);
                    qDebug("RUV registration DENIED: error = \"%d\"", a0.value.i);
                } else {
                    qWarning("VoraAudioClient::handleOscMessage dropping regdeny with no register request pending");
                }
            } else if (answers) {
                // A malformed answer to the pending request still ends the wait.
                replyArrived = true;
            }
        } else if (rest.startsWith("type")) {
            const bool answers = pending == Pending::Type;
            const QByteArray tail = rest.mid(4);
            if (tail == "/confirm" && message->typeMatches("i")) {
                known = true;
                message->getArg(0, a0);
                if (answers) {
                    replyArrived = true;
                    qDebug("Received typeconfirm from RUV, type = %d", a0.value.i);
                    qDebug("VoraAudioClient::handle_typeconfirm, type = %d", a0.value.i);
                    // Takes over the type the manager states; setType compares it with the one it
                    // asked for.
                    type = a0.value.i;
                } else {
                    qWarning("VoraAudioClient::handleOscMessage dropping type confirmation with no set/type request "
                             "pending");
                }
            } else if (tail == "/deny" && message->typeMatches("i")) {
                known = true;
                message->getArg(0, a0);
                if (answers) {
                    replyArrived = true;
                    qDebug("Type change DENIED, error code = %d", a0.value.i);
                    qDebug("RUV type change DENIED: error = \"%d\"", a0.value.i);
                } else {
                    qWarning(
                        "VoraAudioClient::handleOscMessage dropping type refusal with no set/type request pending");
                }
            } else if (answers) {
                replyArrived = true;
            }
        }
    }
    // Malformed replies land here as well as foreign addresses, because known is set only when
    // both the address and the type tags match.
    if (!known) {
        printf("Unknown OSC message:\n");
        fflush(stdout);
        message->print();
    }
}

// Takes the id as an argument because it gives back registrations that never became the client's
// own, while the id member is still negative or names another source. A failure is only logged, as
// the callers are already on an error path.
void VoraAudioClient::sendUnregister(int sourceId)
{
    OscMessage message;
    message.init(unregisterAddress, "i", sourceId);
    if (sendMessage(message) != VORA_AUDIO_DONE)
        qWarning("Couldn't send OSC message");
}

// Turns a confirmation into a running stream: check the figures, open the sender, size the
// buffers, start the audio interface, and last of all set the id. Every failure unregisters a
// non-negative id, and once building has begun it also releases what was built.
void VoraAudioClient::handle_regconfirm(int newId, int sampleRate, int bufferSize, int basePort)
{
    // Checked before anything is sized or bound: the ports of this source must fit 16 bits.
    const bool idOk = newId >= 0 && newId <= (65535 - rtcpLocalOffset) / portsPerSource;
    // The bound on the id is tested first and keeps the port sum from overflowing. The RTCP local
    // port is the highest of the three, so its check covers the others: with base 10000, id 13883
    // reaches exactly 65535 and 13884 is refused.
    const bool portsOk = idOk && basePort > 0 && basePort <= 65535 && rtcpLocalPort(basePort, newId) <= 65535;
    const bool rateOk = sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate;
    const bool sizeOk = bufferSize >= smallestBuffer && bufferSize <= largestBuffer;
    if (!portsOk || !rateOk || !sizeOk) {
        qWarning("VoraAudioClient::handle_regconfirm refusing confirmation: id = %d, sample rate = %d, buffer size = "
                 "%d, base port = %d: unregistering with RUV",
                 newId, sampleRate, bufferSize, basePort);
        // A negative id names no source, and -1 stands for every source in other messages, so
        // nothing is sent back for it.
        if (newId >= 0)
            sendUnregister(newId);
        return;
    }
    printf("VoraAudioClient registration confirmed: unique id = %d", newId);
    fflush(stdout);

    // The stream goes to the host that answered on the control connection.
    const QByteArray host = oscSenderText(socket->peerAddress());
    // For base port 5000 and id 2 this gives RTP to 5008, RTCP reports to 5009 and the local RTCP
    // socket on 5011. The id also serves as the stream's SSRC.
    sender.reset(new RtpSender(host.constData(), quint16(rtpPort(basePort, newId)),
                               quint16(rtcpLocalPort(basePort, newId)), quint16(rtcpDestinationPort(basePort, newId)),
                               reportIntervalMs, quint32(sampleRate), numChannels, unsigned(bufferSize), quint32(newId),
                               quint8(payloadType)));
    if (!sender->init()) {
        qWarning("VoraAudioClient::handle_regconfirm couldn't initialize RtpSender: unregistering with RUV");
        sendUnregister(newId);
        releaseAudio();
        return;
    }
    qDebug("VoraAudioClient::handle_regconfirm started RtpSender");

    bufferFrames = unsigned(bufferSize);
    // The store gets its final size before the pointers are taken. channelBuffers points into
    // these vectors, so resizing or reassigning them while the interface runs would leave
    // send_audio with dangling pointers.
    channelStore.assign(numChannels, std::vector<float>(bufferFrames, 0.0f));
    channelBuffers.clear();
    for (auto& channel : channelStore)
        channelBuffers.push_back(channel.data());
    char clientName[64];
    snprintf(clientName, sizeof clientName, "KIV-client%d", newId);
    interface.reset(new JackAudioInterface(numChannels, bufferFrames, quint32(sampleRate), clientName));
    // Registered before go, because periods may arrive as soon as the interface runs. For the same
    // reason the sender and the buffers are complete by now.
    interface->setAudioCallback(interfaceCallback, this);
    if (!interface->go()) {
        qWarning("VoraAudioClient::handle_regconfirm ERROR: couldn't start audio interface : unregistering with RUV");
        sendUnregister(newId);
        releaseAudio();
        return;
    }
    qDebug("VoraAudioClient::handle_regconfirm started audio interface");
    this->sampleRate = sampleRate;
    // Set last: a non-negative id tells the other methods that the source is registered and its
    // audio path is running.
    id = newId;
}

// Serves both the destructor and the failure paths, so it has to cope with any stage of
// construction, including no interface at all. The socket and the id are left to the callers.
void VoraAudioClient::releaseAudio()
{
    // The interface goes first: once it is stopped no period touches the sender or buffers.
    if (interface)
        interface->stop();
    interface.reset();
    sender.reset();
    // The pointers go before the storage they refer to.
    channelBuffers.clear();
    channelStore.clear();
    bufferFrames = 0;
    sampleRate = 0;
}

// Like the other setters below, it needs a registered source and does not wait for a reply;
// success means the message was handed to the socket.
int VoraAudioClient::setPosition(int x, int y, int width, int height, int depth)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    qDebug("Sending position message to RUV: position = [%d, %d, %d, %d, %d]", x, y, width, height, depth);
    OscMessage message;
    message.init(positionAddress, "iiiiii", id, x, y, width, height, depth);
    if (sendMessage(message) != VORA_AUDIO_DONE) {
        qWarning("Couldn't send OSC message");
        return VORA_AUDIO_SEND_FAILED;
    }
    return VORA_AUDIO_DONE;
}

int VoraAudioClient::setVolume(float volume)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    OscMessage message;
    message.init(volumeAddress, "if", id, double(volume));
    return sendSetting(message);
}

// Addresses every source by sending -1 in place of the own id. The client must still be registered
// itself, although its id is not part of the message.
int VoraAudioClient::setGlobalVolume(float volume)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    OscMessage message;
    message.init(volumeAddress, "if", allSources, double(volume));
    return sendSetting(message);
}

int VoraAudioClient::setMute(bool mute)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    OscMessage message;
    message.init(muteAddress, "ii", id, mute ? 1 : 0);
    return sendSetting(message);
}

// The same -1 addressing as for the global volume, and again only from a registered client.
int VoraAudioClient::setGlobalMute(bool mute)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    OscMessage message;
    message.init(muteAddress, "ii", allSources, mute ? 1 : 0);
    return sendSetting(message);
}

int VoraAudioClient::setSolo(bool solo)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    OscMessage message;
    message.init(soloAddress, "ii", id, solo ? 1 : 0);
    return sendSetting(message);
}

int VoraAudioClient::setDelay(float delay)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    OscMessage message;
    message.init(delayAddress, "if", id, double(delay));
    return sendSetting(message);
}

// Common last step of the volume, mute, solo and delay setters, which check the registration
// before they come here.
int VoraAudioClient::sendSetting(OscMessage& message)
{
    if (sendMessage(message) != VORA_AUDIO_DONE) {
        qWarning("Couldn't send OSC message");
        return VORA_AUDIO_SEND_FAILED;
    }
    return VORA_AUDIO_DONE;
}

void VoraAudioClient::setAudioCallback(VoraAudioCallback callback, void* userData)
{
    callbacks.push_back(CallbackPair{callback, userData});
    // Callback and user data are published as one pointer, so a running period sees either the old
    // pair or the new one, not a mix. Earlier pairs are kept because the audio thread may still be
    // using one, and stored pairs must not move in memory.
    currentCallback.store(&callbacks.back());
}

int VoraAudioClient::setPhysicalInputs(const int* capturePorts)
{
    if (id < 0)
        return VORA_AUDIO_NOT_REGISTERED;
    // Port selection exists on the JACK interface only; a missing interface or one of another kind
    // gives a null pointer here and thus REFUSED.
    JackAudioInterface* jack = dynamic_cast<JackAudioInterface*>(interface.get());
    return jack && jack->setPhysicalInputs(capturePorts) ? VORA_AUDIO_DONE : VORA_AUDIO_REFUSED;
}

// Static bridge from the interface's plain function pointer to the object given as user data in
// handle_regconfirm. Output buffers are ignored, since this client only sends.
bool VoraAudioClient::interfaceCallback(unsigned int channels, unsigned int frames, float** inputs, float**,
                                        void* userData)
{
    return static_cast<VoraAudioClient*>(userData)->send_audio(channels, frames, inputs);
}

// Runs once per audio period: fills the client's own buffers from the callback, or from the
// captured inputs if none is set, and sends them as one packet. It relies on releaseAudio stopping
// the interface before the sender and the buffers go.
bool VoraAudioClient::send_audio(unsigned int channels, unsigned int frames, float** inputs)
{
    // Limits the period to the size the buffers were made for: with 512-frame buffers, 256 frames
    // pass unchanged and 1024 are cut to 512.
    const unsigned int n = frames < bufferFrames ? frames : bufferFrames;
    float** buffers = channelBuffers.data();
    const CallbackPair* pair = currentCallback.load();
    if (pair && pair->callback) {
        // When the callback reports failure, whatever it wrote is replaced by silence. The packet
        // still goes out, so the stream's timestamps and sequence numbers run on.
        if (!pair->callback(numChannels, n, buffers, pair->userData)) {
            qWarning("VoraAudioClient::send_audio error occurred calling registered audio callback");
            for (unsigned int c = 0; c < numChannels; ++c)
                memset(buffers[c], 0, n * sizeof(float));
        }
    } else {
        // Without a callback the inputs are passed through. If one input feeds a two-channel
        // source, the first channel is copied and the second is silent; with no input buffers
        // every channel is silent.
        for (unsigned int c = 0; c < numChannels; ++c) {
            if (inputs && c < channels)
                memcpy(buffers[c], inputs[c], n * sizeof(float));
            else
                memset(buffers[c], 0, n * sizeof(float));
        }
    }
    // The result is not passed on: a datagram that could not be written costs this one buffer, and
    // the interface is still told that the period succeeded.
    sender->sendAudio(numChannels, n, buffers);
    return true;
}
}  // namespace ruv
