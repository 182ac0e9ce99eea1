// The image unit of the display node: row flipping and the JPEG writer behind screenshots.
// Failures are logged and returned; a screenshot that cannot be written never ends the node.
#pragma once
#include <cstdio>

// Swaps row i with row height - 1 - i; 0, or -1 when a temporary row cannot be had.
int image_flip(int width, int height, int components, int bytesPerComponent, unsigned char* data);

// Writes the picture to an open file by the name's ending (".jpg" or ".JPG"); name is used
// for the ending and in log lines. The file is not closed. 0, or -1 after "Image error: %s: %s".
int image_write(FILE* file, const char* name, int width, int height, int components, int bytesPerComponent,
                unsigned char* data);

// The same for a path opened here with mode "wb".
int image_write(const char* name, int width, int height, int components, int bytesPerComponent, unsigned char* data);
