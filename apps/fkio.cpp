// The bulk movie reader: filler threads, their rings of page-aligned buffers, positioning
// and the consumer's hand-over.
#include "fkio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Read by the filler threads without a lock, so it has to be set before fkinit starts them.
int fkverbose = 0;

namespace
{
// Asked for once and kept; initialising a local static is thread-safe, so fillers may make the
// first call together.
int64_t pageBytes()
{
    static const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    return page;
}

// For value >= 0 and unit > 0: 5000 in units of 4096 is 9095 / 4096 = 2 units, 8192.
int64_t roundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

// Reads length bytes at offset into dest in pieces of at most readSize, while the filler
// runs. The bytes read (short at the end of the file), or -1 with errno set.
int64_t readPieces(fkbuf_s* b, unsigned char* dest, int64_t offset, int64_t length)
{
    int64_t done = 0;
    // running is read without the mutex, so a stop takes effect between two pieces. A short count
    // can therefore also mean that the filler was stopped, which fkfiller tells apart.
    while (done < length && b->running.load()) {
        size_t piece = (size_t)std::min<int64_t>(b->readSize, length - done);
        ssize_t got = pread(b->fd, dest + done, piece, offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
        // A direct read that stops short has met the end of the file.
        if (b->direct && (size_t)got < piece)
            break;
    }
    return done;
}

// Reads the frame at offset into buffer slot; the frame's bytes in it, or -1 (errno set).
// Direct reads start on a page and cover whole pages, so the frame sits lead bytes in.
int64_t readFrame(fkbuf_s* b, int slot, int64_t offset)
{
    unsigned char* base = b->frameBufs[slot];
    if (b->direct) {
        int64_t page = pageBytes();
        // With 4096 byte pages, offset 10000 and frames of 20000 bytes: alignedStart is 8192, lead
        // 1808 and span 24576, which is exactly the room fkinit gives a buffer.
        int64_t alignedStart = offset / page * page;
        int lead = (int)(offset - alignedStart);
        int64_t span = roundUp(lead + (int64_t)b->frameSize, page);
        int64_t got = readPieces(b, base, alignedStart, span);
        if (got >= 0) {
            b->lead[slot] = lead;
            // got counts from alignedStart, so lead comes off first; the upper bound drops the
            // bytes read after the frame to fill the last page.
            return std::max<int64_t>(0, std::min<int64_t>(got - lead, b->frameSize));
        }
        if (errno != EINVAL)
            return -1;
        // The file system will not read this file directly after all: read it through the
        // cache and drop what was read.
        int flags = fcntl(b->fd, F_GETFL);
        if (flags < 0 || fcntl(b->fd, F_SETFL, flags & ~O_DIRECT) < 0)
            return -1;
        // Stays off for this filler until the next fkopen. Each filler has opened the file itself,
        // so the others' descriptors keep their flags.
        b->direct = false;
    }
    b->lead[slot] = 0;
    int64_t got = readPieces(b, base, offset, b->frameSize);
    // Skipped when nothing was read, because a length of 0 would mean everything up to the end of
    // the file.
    if (got > 0)
        posix_fadvise(b->fd, offset, got, POSIX_FADV_DONTNEED);
    return got;
}

// Thread body of one filler. It holds the mutex except during the read itself: it picks the slot
// and position, reads unlocked, then publishes the frame by moving w.
void fkfiller(fkbuf_s* b)
{
    std::unique_lock<std::mutex> lock(b->mutex);
    for (;;) {
        while (!b->quit && (!b->running.load() || fkbfull(b))) {
            b->fillerWaiting = 1;
            // Idle from here on, which is what fksync waits for; a filler that was stopped after a
            // read clears busy on its way through this wait.
            b->busy = 0;
            b->fillCond.wait(lock);
            b->fillerWaiting = 0;
        }
        if (b->quit)
            return;
        bool loopable = b->loop && b->start < b->end;
        // Playing backwards, the position runs out below start. A looping filler adds one length
        // of the range, any other stops.
        if (b->rpos < b->end && b->rpos < b->start) {
            if (loopable)
                b->rpos += b->end - b->start;
            else
                b->running = 0;
        }
        if (b->rpos >= b->end) {
            if (loopable)
                b->rpos += b->start - b->end;
            else
                b->running = 0;
        }
        if (b->rpos < 0 || fkverbose > 2)
            fprintf(stderr, "T%02d r%02d w%02d: rpos %02lld -> %lld\n", b->index, b->r, b->w,
                    (long long)(b->frameSize ? b->rpos / b->frameSize : 0), (long long)b->rpos);
        if (!b->running.load()) {
            // Past the range: nothing to read; a waiting consumer learns the end.
            if (b->consumerWaiting)
                b->drainCond.notify_all();
            continue;
        }
        int slot = b->w;
        int64_t offset = b->rpos;
        // Recorded before the read, so fktell can already name the frame the consumer is waiting
        // for.
        b->pos[slot] = offset;
        b->rpos += b->incr;
        // Set before the mutex is released, so fksync cannot miss a read that is about to begin.
        b->busy = 1;
        lock.unlock();

        // Needs no lock: slot w is not handed to the consumer until w moves, and seeking or
        // closing waits for busy to clear.
        int64_t got = readFrame(b, slot, offset);
        int readError = got < 0 ? errno : 0;
        unsigned char* frame = b->frameBufs[slot] + b->lead[slot];
        bool endOfFile = false;
        if (got < 0) {
            memset(frame, 0, b->frameSize);
        } else if (got < b->frameSize && b->running.load()) {
            memset(frame + got, 0, b->frameSize - got);
            endOfFile = true;
        }

        lock.lock();
        if (got < 0) {
            // The first error is kept until fkopen clears it; w stays put, so the failed frame is
            // never shown.
            if (b->error == 0)
                b->error = readError;
            fprintf(stderr, "fkfiller : read at %lld failed: %s\n", (long long)offset, strerror(readError));
            b->running = 0;
            b->pos[slot] = -1;
            b->busy = 0;
        } else if (endOfFile) {
            b->running = 0;
            b->w = (b->w + 1) % b->nbufs;
        } else if (b->running.load()) {
            // Moving w is what hands the frame over; until then the slot counts as unfilled.
            b->w = (b->w + 1) % b->nbufs;
        } else {
            // Stopped during the read: the slot is given up. rpos has already moved on, so this
            // frame is read again only after a seek.
            b->pos[slot] = -1;
            b->busy = 0;
        }
        if (b->consumerWaiting)
            b->drainCond.notify_all();
    }
}

fkbuf_s* current(fkio_s* io)
{
    if (io == nullptr || io->curBuf < 0 || io->curBuf >= io->nfillers)
        return nullptr;
    return io->bufs[io->curBuf];
}
}  // namespace

// The caller must hold the mutex, here and in fkbfull, since r and w change in different threads.
int fkbempty(fkbuf_s* b) { return b->r == b->w; }

// Full with one finished frame: the consumer holds r while the filler may not pass it.
int fkbfull(fkbuf_s* b) { return b->w == (b->r + 1) % b->nbufs; }

fkio_s* fkinit(fkio_s* io, int nfillers, int frameSize, int readSize, int nbufs)
{
    if (nfillers < 1 || frameSize < 1 || readSize < 1 || readSize % pageBytes() != 0 || nbufs < 2) {
        fprintf(stderr, "fkinit : %d fillers, frame size %d, read size %d, %d buffers are not usable\n", nfillers,
                frameSize, readSize, nbufs);
        return nullptr;
    }
    int64_t page = pageBytes();
    // Room for a frame that starts anywhere in a page and for the whole pages around it.
    int64_t spacing = roundUp(frameSize, page) + page;
    if (io == nullptr) {
        io = new fkio_s;
        io->owned = true;
    }
    io->nfillers = nfillers;
    io->frameSize = frameSize;
    io->capacity = frameSize;
    io->readSize = readSize;
    io->curBuf = 0;
    // Differs from the 1 passed to fkforward below, so that call does not return early and gives
    // every filler its increment.
    io->step = 0;
    for (int i = 0; i < nfillers; i++) {
        fkbuf_s* b = new fkbuf_s;
        b->io = io;
        b->index = i;
        b->nbufs = nbufs;
        b->frameSize = frameSize;
        b->readSize = readSize;
        // malloc promises no page alignment, so page - 1 spare bytes let the first buffer move up
        // to a page boundary.
        b->memBase = (unsigned char*)malloc((size_t)(nbufs * spacing + page - 1));
        if (b->memBase == nullptr) {
            fprintf(stderr, "fkinit : cannot allocate %lld bytes of frame buffers\n",
                    (long long)(nbufs * spacing + page - 1));
            delete b;
            // Joins the fillers already started. b is not in the list yet, which is why it is
            // deleted separately.
            fkdestroy(io);
            return nullptr;
        }
        unsigned char* first = (unsigned char*)roundUp((int64_t)(uintptr_t)b->memBase, page);
        for (int k = 0; k < nbufs; k++)
            b->frameBufs.push_back(first + k * spacing);
        b->lead.assign(nbufs, 0);
        b->pos.assign(nbufs, -1);
        io->bufs.push_back(b);
        // Started last, because the filler uses these fields as soon as it runs.
        b->thread = std::thread(fkfiller, b);
    }
    fkforward(io, 1);
    return io;
}

void fkdestroy(fkio_s* io)
{
    if (io == nullptr)
        return;
    fkclose(io);
    for (fkbuf_s* b : io->bufs) {
        {
            std::lock_guard<std::mutex> lock(b->mutex);
            // Set under the mutex, so the filler cannot go to sleep between checking quit and
            // being notified.
            b->quit = true;
            b->running = 0;
            b->fillCond.notify_all();
        }
        if (b->thread.joinable())
            b->thread.join();
        free(b->memBase);
        delete b;
    }
    io->bufs.clear();
    io->nfillers = 0;
    if (io->owned)
        delete io;
}

// Returns 0 with the fillers stopped at offset 0 and the whole file as range, or -1 with every
// descriptor closed again.
int fkopen(fkio_s* io, const char* path)
{
    fkclose(io);
    int64_t size = -1;
    for (fkbuf_s* b : io->bufs) {
        int fd = open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
        bool direct = true;
        // A file system without direct reads reports EINVAL; the file is then read through the
        // cache.
        if (fd < 0 && errno == EINVAL) {
            fd = open(path, O_RDONLY | O_CLOEXEC);
            direct = false;
        }
        if (fd < 0) {
            perror(path);
            fkclose(io);
            return -1;
        }
        struct stat st;
        if (size < 0 && fstat(fd, &st) == 0)
            size = st.st_size;
        std::lock_guard<std::mutex> lock(b->mutex);
        b->fd = fd;
        b->direct = direct;
        b->error = 0;
    }
    fkrange(io, 0, size < 0 ? 0 : size);
    fkseek(io, 0);
    return 0;
}

void fkclose(fkio_s* io)
{
    if (io == nullptr)
        return;
    for (fkbuf_s* b : io->bufs)
        fkbstop(b);
    // Waits for reads in progress before closing: a closed descriptor number can be reused for
    // another file while a read still uses it.
    fksync(io);
    for (fkbuf_s* b : io->bufs) {
        std::lock_guard<std::mutex> lock(b->mutex);
        if (b->fd >= 0)
            close(b->fd);
        b->fd = -1;
        b->r = b->w = 0;
        for (int64_t& p : b->pos)
            p = -1;
    }
}

// Leaves the fillers stopped with their old positions, so a seek has to follow before they start
// again.
int fksetframesize(fkio_s* io, int frameSize)
{
    if (frameSize < 1 || frameSize > io->capacity) {
        fprintf(stderr, "fksetframesize : frames of %d bytes do not fit buffers of %d\n", frameSize, io->capacity);
        return -1;
    }
    fkstop(io);
    fksync(io);
    io->frameSize = frameSize;
    for (fkbuf_s* b : io->bufs) {
        std::lock_guard<std::mutex> lock(b->mutex);
        b->frameSize = frameSize;
        b->incr = (int64_t)frameSize * io->step * io->nfillers;
    }
    return 0;
}

// A bound of -1 keeps its present value. The fillers are told to stop but not waited for; a
// following fkseek does that.
void fkrange(fkio_s* io, int64_t start, int64_t end)
{
    for (fkbuf_s* b : io->bufs) {
        std::lock_guard<std::mutex> lock(b->mutex);
        if (start != -1)
            b->start = start;
        if (end != -1)
            b->end = end;
        b->running = 0;
        if (b->consumerWaiting)
            b->drainCond.notify_all();
    }
}

// Drops whatever has been read and leaves the fillers stopped, to be started by fkstart.
void fkseek(fkio_s* io, int64_t offset)
{
    if (fkverbose > 2)
        fprintf(stderr, "S %02lld -> %lld\n", (long long)(io->frameSize ? offset / io->frameSize : 0),
                (long long)offset);
    fkstop(io);
    fksync(io);
    // Filler 0 gets the frame at offset, so the consumer has to begin with its ring.
    io->curBuf = 0;
    for (int i = 0; i < io->nfillers; i++) {
        fkbuf_s* b = io->bufs[i];
        std::lock_guard<std::mutex> lock(b->mutex);
        b->running = 0;
        b->r = b->w = 0;
        for (int64_t& p : b->pos)
            p = -1;
        // With 4 fillers, step 1 and frames of 100 bytes, offset 300 gives 300, 400, 500 and 600.
        b->rpos = offset + (int64_t)i * io->step * io->frameSize;
        if (b->start < b->end) {
            int64_t span = b->end - b->start;
            while (b->rpos > b->end)
                b->rpos -= span;
            while (b->rpos < b->start)
                b->rpos += span;
        }
        if (b->consumerWaiting)
            b->drainCond.notify_all();
        if (b->fillerWaiting)
            b->fillCond.notify_all();
    }
}

void fkforward(fkio_s* io, int step)
{
    // Each filler skips the frames of the others: step 2 with 4 fillers and frames of 100 bytes
    // moves it 800 bytes.
    int64_t incr = (int64_t)io->frameSize * step * io->nfillers;
    if (io->step == step && !io->bufs.empty() && io->bufs[0]->incr == incr)
        return;
    // Goes on from the current frame, or from filler 0's next position if there is none; frames
    // read ahead with the old step are dropped by the seek.
    int64_t here = fktell(io);
    if (here < 0 && !io->bufs.empty()) {
        std::lock_guard<std::mutex> lock(io->bufs[0]->mutex);
        here = io->bufs[0]->rpos;
    }
    for (fkbuf_s* b : io->bufs) {
        std::lock_guard<std::mutex> lock(b->mutex);
        b->incr = incr;
    }
    io->step = step;
    fkseek(io, here < 0 ? 0 : here);
}

void fkstart(fkio_s* io, int loop)
{
    for (fkbuf_s* b : io->bufs) {
        std::lock_guard<std::mutex> lock(b->mutex);
        b->loop = loop;
        // A filler without an open file stays stopped.
        b->running = b->fd >= 0 ? 1 : 0;
        if (b->fillerWaiting)
            b->fillCond.notify_all();
    }
}

void fkstop(fkio_s* io)
{
    for (fkbuf_s* b : io->bufs)
        fkbstop(b);
}

// Does not wait for a read in progress; fksync does. Both sides are woken, so a waiting consumer
// sees the stop as well.
void fkbstop(fkbuf_s* b)
{
    std::lock_guard<std::mutex> lock(b->mutex);
    b->running = 0;
    b->fillCond.notify_all();
    b->drainCond.notify_all();
}

void fksync(fkio_s* io)
{
    int sleeps = 0;
    for (;;) {
        bool reading = false;
        for (fkbuf_s* b : io->bufs) {
            std::lock_guard<std::mutex> lock(b->mutex);
            // Only stopped fillers are waited for, so a caller that needs them all idle must call
            // fkstop first. It must hold no filler's mutex.
            if (!b->running.load() && b->busy)
                reading = true;
        }
        if (!reading)
            break;
        sleeps++;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fkverbose > 1)
        fprintf(stderr, "sync %d\n", sleeps);
}

// Returns 1 when the current ring has a finished frame, even if its filler has stopped, 0 when it
// stopped without one, and -1 when it stopped on an error.
int fkawaitone(fkio_s* io)
{
    fkbuf_s* b = current(io);
    if (b == nullptr)
        return 0;
    std::unique_lock<std::mutex> lock(b->mutex);
    while (fkbempty(b) && b->running.load()) {
        b->consumerWaiting = 1;
        b->drainCond.wait(lock);
        b->consumerWaiting = 0;
    }
    if (!fkbempty(b))
        return 1;
    return b->error != 0 ? -1 : 0;
}

int fkconsume1(fkio_s* io)
{
    fkbuf_s* b = current(io);
    if (b == nullptr)
        return 0;
    {
        // Released before fkawaitone, which with a single filler locks this same mutex again.
        std::lock_guard<std::mutex> lock(b->mutex);
        if (!b->running.load())
            return b->error != 0 ? -1 : 0;
        b->r = (b->r + 1) % b->nbufs;
        if (b->fillerWaiting)
            b->fillCond.notify_all();
    }
    // Visiting the rings in turn restores movie order: with 4 fillers, frames 0 to 3 come from
    // rings 0 to 3 and frame 4 from ring 0. The fillers do not use curBuf, so it needs no lock.
    io->curBuf = (io->curBuf + 1) % io->nfillers;
    return fkawaitone(io);
}

unsigned char* fkcurbuf(fkio_s* io)
{
    fkbuf_s* b = current(io);
    if (b == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(b->mutex);
    if (fkbempty(b))
        return nullptr;
    // Stays valid until fkconsume1 gives the slot back or the reader is repositioned or closed,
    // since the filler may not pass r.
    return b->frameBufs[b->r] + b->lead[b->r];
}

// Byte offset of the current frame, or -1 when its slot has not been assigned one.
int64_t fktell(fkio_s* io)
{
    fkbuf_s* b = current(io);
    if (b == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(b->mutex);
    return b->pos[b->r];
}

int64_t fkstartpos(fkio_s* io)
{
    if (io == nullptr || io->bufs.empty())
        return 0;
    // fkrange gives every filler the same range, so the first one speaks for all.
    std::lock_guard<std::mutex> lock(io->bufs[0]->mutex);
    return io->bufs[0]->start;
}

int64_t fkendpos(fkio_s* io)
{
    if (io == nullptr || io->bufs.empty())
        return 0;
    std::lock_guard<std::mutex> lock(io->bufs[0]->mutex);
    return io->bufs[0]->end;
}

int fkincrpos(fkio_s* io) { return io == nullptr ? 0 : io->frameSize; }

// The first error found in filler order, which need not be the earliest in time.
int fkerror(fkio_s* io)
{
    if (io == nullptr)
        return 0;
    for (fkbuf_s* b : io->bufs) {
        std::lock_guard<std::mutex> lock(b->mutex);
        if (b->error != 0)
            return b->error;
    }
    return 0;
}
