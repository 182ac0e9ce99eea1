// The bulk movie reader: filler threads that each read every n-th frame of a movie with
// direct I/O into a ring of page-aligned buffers, and a consumer that takes the frames in
// order. Plain free functions on the reader record; the consumer is one thread.
#ifndef FK_IO_H
#define FK_IO_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct fkio_s;

// One filler thread and its ring.
struct fkbuf_s {
    fkio_s* io = nullptr;
    int index = 0;
    int nbufs = 0;
    int frameSize = 0, readSize = 0;
    unsigned char* memBase = nullptr;
    std::vector<unsigned char*> frameBufs;
    // Per buffer: bytes read ahead of the frame so that a direct read starts on a page.
    std::vector<int> lead;
    int fd = -1;
    // Reads bypass the page cache; off when the file system refuses direct reads.
    bool direct = true;
    std::vector<int64_t> pos;
    int64_t start = 0, end = 0;
    int64_t incr = 0;
    int loop = 0;
    int fillerWaiting = 0;
    int consumerWaiting = 0;
    // Read by the filler between pieces of a read without the mutex.
    std::atomic<int> running{0};
    int busy = 0;
    // errno of the read that stopped this filler, 0 when none did.
    int error = 0;
    int64_t rpos = 0;
    int r = 0, w = 0;
    bool quit = false;
    std::thread thread;
    // Guards every field above that changes (filler thread against the consumer).
    std::mutex mutex;
    std::condition_variable fillCond, drainCond;
};

struct fkio_s {
    int nfillers = 0;
    std::vector<fkbuf_s*> bufs;
    int frameSize = 0;
    int readSize = 0;
    int curBuf = 0;
    int step = 0;
    // Largest frame the buffers hold.
    int capacity = 0;
    // Made by fkinit, so fkdestroy deletes it.
    bool owned = false;
};

// Verbose level of the reader's traces on standard error.
extern int fkverbose;

// Sets up the reader (allocating it when io is null): rings, threads idle, descriptors
// closed; then fkforward (1). The reader or null when a value is not usable.
fkio_s* fkinit(fkio_s* io, int nfillers, int frameSize, int readSize, int nbufs);
// Stops and joins the fillers, closes the file and frees the buffers (and the reader when
// fkinit made it).
void fkdestroy(fkio_s* io);
// Binds every filler to path with direct I/O (buffered, with the cache dropped behind each
// read, where the file system refuses it); range the whole file, position 0. 0 or -1.
int fkopen(fkio_s* io, const char* path);
void fkclose(fkio_s* io);
// Frames of frameSize bytes (at most the size fkinit gave); stops the fillers. 0 or -1.
int fksetframesize(fkio_s* io, int frameSize);
// Readable bytes [start, end); -1 leaves a bound as it is. Stops the fillers.
void fkrange(fkio_s* io, int64_t start, int64_t end);
void fkseek(fkio_s* io, int64_t offset);
void fkforward(fkio_s* io, int step);
void fkstart(fkio_s* io, int loop);
void fkstop(fkio_s* io);
void fkbstop(fkbuf_s* buf);
// Waits until no stopped filler is still reading.
void fksync(fkio_s* io);
// Waits for the current filler's frame: 1 when there is one, 0 when the filler stopped at
// the end of its range, -1 when it stopped on a read error.
int fkawaitone(fkio_s* io);
// Releases the current frame and waits for the next (as fkawaitone); 0 when the current
// filler is not running.
int fkconsume1(fkio_s* io);
// The current frame's bytes, or null when there is none.
unsigned char* fkcurbuf(fkio_s* io);
int64_t fktell(fkio_s* io);
int64_t fkstartpos(fkio_s* io);
int64_t fkendpos(fkio_s* io);
int fkincrpos(fkio_s* io);
// errno of the first read failure among the fillers, 0 when none failed.
int fkerror(fkio_s* io);
int fkbempty(fkbuf_s* buf);
int fkbfull(fkbuf_s* buf);

#endif
