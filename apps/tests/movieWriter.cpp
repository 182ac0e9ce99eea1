// The test tree's bulk movie writer.
#include "movieWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

fkmvhead_t testMovieHeader(const testMovie& m)
{
    fkmvhead_t head;
    memset(&head, 0, sizeof(head));
    head.magic = FKMV_MAGIC;
    head.format = m.format;
    head.tileWidth = m.tileWidth;
    head.tileHeight = m.tileHeight;
    head.tilesX = m.tilesX;
    head.tilesY = m.tilesY;
    head.width = m.tilesX * m.tileWidth;
    head.height = m.tilesY * m.tileHeight;
    int tileBytes = (int)ceil(m.tileWidth * m.tileHeight * fkpixelsize(m.format));
    head.tileStrideX = tileBytes;
    head.tileStrideY = tileBytes * m.tilesX;
    head.frameSize = tileBytes * m.tilesX * m.tilesY + 4 + m.pad;
    head.frameCount = m.frameCount;
    head.flags = (m.dataFile.empty() ? 0 : FKMV_FLAG_DATAFILE) | (m.stereo ? FKMV_FLAG_STEREO : 0) |
                 (m.rate != -1 ? FKMV_FLAG_RATE : 0) | (m.shift != 0 ? FKMV_FLAG_SHIFT : 0);
    head.start = m.start != 0 ? m.start : (m.dataFile.empty() ? FKMV_HEADER_BYTES : 0);
    head.rate = m.rate;
    head.shift = m.shift;
    snprintf(head.dataFile, sizeof(head.dataFile), "%s", m.dataFile.c_str());
    return head;
}

void testMovieTileColour(int c, int r, unsigned char rgb[3])
{
    rgb[0] = (unsigned char)(40 + 60 * c);
    rgb[1] = (unsigned char)(200 - 70 * r);
    rgb[2] = (unsigned char)(90 + 40 * ((c + r) % 3));
}

std::vector<unsigned char> testMovieFrame(const testMovie& m, int k)
{
    fkmvhead_t head = testMovieHeader(m);
    std::vector<unsigned char> frame(head.frameSize);
    int number = m.firstFrame + k;
    if (m.solidTiles) {
        for (int r = 0; r < m.tilesY; r++)
            for (int c = 0; c < m.tilesX; c++) {
                unsigned char rgb[3];
                testMovieTileColour(c, r, rgb);
                unsigned char* tile = &frame[(size_t)c * head.tileStrideX + (size_t)r * head.tileStrideY];
                for (int p = 0; p < m.tileWidth * m.tileHeight; p++)
                    memcpy(tile + p * 3, rgb, 3);
            }
    } else {
        for (int64_t o = 0; o < head.frameSize; o++)
            frame[o] = testMovieByte(number, o);
    }
    int32_t stored = number;
    memcpy(&frame[head.frameSize - 4], &stored, 4);
    return frame;
}

int writeTestMovie(const std::string& path, const testMovie& m)
{
    fkmvhead_t head = testMovieHeader(m);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    fkmvhead_t onDisk = head;
    if (m.swapped)
        swabfkmv(&onDisk);
    bool ok = pwrite(fd, &onDisk, sizeof(onDisk), 0) == (ssize_t)sizeof(onDisk);
    int dataFd = fd;
    if (!m.dataFile.empty()) {
        dataFd = open(fkmvdatapath(&head, path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = ok && dataFd >= 0;
    }
    for (int k = 0; ok && k < m.frameCount; k++) {
        std::vector<unsigned char> frame = testMovieFrame(m, k);
        int64_t at = head.start + (int64_t)k * head.frameSize;
        ok = pwrite(dataFd, frame.data(), frame.size(), at) == (ssize_t)frame.size();
    }
    if (dataFd >= 0 && dataFd != fd)
        ok = close(dataFd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    return ok ? 0 : -1;
}
