// Reads a JPEG file back into RGB rows (top row first) for the screenshot checks.
#pragma once
#include <string>
#include <vector>

// False when the file cannot be read or decoded.
bool readJpeg(const std::string& path, std::vector<unsigned char>& rgb, int& width, int& height);
// Mean of one channel over a rectangle of an RGB picture (rows from the top).
double meanChannel(const std::vector<unsigned char>& rgb, int width, int x0, int y0, int w, int h, int channel);
