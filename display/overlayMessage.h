// Reading of one object message line of the overlay kinds: "id code v1 v2 ...", with the
// values that are present; a missing value leaves its slot untouched.
#pragma once
#include <cstdio>

#include "voraUtil.h"

// The line's code into `code` and up to `count` integer values into `values`; returns how
// many values were read, or -1 when the line has no id and code.
inline int readObjectMessage(const char* line, int& code, int* values, int count)
{
    int id = 0;
    if (!line || sscanf(line, "%d %d", &id, &code) != 2)
        return -1;
    const char* at = vora::tokenSeek(line, 2);
    int got = 0;
    while (at && got < count) {
        int consumed = 0;
        if (sscanf(at, "%d%n", &values[got], &consumed) != 1)
            break;
        got++;
        at += consumed;
    }
    return got;
}

// The text after the code, or null.
inline const char* objectMessageArgs(const char* line) { return line ? vora::tokenSeek(line, 2) : nullptr; }
