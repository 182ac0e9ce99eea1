// Remote start of display nodes and bridge slaves over ssh. No local shell is involved and
// every word of the remote command is quoted, so values from settings files stay data.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "voraUtil.h"

namespace
{

const char* sshPath = "/usr/bin/ssh";
// An unreachable host would otherwise hold a start for the system's TCP time-out (minutes).
const char* connectTimeoutOption = "ConnectTimeout=" VORA_REMOTE_CONNECT_SECONDS_TEXT;
// How often a start in progress is looked at.
const int pollMicroseconds = 10000;

// A host name or dotted IPv4 address: letters, digits, '.', '-', not starting with '-'.
bool isPlainHost(const char* host)
{
    size_t length = strlen(host);
    if (length == 0 || length > 253 || host[0] == '-' || host[0] == '.')
        return false;
    for (const char* c = host; *c; ++c) {
        bool ok =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' || *c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// digits[.digits]
bool isPlainDisplay(const char* display)
{
    const char* c = display;
    if (!(*c >= '0' && *c <= '9'))
        return false;
    while (*c >= '0' && *c <= '9')
        ++c;
    if (*c == '\0')
        return true;
    if (*c++ != '.')
        return false;
    if (!(*c >= '0' && *c <= '9'))
        return false;
    while (*c >= '0' && *c <= '9')
        ++c;
    return *c == '\0';
}

// One word for the remote shell: single quotes, an embedded quote as '\''.
std::string quoteWord(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

std::vector<std::string> splitWords(const char* command)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* c = command; *c; ++c) {
        if (*c == ' ' || *c == '\t' || *c == '\n') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

}  // namespace

int execRemBin(const char* host, const char* command, const char* display, const std::atomic<bool>* abandon)
{
    if (host == nullptr || !isPlainHost(host)) {
        vora::printLog("execRemBin : refusing host \"%s\"", host ? host : "(null)");
        return -1;
    }
    if (display != nullptr && !isPlainDisplay(display)) {
        vora::printLog("execRemBin : refusing display \"%s\"", display);
        return -1;
    }
    if (command == nullptr) {
        vora::printLog("execRemBin : no command for host %s", host);
        return -1;
    }

    std::string remote = quoteWord("env") + " " + quoteWord(std::string("DISPLAY=:") + (display ? display : "0.0"));
    for (const std::string& word : splitWords(command))
        remote += " " + quoteWord(word);

    std::vector<std::string> args = {sshPath, "-fx", "-o", connectTimeoutOption, "--", host, remote};
    std::string shown;
    for (const std::string& arg : args)
        shown += (shown.empty() ? "" : " ") + arg;
    printf(" sshCmd = %s\n", shown.c_str());
    fflush(stdout);

    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) {
        vora::printLog("execRemBin : fork failed: %s", strerror(errno));
        return -1;
    }
    if (child == 0) {
        execv(sshPath, argv.data());
        _exit(127);
    }
    // ssh returns once the remote side has started; the remote program runs on by itself.
    auto started = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR) {
            vora::printLog("execRemBin : lost the start on host %s: %s", host, strerror(errno));
            return -1;
        }
        bool late = std::chrono::steady_clock::now() - started > std::chrono::seconds(VORA_REMOTE_START_SECONDS);
        if (late || (abandon != nullptr && abandon->load())) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            if (late)
                vora::printLog("execRemBin : the start on host %s took more than %d seconds; stopped it", host,
                               VORA_REMOTE_START_SECONDS);
            return -1;
        }
        vora::usleep(pollMicroseconds);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        vora::printLog("execRemBin : the start on host %s failed (ssh exit status %d)", host,
                       WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return -1;
    }
    return 0;
}
