// fennick: plays bulk movies (uncompressed tiled frames) in one window on the wall, one
// movie after the other, with a play/pause button. Procedural, with program-wide state;
// the movie reader's filler threads read ahead while the main thread copies and paces.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appWidgetKinds.h"
#include "fennickDraw.h"
#include "fkio.h"
#include "fkmovie.h"
#include "tesk.h"
#include "voraUtil.h"

namespace
{
// One movie of the playlist: its header and where its frames lie. One reader serves the
// whole playlist, bound to each movie in turn, so the buffers and threads exist once.
struct movieEntry {
    std::string path;
    // The same as path, unless the header's flags say that the frames lie in a separate data file.
    std::string dataPath;
    // Byte range of the frames within dataPath. end is the first byte after the last whole frame,
    // so end - start is a multiple of the frame size.
    int64_t start = 0, end = 0;
};

// At least 1. Each filler thread has a ring of nbufseach buffers of its own, so 4 fillers with 5
// buffers allocate room for 20 frames.
int nfillers = 4;
// At least 2, because a ring counts as full while one slot is still unfilled: 5 buffers hold at
// most 4 finished frames.
int nbufseach = 5;
// Must be a multiple of the page size, so that direct reads stay aligned from piece to piece;
// fkinit refuses other values.
int readsize = 8388608;
// Positive for frames per second, negative for milliseconds per frame: 25 and -40 both mean 40 ms
// per frame.
int defaultrate = 10;
int rateoverride = 0;
int defaultshift = 0;
int shiftoverride = 0;
int skipby = 1;
int playfwd = 1;
int msfudge = 35;
int preloadms = 0;
int stereo = 1;
int verbose = 0;
int nwID = 1;
int port = 0;
// Handed to the fillers, which then wrap inside the current movie instead of stopping at its end;
// majorloop wraps the playlist index instead.
int doloop = 0;
int majorloop = 1;
// Starts set, so that the first playlistadvance loads a movie without starting it; startmovie does
// that.
int paused = 1;
// Written by the signal handler and polled by idler, hence the type that a handler may store to.
volatile sig_atomic_t quitnow = 0;
int curplay = -1;
int nplay = 0;
// playlist and mvlist run in parallel: index i, and so curplay, names the same movie in both.
std::vector<movieEntry> playlist;
std::vector<fkmvhead_t> mvlist;
fkio_s* reader = nullptr;
int framems = 100;
// Frames per second (or minus milliseconds per frame) the main loop paces the current movie at.
int currate = 10;
int relshift = 0;
// Bytes per pixel of the movies' format, a float because a block-compressed format such as DXT1
// takes less than one byte per pixel.
float pixelSize = 3.0f;
// The buffer the next pass draws into. It is fetched again after each swap, so no copy of the
// pointer may be kept across one.
unsigned char* rgbBuffer = nullptr;
int bufWidth = 0, bufHeight = 0;
double accumdt = 0, accumweight = 0;
// Time of the last drawn frame in ms; negative means none yet, which timems never returns while
// its clock runs forward.
double lasttimems = -1;
const char* prog = "fennick";
tesk* voraInf = nullptr;

// Frames the main loop may fall behind its schedule and still make up.
const int PACE_CATCH_UP = 8;

// Only sets the flag: exit and stdio calls are not allowed inside a signal handler, so idler does
// the exit.
void catch_quit(int) { quitnow = 1; }

void usage()
{
    fprintf(stderr,
            "Usage: %s [options] file.pak ...\n   Plays uncompressed bulk movies in the format created by frm2pak.\n"
            "   Options:\n   -f NNN\ttarget NNN frames/sec or -f NNNm milliseconds/frame\n   -t NTHREADS\tnumber of "
            "reader threads\n   -r READSIZE\tsize of each read() in bytes (default = image size)\n   -M msfudge\tfudge "
            "factor for ms/frame timing estimates (default %d)\n   -v\t\tverbose\n\t-n nwID network ID for VORA\n",
            prog, msfudge);
    exit(1);
}

// -f and -F: frames per second, or milliseconds per frame with "m"; "!" overrides the headers.
void parseRate(const char* text)
{
    char* rest = nullptr;
    double value = strtod(text, &rest);
    if (strchr(text, '!'))
        rateoverride = 1;
    // Written as !(value >= 1) so that a NaN is refused too. The upper limit keeps the casts to
    // int below in range.
    if (rest == text || !(value >= 1) || value > 100000) {
        fprintf(stderr,
                "%s: -f %s: expected frame rate (frames/sec) or frame time in milliseconds (with \"m\" suffix).\n",
                prog, text);
        exit(1);
    }
    // The fraction is dropped: "24.9" gives 24 frames per second, and "40m" gives -40, that is 40
    // ms per frame.
    defaultrate = strchr(text, 'm') ? -(int)value : (int)value;
}

// Milliseconds since the first call, which itself returns 0; counting from there keeps the value
// small enough for an int.
int timems()
{
    static double first = -1;
    double now = vora::getTime() / 1000.0;
    if (first < 0)
        first = now;
    return (int)(now - first);
}

// Reads and checks a movie's header and finds its frames: the frame count, -1 when a file
// does not open or read, -2 when it is not a usable movie (errno tells why).
int openmovie(const char* path, movieEntry& entry, fkmvhead_t& head)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is kept over the message, since fprintf may change it and the caller prints it
        // once more.
        int saved = errno;
        fprintf(stderr, "%s: %s: can't open: %s\n", prog, path, strerror(saved));
        errno = saved;
        return -1;
    }
    // Zeroed first, because a file shorter than the full header is still accepted when it holds
    // more than FKMV_WORDS_BYTES, and the fields it lacks then read as 0.
    memset(&head, 0, sizeof(head));
    ssize_t got = read(fd, &head, sizeof(head));
    int saved = errno;
    close(fd);
    if (got <= FKMV_WORDS_BYTES) {
        fprintf(stderr, "%s: %s: can't read header: %s\n", prog, path, got < 0 ? strerror(saved) : "file too short");
        errno = got < 0 ? saved : EINVAL;
        return -1;
    }
    // Has to come before the fields are looked at: fkmvcheck and the code after it use the header
    // as fkmvorder leaves it.
    if (fkmvorder(&head) != 0) {
        fprintf(stderr, "%s: %s doesn't look like a fkmovie file (as made by frm2pak).\n", prog, path);
        errno = EINVAL;
        return -2;
    }
    std::string why;
    if (fkmvcheck(&head, why) != 0) {
        fprintf(stderr, "%s: %s: %s\n", prog, path, why.c_str());
        errno = EINVAL;
        return -2;
    }
    entry.path = path;
    entry.dataPath = head.flags & FKMV_FLAG_DATAFILE ? fkmvdatapath(&head, path) : std::string(path);
    struct stat st;
    // Opened here only to learn the size and to report a missing data file at startup; the fillers
    // open the file again for themselves in fkopen.
    int dataFd = open(entry.dataPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (dataFd < 0 || fstat(dataFd, &st) != 0) {
        saved = errno;
        if (dataFd >= 0)
            close(dataFd);
        fprintf(stderr, "%s: %s refers to movie data in \"%s\": %s\n", prog, path, entry.dataPath.c_str(),
                strerror(saved));
        errno = saved;
        return -1;
    }
    close(dataFd);
    // The range ends on a whole frame, within the file and, for a data file, the frame count.
    int64_t whole = st.st_size > head.start ? (st.st_size - head.start) / head.frameSize : 0;
    // A data file may be longer than this movie's share of it, so there the header's frame count
    // is a limit as well.
    if (head.flags & FKMV_FLAG_DATAFILE)
        whole = std::min<int64_t>(whole, head.frameCount);
    if (whole < 1) {
        fprintf(stderr, "%s: %s: no whole frame in \"%s\"\n", prog, path, entry.dataPath.c_str());
        errno = EINVAL;
        return -2;
    }
    entry.start = head.start;
    // With start 100, frames of 400 bytes and a file of 1000 bytes, whole is 900 / 400 = 2 and end
    // is 900; the last 100 bytes are never read.
    entry.end = head.start + whole * head.frameSize;
    vora::printLog("Fennick> movie [%s]: %lld frames of %d bytes from [%s]", path, (long long)whole, head.frameSize,
                   entry.dataPath.c_str());
    return head.frameCount;
}

