// The console's line parser: which message each typed line becomes, what is refused, and
// the bounds of the word and of the rest of the line.
#include <gtest/gtest.h>

#include <string>

#include "tavishCommand.h"
#include "voraMessageCodes.h"

namespace
{

// Checks tavishCommand::parse with one table of accepted lines, one table of refused lines and a
// few strings built to sit at or beyond the length bounds. A sendCase pairs a typed line with the
// result fields expected for it, and the payload is compared character by character because parse
// passes on the rest of the line unaltered. Refusals are matched by a part of their text, which
// leaves the wording around it free to change. The tests share no state, so their order does not
// matter.
struct sendCase {
    const char* line;
    int what;
    int code;
    bool hasPayload;
    const char* payload;
};

}  // namespace

TEST(TavishCommand, LinesBecomeTheirMessages)
{
    // The rows cover the typed rest, no payload and the single space of shutdown. In the second
    // row the leading blanks disappear while the tab after the word stays, since the payload
    // starts right behind the word. move_object accepts zero arguments, so its newline alone
    // becomes the payload.
    const sendCase cases[] = {
        {"move 3 10 20\n", tavishCommand::SEND, MOVE_WINDOW, true, " 3 10 20\n"},
        {"   move\t3 10 20\n", tavishCommand::SEND, MOVE_WINDOW, true, "\t3 10 20\n"},
        {"move 3 10 20", tavishCommand::SEND, MOVE_WINDOW, true, " 3 10 20"},
        {"exec viewer 2\n", tavishCommand::SEND, EXEC_APP, true, " viewer 2\n"},
        {"exec viewer 2 100 200\n", tavishCommand::SEND, EXEC_APP, true, " viewer 2 100 200\n"},
        {"resize 0 100 900 50 650\n", tavishCommand::SEND, RESIZE_WINDOW, true, " 0 100 900 50 650\n"},
        {"bg 10 20 30\n", tavishCommand::SEND, CHANGE_BG_COLOR, true, " 10 20 30\n"},
        {"depth 2 0 1 1 0\n", tavishCommand::SEND, CHANGE_DEPTH, true, " 2 0 1 1 0\n"},
        {"perf 1 5\n", tavishCommand::SEND, PERF_INFO_REQ, true, " 1 5\n"},
        {"stopperf 1\n", tavishCommand::SEND, STOP_PERF_INFO, true, " 1\n"},
        {"kill 4\n", tavishCommand::SEND, SHUTDOWN_APP, true, " 4\n"},
        {"rate 1 30.5\n", tavishCommand::SEND, APP_FRAME_RATE, true, " 1 30.5\n"},
        {"share 1 wall2 21000\n", tavishCommand::SEND, VORA_APP_SHARE, true, " 1 wall2 21000\n"},
        {"flip 1\n", tavishCommand::SEND, VORA_FLIP_WINDOW, true, " 1\n"},
        {"latency 1\n", tavishCommand::SEND, VORA_CHECK_LATENCY, true, " 1\n"},
        {"rotate 1 90\n", tavishCommand::SEND, ROTATE_WINDOW, true, " 1 90\n"},
        {"add_object button 7 4 <a/>\n", tavishCommand::SEND, ADD_OBJECT, true, " button 7 4 <a/>\n"},
        {"move_object\n", tavishCommand::SEND, MOVE_OBJECT, true, "\n"},
        {"remove_object 7 4\n", tavishCommand::SEND, REMOVE_OBJECT, true, " 7 4\n"},
        {"object_msg 7 4 label hello there\n", tavishCommand::SEND, OBJECT_MESSAGE, true, " 7 4 label hello there\n"},
        {"admin\n", tavishCommand::SEND, ADMIN_INFO_REQ, false, ""},
        {"reserved\n", tavishCommand::SEND, NRM_REPLY, false, ""},
        {"shutdown\n", tavishCommand::SHUTDOWN, VORA_SHUTDOWN, true, " "},
        {"exit\n", tavishCommand::EXIT, 0, false, ""},
        {"help\n", tavishCommand::HELP, 0, false, ""},
    };
    for (const sendCase& c : cases) {
        tavishCommand command = tavishCommand::parse(c.line);
        // Names the typed line in a failure message, as all rows run through the same
        // expectations.
        SCOPED_TRACE(c.line);
        // If a line is refused unexpectedly, the streamed refusal shows which check turned it
        // down.
        EXPECT_EQ(command.what, c.what) << command.refusal;
        EXPECT_EQ(command.code, c.code);
        EXPECT_EQ(command.hasPayload, c.hasPayload);
        EXPECT_EQ(command.payload, c.payload);
    }
}

