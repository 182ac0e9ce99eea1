// Typed lines of any bytes through the console's parser: it never sends more than the
// bounds allow and never refuses without saying why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavishCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    tavishCommand command = tavishCommand::parse(line);
    if (command.what == tavishCommand::REFUSED && command.refusal.empty())
        abort();
    if (command.what != tavishCommand::REFUSED && !command.refusal.empty())
        abort();
    if (command.payload.size() > TAVISH_REST_MAX)
        abort();
    if (!command.hasPayload && !command.payload.empty())
        abort();
    return 0;
}