// Binds the reader to movie i: its frame size, its data file and its range. 0 or -1.
int loadmovie(int i)
{
    const movieEntry& entry = playlist[i];
    if (fksetframesize(reader, mvlist[i].frameSize) != 0)
        return -1;
    if (fkopen(reader, entry.dataPath.c_str()) != 0) {
        fprintf(stderr, "%s: %s: cannot open: %s\n", prog, entry.dataPath.c_str(), strerror(errno));
        return -1;
    }
    // fkopen has set the range to the whole file, header included, so it is narrowed here. The
    // seek has to follow, because fkseek fits the fillers' positions into the range in force.
    fkrange(reader, entry.start, entry.end);
    fkseek(reader, entry.start);
    fksync(reader);
    return 0;
}

// A forced rate wins over the header's, and the header's over the default. Header rates of 0 and
// -1 count as not given.
int defaultratefor(const fkmvhead_t& movie)
{
    if (rateoverride)
        return defaultrate;
    if ((movie.flags & FKMV_FLAG_RATE) && movie.rate != -1 && movie.rate != 0)
        return movie.rate;
    return defaultrate;
}

// Same order of precedence as defaultratefor: a shift forced with "!" first, then the header's,
// then the default.
int defaultshiftfor(const fkmvhead_t& movie)
{
    if (shiftoverride)
        return defaultshift;
    if (movie.flags & FKMV_FLAG_SHIFT)
        return movie.shift;
    return defaultshift;
}

