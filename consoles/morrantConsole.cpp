// The bridge console's command table, its command loop and its reader of the master's
// replies.
#include "morrantConsole.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "data_path.h"
#include "tavishCommand.h"
#include "voraUtil.h"

namespace
{

// Turns typed words into control messages for the bridge master and prints what comes back. run
// reads a word, looks it up in commandTable and, for a REST entry, sends the remainder of the line
// as payload, while a NONE entry sends its code alone. Meanwhile readLoop receives on its own
// thread through the same channel and hands messages to printMessage. initInterface belongs before
// startReader, since both it and the reader use the channel and no lock guards it. stop has to
// join the reader before the object goes away, because the thread works on the object itself.
enum payloadForm { REST, NONE };

struct morrantEntry {
    const char* word;
    int code;
    payloadForm form;
};

// exit, quit, shutdown and help are handled in the loop itself.
const morrantEntry commandTable[] = {
    {"share", VORA_APP_SHARE, REST}, {"perf", PERF_INFO_REQ, REST},  {"stopperf", STOP_PERF_INFO, REST},
    {"kill", SHUTDOWN_APP, REST},    {"exec", EXEC_APP, REST},       {"move", MOVE_WINDOW, REST},
    {"resize", RESIZE_WINDOW, REST}, {"bg", CHANGE_BG_COLOR, REST},  {"depth", CHANGE_DEPTH, REST},
    {"admin", ADMIN_INFO_REQ, NONE}, {"rate", APP_FRAME_RATE, REST},
};

}  // namespace

morrantConsole::morrantConsole(FILE* input, FILE* output) : in(input), out(output) {}

// Joins a reader that is still running, as after the shutdown command, where run returns without
// calling stop.
morrantConsole::~morrantConsole() { stop(); }

int morrantConsole::initInterface(const char* settingsFile)
{
    if (getenv("VORA_DIRECTORY") == nullptr) {
        vora::printLog("keldrinUI: cannot find the environment variable VORA_DIRECTORY");
        return -1;
    }
    data_path search("");
    std::string found = search.get_file(settingsFile);
    if (found.empty()) {
        vora::printLog("morrant: cannot find the file [%s]", settingsFile);
        return -1;
    }
    vora::printLog("morrant: using [%s] configuration file", found.c_str());
    // The e in the mode sets close-on-exec, so a program started from this process does not
    // inherit the file.
    FILE* file = fopen(found.c_str(), "re");
    if (file == nullptr) {
        vora::printLog("morrant: fail to open VORA Bridge config file [%s]\n", found.c_str());
        return -1;
    }
    msgInfConfig cfg;
    cfg.master = false;
    cfg.serverPort = -1;
    char token[VORA_TOKEN_SIZE];
    char value[VORA_TOKEN_SIZE];
    // Tokens are taken one at a time: a name other than masterIP or msgPort is skipped alone, and
    // its value is then tested as a name in the next pass. When a name occurs twice, the later
    // value wins.
    while (getToken(file, token, sizeof(token)) >= 0) {
        bool isAddress = strcmp(token, "masterIP") == 0;
        bool isPort = strcmp(token, "msgPort") == 0;
        if (!isAddress && !isPort)
            continue;
        if (getToken(file, value, sizeof(value)) < 0)
            break;
        if (isAddress) {
            snprintf(cfg.masterIP, sizeof(cfg.masterIP), "%.127s", value);
        } else {
            // Only a whole number from 1 to 65535 counts: 20001 is kept, while 20001x stops strtol
            // at the x and gives -1, as do 0 and 65536. The -1 also replaces a good port read
            // earlier.
            char* end = nullptr;
            long port = strtol(value, &end, 10);
            cfg.serverPort = (*end == '\0' && port >= 1 && port <= 65535) ? (int)port : -1;
        }
    }
    fclose(file);
    // Without both there is nothing to retry against.
    if (cfg.masterIP[0] == '\0' || cfg.serverPort < 0) {
        vora::printLog("morrant: [%s] gives no usable masterIP and msgPort", found.c_str());
        return -1;
    }
    return channel.init(cfg);
}

