// The window information text, written by the manager and read by window followers.
#include "voraAppInfo.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "teskConfig.h"

namespace
{
// Turns a voraAppInfo into one line of blank-separated words and back. parse counts its fields
// from the end, so the name may hold blanks, while parseLeading counts from the front and needs a
// one-word name. Both cut the line with splitWords and pass each number through wholeNumber, which
// wants the whole word to be a decimal that fits an int: "12" passes, "12x" and "2147483648" do
// not. The fields are stored only after all numbers have passed, so a refused text leaves the
// object as it was.
bool wholeNumber(const std::string& word, int& value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(word.c_str(), &end, 10);
    if (errno || *end || v < INT_MIN || v > INT_MAX)
        return false;
    value = (int)v;
    return true;
}
// Words after the name: ten numbers, the launcher, three numbers.
const size_t TAIL_WORDS = 14;
// Words after the name that a window follower reads: id, four bounds, client, z.
const size_t LEADING_NUMBERS = 7;

// The blank-separated words of line, as (start, length).
std::vector<std::pair<size_t, size_t>> splitWords(const std::string& line)
{
    std::vector<std::pair<size_t, size_t>> words;
    for (size_t i = 0; i < line.size();) {
        // isspace is undefined for negative values other than EOF, hence the cast for bytes above
        // 127. " ab  c" gives (1, 2) and (5, 1).
        while (i < line.size() && isspace((unsigned char)line[i]))
            i++;
        size_t start = i;
        while (i < line.size() && !isspace((unsigned char)line[i]))
            i++;
        // Blanks at the end of the line leave an empty stretch here, which must not count as a
        // word.
        if (i > start)
            words.push_back({start, i - start});
    }
    return words;
}

// The numbers after the name that both readers take: id, four bounds, client, z.
void takeLeading(voraAppInfo& info, const int* numbers)
{
    info.instID = numbers[0];
    info.left = numbers[1];
    info.right = numbers[2];
    info.bottom = numbers[3];
    info.top = numbers[4];
    info.clientID = numbers[5];
    info.zValue = numbers[6];
}
}  // namespace

std::string voraAppInfo::format() const
{
    char numbers[256];
    snprintf(numbers, sizeof(numbers), " %d %d %d %d %d %d %d %d %d %d ", instID, left, right, bottom, top, clientID,
             zValue, rotation, desktopID, appID);
    char tail[96];
    snprintf(tail, sizeof(tail), " %d %d %d", imageWidth, imageHeight, fromObjectUI ? 1 : 0);
    // numbers begins and ends with a blank and so sets off the name and the launcher. The launcher
    // has to be a single word that is not empty, because parse finds its fields by counting words.
    return name + numbers + launcherID + tail;
}

bool voraAppInfo::parse(const char* text, size_t length)
{
    if (!text)
        return false;
    // Reading stops at the first null byte or after length bytes, so the text needs no terminator.
    std::string line(text, strnlen(text, length));
    std::vector<std::pair<size_t, size_t>> words = splitWords(line);
    if (words.size() < TAIL_WORDS + 1)
        return false;
    // The index of the first word after the name: "My App" and its 14 words make 16, so first is 2
    // and words 0 and 1 are the name.
    size_t first = words.size() - TAIL_WORDS;
    auto word = [&](size_t k) { return line.substr(words[first + k].first, words[first + k].second); };
    int numbers[13];
    for (size_t k = 0; k < 10; k++)
        if (!wholeNumber(word(k), numbers[k]))
            return false;
    // Word 10 is the launcher and not a number, so words 11 to 13 go one place lower, into
    // numbers[10] to numbers[12].
    for (size_t k = 11; k < 14; k++)
        if (!wholeNumber(word(k), numbers[k - 1]))
            return false;
    // Cutting the name out of the line in one piece, instead of joining its words, keeps each
    // blank inside it; blanks before and after it are dropped.
    size_t nameEnd = words[first - 1].first + words[first - 1].second;
    name = line.substr(words[0].first, nameEnd - words[0].first);
    takeLeading(*this, numbers);
    rotation = numbers[7];
    desktopID = numbers[8];
    appID = numbers[9];
    launcherID = word(10);
    imageWidth = numbers[10];
    imageHeight = numbers[11];
    fromObjectUI = numbers[12] != 0;
    return true;
}

bool voraAppInfo::parseLeading(const char* text, size_t length)
{
    if (!text)
        return false;
    std::string line(text, strnlen(text, length));
    std::vector<std::pair<size_t, size_t>> words = splitWords(line);
    // Words after the eighth are ignored. A name of two words such as "My App" fails, because
    // "App" is then read as the id.
    if (words.size() < LEADING_NUMBERS + 1 || words[0].second > (size_t)VORA_NAME_LEN)
        return false;
    int numbers[LEADING_NUMBERS];
    for (size_t k = 0; k < LEADING_NUMBERS; k++)
        if (!wholeNumber(line.substr(words[k + 1].first, words[k + 1].second), numbers[k]))
            return false;
    name = line.substr(words[0].first, words[0].second);
    takeLeading(*this, numbers);
    return true;
}
