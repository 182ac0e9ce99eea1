// The installed library: headers, libtesk and its pkg-config file let an outside program
// build with nothing but `pkg-config --cflags --libs tesk`.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "voraTempDir.h"

namespace
{
// Runs four steps in order, where a later one needs what the earlier one left in the temporary
// folder: install the tesk component under a private prefix, write a small source file, compile
// it, then run it and compare its first line of output. run() reduces a command to its exit
// status, with 0 as success. The environment has to name the build tree in VORA_BUILD_DIR.
int run(const std::string& command)
{
    int status = system(command.c_str());
    // A shell ended by a signal has no exit status, and neither has a failed system(); -1 keeps
    // both apart from the 0 to 255 of a normal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(teskInstall, OutsideProgramBuildsWithPkgConfig)
{
    const char* build = getenv("VORA_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    voraTempDir tempDir;
    std::string dir = tempDir.path();
    std::string prefix = std::string(dir) + "/prefix";
    ASSERT_EQ(run("cmake --install '" + std::string(build) + "' --component tesk --prefix '" + prefix + "' > '" + dir +
                  "/install.log' 2>&1"),
              0);

    std::string source = std::string(dir) + "/outside.cpp";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the compiler opens it.
    std::ofstream(source) << "#include \"tesk.h\"\n"
                             "#include \"teskProcedural.h\"\n"
                             "#include <cstdio>\n"
                             "int main() {\n"
                             "    teskConfig cfg;\n"
                             "    tesk t;\n"
                             "    std::printf(\"findvora %d copies %zu buffer %d\\n\", findvora(), Clients.size(),\n"
                             "                nextBuffer(nullptr) == nullptr ? 0 : 1);\n"
                             "    return cfg.frameRate == 30 ? 0 : 1;\n"
                             "}\n";
    std::string program = std::string(dir) + "/outside";
    std::string pc = "PKG_CONFIG_PATH='" + prefix + "/lib/pkgconfig' pkg-config";
    // The shell expands $( ) first, so the flags come from the freshly installed prefix; they
    // follow the source because linkers may resolve libraries from left to right.
    std::string compile = std::string(VORA_TEST_CXX) + " -std=c++17 " + VORA_TEST_CXXFLAGS + " '" + source + "' -o '" +
                          program + "' $(" + pc + " --cflags --libs tesk) > '" + dir + "/compile.log' 2>&1";
    ASSERT_EQ(run(compile), 0) << compile;
    std::string output = std::string(dir) + "/run.log";
    ASSERT_EQ(run("'" + program + "' > '" + output + "' 2>/dev/null"), 0);
    std::ifstream in(output);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "findvora 1 copies 0 buffer 0");
}
