// The wall console's command loop and its reader of the wall manager's replies.
#include "tavishConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "voraUtil.h"

namespace
{

// The longest line whose word and rest can both fit; a longer one is refused without being
// kept.
const size_t LINE_KEEP_MAX = TAVISH_WORD_MAX + TAVISH_REST_MAX;

}  // namespace

// A failed pipe does not stop the construction: both ends become -1, and start later returns -1
// instead of creating a reader that stop could not wake.
tavishConsole::tavishConsole(FILE* input, FILE* output) : in(input), out(output)
{
    if (pipe2(wakePipe, O_CLOEXEC) < 0) {
        vora::printLog("tavishConsole : cannot create the wake pipe (errno %d)", errno);
        wakePipe[0] = wakePipe[1] = -1;
    }
}

tavishConsole::~tavishConsole()
{
    // The reader polls wakePipe, so it has to be joined before the two ends are closed.
    stop();
    if (wakePipe[0] >= 0)
        close(wakePipe[0]);
    if (wakePipe[1] >= 0)
        close(wakePipe[1]);
}

int tavishConsole::start(const char* settingsFile)
{
    if (client.init(settingsFile) < 0) {
        // mube has named what is missing; this says what to do about it.
        if (getenv("VORA_DIRECTORY") == nullptr)
            vora::printLog("tavish : set VORA_DIRECTORY to the wall's installation directory");
        else
            vora::printLog("tavish : give the wall manager's settings file [%s], with its orvath line and its uiPort, "
                           "in the current directory, ~/.voraConfig or $VORA_DIRECTORY/voraConfig, or name it on "
                           "the command line",
                           settingsFile ? settingsFile : "");
        return 1;
    }
    // One attempt; a failure prints its own line first.
    if (client.connect(nullptr) < 0) {
        vora::printLog("tavish : no wall manager answers at %s:%d; start orvath (it opens its user-interface port "
                       "once every display node has registered) and the console again",
                       client.serverIP, client.port);
        return 1;
    }
    int registered;
    {
        std::lock_guard<std::mutex> guard(connLock);
        // The registration goes out before the reader thread exists and before run can send a
        // command.
        registered = client.sendMessage(REG_UI, " ");
    }
    if (registered < 0) {
        vora::printLog("tavish : the wall manager at %s:%d closed the connection before the console registered",
                       client.serverIP, client.port);
        return 1;
    }
    if (wakePipe[0] < 0)
        return -1;
    int error = pthread_create(&reader, nullptr, readThread, this);
    if (error != 0) {
        vora::printLog("tavishConsole::start : cannot create the reader thread (error %d)", error);
        return -1;
    }
    // Tells stop that there is a thread to join; it stays false on each of the earlier returns.
    readerRunning = true;
    return 0;
}

// Leading whitespace is skipped across line ends, so a returned line begins with a non-blank
// character. At most 2046 characters are kept; the excess is consumed up to the newline, since it
// would otherwise be read as a further command. A last line without a newline is still returned,
// and the next call gives false.
bool tavishConsole::readLine(FILE* input, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    int c = getc(input);
    while (c != EOF && isspace(c))
        c = getc(input);
    if (c == EOF)
        return false;
    while (c != EOF) {
        if (line.size() < LINE_KEEP_MAX)
            line.push_back((char)c);
        else
            tooLong = true;
        if (c == '\n')
            break;
        c = getc(input);
    }
    return true;
}

// Holds connLock for the whole send, which keeps the reader's receive out until it is done.
int tavishConsole::send(const tavishCommand& command)
{
    std::lock_guard<std::mutex> guard(connLock);
    if (command.hasPayload)
        return client.sendMessage(0, command.code, 0, command.payload.c_str());
    return client.sendMessage(0, command.code, 0, 0, nullptr);
}