// Sets the flag only. The main loop then stops drawing and consuming, while the fillers read on
// until their rings are full, so a resume finds frames ready.
void pausemovie() { paused = 1; }

// Continues from wherever the rings stand; a caller that wants another position must seek first.
void resumemovie(int loop)
{
    if (verbose > 2)
        fprintf(stderr, "resume %d p%d\n", curplay, paused);
    fkstart(reader, loop);
    // Waits for the first frame, so that the next redraw has one to show.
    int result = fkawaitone(reader);
    if (result == 0)
        fprintf(stderr, "resume: fkawaitone -> 0?\n");
    else if (result < 0)
        fprintf(stderr, "%s: %s: read error: %s\n", prog, playlist[curplay].dataPath.c_str(),
                strerror(fkerror(reader)));
    // Cleared after a failed read as well: the next idler call then gets the failure from
    // fkconsume1 and moves on in the playlist.
    paused = 0;
}

// Moves advance places through the playlist and puts the reader at the start of that movie,
// playing only if it played before. Returns 1, or 0 when there is no such place or the movie does
// not load.
int playlistadvance(int advance)
{
    int wasPaused = paused;
    pausemovie();
    int previous = curplay;
    int next = curplay + advance;
    if (majorloop)
        next = ((next % nplay) + nplay) % nplay;
    if (next < 0 || next >= nplay)
        return 0;
    curplay = next;
    // A playlist of one movie wraps onto itself; the file is then not opened again, only the seek
    // below is done.
    if (curplay != previous) {
        if (loadmovie(curplay) != 0)
            return 0;
        int r = defaultratefor(mvlist[curplay]);
        framems = r <= 0 ? -r : 1000 / r - msfudge;
        currate = r;
        relshift = defaultshiftfor(mvlist[curplay]);
    }
    // Has to precede the seek, because fkseek spaces the fillers' starting positions by the step
    // set here.
    fkforward(reader, playfwd * skipby);
    fksync(reader);
    if (playfwd > 0)
        fkseek(reader, fkstartpos(reader));
    else
        fkseek(reader, fkendpos(reader) - (int64_t)reader->frameSize * skipby);
    if (verbose > 1)
        fprintf(stderr, "advance %d  framems %d\n", curplay, framems);
    if (!wasPaused)
        resumemovie(doloop);
    if (preloadms > 0)
        vora::usleep((long)preloadms * 1000);
    return 1;
}

// Seeks to the first frame before resuming, so frames already in the rings are dropped and read
// again.
void startmovie(int loop)
{
    if (verbose > 1)
        fprintf(stderr, "start %d\n", curplay);
    fkseek(reader, fkstartpos(reader));
    fksync(reader);
    resumemovie(loop);
}

