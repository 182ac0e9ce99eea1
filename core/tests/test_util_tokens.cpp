// Tokenizers, tokenSeek, getnumber and pixel sizes: the texts every settings file and wire
// message is read with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "voraIndexTable.h"
#include "voraToken.h"
#include "voraUtil.h"

namespace
{

// Feeds short texts to the tokenizers, number readers and small helpers, largely as tables of
// input and expected result. The two-argument getToken keeps the tokens it has not handed out yet
// for the next caller, whatever text that caller passes, so its tests start with
// vora::clearTokens. drain collects its results as pairs of token and pending count; it calls once
// even for an empty text and stops when the count is no longer positive. It works on a copy
// because getToken takes a writable text.
std::vector<std::pair<std::string, int>> drain(const char* text)
{
    std::vector<char> copy(text, text + strlen(text) + 1);
    std::vector<std::pair<std::string, int>> out;
    char token[VORA_TOKEN_SIZE];
    int left = getToken(copy.data(), token);
    out.push_back({token, left});
    while (left > 0) {
        left = getToken(copy.data(), token);
        out.push_back({token, left});
    }
    return out;
}

}  // namespace

TEST(TextTokenizer, YieldsTokensWithPendingCounts)
{
    vora::clearTokens();
    // Each pair is a token and the number still pending after it: "a bb,ccc" gives a with 2, bb
    // with 1 and ccc with 0. Blanks, commas, tabs and newlines separate, and a run of them counts
    // once; a carriage return does not, so it stays in "x\r".
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, int>> expected;
    } cases[] = {
        {"a bb,ccc", {{"a", 2}, {"bb", 1}, {"ccc", 0}}},
        {"one", {{"one", 0}}},
        {"", {{"", 0}}},
        {" ,\t\n", {{"", 0}}},
        {"\t7\n 8,,9 ", {{"7", 2}, {"8", 1}, {"9", 0}}},
        {"x\r y", {{"x\r", 1}, {"y", 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drain(c.text), c.expected) << "text: " << c.text;
}

TEST(TextTokenizer, StoppedReaderLeavesTokensForNextCallerUntilCleared)
{
    vora::clearTokens();
    char first[] = "1 2 3";
    char token[VORA_TOKEN_SIZE];
    EXPECT_EQ(getToken(first, token), 2);
    char other[] = "zzz";
    // The new text is not looked at: the pending "2" is handed out and "3" remains, hence the
    // count 1.
    EXPECT_EQ(getToken(other, token), 1);
    EXPECT_STREQ(token, "2");
    vora::clearTokens();
    char again[] = "zzz";
    EXPECT_EQ(getToken(again, token), 0);
    EXPECT_STREQ(token, "zzz");
}

TEST(TextTokenizer, TooManyTokensIsRefusedWithoutStoringOrExiting)
{
    vora::clearTokens();
    std::string text;
    // This makes VORA_TOKEN_SLOTS + 2 tokens: one to hand out and one more than the store can
    // hold.
    for (int i = 0; i <= VORA_TOKEN_SLOTS + 1; ++i)
        text += "t ";
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    char token[VORA_TOKEN_SIZE];
    EXPECT_EQ(getToken(copy.data(), token), -1);
    EXPECT_STREQ(token, "");
    char next[] = "fresh";
    // A refused text must leave nothing pending, otherwise this call would return one of its
    // tokens.
    EXPECT_EQ(getToken(next, token), 0);
    EXPECT_STREQ(token, "fresh");

    // Exactly one token plus a full store is still accepted.
    std::string full;
    for (int i = 0; i <= VORA_TOKEN_SLOTS; ++i)
        full += std::to_string(i) + " ";
    std::vector<char> fullCopy(full.begin(), full.end());
    fullCopy.push_back('\0');
    EXPECT_EQ(getToken(fullCopy.data(), token), VORA_TOKEN_SLOTS);
    int last = 0;
    // The call that returns 0 has still delivered a token, so after the loop the buffer holds the
    // last one, whose text is VORA_TOKEN_SLOTS.
    while (getToken(fullCopy.data(), token) > 0)
        ++last;
    EXPECT_STREQ(token, std::to_string(VORA_TOKEN_SLOTS).c_str());
}

TEST(TextTokenizer, LongTokensAreCutToTheSlot)
{
    vora::clearTokens();
    std::string text = std::string(3000, 'a') + " " + std::string(2000, 'b');
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    char token[VORA_TOKEN_SIZE + 16];
    // The 16 bytes beyond VORA_TOKEN_SIZE act as a guard: the first of them must still be Z after
    // the cut token and its terminator are stored.
    memset(token, 'Z', sizeof(token));
    EXPECT_EQ(getToken(copy.data(), token), 1);
    EXPECT_EQ(strlen(token), (size_t)VORA_TOKEN_SIZE - 1);
    EXPECT_EQ(token[VORA_TOKEN_SIZE], 'Z');
    EXPECT_EQ(getToken(copy.data(), token), 0);
    EXPECT_EQ(std::string(token), std::string(VORA_TOKEN_SIZE - 1, 'b'));
}

TEST(FileTokenizer, BracketsAreTokensAndLongTokensAreCut)
{
    // Brackets are tokens even without blanks around them, so "word{a,b}" gives five. With a size
    // of 4, "abcdefgh" is cut to "abc" and its rest is dropped, not returned as a further token.
    struct Case {
        const char* content;
        int tokenSize;
        std::vector<std::string> expected;
    } cases[] = {
        {"word{a,b}", VORA_TOKEN_SIZE, {"word", "{", "a", "b", "}"}},
        {"  key  (1 2)\nnext\r\n", VORA_TOKEN_SIZE, {"key", "(", "1", "2", ")", "next\r"}},
        {"abcdefgh x", 4, {"abc", "x"}},
        {"", VORA_TOKEN_SIZE, {}},
    };
    for (const Case& c : cases) {
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        fputs(c.content, file);
        rewind(file);
        std::vector<std::string> got;
        std::vector<char> token(c.tokenSize + 8, 'Z');
        int length;
        // Here the result is the length of the token, and a negative value means the end of the
        // file; the text version returns a pending count instead.
        while ((length = getToken(file, token.data(), c.tokenSize)) >= 0) {
            EXPECT_EQ(length, (int)strlen(token.data()));
            EXPECT_EQ(token[c.tokenSize], 'Z');
            got.push_back(token.data());
        }
        EXPECT_EQ(got, c.expected) << "content: " << c.content;
        fclose(file);
    }
}

TEST(ReentrantTokenizer, KeepsItsOwnPosition)
{
    char text[] = " a,bb  c";
    char token[8];
    // The caller keeps the position in saved, so the text is passed only on the first call and
    // nullptr afterwards. The results 1, 2, 1 are token lengths, and 0 marks the end.
    char* saved = nullptr;
    EXPECT_EQ(getToken(text, token, &saved), 1);
    EXPECT_STREQ(token, "a");
    EXPECT_EQ(getToken(nullptr, token, &saved), 2);
    EXPECT_STREQ(token, "bb");
    EXPECT_EQ(getToken(nullptr, token, &saved), 1);
    EXPECT_EQ(getToken(nullptr, token, &saved), 0);
    EXPECT_STREQ(token, "");
}

TEST(TokenSeek, FindsNthTokenWithBracketsAsSeparators)
{
    const char* text = "12 34 free text here";
    // Tokens count from zero and the result points into the text itself: "free" is token 2 and
    // starts at offset 6. The text has five tokens, so 5 is already out of range.
    EXPECT_EQ(vora::tokenSeek(text, 2), text + 6);
    EXPECT_EQ(vora::tokenSeek(text, 0), text);
    EXPECT_EQ(vora::tokenSeek(text, 5), nullptr);
    EXPECT_EQ(vora::tokenSeek(text, -1), nullptr);
    const char* xml = "1 2 3 4\n<obj>";
    EXPECT_STREQ(vora::tokenSeek(xml, 4), "<obj>");
    // The brackets only separate here: 1 is token 0, 2 is token 1 and x is token 2.
    const char* brackets = "(1){2}  x";
    EXPECT_STREQ(vora::tokenSeek(brackets, 2), "x");
    EXPECT_EQ(vora::tokenSeek((const char*)nullptr, 0), nullptr);
}

TEST(VoraToken, ReadsWithCursorAndBuildsTexts)
{
    voraToken reader("10 20,30");
    char token[16];
    // The result is the number of characters behind the token: 6 for " 20,30", then 3 for ",30".
    // After the last token it is 0, as it is at the end, so only the empty token tells that
    // nothing was read.
    EXPECT_EQ(reader.getToken(token), 6);
    EXPECT_STREQ(token, "10");
    EXPECT_EQ(reader.getToken(token), 3);
    EXPECT_EQ(reader.getToken(token), 0);
    EXPECT_STREQ(token, "30");
    EXPECT_EQ(reader.getToken(token), 0);
    EXPECT_STREQ(token, "");

    voraToken longOne("abcdefghij");
    char small[4];
    longOne.getToken(small, sizeof(small));
    EXPECT_STREQ(small, "abc");

    // Each token is followed by a blank, so "ab cd " fills six of the eight bytes. "efg " would
    // need four more and is refused, leaving the text as it was.
    voraToken builder(8);
    EXPECT_EQ(builder.putToken("ab"), 3);
    EXPECT_EQ(builder.putToken("cd"), 6);
    EXPECT_EQ(builder.putToken("efg"), -1);
    EXPECT_STREQ(builder.text, "ab cd ");
}

TEST(GetNumber, SuffixesBasesAndRefusals)
{
    // A leading 0x means hexadecimal and a leading 0 octal; k and m in either case multiply by
    // 1024 and 1048576. One slash may follow the digits, but another letter is refused. In the
    // last row the digits alone fit a 64-bit long, and only the multiplication would overflow.
    struct Case {
        const char* text;
        long expected;
    } cases[] = {
        {"64k", 65536},
        {"2M", 2097152},
        {"0x10", 16},
        {"100/", 100},
        {"010", 8},
        {"7", 7},
        {"1K", 1024},
        {"3m", 3145728},
        {"12x", -1},
        {"", -1},
        {"k", -1},
        {"-5", -1},
        {"99999999999999999999", -1},
        {"9223372036854775807m", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getnumber(c.text), c.expected) << "text: " << c.text;
    EXPECT_EQ(getnumber(nullptr), -1);
}

TEST(PixelSize, TableAndUnknownFormats)
{
    // The position in this table is the format's value, so the 17 entries and the loop bound of 16
    // have to change together. A format outside the table is expected to give 3.
    const int expected[] = {3, 2, 2, 2, 2, 3, 3, 4, 4, 3, 3, 8, 2, 6, 16, 16, 3};
    for (int format = 0; format <= 16; ++format)
        EXPECT_EQ(getPixelSize((voraPixFmt)format), expected[format]) << "format " << format;
    EXPECT_EQ(getPixelSize((voraPixFmt)-1), 3);
}

TEST(Helpers, RoundMax2nCaseAndFrameCount)
{
    EXPECT_EQ(vora::round(2.5f), 3);
    // Halves go up, not away from zero: 2.5 gives 3 but -2.5 gives -2.
    EXPECT_EQ(vora::round(-2.5f), -2);
    EXPECT_EQ(vora::round(1.49), 1);
    // The result is the smallest power of two not below the argument and at least 1: 1024 stays,
    // while 1025 becomes 2048.
    const int max2n[][2] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}};
    for (const auto& c : max2n)
        EXPECT_EQ(getMax2n(c[0]), c[1]) << c[0];
    char text[] = "MiXed 1";
    vora::toupper(text);
    EXPECT_STREQ(text, "MIXED 1");
    vora::tolower(text);
    EXPECT_STREQ(text, "mixed 1");

    // Each row holds the full number so far, the short number received and the full number
    // expected. After 19999, a 2 means that the four-digit count has wrapped, giving 20002; after
    // 105, a 100 is a small step back and changes nothing.
    const int frames[][3] = {{0, 5, 5}, {9998, 9999, 9999}, {19999, 2, 20002}, {105, 100, 105}, {10005, 5, 10005}};
    for (const auto& c : frames) {
        int full = c[0];
        vora::transformFrameNum(c[1], full);
        EXPECT_EQ(full, c[2]) << c[0] << " " << c[1];
    }
}

TEST(IndexTable, PositionsOfIdsAndRangeChecks)
{
    voraIndexTable table;
    const int ids[] = {5, 3, 9};
    ASSERT_EQ(table.generateTable(ids, 3), 0);
    // The ids span 3 to 9. 4 lies inside that range without being an id, 2 and 10 lie outside, and
    // all three give -1.
    const int lookups[][2] = {{5, 0}, {3, 1}, {9, 2}, {4, -1}, {2, -1}, {10, -1}};
    for (const auto& c : lookups)
        EXPECT_EQ(table.getIndex(c[0]), c[1]) << c[0];
    EXPECT_EQ(table.getID(2), 9);
    EXPECT_EQ(table.getID(3), -1);
    EXPECT_EQ(table.getID(-1), -1);
    // An entry can be set for any id inside the range of the table, so 4 is accepted and 11
    // refused.
    EXPECT_EQ(table.setTable(4, 7), 0);
    EXPECT_EQ(table.getIndex(4), 7);
    EXPECT_EQ(table.setTable(11, 0), -1);

    // The distance between these ids is 4000000000, more than an int can hold, so the table must
    // be refused.
    const int wide[] = {-2000000000, 2000000000};
    EXPECT_EQ(table.generateTable(wide, 2), -1);
    EXPECT_EQ(table.generateTable(ids, 0), -1);
    EXPECT_EQ(table.getIndex(9), 2);  // a refused table keeps the old one
}

// scanInts replaces sscanf on every received header, so it must read exactly what sscanf reads.
TEST(ScanInts, AgreesWithSscanf)
{
    const char* texts[] = {
        "5 12 3",
        "  \t\n-7\v+8\f\r9 trailing",
        "1-2 3",
        "12416 1 0 0 8 8 100 4",
        "2147483647 -2147483648 0",
        "2147483648 -2147483649 4294967296",
        "99999999999999999999999 -99999999999999999999999 1",
        "9223372036854775807 -9223372036854775808 9223372036854775808",
        "007 -0 +0",
        "3 4",
        "3 x 5",
        "- 1 2",
        "+",
        "",
        "0x10 7 8",
    };
    for (const char* text : texts) {
        int expect[3] = {};
        int got[3] = {};
        int expectCount = sscanf(text, "%d %d %d", &expect[0], &expect[1], &expect[2]);
        // sscanf returns EOF, a negative value, when the text ends before the first conversion, as
        // for ""; scanInts reports 0 values there.
        if (expectCount < 0)
            expectCount = 0;
        int count = vora::scanInts(text, got, 3);
        EXPECT_EQ(count, expectCount) << "\"" << text << "\"";
        for (int i = 0; i < count && i < expectCount; i++)
            EXPECT_EQ(got[i], expect[i]) << "\"" << text << "\" value " << i;
    }
}
