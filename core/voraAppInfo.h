// The window information text (40001) the wall manager sends user interfaces: one writer
// and one reader, so that the manager and every program that follows a window agree.
#ifndef VORA_APP_INFO_H
#define VORA_APP_INFO_H

#include <cstddef>
#include <string>

struct voraAppInfo {
    std::string name;
    int instID = 0;
    int left = 0, right = 0, bottom = 0, top = 0;
    int clientID = 0;
    int zValue = 0;
    int rotation = 0;  // degrees
    int desktopID = 0;
    int appID = 0;
    std::string launcherID;
    int imageWidth = 0, imageHeight = 0;
    // The change came from the draw-object user interface.
    bool fromObjectUI = false;

    // "name id left right bottom top client z rotation desktop app launcher w h flag".
    std::string format() const;
    // Reads at most length bytes. The fields after the name are read from the end, so a
    // name with blanks keeps them in place; false when they are missing or not numbers.
    bool parse(const char* text, size_t length);
    // Reads at most length bytes, only the leading "name id left right bottom top client z"
    // that window followers use, the name as one word of at most VORA_NAME_LEN bytes; the
    // other fields keep their values. False when those eight do not read.
    bool parseLeading(const char* text, size_t length);
};

#endif
