// Remote start refuses hosts and displays that could carry options or shell syntax: nothing
// is started and no file appears.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "voraTempDir.h"
#include "voraUtil.h"

namespace
{

// Checks that execRemBin returns -1 for each malformed host or display and each null argument
// tried here. Several of the texts embed a touch of one marker file in a temporary directory. The
// closing exists() call therefore covers them all at once and must stay after the last start.
bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

TEST(ExecRemBin, RefusesHostsAndDisplaysThatAreNotPlain)
{
    voraTempDir dir;
    std::string marker = dir.path("FILE");
    const std::string hosts[] = {
        "x;touch " + marker,
        "-oProxyCommand=touch " + marker,
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "host|touch " + marker,
        "host&&touch " + marker,
        "two words",
        "user@host",
        "",
        ".leadingdot",
        "tab\thost",
        "new\nline",
    };
    for (const std::string& host : hosts) {
        EXPECT_EQ(execRemBin(host.c_str(), "/bin/true", nullptr), -1) << host;
    }
    // Only the first text carries a command; the others are refused for their form alone, such as
    // ":0" for its colon or "0." for the missing digits after the dot.
    const std::string displays[] = {"0;touch " + marker, ":0", "0.0.0", "a", "", "0.", ".0", "0 0", "-0"};
    for (const std::string& display : displays) {
        EXPECT_EQ(execRemBin("127.0.0.1", "/bin/true", display.c_str()), -1) << display;
    }
    EXPECT_EQ(execRemBin(nullptr, "/bin/true", nullptr), -1);
    EXPECT_EQ(execRemBin("127.0.0.1", nullptr, nullptr), -1);
    EXPECT_FALSE(exists(marker));
}
