// The bulk movie player's pixel side: the stream format of a movie format code and the
// copy of a movie frame's tiles into the application buffer.
#ifndef FENNICK_DRAW_H
#define FENNICK_DRAW_H

#include "fkmovie.h"
#include "voraPixFmt.h"

// The stream format and bytes per pixel of a movie format code; false for a code the
// player does not show.
bool fennickFormat(int code, voraPixFmt& format, float& pixelSize);

// Copies tile columns x0 .. x1 - 1 of every tile row of frame into dest, an image
// destWidth x destHeight pixels, rows top-down, one memcpy per tile row: the tile in
// column c and row r lands at pixel (c x tileWidth, r x tileHeight). Tiles that would
// reach outside dest are left out.
void draweye(const unsigned char* frame, const fkmvhead_t& head, int x0, int x1, float pixelSize, unsigned char* dest,
             int destWidth, int destHeight);

#endif