TEST(TavishCommand, RefusesUnknownWordsAndWrongArgumentCounts)
{
    struct refusedCase {
        const char* line;
        const char* says;
    };
    // exec fails with one word and with three, the latter although it lies within the table's
    // range of 2 to 4. The depth rows fail in different ways: 2 announces more than the one pair
    // given, x is no number, -1 is negative, and the huge count must be refused without
    // overflowing when compared with the single pair.
    const refusedCase cases[] = {
        {"EXIT\n", "unknown command [EXIT]"},
        {"Exit\n", "unknown command [Exit]"},
        {"exits\n", "unknown command [exits]"},
        {"movex 1 2 3\n", "unknown command [movex]"},
        {"move 3 10\n", "wrong number of arguments (2) for move"},
        {"move 3 10 20 30\n", "wrong number of arguments (4) for move"},
        {"perf\n", "wrong number of arguments (0) for perf"},
        {"exec viewer\n", "for exec"},
        {"exec viewer 2 100\n", "for exec"},
        {"depth 2 0 1\n", "for depth"},
        {"depth x 0 1\n", "for depth"},
        {"depth -1\n", "for depth"},
        {"depth 9223372036854775807 0 1\n", "for depth"},
        {"admin extra words\n", "wrong number of arguments (2) for admin"},
        {"shutdown now\n", "for shutdown"},
        {"exit now\n", "for exit"},
        {"add_object button 7\n", "for add_object"},
        {"remove_object 7\n", "for remove_object"},
    };
    for (const refusedCase& c : cases) {
        tavishCommand command = tavishCommand::parse(c.line);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(command.what, tavishCommand::REFUSED);
        EXPECT_NE(command.refusal.find(c.says), std::string::npos) << command.refusal;
        // parse builds the texts for unknown words and for wrong counts separately, so the closing
        // words are checked in every row.
        EXPECT_NE(command.refusal.find("nothing sent"), std::string::npos) << command.refusal;
    }
    // The table above does not look at the usage part, so one command stands in for it here.
    EXPECT_NE(tavishCommand::parse("move 3 10\n").refusal.find("usage: move app_id dx dy"), std::string::npos);
}

TEST(TavishCommand, BoundsOfWordAndRest)
{
    // The rest of the line holds 1023 characters, its newline included.
    std::string rest = " 1 2 " + std::string(TAVISH_REST_MAX - 6, 'a') + "\n";
    // The 5 characters of " 1 2 ", 1017 letters and the newline make 1023. The check is fatal
    // because the cases below prove nothing with any other length.
    ASSERT_EQ(rest.size(), (size_t)TAVISH_REST_MAX);
    tavishCommand atBound = tavishCommand::parse("object_msg" + rest);
    EXPECT_EQ(atBound.what, tavishCommand::SEND);
    EXPECT_EQ(atBound.payload, rest);

    // The added " a" brings the rest to 1025 characters. object_msg has no upper limit on its
    // arguments, so only the length can cause this refusal.
    tavishCommand overRest = tavishCommand::parse("object_msg a" + rest);
    EXPECT_EQ(overRest.what, tavishCommand::REFUSED);
    EXPECT_NE(overRest.refusal.find("line too long"), std::string::npos);

    // The word has 1024 letters. Its length is checked before the table lookup, so the answer is
    // "line too long" and not "unknown command".
    tavishCommand overWord = tavishCommand::parse(std::string(TAVISH_WORD_MAX + 1, 'm') + " 1\n");
    EXPECT_EQ(overWord.what, tavishCommand::REFUSED);
    EXPECT_NE(overWord.refusal.find("line too long"), std::string::npos);
}
