// One typed line of the wall console turned into what the console does with it: a control
// message to send, help, exit, shutdown, or a refusal with the line to print.
#ifndef VORA_TAVISH_COMMAND_H
#define VORA_TAVISH_COMMAND_H

#include <string>

// Bounds of the console's buffers: a command word and the rest of its line each hold at
// most this many characters.
#define TAVISH_WORD_MAX 1023
#define TAVISH_REST_MAX 1023

class tavishCommand
{
  public:
    enum kind { SEND, HELP, EXIT, SHUTDOWN, REFUSED };

    // Parses one input line (its newline included when it had one). A line whose word or
    // rest exceeds the bounds, an unknown word or a wrong number of arguments gives REFUSED
    // with the text to print; nothing of a refused line is sent.
    static tavishCommand parse(const std::string& line);
    // The refusal of a line that was longer than the reader keeps.
    static tavishCommand lineTooLong();

    // The help lines, each ending in a newline.
    static const char* helpText();

    int what = REFUSED;
    int code = 0;
    bool hasPayload = false;
    std::string payload;  // text sent with its terminating NUL when hasPayload
    std::string refusal;
};

#endif