int morrantConsole::startReader()
{
    // pthread_create returns its error number and does not set errno, so the result itself is
    // logged.
    int error = pthread_create(&reader, nullptr, readThread, this);
    if (error != 0) {
        vora::printLog("morrant : cannot create the reader thread (error %d)", error);
        return -1;
    }
    // Set only once the thread exists, as stop joins reader on the strength of this flag.
    readerRunning = true;
    return 0;
}

bool morrantConsole::readWord(std::string& word, bool& tooLong)
{
    word.clear();
    tooLong = false;
    int c = getc(in);
    while (c != EOF && isspace(c))
        c = getc(in);
    if (c == EOF)
        return false;
    while (c != EOF && !isspace(c)) {
        if (word.size() < MORRANT_WORD_MAX)
            word.push_back((char)c);
        else
            tooLong = true;
        c = getc(in);
    }
    // The character after the word belongs to the rest of its line.
    if (c != EOF)
        ungetc(c, in);
    return true;
}

// The blank after the word and the newline are both kept and count towards the 1023 characters.
// Input that ends without a newline still gives a rest that fits.
bool morrantConsole::readRest(std::string& rest)
{
    rest.clear();
    bool fits = true;
    int c;
    while ((c = getc(in)) != EOF) {
        if (rest.size() < MORRANT_REST_MAX)
            rest.push_back((char)c);
        else
            fits = false;
        if (c == '\n')
            break;
    }
    return fits;
}

int morrantConsole::run()
{
    std::string word;
    bool tooLong = false;
    while (readWord(word, tooLong)) {
        if (word == "exit" || word == "quit") {
            fputs("\n", out);
            fflush(out);
            stop();
            return 0;
        }
        if (word == "shutdown") {
            channel.msgToServer(0, BRIDGE_SHUTDOWN);
            fflush(out);
            return 0;
        }
        if (word == "help") {
            fputs(tavishCommand::helpText(), out);
        } else if (!tooLong) {
            for (const morrantEntry& entry : commandTable) {
                if (word != entry.word)
                    continue;
                // The rest of the line stays unread here: after "admin exit" the next word read is
                // exit, and the console ends.
                if (entry.form == NONE) {
                    channel.msgToServer(0, entry.code);
                    break;
                }
                std::string rest;
                if (readRest(rest))
                    channel.msgToServer(0, entry.code, rest.c_str());
                else
                    fprintf(out, "morrant : the line after %s is longer than %d characters; nothing sent\n", entry.word,
                            MORRANT_REST_MAX);
                break;
            }
        }
        fputs("\n", out);
        fflush(out);
    }
    // The end of the input ends the console as exit does; nothing further is sent.
    stop();
    return 0;
}

// pthread_create takes a plain function with one pointer argument, so the object travels as self.
void* morrantConsole::readThread(void* self)
{
    static_cast<morrantConsole*>(self)->readLoop();
    return nullptr;
}

void morrantConsole::printMessage(voraMessage& msg)
{
    // The payload up to its NUL, and never past the message's own length.
    int size = msg.getSize();
    const char* data = msg.getData();
    int length = 0;
    while (data != nullptr && length < size && data[length] != '\0')
        length++;
    fprintf(out, "Message : %d\n", msg.getCode());
    if (length > 0)
        fwrite(data, 1, length, out);
    fputs("\n\n", out);
    fflush(out);
}

void morrantConsole::readLoop()
{
    while (!stopping.load()) {
        voraMessage msg;
        int result = channel.readMsg(&msg, -1);
        if (result > 0)
            printMessage(msg);
        // Runs after a failed or empty read as well, so each pass releases its message before the
        // next one is made.
        msg.destroy();
        if (stopping.load())
            break;
        // The pause follows successful reads too; it keeps a read that fails at once from spinning
        // the loop.
        vora::usleep(100000);
    }
}

// A second call, such as the destructor's after run has already stopped the reader, finds
// readerRunning false and does nothing.
void morrantConsole::stop()
{
    if (!readerRunning)
        return;
    // The flag comes first so that a reader leaving readMsg after the channel's shutdown sees it
    // and ends. The shutdown comes before the join, which would otherwise wait on a reader still
    // blocked in its read.
    stopping.store(true);
    channel.shutdown();
    pthread_join(reader, nullptr);
    readerRunning = false;
}
