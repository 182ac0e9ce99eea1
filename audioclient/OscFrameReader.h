// Cuts one TCP byte stream into SLIP frames (0xC0 ... 0xC0): the one frame reader of the
// library, used by OscTcpSocketReader and ruv::VoraAudioClient. Frames are capped; bytes
// outside a frame are reported and skipped, never the frame that follows them.
#ifndef OSC_FRAME_READER_H
#define OSC_FRAME_READER_H

#include <QByteArray>
#include <QList>

class OscFrameReader
{
  public:
    // A control message is a few hundred bytes; a frame this long is a peer that never
    // closes its frame, and the reader drops it and waits for the next 0xC0.
    static constexpr int maxFrameBytes = 65536;

    // What one feed found.
    struct Result {
        QList<QByteArray> frames;  // finished frames, still SLIP-escaped, without their 0xC0
        QByteArray junk;           // bytes seen outside any frame (skipped)
        int overlongFrames = 0;    // frames dropped for exceeding maxFrameBytes
    };

    // Feeds the next bytes of the stream.
    Result feed(const QByteArray& bytes);
    // Bytes of the unfinished frame.
    const QByteArray& partial() const { return frame; }
    // True between an opening 0xC0 and the frame's end.
    bool inFrame() const { return open; }
    void reset();

  private:
    QByteArray frame;
    bool open = false;
};

#endif
