// Reads a generated movie of 1920x1080x3 frames from the real disk with 1, 2, 4 and 8
// fillers and 1 and 8 MiB reads: frames and bytes per second, beside dd with direct reads
// of the same file in the same run, and the page-cache pages the file holds afterwards.
// Usage: bench_movie_reader [folder [frames]] (default: the working folder, 480 frames, 3 GB).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fkio.h"
#include "movieWriter.h"

namespace
{
// Steady clock in seconds, so that changes of the system time do not reach the rates.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Pages of the file in the page cache, counted with mincore on a mapping of it.
long long cachedPages(const std::string& path, long long& total)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -1;
    long page = sysconf(_SC_PAGESIZE);
    // Rounded up, since a partly filled last page counts: 4097 bytes with pages of 4096 make 2.
    // The caller's total is set even when a later step returns -1.
    total = (st.st_size + page - 1) / page;
    void* map = mmap(nullptr, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor. Mapping alone reads no data, so the count is
    // not changed by taking it.
    close(fd);
    if (map == MAP_FAILED)
        return -1;
    // mincore fills one byte per page, so the length must be the page count from above.
    std::string resident(total, 0);
    long long count = -1;
    if (mincore(map, st.st_size, (unsigned char*)&resident[0]) == 0) {
        count = 0;
        // Only the lowest bit tells whether the page is resident; the others are reserved.
        for (char c : resident)
            count += c & 1;
    }
    munmap(map, st.st_size);
    return count;
}

// The sync comes first because POSIX_FADV_DONTNEED leaves pages that are not yet written to disk.
// Offset 0 with length 0 covers the whole file.
void dropCache(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// Bytes per second of dd reading the whole file directly in blocks of blockBytes.
double ddRate(const std::string& path, long blockBytes)
{
    // dd reports on stderr, so that is sent into the pipe. Direct reads go past the page cache and
    // leave the file as cold for the next reader as it was.
    std::string command = "dd if='" + path + "' of=/dev/null bs=" + std::to_string(blockBytes) + " iflag=direct 2>&1";
    double start = seconds();
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr)
        return -1;
    long long copied = -1;
    char line[512];
    // Passes over the lines about records and stops at the one that begins with the byte count.
    while (fgets(line, sizeof(line), out))
        if (strstr(line, " bytes") && sscanf(line, "%lld bytes", &copied) == 1)
            break;
    // The rest is read to the end so that dd cannot fail on a closed pipe, which would spoil the
    // status checked below.
    while (fgets(line, sizeof(line), out)) {
    }
    int status = pclose(out);
    double elapsed = seconds() - start;
    return status == 0 && copied > 0 ? copied / elapsed : -1;
}
}  // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : ".";
    int frames = argc > 2 ? atoi(argv[2]) : 480;
    testMovie m;
    m.tileWidth = 1920;
    m.tileHeight = 1080;
    m.tilesX = m.tilesY = 1;
    m.frameCount = frames;
    // The process id keeps two runs in one folder apart. Every way out from here on must unlink
    // the file, which takes about 3 GB by default.
    std::string path = folder + "/bench-movie-" + std::to_string(getpid()) + ".pak";
    fkmvhead_t head = testMovieHeader(m);
    printf("movie_reader: writing %d frames of %d bytes (%.2f GB) to %s\n", frames, head.frameSize,
           (double)frames * head.frameSize / 1e9, path.c_str());
    // Writing takes a while, so the line is pushed out first even when the output is a pipe.
    fflush(stdout);
    if (writeTestMovie(path, m) != 0) {
        fprintf(stderr, "movie_reader: cannot write %s\n", path.c_str());
        unlink(path.c_str());
        return 1;
    }
    // The writer has just filled the page cache; without this, reads could be served from memory
    // and not from the disk.
    dropCache(path);

    // The disk is shared: dd runs once before and once after the reader, and the mean counts.
    double dd1 = ddRate(path, 1 << 20), dd8 = ddRate(path, 8 << 20);
    printf("dd iflag=direct: bs=1M %.0f MB/s, bs=8M %.0f MB/s (%.1f and %.1f frames/s)\n", dd1 / 1e6, dd8 / 1e6,
           dd1 / head.frameSize, dd8 / head.frameSize);
    printf("%8s %9s %10s %10s %14s\n", "fillers", "read MiB", "frames/s", "MB/s", "vs dd before");
    // at4Rate holds the rate with 4 fillers, at index 0 for 1 MiB reads and at 1 for 8 MiB.
    double at4 = 0, at4Rate[2] = {0, 0};
    for (int readMiB : {1, 8}) {
        // Each read size is held against dd with the same block size, so the ratio shows the
        // reader and not the block size.
        double ddSame = readMiB == 1 ? dd1 : dd8;
        for (int fillers : {1, 2, 4, 8}) {
            // A fresh reader for each combination, so no buffers or threads carry over from the
            // one before.
            fkio_s* io = fkinit(nullptr, fillers, head.frameSize, readMiB << 20, 5);
            if (io == nullptr || fkopen(io, path.c_str()) != 0) {
                fprintf(stderr, "movie_reader: cannot open the reader\n");
                unlink(path.c_str());
                return 1;
            }
            // Widened before multiplying: 480 frames of 1920 x 1080 x 3 bytes are about 2.99
            // billion, more than a 32-bit int holds.
            fkrange(io, head.start, head.start + (int64_t)frames * head.frameSize);
            fkseek(io, head.start);
            double start = seconds();
            fkstart(io, 0);
            int shown = 0;
            // A frame may be looked at only after fkawaitone, and later fkconsume1, has returned
            // 1; any other result ends the count.
            if (fkawaitone(io) == 1) {
                do {
                    // The volatile read keeps the compiler from dropping the access, so each frame
                    // counted has really been touched at its last byte.
                    volatile unsigned char touch = fkcurbuf(io)[head.frameSize - 1];
                    (void)touch;
                    shown++;
                } while (fkconsume1(io) == 1);
            }
            // Taken before fkdestroy, so that tearing the reader down is not charged to the rate.
            double elapsed = seconds() - start;
            fkdestroy(io);
            double rate = (double)shown * head.frameSize / elapsed;
            printf("%8d %9d %10.1f %10.0f %9.2fx%s\n", fillers, readMiB, shown / elapsed, rate / 1e6, rate / ddSame,
                   shown == frames ? "" : "  (frames missing)");
            if (fillers == 4)
                at4Rate[readMiB == 1 ? 0 : 1] = rate;
            fflush(stdout);
        }
    }
    double dd1After = ddRate(path, 1 << 20), dd8After = ddRate(path, 8 << 20);
    printf("dd iflag=direct after: bs=1M %.0f MB/s, bs=8M %.0f MB/s\n", dd1After / 1e6, dd8After / 1e6);
    // Averaging dd before and after evens out a drift of the disk: 2000 MB/s before, 1800 after
    // and 1800 for the reader give 1800 / 1900 = 0.95, which meets the 0.9 limit below. The better
    // read size decides.
    printf("ratios of 4 fillers to the mean dd: 1 MiB %.2f, 8 MiB %.2f\n", at4Rate[0] / ((dd1 + dd1After) / 2),
           at4Rate[1] / ((dd8 + dd8After) / 2));
    at4 = std::max(at4Rate[0] / ((dd1 + dd1After) / 2), at4Rate[1] / ((dd8 + dd8After) / 2));
    long long pages = 0;
    // Must come before the unlink, as the file is opened by name. It shows what the whole run left
    // in the cache, dd included.
    long long cached = cachedPages(path, pages);
    printf("page cache after the run: %lld of %lld pages of the file\n", cached, pages);
    printf("target: within 10%% of dd at 4 fillers: best ratio %.2f, %s\n", at4, at4 >= 0.9 ? "met" : "NOT met");
    unlink(path.c_str());
    return 0;
}
