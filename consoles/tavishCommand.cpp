// The wall console's command table: word, message code, payload form and the number of
// arguments the wall manager reads for it.
#include "tavishCommand.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "voraMessage.h"

namespace
{

// Turns one typed line into a tavishCommand that says what to do, or why nothing is done. parse
// splits off the first word, checks the lengths, finds the word in commandTable and lets
// argumentsFit judge the words that splitWords counted; refuse builds the result when one of these
// checks fails. The splitting serves only the checks, for the payload is the raw rest of the line,
// blanks and newline included. Nothing is sent or printed here and no state is kept between calls,
// so acting on the result is left to the caller.
enum payloadForm { REST, NONE, BLANK };
const int ANY = -1;

// One command per row: what tells the caller how to act, code goes into the message, and form
// picks the payload, which is the typed text for REST, nothing for NONE and a single space for
// BLANK. minArgs and maxArgs are inclusive bounds on the words after the command.
struct commandEntry {
    const char* word;
    int what;
    int code;
    payloadForm form;
    int minArgs;
    int maxArgs;  // ANY: no upper bound
    const char* usage;
};

// exec and depth have further shape rules, checked in argumentsFit.
const commandEntry commandTable[] = {
    {"exit", tavishCommand::EXIT, 0, NONE, 0, 0, "exit"},
    {"exec", tavishCommand::SEND, EXEC_APP, REST, 2, 4, "exec app_name config_num [init_x init_y]"},
    {"move", tavishCommand::SEND, MOVE_WINDOW, REST, 3, 3, "move app_id dx dy"},
    {"resize", tavishCommand::SEND, RESIZE_WINDOW, REST, 5, 5, "resize app_id left right bottom top"},
    {"bg", tavishCommand::SEND, CHANGE_BG_COLOR, REST, 3, 3, "bg red green blue"},
    {"depth", tavishCommand::SEND, CHANGE_DEPTH, REST, 1, ANY, "depth num_of_change app_id zVal ..."},
    {"perf", tavishCommand::SEND, PERF_INFO_REQ, REST, 2, 2, "perf app_id report_period"},
    {"stopperf", tavishCommand::SEND, STOP_PERF_INFO, REST, 1, 1, "stopperf app_id"},
    {"kill", tavishCommand::SEND, SHUTDOWN_APP, REST, 1, 1, "kill app_id"},
    {"shutdown", tavishCommand::SHUTDOWN, VORA_SHUTDOWN, BLANK, 0, 0, "shutdown"},
    {"admin", tavishCommand::SEND, ADMIN_INFO_REQ, NONE, 0, 0, "admin"},
    {"rate", tavishCommand::SEND, APP_FRAME_RATE, REST, 2, 2, "rate app_id frame_rate"},
    {"share", tavishCommand::SEND, VORA_APP_SHARE, REST, 3, 3, "share app_id host port"},
    {"flip", tavishCommand::SEND, VORA_FLIP_WINDOW, REST, 1, 1, "flip app_id"},
    {"latency", tavishCommand::SEND, VORA_CHECK_LATENCY, REST, 1, 1, "latency app_id"},
    {"reserved", tavishCommand::SEND, NRM_REPLY, NONE, 0, 0, "reserved"},
    {"add_object", tavishCommand::SEND, ADD_OBJECT, REST, 3, ANY, "add_object type widget_id window_id description"},
    {"move_object", tavishCommand::SEND, MOVE_OBJECT, REST, 0, ANY, "move_object ..."},
    {"remove_object", tavishCommand::SEND, REMOVE_OBJECT, REST, 2, 2, "remove_object widget_id window_id"},
    {"object_msg", tavishCommand::SEND, OBJECT_MESSAGE, REST, 2, ANY, "object_msg widget_id window_id text"},
    {"rotate", tavishCommand::SEND, ROTATE_WINDOW, REST, 2, 2, "rotate app_id degrees"},
    {"help", tavishCommand::HELP, 0, NONE, 0, 0, "help"},
};

// Kept by hand apart from commandTable, so a new row there shows up in the help only when a line
// is added here as well.
const char helpLines[] = "\n"
                         "exec   app_name config_num (init_x init_y) : execute an app\n"
                         "move   app_id dx dy                  : move window of an app\n"
                         "resize app_id left right bottom top  : resize window of an app\n"
                         "bg     red green blue                : change background color\n"
                         "depth  num_of_change app_id zVal...  : change z-order of windows\n"
                         "perf   app_id report_period(sec)     : request performance info\n"
                         "stopperf  app_id                     : stop performance info report\n"
                         "kill      app_id                     : shutdown an app\n"
                         "shutdown                             : shutdown VORA\n"
                         "admin                                : get administrative info\n";

// The cast is needed because isspace is undefined for negative values other than EOF, and a plain
// char may be negative for bytes above 127.
bool isBlank(char c) { return isspace((unsigned char)c) != 0; }

std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at]))
            at++;
        size_t start = at;
        while (at < text.size() && !isBlank(text[at]))
            at++;
        // Trailing blanks leave start and at both at the end of the text, which must not count as
        // an argument: " 3 10 20\n" has three words, not four.
        if (at > start)
            words.push_back(text.substr(start, at - start));
    }
    return words;
}

