// The window follower's reader and its 40001 parser.
#include "glimsterFollower.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mube.h"
#include "voraMessageCodes.h"
#include "voraUtil.h"

namespace
{
bool wholeNumber(const std::string& word, int& value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(word.c_str(), &end, 10);
    if (errno || *end || v < INT_MIN || v > INT_MAX)
        return false;
    value = (int)v;
    return true;
}
}  // namespace

bool parseWindowInfo(const char* text, size_t length, windowInfo& info)
{
    if (!text)
        return false;
    std::string line(text, strnlen(text, length));
    std::vector<std::pair<size_t, size_t>> words;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && isspace((unsigned char)line[i]))
            i++;
        size_t start = i;
        while (i < line.size() && !isspace((unsigned char)line[i]))
            i++;
        if (i > start)
            words.push_back({start, i - start});
    }
    if (words.size() < 8)
        return false;
    int numbers[7];
    size_t first = words.size() - 7;
    for (int k = 0; k < 7; k++)
        if (!wholeNumber(line.substr(words[first + k].first, words[first + k].second), numbers[k]))
            return false;
    size_t nameEnd = words[first - 1].first + words[first - 1].second;
    info.name = line.substr(words[0].first, nameEnd - words[0].first);
    info.instanceID = numbers[0];
    info.left = numbers[1];
    info.right = numbers[2];
    info.bottom = numbers[3];
    info.top = numbers[4];
    info.seventh = numbers[5];
    info.stackPosition = numbers[6];
    return true;
}

void* readThread(void* arg)
{
    windowFollower* follower = static_cast<windowFollower*>(arg);
    while (!follower->stopping) {
        voraMessage msg;
        int got = follower->ui->rcvMessageBlk(msg);
        if (follower->stopping) {
            msg.destroy();
            break;
        }
        if (got < 0) {
            msg.destroy();
            if (!follower->ui->conn || follower->ui->conn->getSocketId() < 0) {
                vora::printLog("glimster : the wall manager's user-interface connection is gone; the window is no "
                               "longer followed");
                break;
            }
            continue;
        }
        if (msg.getCode() == UI_APP_INFO) {
            windowInfo info;
            if (msg.getSize() > FOLLOWER_MAX_MESSAGE) {
                vora::printLog("glimster : window information of %d bytes skipped", msg.getSize());
            } else if (parseWindowInfo(msg.getData(), (size_t)msg.getSize(), info)) {
                if (info.instanceID == follower->ownInstance() && follower->report) {
                    vora::printLog("\t ME ME ME: %d x %d - %d x %d - %d", info.left, info.top, info.right - info.left,
                                   info.top - info.bottom, info.stackPosition);
                    follower->report(info.left, info.top, info.right - info.left, info.top - info.bottom,
                                     info.stackPosition);
                }
            } else {
                vora::printLog("glimster : unreadable window information skipped");
            }
        }
        msg.destroy();
    }
    return nullptr;
}
