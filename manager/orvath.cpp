// The wall manager object: start-up in order (settings, system listener, dispatcher, tile
// layout, display-node launch), the polling main loop, the send family and the report
// thread that tells an outside connection manager where the wall is.
#include "orvath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ZORBELnet_tcpClient_c.h"
#include "data_path.h"
#include "displayInstance.h"
#include "fsCore.h"
#include "fsServer.h"
#include "voraMessage.h"
#include "voraUtil.h"
#include "voraVirtualDesktop.h"

namespace
{

// Size of the connection-manager report block.
const int kReportBytes = 2048;
// Pause between reports, and after a failed connect.
const int kReportPeriodMs = 5000;
// A failed connect is tried again after this shorter pause; a sent report and a lost connection
// are both followed by the longer kReportPeriodMs.
const int kReconnectPauseMs = 1000;
// Longest a single poll of the main loop waits when nothing happens; only bounds how
// late a shutdown set outside a handler would be seen.
const int kIdleWaitMs = 200;
// The same while a display node's stream ports are being probed.
const int kProbeWaitMs = 20;
// Longest the manager lingers at exit to hand queued messages to their clients.
const int kExitFlushMs = 1000;
// Seconds after the launch by which every display node should have registered.
const int kRegistrationWaitSec = 15;

// ok is written on every call, so a later success would hide an earlier failure. Callers that read
// several words in a row must test ok before each further read, and must judge the end of the
// input by ok, not by an empty string.
std::string readWord(FILE* f, bool& ok)
{
    char buf[4096];
    if (getToken(f, buf, sizeof(buf)) < 0) {
        ok = false;
        return std::string();
    }
    ok = true;
    return buf;
}

// A base-10 integer token; false when the token holds anything else ("46001x" too).
bool parseLong(const std::string& token, long& value)
{
    if (token.empty())
        return false;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    value = strtol(token.c_str(), &end, 10);
    return errno == 0 && end != token.c_str() && *end == '\0';
}

// Opens a file for reading; a directory is refused with its own line, since it opens but
// reads as empty. Null after a log line that starts with what.
FILE* openPlainFile(const std::string& path, const char* what)
{
    // A path that stat cannot examine still goes on to fopen. When that fails the null is returned
    // without a line from here, and the callers in init log it.
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        vora::printLog("%s [%s] is a directory, not a file", what, path.c_str());
        return nullptr;
    }
    // The e flag sets close-on-exec, so a program started while the file is open does not inherit
    // the descriptor.
    return fopen(path.c_str(), "re");
}

