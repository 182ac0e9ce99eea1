// Base of the per-window stream receivers: a reader thread body and the way streams of the
// window are added to it.
#ifndef VORA_RECEIVER_H
#define VORA_RECEIVER_H

class voraReceiver
{
  public:
    virtual ~voraReceiver() = default;
    // The thread body; 0 when stopped, -1 on a failure.
    virtual int readData() = 0;
    // Adds one sender's connection; the number of streams, or -1.
    virtual int addStream(int connIdx) = 0;

    // Thread entry: runs readData of the receiver and ends the thread.
    static void* nwReadThread(void* receiver);
};

#endif
