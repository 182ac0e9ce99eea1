// The getToken family, tokenSeek and getnumber: how every text on the wire and every
// settings file of the system is cut into tokens.
#include "voraUtil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Cuts text at blanks, commas, tabs and newlines; the three getToken forms differ in where the
// rest is kept. The two-argument form cuts a whole text at once and queues all but the first token
// in a process-wide store, which later calls empty before they look at a text again. The FILE form
// relies on the stream position, and the last one leaves its place with the caller. tokenSeek
// finds a word without changing the text, and getnumber reads a number with a size suffix.
inline bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; }
inline bool isBracket(int c) { return c == '{' || c == '}' || c == '(' || c == ')'; }

// The process-wide store of getToken(text, token): one reader thread per process.
struct tokenStore {
    std::vector<char> slots;  // VORA_TOKEN_SLOTS x VORA_TOKEN_SIZE, allocated on first use
    int pending = 0;
    int readIndex = 0;
};
tokenStore store;

void copyToken(char* token, const char* start, size_t length, size_t tokenSize)
{
    if (length > tokenSize - 1)
        length = tokenSize - 1;
    memcpy(token, start, length);
    token[length] = '\0';
}

}  // namespace

namespace vora
{

// Without this, tokens left from a text not read to its end would come before those of the next
// text.
void clearTokens()
{
    store.pending = 0;
    store.readIndex = 0;
}

const char* tokenSeek(const char* text, int n)
{
    if (text == nullptr) {
        printLog("vora::tokenSeek : buffer is null");
        return nullptr;
    }
    if (n < 0)
        return nullptr;
    auto separates = [](char c) { return isSeparator(c) || isBracket(c); };
    const char* c = text;
    for (int index = 0;; ++index) {
        while (*c && separates(*c))
            ++c;
        if (*c == '\0')
            return nullptr;
        // Counted from 0, and brackets only separate here: in "f(1, 2)" n = 1 gives a pointer to
        // "1, 2)", not a terminated word.
        if (index == n)
            return c;
        while (*c && !separates(*c))
            ++c;
    }
}

char* tokenSeek(char* text, int n) { return const_cast<char*>(tokenSeek(static_cast<const char*>(text), n)); }

}  // namespace vora

int getToken(char* text, char* token)
{
    // While tokens are queued, text is ignored, even a new one: for "a b c" the calls return 2, 1
    // and 0, and the fourth cuts text again.
    if (store.pending > 0) {
        memcpy(token, &store.slots[(size_t)store.readIndex * VORA_TOKEN_SIZE], VORA_TOKEN_SIZE);
        store.readIndex++;
        store.pending--;
        return store.pending;
    }
    token[0] = '\0';
    if (text == nullptr)
        return 0;

    // Count first, so that a text the store cannot hold leaves nothing behind.
    int count = 0;
    for (const char* c = text; *c;) {
        while (*c && isSeparator(*c))
            ++c;
        if (*c == '\0')
            break;
        ++count;
        while (*c && !isSeparator(*c))
            ++c;
    }
    if (count == 0)
        return 0;
    // The first token goes straight to the caller, so a text may hold one token more than there
    // are slots.
    if (count - 1 > VORA_TOKEN_SLOTS) {
        fprintf(stdout, "VORA getToken : token num overflow\n");
        fflush(stdout);
        return -1;
    }
    if (store.slots.empty())
        store.slots.resize((size_t)VORA_TOKEN_SLOTS * VORA_TOKEN_SIZE);

    int index = 0;
    // Separators in the caller's text are overwritten with zeros, so the text must be writable.
    for (char* c = text; *c;) {
        while (*c && isSeparator(*c))
            *c++ = '\0';
        if (*c == '\0')
            break;
        char* start = c;
        while (*c && !isSeparator(*c))
            ++c;
        size_t length = c - start;
        if (*c)
            *c++ = '\0';
        if (index == 0)
            copyToken(token, start, length, VORA_TOKEN_SIZE);
        else
            copyToken(&store.slots[(size_t)(index - 1) * VORA_TOKEN_SIZE], start, length, VORA_TOKEN_SIZE);
        ++index;
    }
    store.readIndex = 0;
    store.pending = count - 1;
    return store.pending;
}

int getToken(FILE* file, char* token, int tokenSize)
{
    if (tokenSize < 1)
        return -1;
    token[0] = '\0';
    if (file == nullptr)
        return -1;
    int length = 0;
    bool started = false;
    int c;
    while ((c = fgetc(file)) != EOF) {
        if (isSeparator((char)c)) {
            if (started)
                break;
            continue;
        }
        if (isBracket(c)) {
            if (started) {
                // The bracket is put back to become a token of its own: "ab{" gives "ab", then
                // "{".
                ungetc(c, file);
                break;
            }
            token[0] = (char)c;
            length = 1;
            started = true;
            break;
        }
        started = true;
        // An over-long token is cut; its rest is read and dropped so the next token is whole.
        if (length < tokenSize - 1)
            token[length++] = (char)c;
    }
    if (!started)
        return -1;
    token[length] = '\0';
    return length;
}

int getToken(char* text, char* token, char** saved, int tokenSize)
{
    token[0] = '\0';
    if (saved == nullptr)
        return 0;
    // The first call passes text; later calls pass null and go on from *saved.
    char* c = text ? text : *saved;
    if (c == nullptr)
        return 0;
    while (*c && isSeparator(*c))
        ++c;
    if (*c == '\0') {
        *saved = c;
        return 0;
    }
    char* start = c;
    while (*c && !isSeparator(*c))
        ++c;
    size_t length = c - start;
    if (*c)
        *c++ = '\0';
    *saved = c;
    copyToken(token, start, length, tokenSize);
    return (int)strlen(token);
}

long getnumber(const char* text)
{
    if (text != nullptr) {
        const char* c = text;
        while (*c == ' ' || *c == '\t')
            ++c;
        // strtoul would accept a minus sign and wrap the value, so a digit must come first.
        if (*c >= '0' && *c <= '9') {
            errno = 0;
            char* end = nullptr;
            // Base 0 also reads "0x10" as 16 and "010" as 8.
            unsigned long value = strtoul(text, &end, 0);
            unsigned long factor = 0;
            if (*end == '\0' || *end == '/')
                factor = 1;
            else if (*end == 'k' || *end == 'K')
                factor = 1024;
            else if (*end == 'm' || *end == 'M')
                factor = 1048576;
            const unsigned long largest = (unsigned long)__LONG_MAX__;
            // Dividing the limit avoids an overflowing product, and factor is tested first because
            // an unknown suffix leaves it 0. "2k" gives 2 * 1024 = 2048.
            if (errno == 0 && factor != 0 && value <= largest / factor)
                return (long)(value * factor);
        }
    }
    fprintf(stderr, "expected a number (with optional 'k'/'m' suffix), not \"%s\"\n", text ? text : "(null)");
    return -1;
}
