// The bulk movie reader against movies from the test writer: headers in both byte orders,
// the checks at open, every frame read in order whatever the alignment, loops, backward play,
// skips, seeking, the ring's fill and read errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fkio.h"
#include "fkmovie.h"
#include "movieWriter.h"
#include "voraTempDir.h"

namespace
{
const int PAGE = 4096;

fkmvhead_t readHeader(const std::string& path)
{
    fkmvhead_t head;
    memset(&head, 0, sizeof(head));
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        EXPECT_EQ(fread(&head, 1, sizeof(head), f), sizeof(head));
        fclose(f);
    }
    return head;
}

// Opens a movie as the player does: the frames' file, the range of whole frames, the start.
fkio_s* openReader(const std::string& path, int fillers, int readSize = PAGE, int nbufs = 5)
{
    fkmvhead_t head = readHeader(path);
    if (fkmvorder(&head) != 0)
        return nullptr;
    fkio_s* io = fkinit(nullptr, fillers, head.frameSize, readSize, nbufs);
    if (io == nullptr)
        return nullptr;
    std::string data = head.flags & FKMV_FLAG_DATAFILE ? fkmvdatapath(&head, path) : path;
    if (fkopen(io, data.c_str()) != 0) {
        fkdestroy(io);
        return nullptr;
    }
    fkrange(io, head.start, head.start + (int64_t)head.frameSize * head.frameCount);
    fkseek(io, head.start);
    fksync(io);
    return io;
}

// The frame numbers the consumer sees, up to limit frames; each frame's bytes are checked.
std::vector<int> playAll(fkio_s* io, int frameSize, int limit, std::string& fault)
{
    std::vector<int> seen;
    if (fkawaitone(io) != 1)
        return seen;
    do {
        const unsigned char* frame = fkcurbuf(io);
        if (frame == nullptr) {
            fault = "no frame to show";
            break;
        }
        int32_t number;
        memcpy(&number, frame + frameSize - 4, 4);
        seen.push_back(number);
        for (int o = 0; o < frameSize - 4 && fault.empty(); o++)
            if (frame[o] != testMovieByte(number, o))
                fault = "frame " + std::to_string(number) + " byte " + std::to_string(o) + " differs";
    } while ((int)seen.size() < limit && fkconsume1(io) == 1);
    return seen;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int k = from; k < to; k++)
        v.push_back(k);
    return v;
}
}  // namespace

TEST(fkmovieHeader, byteOrdersAndMagic)
{
    testMovie m;
    m.start = 5LL << 30;
    m.rate = 24;
    fkmvhead_t native = testMovieHeader(m);
    fkmvhead_t swapped = native;
    swabfkmv(&swapped);
    EXPECT_NE(swapped.magic, FKMV_MAGIC);
    EXPECT_STREQ(swapped.dataFile, native.dataFile);
    for (fkmvhead_t* head : {&native, &swapped}) {
        ASSERT_EQ(fkmvorder(head), 0);
        EXPECT_EQ(head->start, 5LL << 30);
        EXPECT_EQ(head->rate, 24);
        EXPECT_EQ(head->frameSize, native.frameSize);
        EXPECT_EQ(memcmp(head, &native, sizeof(native)), 0);
    }
    fkmvhead_t other = native;
    other.magic = 0x12345678;
    EXPECT_EQ(fkmvorder(&other), -1);
}