// exec's optional position comes as a pair; depth's count must match the pairs after it,
// since display nodes read the list by that count.
bool argumentsFit(const commandEntry& entry, const std::vector<std::string>& args)
{
    int count = (int)args.size();
    if (count < entry.minArgs || (entry.maxArgs != ANY && count > entry.maxArgs))
        return false;
    // The table's range of 2 to 4 would let 3 through, which is an init_x without its init_y.
    if (entry.code == EXEC_APP)
        return count != 3;
    if (entry.code == CHANGE_DEPTH) {
        // args[0] exists because depth's minArgs is 1. In "2 0 1 1 0" the four words after the
        // count make 2 pairs, so it fits; "2 0 1" has 1 pair and is refused; "0" alone is
        // accepted. Comparing end with the terminating NUL rejects a count such as 2x.
        char* end = nullptr;
        long pairs = strtol(args[0].c_str(), &end, 10);
        // Halving the word count instead of doubling the pairs keeps a huge count from overflowing.
        return *end == '\0' && pairs >= 0 && (count - 1) % 2 == 0 && pairs == (long)((count - 1) / 2);
    }
    return true;
}

tavishCommand refuse(const std::string& text)
{
    tavishCommand command;
    command.what = tavishCommand::REFUSED;
    command.refusal = text;
    return command;
}

}  // namespace

const char* tavishCommand::helpText() { return helpLines; }

// Serves parse and also a caller whose reader had to cut the line, so both cases give the user the
// same text.
tavishCommand tavishCommand::lineTooLong()
{
    char text[160];
    snprintf(text, sizeof(text),
             "tavish : line too long (a command and its arguments may have %d characters each); nothing sent",
             TAVISH_REST_MAX);
    return refuse(text);
}

// The order of the checks decides which refusal the user sees: length first, then the word, then
// the number of arguments.
tavishCommand tavishCommand::parse(const std::string& line)
{
    size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
        start++;
    size_t end = start;
    while (end < line.size() && !isBlank(line[end]))
        end++;
    // An empty or all-blank line gives an empty word here, which matches no row and is refused as
    // unknown.
    std::string word = line.substr(start, end - start);
    std::string rest = line.substr(end);
    // rest still holds the blank before the first argument and the newline, so both use up part of
    // its 1023 characters.
    if (word.size() > TAVISH_WORD_MAX || rest.size() > TAVISH_REST_MAX)
        return lineTooLong();
    const commandEntry* entry = nullptr;
    // The match is exact and case-sensitive, so "Exit" does not find exit.
    for (const commandEntry& candidate : commandTable)
        if (word == candidate.word)
            entry = &candidate;
    if (entry == nullptr)
        return refuse("tavish : unknown command [" + word + "]; nothing sent (help lists the commands)");
    std::vector<std::string> args = splitWords(rest);
    if (!argumentsFit(*entry, args)) {
        char text[64];
        snprintf(text, sizeof(text), "%d", (int)args.size());
        return refuse(std::string("tavish : wrong number of arguments (") + text + ") for " + entry->word +
                      "; usage: " + entry->usage + "; nothing sent");
    }
    tavishCommand command;
    command.what = entry->what;
    command.code = entry->code;
    // The text goes on as typed: "move 3 10 20" yields " 3 10 20" with its leading blank. For NONE
    // neither branch runs, and hasPayload stays false with an empty payload.
    if (entry->form == REST) {
        command.hasPayload = true;
        command.payload = rest;
    } else if (entry->form == BLANK) {
        command.hasPayload = true;
        command.payload = " ";
    }
    return command;
}