int tavishConsole::run()
{
    std::string line;
    bool tooLong = false;
    while (readLine(in, line, tooLong)) {
        // A cut line is not parsed, because its kept part could pass as a valid command with
        // shortened arguments.
        tavishCommand command = tooLong ? tavishCommand::lineTooLong() : tavishCommand::parse(line);
        switch (command.what) {
        case tavishCommand::SEND:
            send(command);
            break;
        case tavishCommand::HELP:
            fputs(tavishCommand::helpText(), out);
            break;
        case tavishCommand::SHUTDOWN:
            // The message has to go out before stop, since run returns right after it and the
            // console ends.
            send(command);
            fflush(out);
            stop();
            return 0;
        case tavishCommand::EXIT:
            fputs("\n", out);
            fflush(out);
            stop();
            return 0;
        default:
            fprintf(out, "%s\n", command.refusal.c_str());
            break;
        }
        fputs("\n", out);
        fflush(out);
    }
    // The end of the input ends the console as exit does; nothing further is sent.
    stop();
    return 0;
}

void* tavishConsole::readThread(void* self)
{
    static_cast<tavishConsole*>(self)->readLoop();
    return nullptr;
}

// Works as a sleep that stop can cut short. The wake byte is never read back from the pipe, so
// once it is written each later wait returns at once.
bool tavishConsole::waitForStop(int ms)
{
    struct pollfd wake = {wakePipe[0], POLLIN, 0};
    poll(&wake, 1, ms);
    return stopping.load();
}

// Waits for input without holding connLock, so that commands can be sent while the manager is
// silent; the lock is taken only to fetch the socket id and to receive.
void tavishConsole::readLoop()
{
    while (!stopping.load()) {
        int fd;
        {
            std::lock_guard<std::mutex> guard(connLock);
            fd = client.conn ? client.conn->getSocketId() : -1;
        }
        // Without a socket to poll, the loop looks again after a second instead of spinning.
        if (fd < 0) {
            if (waitForStop(1000))
                break;
            continue;
        }
        // The wait can be unlimited because stop writes to the pipe in the first slot.
        struct pollfd waits[2] = {{wakePipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        // An interrupted poll falls through: revents is still 0, so the check further down leads
        // back to a new poll.
        if (poll(waits, 2, -1) < 0 && errno != EINTR) {
            if (waitForStop(1000))
                break;
            continue;
        }
        if (stopping.load())
            break;
        // Any event counts, POLLHUP and POLLERR included, so a broken connection also reaches
        // rcvMessage and can be reported from there.
        if (waits[1].revents == 0)
            continue;
        voraMessage msg;
        int received;
        {
            std::lock_guard<std::mutex> guard(connLock);
            received = client.rcvMessage(msg);
        }
        if (received == 0)
            continue;
        if (received < 0) {
            managerGone();
            continue;
        }
        fprintf(out, "Message : %d\n", msg.getCode());
        fflush(out);
        fprintf(out, "%s\n", msg.getData() ? msg.getData() : "");
        fflush(out);
        fputs("\n", out);
        fflush(out);
        msg.destroy();
    }
}

// Runs on the reader thread and must be called with connLock free: it takes the lock itself, and a
// std::mutex cannot be locked twice by one thread.
void tavishConsole::managerGone()
{
    std::lock_guard<std::mutex> guard(connLock);
    vora::printLog("tavish : the wall manager at %s:%d is gone; commands are no longer delivered (exit, and start "
                   "the console again once orvath runs)",
                   client.serverIP ? client.serverIP : "", client.port);
    if (client.conn)
        client.conn->close();
}

// Called by run and again by the destructor; the second call finds readerRunning false and
// returns.
void tavishConsole::stop()
{
    if (!readerRunning)
        return;
    // Set before the byte is written, so that a reader woken by the pipe finds the flag and leaves
    // its loop.
    stopping.store(true);
    if (wakePipe[1] >= 0) {
        char wake = 1;
        if (write(wakePipe[1], &wake, 1) < 0)
            vora::printLog("tavishConsole::stop : cannot wake the reader (errno %d)", errno);
    }
    pthread_join(reader, nullptr);
    readerRunning = false;
}