TEST(fkmovieHeader, checksRefuseHeadersThatWouldMisreadFrames)
{
    fkmvhead_t good = testMovieHeader(testMovie());
    std::string why;
    EXPECT_EQ(fkmvcheck(&good, why), 0) << why;
    struct {
        const char* what;
        void (*spoil)(fkmvhead_t&);
    } cases[] = {
        {"frame size 0", [](fkmvhead_t& h) { h.frameSize = 0; }},
        {"negative tile width", [](fkmvhead_t& h) { h.tileWidth = -8; }},
        {"no tiles down", [](fkmvhead_t& h) { h.tilesY = 0; }},
        {"no frames", [](fkmvhead_t& h) { h.frameCount = 0; }},
        {"tile stride past the frame", [](fkmvhead_t& h) { h.tileStrideY = h.frameSize; }},
        {"negative stride", [](fkmvhead_t& h) { h.tileStrideX = -1; }},
        {"frames inside the header", [](fkmvhead_t& h) { h.start = 100; }},
        {"data file without a name", [](fkmvhead_t& h) { h.flags |= FKMV_FLAG_DATAFILE; }},
        {"unterminated data-file name",
         [](fkmvhead_t& h) {
             h.flags |= FKMV_FLAG_DATAFILE;
             memset(h.dataFile, 'a', sizeof(h.dataFile));
         }},
        {"image too large for a buffer",
         [](fkmvhead_t& h) {
             h.tilesX = h.tilesY = 1;
             h.tileWidth = h.tileHeight = 40000;
             h.frameSize = 2000000000;
         }},
    };
    for (const auto& c : cases) {
        fkmvhead_t head = good;
        c.spoil(head);
        why.clear();
        EXPECT_EQ(fkmvcheck(&head, why), -1) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }

    fkmvhead_t named = good;
    snprintf(named.dataFile, sizeof(named.dataFile), "frames.dat");
    EXPECT_EQ(fkmvdatapath(&named, "/movies/a.pak"), "/movies/frames.dat");
    EXPECT_EQ(fkmvdatapath(&named, "a.pak"), "frames.dat");
    snprintf(named.dataFile, sizeof(named.dataFile), "/data/frames.dat");
    EXPECT_EQ(fkmvdatapath(&named, "/movies/a.pak"), "/data/frames.dat");
}

// Every frame arrives whole and in order, with 1 and 4 fillers, whether the frames suit
// direct reads or not, in a data file, swapped with a start above 4 GiB (a sparse file),
// and on a file system without direct I/O.
TEST(fkioReader, readsEveryFrameInOrder)
{
    voraTempDir dir;
    std::string shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
    struct movieCase {
        const char* what;
        testMovie movie;
        bool onTmpfs;
    };
    std::vector<movieCase> cases;
    testMovie aligned;
    aligned.tileWidth = 16;
    aligned.tileHeight = 16;
    aligned.pad = PAGE * 2 - 16 * 16 * 3 * 4 - 4;  // frames of two pages
    aligned.start = PAGE;
    cases.push_back({"aligned", aligned, false});
    testMovie odd;
    odd.tileWidth = 7;
    odd.tileHeight = 5;
    odd.pad = 1;
    odd.frameCount = 9;
    cases.push_back({"odd frame size after the header", odd, false});
    testMovie data = odd;
    data.dataFile = "frames.dat";
    data.start = 999;
    cases.push_back({"data file", data, false});
    testMovie far;
    far.swapped = true;
    far.start = (5LL << 30) + 3;
    far.frameCount = 5;
    cases.push_back({"swapped, sparse above 4 GiB", far, false});
    if (!shm.empty())
        cases.push_back({"tmpfs", odd, true});

    for (const movieCase& c : cases) {
        std::string path;
        if (c.onTmpfs)
            path = shm + "/fkio-test-" + std::to_string(getpid()) + ".pak";
        else
            path = dir.path(std::string("movie-") + std::to_string(&c - &cases[0]) + ".pak");
        ASSERT_EQ(writeTestMovie(path, c.movie), 0) << c.what;
        int frameSize = testMovieHeader(c.movie).frameSize;
        for (int fillers : {1, 4}) {
            fkio_s* io = openReader(path, fillers);
            ASSERT_NE(io, nullptr) << c.what;
            fkstart(io, 0);
            std::string fault;
            std::vector<int> seen = playAll(io, frameSize, 100, fault);
            EXPECT_EQ(seen, range(0, c.movie.frameCount)) << c.what << ", " << fillers << " fillers";
            EXPECT_EQ(fault, "") << c.what;
            EXPECT_EQ(fkawaitone(io), 0) << c.what;
            EXPECT_EQ(fkerror(io), 0) << c.what;
            fkdestroy(io);
        }
        if (c.onTmpfs)
            unlink(path.c_str());
    }
}

