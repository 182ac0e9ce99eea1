// A text with its own cursor: reads tokens from a private copy, or builds a text token by
// token. Unlike getToken(text, token) it shares nothing with other readers.
#ifndef VORA_TOKEN_H
#define VORA_TOKEN_H

#include <memory>

#include "voraUtil.h"

class voraToken
{
  public:
    // A private copy of text (null counts as empty), cursor at 0.
    explicit voraToken(const char* text);
    // An empty buffer of size + 1 characters for putToken.
    explicit voraToken(int size);
    voraToken(const voraToken&) = delete;
    voraToken& operator=(const voraToken&) = delete;

    // Next token into token (at most tokenSize - 1 characters; an empty token when the text is
    // used up). Returns the characters left from the cursor, 0 when the token ended the text.
    int getToken(char* token, int tokenSize = VORA_TOKEN_SIZE);
    // Appends text and one blank; the new length, or -1 when it does not fit.
    int putToken(const char* text);

    char* text = nullptr;
    int pos = 0;
    int len = 0;

  private:
    std::unique_ptr<char[]> storage;
    int capacity = 0;  // characters text can hold, its terminator excluded
};

#endif