// A number with an optional k or m suffix, checked before the size reader sees it, which
// would end the process on anything else.
bool parseSize(const std::string& token, long& value)
{
    // strtoul accepts a minus sign and wraps the result to a huge positive number, so the sign is
    // refused before parsing.
    if (token.empty() || token[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long n = strtoul(token.c_str(), &end, 0);
    if (errno != 0 || end == token.c_str())
        return false;
    // Only the first character after the digits is looked at: 64k and 64/ pass, 64x does not.
    if (*end != '\0' && *end != '/' && strchr("kKmM", *end) == nullptr)
        return false;
    // n serves this check alone and leaves the suffix out of account. The stored value comes from
    // getnumber, which is why the caller compares the result with its range once more.
    if (n > (unsigned long)INT_MAX)
        return false;
    value = getnumber(token.c_str());
    return true;
}

}  // namespace

// The -1 in systemPort and uiPort means "not set", and readSettings refuses to start while either
// still holds it. The other numeric settings keep the values given here when the file does not
// name them.
orvath::orvath()
    : core(nullptr), server(nullptr), nextInstID(0), receiverSyncPort(11000), syncBarrierPort(11001),
      refreshInterval(120), syncMasterPollingInterval(100), syncLevel(1), receiverStreamPort(21000),
      receiverBufSize(64), fullScreen(1), audio(false), receiverAudioPort(23000), receiverAudioSyncPort(13000),
      syncPort(15000), objectUI(-1), rcvNodeTotal(0), conManagerPort(0), uiPort(-1), systemPort(-1), trackPort(0),
      winTime(100), winStep(0), NRM(false), shutdown(false), globalSync(true), perNodePorts(false), conManagerOn(false),
      uiServerFailed(false), reportThread(), reportThreadRunning(false)
{
}

// Also runs after a failed init, when core and server may still be null and no thread was started.
// Both threads use members of this object, so they are told to stop and are joined before anything
// is deleted.
orvath::~orvath()
{
    requestShutdown();
    if (launcher.joinable())
        launcher.join();
    if (reportThreadRunning) {
        pthread_join(reportThread, nullptr);
        reportThreadRunning = false;
    }
    delete core;
    delete server;
    windows.clear();
    for (voraVirtualDesktop* vdt : vdtList)
        delete vdt;
}

void orvath::requestShutdown()
{
    {
        // The flag is set under the lock that waiters hold while they test it. Otherwise it could
        // change between a waiter's test and its sleep, the notification would be lost, and the
        // waiter would sleep out its full time.
        std::lock_guard<std::mutex> guard(waitLock);
        shutdown = true;
    }
    waitCond.notify_all();
}

// True when shutdown was requested, at once if that happened before the call; false when the time
// ran out. The predicate also absorbs spurious wake-ups.
bool orvath::waitOrShutdown(int ms)
{
    std::unique_lock<std::mutex> guard(waitLock);
    return waitCond.wait_for(guard, std::chrono::milliseconds(ms), [this] { return shutdown.load(); });
}

int orvath::readSettings(FILE* f)
{
    struct range {
        const char* key;
        int* field;
        long low, high;
    };
    // Both bounds are inclusive. A field is written only after its value has passed them, so a
    // refused value leaves the earlier one in place.
    const range numbers[] = {
        {"systemPort", &systemPort, 1, 65535},
        {"uiPort", &uiPort, 1, 65535},
        {"trackPort", &trackPort, 0, 65535},
        {"receiverSyncPort", &receiverSyncPort, 1, 65535},
        {"receiverStreamPort", &receiverStreamPort, 1, 65534},  // UDP listens one above
        {"receiverBufSize", &receiverBufSize, 1, 2047},         // MB; the node counts bytes in an int
        {"fullScreen", &fullScreen, 0, 2},
        {"MTU", &nwCfg.mtu, 576, 65535},
        {"winTime", &winTime, 0, 600000},
        {"winStep", &winStep, 0, 10000},
        {"receiverAudioSyncPort", &receiverAudioSyncPort, 1, 65535},
        {"receiverAudioPort", &receiverAudioPort, 1, 65535},
        {"syncPort", &syncPort, 1, 65535},
        {"syncBarrierPort", &syncBarrierPort, 1, 65535},
        {"refreshInterval", &refreshInterval, 1, 1000},
        {"syncMasterPollingInterval", &syncMasterPollingInterval, 0, 10000000},
        {"syncLevel", &syncLevel, -1, 3},
    };
    const range sizes[] = {
        {"rcvNwBufSize", &nwCfg.rcvBufSize, 1, INT_MAX},
        {"sendNwBufSize", &nwCfg.sendBufSize, 1, INT_MAX},
    };
    // Errors are counted instead of ending the read at the first one, so a single start logs every
    // bad or missing setting that was reached.
    int errors = 0;
    bool ok = true;
    std::string key = readWord(f, ok);
    while (ok) {
        std::string next;
        bool pending = false;  // the orvath line may hand over the key systemPort
        if (key == "orvath") {
            name = readWord(f, ok);
            if (ok)
                address = readWord(f, ok);
            if (ok)
                uiAddress = readWord(f, ok);
            // The user-interface address may be left out, in which case the third word is already
            // the next key. For "orvath wall hostA systemPort 20001", uiAddress becomes hostA and
            // systemPort is carried into the next turn of the loop, where 20001 is read as its
            // value.
            if (ok && uiAddress == "systemPort") {
                uiAddress = address;
                next = "systemPort";
                pending = true;
            }
        } else if (key == "conManager") {
            conManagerIP = readWord(f, ok);
            long port = 0;
            std::string value = ok ? readWord(f, ok) : std::string();
            // Reporting is switched on only by a complete entry. An incomplete one counts as an
            // error and so stops the start, instead of leaving the manager running without its
            // reports.
            if (ok && parseLong(value, port) && port >= 1 && port <= 65535 && !conManagerIP.empty()) {
                conManagerPort = (int)port;
                conManagerOn = true;
            } else {
                vora::printLog("orvath::readSettings : conManager needs a host and a port 1..65535");
                errors++;
            }
        } else if (key == "tileConfiguration") {
            tileConfiguration = readWord(f, ok);
        } else if (key == "globalSync") {
            std::string value = readWord(f, ok);
            for (char& c : value)
                c = (char)toupper((unsigned char)c);
            // Only NO, in upper or lower case, turns this off; any other word turns it on.
            if (ok)
                globalSync = value != "NO";
        } else if (key == "NRM") {
            long value = 0;
            std::string text = readWord(f, ok);
            // Text that is not a whole number counts as off, without an error.
            if (ok)
                NRM = parseLong(text, value) && value != 0;
        } else if (key == "audio") {
            std::string value = readWord(f, ok);
            if (ok)
                audio = value == "true";
        } else if (key == "audioConfiguration") {
            // The value is read and discarded; left in place, it would be taken for the next key.
            readWord(f, ok);
        } else {
            // A word found in neither table is passed over without an error, and the word after it
            // is then looked up as a key in its own right.
            bool known = false;
            for (const range& r : numbers) {
                if (key != r.key)
                    continue;
                known = true;
                std::string text = readWord(f, ok);
                long value = 0;
                if (!ok)
                    break;
                if (!parseLong(text, value) || value < r.low || value > r.high) {
                    vora::printLog("orvath::readSettings : %s [%s] is not a number in %ld..%ld", r.key, text.c_str(),
                                   r.low, r.high);
                    errors++;
                } else {
                    *r.field = (int)value;
                }
            }
            for (const range& r : sizes) {
                if (known || key != r.key)
                    continue;
                known = true;
                std::string text = readWord(f, ok);
                long value = 0;
                if (!ok)
                    break;
                if (!parseSize(text, value) || value < r.low || value > r.high) {
                    vora::printLog("orvath::readSettings : %s [%s] is not a size in %ld..%ld", r.key, text.c_str(),
                                   r.low, r.high);
                    errors++;
                } else {
                    *r.field = (int)value;
                }
            }
        }
        // Leave before the next readWord, which could set ok again and hide that the input ended
        // in the middle of an entry.
        if (!ok)
            break;
        key = pending ? next : readWord(f, ok);
    }
    const char* missing[4] = {address.empty() ? "orvath (the manager's name and address)" : nullptr,
                              systemPort < 0 ? "systemPort" : nullptr, uiPort < 0 ? "uiPort" : nullptr,
                              tileConfiguration.empty() ? "tileConfiguration" : nullptr};
    for (const char* m : missing) {
        if (m == nullptr)
            continue;
        vora::printLog("orvath::readSettings : %s is missing from the settings", m);
        errors++;
    }
    // With both ports unset they are equal too, at -1; the first test keeps that case to the two
    // "missing" lines above.
    if (systemPort >= 0 && uiPort == systemPort) {
        vora::printLog("orvath::readSettings : uiPort [%d] is the same as systemPort; they need two ports", uiPort);
        errors++;
    }
    return errors == 0 ? 0 : -1;
}

// Each failure returns -1 and leaves whatever was created so far to the destructor. Nothing
// outside the process is started until the last step, so a refused start has no node to call back.
int orvath::init(const char* configPath)
{
    const char* dir = getenv("VORA_DIRECTORY");
    if (dir == nullptr) {
        vora::printLog("orvath: cannot find the environment variable VORA_DIRECTORY");
        return -1;
    }
    data_path search("");
    std::string found = search.get_file(configPath);
    if (found.empty()) {
        vora::printLog("orvath: cannot find the file [%s]", configPath);
        return -1;
    }
    vora::printLog("orvath: using [%s] configuration file", found.c_str());
    FILE* settings = openPlainFile(found, "orvath: the configuration file");
    if (settings == nullptr) {
        vora::printLog("orvath: fail to open orvath config file [%s]\n", found.c_str());
        return -1;
    }
    // Reset before the read, because readSettings stores the network sizes and the MTU straight
    // into nwCfg and leaves unnamed ones alone.
    nwCfg = voraNwConfig();
    conManagerOn = false;
    int settingsResult = readSettings(settings);
    fclose(settings);
    if (settingsResult < 0) {
        vora::printLog("orvath::init() : refusing to start with these settings");
        return -1;
    }

    server = new fsServer();
    // The display nodes are launched with this address and systemPort, so the listener has to be
    // bound before startLaunches runs.
    if (server->init(this) < 0)
        return -1;
    core = new fsCore();
    core->init(this);

    std::string tilePath = search.get_file(tileConfiguration.c_str());
    // An empty path means the search found nothing; it takes the same error exit as a file that
    // does not open.
    FILE* tiles = tilePath.empty() ? nullptr : openPlainFile(tilePath, "orvath::init() : the tile config file");
    if (tiles == nullptr) {
        vora::printLog("orvath::init() : fail to open tile config file [%s]\n", tileConfiguration.c_str());
        return -1;
    }
    // The whole layout is read and checked before any node starts: a fault found after a
    // launch would leave started nodes waiting for a manager that is gone.
    bool more = true;
    bool broken = false;
    // Each turn reads one desktop from where the previous one stopped in the same file, and
    // parseConfigfile tells whether another follows. A desktop with errors is still added to
    // vdtList, so that the destructor frees it.
    for (int j = 0; more; j++) {
        voraVirtualDesktop* vdt = new voraVirtualDesktop(this, j);
        more = vdt->parseConfigfile(tiles, j > 0);
        broken = broken || vdt->formatError;
        rcvNodeTotal += (int)vdt->nodeList.size();
        // Without a named master the first node of the desktop takes the role. Under globalSync
        // each later desktop then gets the master of desktop 0, whatever it named itself: with
        // masters A and B, both end up with A. Desktop 0 is already in the list by then, since it
        // was added at the end of its own turn.
        if (vdt->masterIP.empty() && !vdt->nodeList.empty())
            vdt->masterIP = vdt->nodeList[0]->ip;
        if (globalSync && j > 0)
            vdt->masterIP = vdtList[0]->masterIP;
        vdtList.push_back(vdt);
        if (broken)
            break;
    }
    // Connections between desktops are read only when there are at least two, and from the
    // position where the last desktop's parsing stopped, so the file must still be open here.
    if (!broken && vdtList.size() > 1)
        parseDisplayConnectionInfo(tiles);
    fclose(tiles);
    // A half-read layout would start the wrong nodes with the wrong tiles.
    if (broken) {
        vora::printLog("orvath::init() : the tile layout [%s] has errors", tilePath.c_str());
        return -1;
    }
    // Applications learn the node list once, so the port form is fixed by the layout, not by
    // which node happens to register first.
    for (voraVirtualDesktop* vdt : vdtList)
        for (const std::unique_ptr<displayNode>& node : vdt->nodeList)
            if (node->localPort > 1023)
                perNodePorts = true;
    if (rcvNodeTotal == 0) {
        vora::printLog("orvath::init() : the tile layout [%s] has no display node", tilePath.c_str());
        return -1;
    }
    // This must stay last: the launch thread reads vdtList, the address and the ports without a
    // lock, so they have to be final before it starts. init returns without waiting for the
    // launches.
    startLaunches();
    return 0;
}

void orvath::startLaunches()
{
    // Launching in a thread of its own lets the main loop accept nodes that come up while others
    // are still being started. Desktops are launched one after another. A failed launch is logged
    // but does not stop the rest, and one cut short by shutdown is not logged as a failure.
    launcher = std::thread([this] {
        for (size_t j = 0; j < vdtList.size() && !shutdown; j++) {
            if (vdtList[j]->launchReceivers(address.c_str(), systemPort, receiverSyncPort, globalSync, syncBarrierPort,
                                            refreshInterval, syncMasterPollingInterval, syncLevel, &shutdown) < 0 &&
                !shutdown)
                vora::printLog("orvath::init() : not every display node of desktop %zu could be started", j);
        }
    });
}

int orvath::parseDisplayConnectionInfo(FILE* f)
{
    // A vector of derived pointers does not convert to a vector of base pointers, so the pointers
    // are copied; the desktops themselves still belong to vdtList.
    std::vector<virtualDesktop*> desktops(vdtList.begin(), vdtList.end());
    return parseDisplayConnections(f, desktops, connList);
}

int orvath::mainLoop()
{
    auto launched = std::chrono::steady_clock::now();
    bool lateNodesLogged = false;
    while (!shutdown) {
        server->checkClients();
        for (int id : server->takeClosedClients())
            core->clientLost(id);
        // A handler in the pass may have asked for shutdown; leaving here skips the probes and one
        // more wait before the final flush.
        if (shutdown)
            break;
        core->checkNodeProbes();
        // Both figures are upper bounds: waitForActivity waits no longer than 10 ms, and not at
        // all when the pass took a new connection or left whole messages behind.
        server->waitForActivity(core->probingNodes() ? kProbeWaitMs : kIdleWaitMs);
        // The remote start cannot tell whether a node came up; its silence can.
        if (!lateNodesLogged &&
            std::chrono::steady_clock::now() - launched > std::chrono::seconds(kRegistrationWaitSec)) {
            // Set before the report so that it is made once per run, even if nodes are still
            // missing later.
            lateNodesLogged = true;
            core->logMissingNodes(kRegistrationWaitSec);
        }
    }
    // Messages of the last pass (the shutdown orders among them) may still be queued.
    server->flushOutput(kExitFlushMs);
    return uiServerFailed ? -1 : 0;
}

// Called by fsServer when it drops a user interface. The server may give the id to a new
// connection later, so a leftover entry would make that one inherit the old one's role. In uiList
// the entry becomes -1 instead of being erased, which keeps the positions of the others.
void orvath::userInterfaceGone(int id)
{
    std::replace(uiList.begin(), uiList.end(), id, -1);
    statusClients.erase(std::remove(statusClients.begin(), statusClients.end(), id), statusClients.end());
    if (objectUI == id)
        objectUI = -1;
}

int orvath::startUiServer()
{
    if (server->startUiServer() < 0) {
        // Running on without the user-interface listener would leave the wall undrivable.
        uiServerFailed = true;
        // The main loop ends at its next test of the flag, and uiServerFailed makes it return -1,
        // which main passes on as the exit status.
        requestShutdown();
        return -1;
    }
    return 0;
}

int orvath::startConnManagerMsgThread()
{
    // A call without a configured connection manager, or with the thread already running, counts
    // as success and does nothing.
    if (!conManagerOn || reportThreadRunning)
        return 0;
    if (pthread_create(&reportThread, nullptr, msgThread, this) != 0) {
        fprintf(stderr, "orvath : can't create msgThread\n");
        return -1;
    }
    // Set only once the thread exists, because the destructor joins on the strength of this flag.
    reportThreadRunning = true;
    return 0;
}

// pthread_create takes a plain function, so the object travels through arg. It must outlive the
// thread, which the join in the destructor ensures.
void* orvath::msgThread(void* arg)
{
    static_cast<orvath*>(arg)->talkToConnectionManager();
    pthread_exit(nullptr);
    return nullptr;
}

// The geometry is that of desktop 0 alone, or six zeros when there is none. A 4 by 2 wall with
// width 4096, height 1536 and tiles of 1024 by 768 gives the last line "4 2 4096 1536 1024 768".
std::string orvath::reportBlock() const
{
    int cols = 0, rows = 0, w = 0, h = 0, tw = 0, th = 0;
    if (!vdtList.empty()) {
        const voraVirtualDesktop* d = vdtList[0];
        cols = d->dimX;
        rows = d->dimY;
        w = d->width;
        h = d->height;
        tw = d->tileRect.width;
        th = d->tileRect.height;
    }
    // The block keeps its full length whatever the text needs: the rest stays zero, and snprintf
    // cuts longer text so that it still ends in a zero byte.
    std::string block(kReportBytes, '\0');
    snprintf(&block[0], kReportBytes, "100\n%s %s\n%s %d\n%s %d\n%d %d %d %d %d %d", name.c_str(), "3.0",
             address.c_str(), systemPort, uiAddress.c_str(), uiPort, cols, rows, w, h, tw, th);
    return block;
}

// The block is built once, so each report of this thread carries the same content. Every pause
// goes through waitOrShutdown, so the destructor's join does not have to sit out a sleep.
void orvath::talkToConnectionManager()
{
    std::string block = reportBlock();
    std::unique_ptr<ZORBELnet_tcpClient_c> conn;
    bool firstConnect = true;
    while (!shutdown) {
        vora::printLog("orvath::talkToConnectionManager() : try to connect to .... %s : %d", conManagerIP.c_str(),
                       conManagerPort);
        while (!shutdown) {
            // Each attempt gets a fresh client object, and the reset destroys the one that failed
            // or lost its connection.
            conn.reset(new ZORBELnet_tcpClient_c());
            conn->setTimeOut(1);
            if (conn->connectToServer(conManagerIP.c_str(), conManagerPort) >= 0)
                break;
            // Failures go to the log until the first connection succeeds; after that they are only
            // printed.
            if (firstConnect)
                vora::printLog("orvath : fail to connect to the connection manager");
            else
                printf("orvath : fail to connect to the connection manager\n");
            fflush(stdout);
            if (waitOrShutdown(kReconnectPauseMs))
                return;
        }
        if (shutdown)
            return;
        firstConnect = false;
        vora::printLog("orvath::talkToConnectionManager() : connected to connection manager %s : %d",
                       conManagerIP.c_str(), conManagerPort);
        while (!shutdown) {
            // write receives the count by address, so it is set again for each report.
            int count = kReportBytes;
            if (conn->write(block.data(), &count, ZORBELnet_tcpClient_c::BLOCKING) != ZORBELnet_tcpClient_c::OK)
                break;
            if (waitOrShutdown(kReportPeriodMs))
                return;
        }
        // Reached when a write fails. After losing a connection the thread pauses five seconds
        // before the first new attempt, then one second after each failed one.
        if (waitOrShutdown(kReportPeriodMs))
            return;
    }
}

// The message belongs to the server's polling pass, which destroys it as soon as this returns, so
// a handler must copy whatever it wants to keep.
void orvath::msgToCore(voraMessage* msg, int sender) { core->parseMessage(msg, sender); }

// Codes above APP_REPORT_MAX name their window at the start of the text; lower ones concern the
// window that belongs to the sending client. Returns 1 or the window's own result when delivered,
// -1 for an empty message or unknown window, and 0 when the sender has no window.
int orvath::msgToDisp(voraMessage* msg, int sender)
{
    int code = msg->getCode();
    if (code > APP_REPORT_MAX) {
        if (msg->getData() == nullptr || msg->getSize() <= 0)
            return -1;
        // The data need not end in a zero byte, so the copy stops at the message size at the
        // latest. strtol then takes the leading number: "17 0 1" goes to window 17, and text
        // without a number counts as window 0.
        std::string payload(msg->getData(), strnlen(msg->getData(), msg->getSize()));
        int id = (int)strtol(payload.c_str(), nullptr, 10);
        if (displayInstance* inst = windows.findInstance(id)) {
            inst->parseMsg(msg);
            return 1;
        }
        // Bounded, since the ids come from outside.
        const size_t kMaxUnknownWindows = 4096;
        // At the limit the whole set is emptied, after which ids seen before are logged once more.
        if (unknownWindows.size() >= kMaxUnknownWindows)
            unknownWindows.clear();
        // second is true only when the id was not in the set yet, so repeated messages for one
        // missing window do not fill the log.
        if (unknownWindows.insert(id).second) {
            vora::printLog("orvath::msgToDisp : window %d doesn't exist", id);
            vora::printLog("orvath::APP to DISP msg: %s", payload.c_str());
        }
        return -1;
    }
    if (displayInstance* inst = windows.instanceOfClient(sender))
        return inst->parseMsg(msg);
    return 0;
}

// These go straight to the server's queues, which have no lock, so the launch and report threads
// must not call them. A send can also drop its client and thereby call userInterfaceGone, which
// erases from statusClients; a loop over that list must allow for this.
int orvath::sendMessage(int id, int code, int value) { return server->sendMessage(id, code, value); }
int orvath::sendMessage(int id, int code, const char* text) { return server->sendMessage(id, code, text); }
int orvath::sendMessage(int id, int code) { return server->sendMessage(id, code); }
int orvath::sendMessage(voraMessage* msg) { return server->sendMessage(msg); }

int orvath::sendToVDT(int desktop, int code, const char* text)
{
    if (desktop < 0 || desktop >= (int)vdtList.size())
        return -1;
    return vdtList[desktop]->sendToAll(code, text);
}

// A desktop number that matches none, such as -1, excludes nobody, so all desktops get the
// message. The result is 0 even if some nodes could not be reached.
int orvath::sendToOtherVDT(int desktop, int code, const char* text)
{
    for (size_t i = 0; i < vdtList.size(); i++)
        if ((int)i != desktop)
            vdtList[i]->sendToAll(code, text);
    return 0;
}

int orvath::sendToOtherVDT(int desktop, int code, int value)
{
    // Numbers travel as decimal text; a 32-bit int needs at most 11 characters and the terminator.
    char text[32];
    snprintf(text, sizeof(text), "%d", value);
    return sendToOtherVDT(desktop, code, text);
}

// As with sendToOtherVDT, the results of the single desktops are not passed on.
int orvath::sendToAllRcvs(int code, const char* text)
{
    for (voraVirtualDesktop* vdt : vdtList)
        vdt->sendToAll(code, text);
    return 0;
}

int orvath::sendToAllRcvs(int code, int value)
{
    char text[32];
    snprintf(text, sizeof(text), "%d", value);
    return sendToAllRcvs(code, text);
}