// With loop the fillers wrap at the end of the range (also when it is not a multiple of
// their stride); backward play and skips visit the frames they should.
TEST(fkioReader, loopsPlaysBackwardAndSkips)
{
    voraTempDir dir;
    testMovie m;
    m.frameCount = 6;
    m.tileWidth = 5;  // frames that do not suit direct reads
    std::string path = dir.path("m.pak");
    ASSERT_EQ(writeTestMovie(path, m), 0);
    int frameSize = testMovieHeader(m).frameSize;
    std::string fault;

    fkio_s* io = openReader(path, 4);
    ASSERT_NE(io, nullptr);
    fkstart(io, 1);
    std::vector<int> expected;
    for (int k = 0; k < 15; k++)
        expected.push_back(k % 6);
    EXPECT_EQ(playAll(io, frameSize, 15, fault), expected);

    fkforward(io, -1);
    fkseek(io, fkendpos(io) - frameSize);
    fkstart(io, 1);
    EXPECT_EQ(playAll(io, frameSize, 8, fault), std::vector<int>({5, 4, 3, 2, 1, 0, 5, 4}));

    fkforward(io, -1);
    fkseek(io, fkendpos(io) - frameSize);
    fkstart(io, 0);
    EXPECT_EQ(playAll(io, frameSize, 100, fault), std::vector<int>({5, 4, 3, 2, 1, 0}));

    fkforward(io, 2);
    fkseek(io, fkstartpos(io));
    fkstart(io, 0);
    EXPECT_EQ(playAll(io, frameSize, 100, fault), std::vector<int>({0, 2, 4}));
    EXPECT_EQ(fault, "");
    fkdestroy(io);
}

// Seeking spreads the fillers over consecutive frames; running, each ring holds at most
// one finished frame however many buffers it has.
TEST(fkioReader, seekSpreadsFillersAndRingsHoldOneFrame)
{
    voraTempDir dir;
    testMovie m;
    m.frameCount = 40;
    std::string path = dir.path("m.pak");
    ASSERT_EQ(writeTestMovie(path, m), 0);
    fkmvhead_t head = testMovieHeader(m);
    fkio_s* io = openReader(path, 4, PAGE, 5);
    ASSERT_NE(io, nullptr);
    int64_t s = head.start + 3LL * head.frameSize;
    fkseek(io, s);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(io->bufs[i]->rpos, s + i * head.frameSize) << i;
        EXPECT_EQ(io->bufs[i]->incr, 4LL * head.frameSize) << i;
        EXPECT_EQ(io->bufs[i]->running.load(), 0);
    }
    fkstart(io, 0);
    ASSERT_EQ(fkawaitone(io), 1);
    EXPECT_EQ(fktell(io), s);
    usleep(200000);
    for (fkbuf_s* b : io->bufs) {
        std::lock_guard<std::mutex> lock(b->mutex);
        EXPECT_EQ((b->w - b->r + b->nbufs) % b->nbufs, 1) << "filler " << b->index;
        EXPECT_EQ(b->fillerWaiting, 1);
    }
    fkdestroy(io);
}

