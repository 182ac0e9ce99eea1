// The window follower: 40001 for the own window becomes a position for the audio manager.
#include "glimsterFollower.h"

#include "mube.h"
#include "voraAppInfo.h"
#include "voraMessageCodes.h"
#include "voraUtil.h"

// Blocks on the user-interface connection and handles one message per round. Window information
// carrying the application's own instance id is passed to report; other codes and windows are
// ignored. Each pass destroys its message exactly once, whichever way it ends.
void* readThread(void* arg)
{
    windowFollower* follower = static_cast<windowFollower*>(arg);
    while (!follower->stopping) {
        voraMessage msg;
        int got = follower->ui->rcvMessageBlk(msg);
        // The receive may return long after the loop test, so the flag is checked again before
        // anything is reported.
        if (follower->stopping) {
            msg.destroy();
            break;
        }
        if (got < 0) {
            msg.destroy();
            // A failed receive on a connection that still has a socket is simply retried.
            if (!follower->ui->conn || follower->ui->conn->getSocketId() < 0) {
                vora::printLog("glimster : the wall manager's user-interface connection is gone; the window is no "
                               "longer followed");
                break;
            }
            continue;
        }
        if (msg.getCode() == UI_APP_INFO) {
            voraAppInfo info;
            if (msg.getSize() > FOLLOWER_MAX_MESSAGE) {
                vora::printLog("glimster : window information of %d bytes skipped", msg.getSize());
            } else if (info.parse(msg.getData(), (size_t)msg.getSize())) {
                if (info.instID == follower->ownInstance() && follower->report) {
                    vora::printLog("\t ME ME ME: %d x %d - %d x %d - %d", info.left, info.top, info.right - info.left,
                                   info.top - info.bottom, info.zValue);
                    // Edges become sizes: left 100, right 740, top 900 and bottom 420 are reported
                    // as 100, 900, 640, 480.
                    follower->report(info.left, info.top, info.right - info.left, info.top - info.bottom, info.zValue);
                }
            } else {
                vora::printLog("glimster : unreadable window information skipped");
            }
        }
        msg.destroy();
    }
    return nullptr;
}
