// Fuzzes both tokenizers, the cursor tokenizer, tokenSeek and getnumber on arbitrary texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "voraToken.h"
#include "voraUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    char token[VORA_TOKEN_SIZE];

    // This getToken has no cursor argument, so its position outlives the call; clearing it keeps
    // one input from affecting the next.
    vora::clearTokens();
    std::vector<char> shared = text;
    int left = getToken(shared.data(), token);
    while (left > 0)
        left = getToken(shared.data(), token);

    // Each tokenizer works on its own copy, so nothing written into one text changes the input of
    // another.
    std::vector<char> reentrant = text;
    char* saved = nullptr;
    char small[16];
    // Only the first call passes the text; later ones pass null and continue from saved. The
    // 16-byte token makes longer words meet the size limit.
    for (char* start = reentrant.data(); getToken(start, small, &saved, sizeof(small)) > 0; start = nullptr) {
    }

    voraToken cursor(text.data());
    while (cursor.getToken(small, sizeof(small)) > 0) {
    }

    for (int n = 0; n < 4; ++n)
        (void)vora::tokenSeek((const char*)text.data(), n);
    (void)getnumber(text.data());

    if (size > 0) {
        FILE* file = fmemopen((void*)data, size, "r");
        if (file) {
            // Unlike the loops above, this one goes on after a 0 and stops only at a negative
            // result.
            while (getToken(file, small, sizeof(small)) >= 0) {
            }
            fclose(file);
        }
    }
    return 0;
}