// A read error stops the movie as an error, not as its end; a file that ends inside a frame
// delivers that frame zero-filled and then ends.
TEST(fkioReader, readErrorsAndShortFiles)
{
    voraTempDir dir;
    fkio_s* io = fkinit(nullptr, 2, 100, PAGE, 3);
    ASSERT_NE(io, nullptr);
    std::string folder = dir.makeDir("not-a-file");
    ASSERT_EQ(fkopen(io, folder.c_str()), 0);
    fkrange(io, 0, 1000);
    fkseek(io, 0);
    fkstart(io, 0);
    EXPECT_EQ(fkawaitone(io), -1);
    EXPECT_EQ(fkerror(io), EISDIR);
    EXPECT_EQ(fkopen(io, dir.path("missing").c_str()), -1);
    fkdestroy(io);

    testMovie m;
    m.frameCount = 3;
    std::string path = dir.path("short.pak");
    ASSERT_EQ(writeTestMovie(path, m), 0);
    fkmvhead_t head = testMovieHeader(m);
    int64_t cut = head.start + 2LL * head.frameSize + 10;
    ASSERT_EQ(truncate(path.c_str(), cut), 0);
    io = fkinit(nullptr, 2, head.frameSize, PAGE, 3);
    ASSERT_NE(io, nullptr);
    ASSERT_EQ(fkopen(io, path.c_str()), 0);
    fkrange(io, head.start, head.start + 3LL * head.frameSize);
    fkseek(io, head.start);
    fkstart(io, 0);
    std::vector<int> numbers;
    const unsigned char* third = nullptr;
    if (fkawaitone(io) == 1) {
        do {
            const unsigned char* frame = fkcurbuf(io);
            int32_t number;
            memcpy(&number, frame + head.frameSize - 4, 4);
            numbers.push_back(number);
            third = frame;
        } while (numbers.size() < 3 && fkconsume1(io) == 1);
    }
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[0], 0);
    EXPECT_EQ(numbers[1], 1);
    EXPECT_EQ(numbers[2], 0);  // the frame number was past the end: zero
    EXPECT_EQ(third[9], testMovieByte(2, 9));
    EXPECT_EQ(third[10], 0);
    EXPECT_EQ(fkconsume1(io), 0);
    EXPECT_EQ(fkerror(io), 0);
    fkdestroy(io);
}

// A file system that refuses direct reads (ramfs, mounted in a mount namespace of a child
// of the test's own): the reader falls back to reads through the page cache and still
// delivers every frame in order.
TEST(fkioReader, readsWhereDirectReadsAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a ramfs needs root";
    voraTempDir dir;
    std::string mountPoint = dir.makeDir("ramfs");
    testMovie m;
    m.frameCount = 7;
    m.tileWidth = 5;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 2: no namespace or mount here; 1: frames wrong; 0: every frame right.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", mountPoint.c_str(), "ramfs", 0, nullptr) != 0)
            _exit(2);
        std::string path = mountPoint + "/m.pak";
        if (writeTestMovie(path, m) != 0)
            _exit(2);
        if (open(path.c_str(), O_RDONLY | O_DIRECT) >= 0)
            _exit(2);  // this ramfs reads directly after all: nothing to show
        fkio_s* io = openReader(path, 3);
        if (io == nullptr)
            _exit(1);
        fkstart(io, 0);
        std::string fault;
        std::vector<int> seen = playAll(io, testMovieHeader(m).frameSize, 100, fault);
        bool right = seen == range(0, m.frameCount) && fault.empty() && !io->bufs[0]->direct;
        fkdestroy(io);
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no ramfs without direct reads in a private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(fkioReader, refusesUnusableSettings)
{
    EXPECT_EQ(fkinit(nullptr, 0, 100, PAGE, 5), nullptr);
    EXPECT_EQ(fkinit(nullptr, 1, 0, PAGE, 5), nullptr);
    EXPECT_EQ(fkinit(nullptr, 1, 100, 1000, 5), nullptr);
    EXPECT_EQ(fkinit(nullptr, 1, 100, PAGE, 1), nullptr);
    fkio_s* io = fkinit(nullptr, 1, 100, PAGE, 2);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(fkcurbuf(io), nullptr);
    EXPECT_EQ(fksetframesize(io, 101), -1);
    EXPECT_EQ(fksetframesize(io, 50), 0);
    EXPECT_EQ(fkincrpos(io), 50);
    fkdestroy(io);
    EXPECT_EQ(fkcurbuf(nullptr), nullptr);
    EXPECT_EQ(fkstartpos(nullptr), 0);
}
