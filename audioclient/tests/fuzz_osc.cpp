// Fuzzes the OSC reader and the SLIP frame reader with arbitrary bytes: every frame found
// is decoded and read; nothing may read outside its input.
#include "OscFrameReader.h"
#include "OscMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    OscMessage whole;
    whole.read(bytes);
    OscFrameReader reader;
    // Two reads, cut in the middle, as a socket may deliver them.
    int half = bytes.size() / 2;
    for (const QByteArray& piece : {bytes.left(half), bytes.mid(half)}) {
        OscFrameReader::Result result = reader.feed(piece);
        for (QByteArray frame : result.frames) {
            OscMessage::slipDecode(frame);
            OscMessage message;
            if (message.read(frame)) {
                QByteArray again;
                message.write(again);
            }
        }
    }
    return 0;
}
