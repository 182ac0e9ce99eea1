// SLIP frame cutting with an explicit "inside a frame" state, so that a read ending right
// after an opening 0xC0 keeps its frame, and a resync after an overlong frame.
#include "OscFrameReader.h"

namespace
{
const char slipEnd = char(0xC0);
}

OscFrameReader::Result OscFrameReader::feed(const QByteArray& bytes)
{
    Result result;
    const char* data = bytes.constData();
    const int size = bytes.size();
    int pos = 0;
    while (pos < size) {
        if (!open) {
            int start = bytes.indexOf(slipEnd, pos);
            if (start < 0) {
                result.junk.append(data + pos, size - pos);
                break;
            }
            result.junk.append(data + pos, start - pos);
            open = true;
            pos = start + 1;
            continue;
        }
        int end = bytes.indexOf(slipEnd, pos);
        int take = (end < 0 ? size : end) - pos;
        if (frame.size() + take > maxFrameBytes) {
            ++result.overlongFrames;
            frame.clear();
            open = false;
            // The 0xC0 that ends the overlong frame (if any) is taken as the next frame's opening.
            if (end < 0)
                break;
            pos = end;
            continue;
        }
        frame.append(data + pos, take);
        if (end < 0)
            break;
        // Two 0xC0 in a row are one frame's end and the next one's start.
        if (!frame.isEmpty()) {
            result.frames.append(frame);
            frame.clear();
        }
        pos = end + 1;
    }
    return result;
}

void OscFrameReader::reset()
{
    frame.clear();
    open = false;
}