// Called after redraw: gives the frame just shown back to its filler and waits for the next one.
// The end of the movie and a read error both lead on to the next playlist entry.
void idler()
{
    if (quitnow)
        exit(1);
    if (verbose > 2)
        fprintf(stderr, "I");
    int result = fkconsume1(reader);
    if (result < 0)
        fprintf(stderr, "%s: %s: read error: %s\n", prog, playlist[curplay].dataPath.c_str(),
                strerror(fkerror(reader)));
    if (result <= 0)
        playlistadvance(playfwd);
}

// Serves both button callbacks: the up event resumes, and whatever else arrives here pauses.
void playpause(int eventID, button*)
{
    if (eventID == WIDGET_EVENT_UP)
        resumemovie(doloop);
    else
        pausemovie();
}

// One pass over tile columns x0 .. x1 - 1 into the buffer, then the swap.
void drawpass(const unsigned char* frame, const fkmvhead_t& head, int x0, int x1)
{
    if (rgbBuffer == nullptr)
        return;
    draweye(frame, head, x0, x1, pixelSize, rgbBuffer, bufWidth, bufHeight);
    voraInf->swapBuffer(1);
    // The swap gives the drawn buffer away, so the next pass must write to the one fetched here.
    rgbBuffer = (unsigned char*)voraInf->getBuffer();
}

void redraw()
{
    const unsigned char* frame = fkcurbuf(reader);
    const fkmvhead_t& head = mvlist[curplay];
    // There may be no finished frame, for instance after a failed read. A frame size that differs
    // from the header's would make draweye read by the wrong tile layout.
    if (frame == nullptr || reader->frameSize != head.frameSize)
        return;
    bool stereoMovie = head.flags & FKMV_FLAG_STEREO;
    if (stereo == 0) {
        // Mono shows the first half of a stereo movie's columns: 0 to 3 out of 8. main halves
        // bufWidth under the same condition, and the two must stay in step.
        drawpass(frame, head, 0, stereoMovie ? head.tilesX / 2 : head.tilesX);
    } else if (stereo == 1) {
        if (stereoMovie && relshift != 0) {
            drawpass(frame, head, 0, head.tilesX / 2);
            drawpass(frame, head, head.tilesX / 2, head.tilesX);
        } else {
            drawpass(frame, head, 0, head.tilesX);
        }
    }

    double now = timems();
    // The first frame has no predecessor, so its interval counts as 0.
    double dt = lasttimems < 0 ? 0 : now - lasttimems;
    lasttimems = now;
    double decay = exp(-dt / 100.0);
    accumdt = accumdt * decay + dt;
    accumweight = accumweight * decay + 1;

    if (verbose > 1) {
        fkbuf_s* b = reader->bufs[reader->curBuf];
        // Called before the lock below is taken: fktell locks the same buffer's mutex, which is
        // not recursive, so calling it under the lock would hang.
        int64_t offset = fktell(reader);
        int32_t number;
        // The last four bytes of the frame, copied out because a frame may start at any address,
        // aligned for an int or not.
        memcpy(&number, frame + head.frameSize - 4, 4);
        std::lock_guard<std::mutex> lock(b->mutex);
        fprintf(stderr, "<%02d:%02lld~%02d> f%d fw%d r%d dw%d w%d %lld..%lld  %.0fms\n", reader->curBuf,
                (long long)(offset >= 0 ? offset / head.frameSize : -1), number, b->running.load(), b->fillerWaiting,
                b->w, b->consumerWaiting, b->r, (long long)(b->start / head.frameSize),
                (long long)(b->end / head.frameSize), dt);
    }
}

