// Text helpers of the manager's dispatcher, shared by its files: words of a payload, the
// numbers in them and the limits a window must keep.
#ifndef VORA_FS_CORE_TEXT_H
#define VORA_FS_CORE_TEXT_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "voraUtil.h"

namespace fsCoreText
{

// Field limits of a registration; longer fields refuse it.
const size_t kNameMax = 255;
const size_t kAddressMax = 127;
// Window positions and sizes beyond this many pixels are refused, so that no sum of them
// can overflow; a wall of 1000 tiles of 10000 pixels stays inside.
const long kCoordMax = 10000000;

// Words of a text split at the separators: blank, comma, tab and newline by default; the
// registration's text fields split at white space only, as they are written.
inline std::vector<std::string> words(const std::string& text, const char* separators = " ,\t\n")
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && strchr(separators, text[pos]) != nullptr)
            pos++;
        size_t start = pos;
        while (pos < text.size() && strchr(separators, text[pos]) == nullptr)
            pos++;
        if (pos > start)
            out.push_back(text.substr(start, pos - start));
    }
    return out;
}

// The text after the first n words, or empty when there are not that many.
inline std::string afterWords(const std::string& text, int n)
{
    if (text.empty())
        return std::string();
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    const char* rest = vora::tokenSeek(copy.data(), n);
    return rest == nullptr ? std::string() : std::string(rest);
}

inline int toInt(const std::string& word) { return (int)strtol(word.c_str(), nullptr, 10); }

// The first word of a text as a number; 0 for a text without words.
inline int leadingInt(const std::string& text)
{
    std::vector<std::string> w = words(text);
    return w.empty() ? 0 : toInt(w[0]);
}

inline bool inRange(long value, long low, long high) { return value >= low && value <= high; }

// A window the manager can place: position and size within kCoordMax, size at least 1.
inline bool placeable(long x, long y, long w, long h)
{
    return inRange(x, -kCoordMax, kCoordMax) && inRange(y, -kCoordMax, kCoordMax) && inRange(w, 1, kCoordMax) &&
           inRange(h, 1, kCoordMax);
}

}  // namespace fsCoreText

#endif
