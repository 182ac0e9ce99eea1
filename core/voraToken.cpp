// Cursor-based tokenizer and text builder over a private buffer.
#include "voraToken.h"

#include <cstring>

namespace
{
// Reading and building share one cursor over one zero-terminated buffer. getToken moves it past
// separators and a word, while putToken writes at it and sets the length to match. After building,
// the cursor stands at the end, so getToken finds nothing until pos is moved back.
inline bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; }
}  // namespace

voraToken::voraToken(const char* source)
{
    size_t length = source ? strlen(source) : 0;
    storage.reset(new char[length + 1]);
    if (length)
        memcpy(storage.get(), source, length);
    storage[length] = '\0';
    text = storage.get();
    len = (int)length;
    capacity = (int)length;
}

voraToken::voraToken(int size)
{
    if (size < 0)
        size = 0;
    storage.reset(new char[(size_t)size + 1]());
    text = storage.get();
    capacity = size;
}

int voraToken::getToken(char* token, int tokenSize)
{
    if (tokenSize < 1)
        return 0;
    token[0] = '\0';
    int end = len;
    while (pos < end && isSeparator(text[pos]))
        ++pos;
    int start = pos;
    while (pos < end && text[pos] != '\0' && !isSeparator(text[pos]))
        ++pos;
    // The cursor has already passed the whole word, so the tail of a cut token is lost.
    int length = pos - start;
    if (length > tokenSize - 1)
        length = tokenSize - 1;
    memcpy(token, text + start, length);
    token[length] = '\0';
    return end - pos;
}

int voraToken::putToken(const char* word)
{
    if (word == nullptr)
        word = "";
    size_t length = strlen(word);
    // With capacity 4, "abc" and its blank fit exactly; "abcd" needs 5 and is refused, the text
    // unchanged.
    if ((size_t)pos + length + 1 > (size_t)capacity) {
        vora::printLog("voraToken::putToken : text does not fit the buffer of %d characters", capacity);
        return -1;
    }
    memcpy(text + pos, word, length);
    text[pos + length] = ' ';
    text[pos + length + 1] = '\0';
    pos += (int)length + 1;
    len = pos;
    return pos;
}