void parseOptions(int argc, char** argv)
{
    // Silences getopt's own message; the default case below prints one with the program's name.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "t:b:r:p:S:F:f:P:L:R:vsmqM:c:n:")) != -1) {
        switch (c) {
        case 't':
            nfillers = atoi(optarg);
            if (nfillers < 1) {
                fprintf(stderr, "%s: Need at least 1 reader thread\n", prog);
                exit(1);
            }
            break;
        case 'b':
            // With a single buffer fkbfull would be true at all times and the filler would never
            // read.
            nbufseach = atoi(optarg);
            if (nbufseach < 2) {
                fprintf(stderr, "%s: Need at least 2 buffers per reader thread\n", prog);
                exit(1);
            }
            break;
        case 'r': {
            long page = sysconf(_SC_PAGESIZE);
            long value = atol(optarg);
            // Whole pages are needed for direct reads, and the limit of 1 GiB keeps the value
            // within an int.
            if (value <= 0 || value % page != 0 || value > (1L << 30)) {
                fprintf(stderr, "%s: readsize must be a multiple of pagesize (%ld)\n", prog, page);
                exit(1);
            }
            readsize = (int)value;
            break;
        }
        case 'f':
            parseRate(optarg);
            break;
        case 'F':
            parseRate(optarg);
            // -F differs from -f only in overriding the headers without needing a "!".
            rateoverride = 1;
            break;
        case 'S':
            // Zero, negative and non-numeric values become 1, because a step of 0 would read the
            // same frame over and over.
            skipby = std::max(1, atoi(optarg));
            break;
        case 'P':
            preloadms = atoi(optarg);
            break;
        case 'R':
            defaultshift = atoi(optarg);
            if (strchr(optarg, '!'))
                shiftoverride = 1;
            break;
        case 'L':
            // The same setting as -R with the opposite sign: -L 5 equals -R -5.
            defaultshift = -atoi(optarg);
            if (strchr(optarg, '!'))
                shiftoverride = 1;
            break;
        case 'M':
            msfudge = atoi(optarg);
            break;
        case 'v':
            verbose++;
            break;
        case 's':
            stereo = 1;
            break;
        case 'm':
            stereo = 0;
            break;
        case 'q':
            stereo = 2;
            break;
        case 'n':
            nwID = atoi(optarg);
            break;
        case 'p':
            port = atoi(optarg);
            break;
        case 'c':
            break;
        default:
            fprintf(stderr, "%s: unknown option -%c\n", prog, optopt);
            usage();
        }
    }
}
}  // namespace

int main(int argc, char** argv)
{
    prog = argv[0];
    signal(SIGINT, catch_quit);
    parseOptions(argc, argv);
    vora::initUtil();
    // Set before fkinit starts the filler threads and not changed afterwards, since they read this
    // plain int without a lock.
    fkverbose = verbose;

    // Every header is checked before the window opens, so one unusable movie ends the program at
    // startup and not in the middle of the playlist.
    for (int i = optind; i < argc; i++) {
        movieEntry entry;
        fkmvhead_t head;
        if (openmovie(argv[i], entry, head) < 0) {
            fprintf(stderr, "%s: %s: cannot open: %s\n", prog, argv[i], strerror(errno));
            exit(1);
        }
        playlist.push_back(entry);
        mvlist.push_back(head);
    }
    nplay = (int)playlist.size();
    if (nplay == 0)
        usage();

    teskConfig cfg;
    const char* settings = getenv("VORA_APP_CONFIG");
    if (settings) {
        vora::printLog("Fennick> found VORA_APP_CONFIG variable: [%s]", settings);
        cfg.init(settings);
    } else {
        vora::printLog("Fennick> using default fennick.conf");
        cfg.init("fennick.conf");
    }
    cfg.setAppName("fennick");

    const fkmvhead_t& first = mvlist[0];
    voraPixFmt format;
    // The first movie fixes the stream format and pixelSize for the whole run.
    if (!fennickFormat(first.format, format, pixelSize)) {
        fprintf(stderr, "format not supported\n");
        exit(1);
    }
    bool stereoMovie = first.flags & FKMV_FLAG_STEREO;
    if (stereoMovie)
        fprintf(stderr, "It's a Stereo Movie !!!\n");
    // With 8 columns of 512 pixels the buffer is 4096 wide, or 2048 when only half of a stereo
    // movie is shown.
    bufWidth = first.tilesX * first.tileWidth;
    if (stereoMovie && stereo == 0)
        bufWidth /= 2;
    bufHeight = first.tilesY * first.tileHeight;

    // Every movie is copied into the buffer the first one sized, in its format.
    int maxFrame = 0;
    for (int i = 0; i < nplay; i++) {
        const fkmvhead_t& h = mvlist[i];
        int width = h.tilesX * h.tileWidth;
        if ((h.flags & FKMV_FLAG_STEREO) && stereo == 0)
            width /= 2;
        // Smaller movies are accepted, while a larger one or another format ends the program,
        // since the buffer and its stream format are not set up again between movies.
        if (h.format != first.format || width > bufWidth || h.tilesY * h.tileHeight > bufHeight) {
            fprintf(stderr, "%s: %s: %d x %d pixels of format %d do not fit the window of %d x %d in format %d\n", prog,
                    playlist[i].path.c_str(), width, h.tilesY * h.tileHeight, h.format, bufWidth, bufHeight,
                    first.format);
            exit(1);
        }
        // The reader allocates its buffers once, and fksetframesize refuses frames above that
        // capacity, so the largest frame of the playlist decides.
        maxFrame = std::max(maxFrame, h.frameSize);
    }
    reader = fkinit(nullptr, nfillers, maxFrame, readsize, nbufseach);
    if (reader == nullptr)
        exit(1);

    cfg.renderBufX = bufWidth;
    cfg.renderBufY = bufHeight;
    cfg.imageMap = voraRect();
    cfg.imageMap.left = 0;
    cfg.imageMap.right = 1;
    cfg.imageMap.bottom = 0;
    cfg.imageMap.top = 1;
    cfg.imageMap.rotation = VORA_ROT_0;
    cfg.rowOrder = 1;
    cfg.asyncUpdate = true;
    cfg.nwID = nwID;
    cfg.winWidth = stereoMovie && stereo == 1 ? bufWidth * 2 : bufWidth;
    cfg.winHeight = bufHeight;
    cfg.pixFmt = format;

    voraInf = new tesk();
    button* playButton = new button();
    playButton->setSize(100, 100);
    playButton->align(ALIGN_CENTRE, ALIGN_BOTTOM_IN, 0, 0);
    playButton->setUpImage("images/pause2.png");
    playButton->downImage = "images/play2.png";
    playButton->toggle = true;
    playButton->setAlpha(150);
    playButton->onDown(playpause);
    playButton->onUp(playpause);
    voraInf->addWidget(playButton);

    if (voraInf->init(cfg) != 0) {
        fprintf(stderr, "%s: cannot start the application\n", prog);
        exit(1);
    }
    rgbBuffer = (unsigned char*)voraInf->getBuffer();
    // Clears the part of the buffer that a movie smaller than the first one would not draw over.
    if (rgbBuffer)
        memset(rgbBuffer, 0, (size_t)(bufWidth * bufHeight * pixelSize));
    printf("tesk initialized :%dx%d\n", bufWidth, bufHeight);
    fflush(stdout);

    // With -1 as the current place an advance of 1 lands on movie 0, and since the index changes
    // the movie is loaded. paused is still 1, so reading begins only in startmovie.
    curplay = -1;
    playlistadvance(1);
    startmovie(doloop);

    double deadline = 0;
    for (;;) {
        double t0 = vora::getTime();
        // A paused pass still takes messages and sleeps below, so the button and the quit message
        // keep working without a busy loop.
        if (!paused) {
            redraw();
            idler();
        }
        voraMessage msg;
        if (voraInf->checkMsg(msg, false)) {
            // The code is taken out before destroy gives the message up.
            int code = msg.getCode();
            msg.destroy();
            if (code == APP_QUIT) {
                printf("Quit by VORA\n");
                fflush(stdout);
                voraInf->shutdown();
                // Stops and joins the filler threads and frees their buffers before the process
                // exits.
                fkdestroy(reader);
                exit(0);
            }
        }
        // Each pass ends a frame time after the previous pass's end was due, so the time a
        // sleep oversleeps is not added to every frame, and a short stall (the first read
        // of the next movie) is made up over the next frames; a loop that has fallen more
        // than PACE_CATCH_UP frames behind starts counting again from this pass.
        double period = currate > 0 ? 1000000.0 / currate : -currate * 1000.0;
        double now = vora::getTime();
        // A deadline of 0 means the first pass. At 25 frames per second the loop may be 8 x 40 =
        // 320 ms late before it starts over.
        if (deadline <= 0 || now - deadline > PACE_CATCH_UP * period)
            deadline = t0;
        deadline += period;
        // With a period of 40 ms and 10 ms spent on drawing, 30 ms are slept; a late pass does not
        // sleep at all.
        if (deadline > now)
            vora::usleep((long)(deadline - now));
    }
}
