// Configuration-file search order with a temporary HOME and VORA_DIRECTORY.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data_path.h"
#include "voraTempDir.h"

namespace
{

// Tests in which order data_path searches its directories and which copy wins when a name exists
// in several. The fixture builds a home, an install and a work directory under one temporary root,
// moves into the work directory and sets HOME and VORA_DIRECTORY; a test body must construct its
// data_path after that, since the expected list depends on both variables. makeDirs and makeFile
// fill the layout. The working directory and the environment belong to the whole process, so
// TearDown has to move out of the temporary tree again.
void makeFile(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "w");
    // A failed ASSERT returns from this helper only; the calling test goes on with the failure
    // recorded.
    ASSERT_NE(file, nullptr) << path;
    fputs("x\n", file);
    fclose(file);
}

void makeDirs(const std::string& path)
{
    std::string partial;
    // Running up to and including path.size() creates the last component too, and i > 0 skips the
    // leading slash: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. The result of mkdir is
    // ignored, so directories that exist already do no harm.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0))
            mkdir(path.substr(0, i).c_str(), 0755);
    }
}

class DataPathTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root = rootDir.path();
        home = root + "/home";
        install = root + "/install";
        work = root + "/work";
        makeDirs(home + "/.voraConfig/applications/conf");
        makeDirs(install + "/voraConfig/applications/conf");
        makeDirs(install + "/images");
        makeDirs(work);
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof(cwd));
        chdir(work.c_str());
        if (const char* h = getenv("HOME"))
            oldHome = h;
        setenv("HOME", home.c_str(), 1);
        setenv("VORA_DIRECTORY", install.c_str(), 1);
    }
    void TearDown() override
    {
        chdir(oldCwd.c_str());
        setenv("HOME", oldHome.c_str(), 1);
        unsetenv("VORA_DIRECTORY");
    }
    voraTempDir rootDir;
    std::string root, home, install, work, oldCwd, oldHome;
};

}  // namespace

TEST_F(DataPathTest, SearchOrderAndBareName)
{
    makeFile(install + "/images/a.conf");
    makeFile(install + "/voraConfig/a.conf");
    makeFile(install + "/voraConfig/b.conf");
    makeFile(home + "/.voraConfig/b.conf");
    makeFile(home + "/.voraConfig/c.conf");
    makeFile(work + "/c.conf");
    makeFile(install + "/images/d.png");
    makeFile(root + "/bare.conf");

    data_path search("");
    // This must be an ASSERT, because the lines below index the list and would read past a shorter
    // one.
    ASSERT_EQ(search.searchList.size(), 4u);
    EXPECT_EQ(search.searchList[1], home + "/.voraConfig");
    EXPECT_EQ(search.searchList[2], install + "/voraConfig");
    EXPECT_EQ(search.searchList[3], install + "/images");

    EXPECT_EQ(search.get_file("a.conf"), install + "/voraConfig/a.conf");
    EXPECT_EQ(search.get_file("b.conf"), home + "/.voraConfig/b.conf");
    // c.conf also lies in the home configuration, so a hit in entry 0 shows that this entry goes
    // before entry 1.
    EXPECT_EQ(search.get_file("c.conf"), search.searchList[0] + "/c.conf");
    EXPECT_EQ(search.get_file("d.png"), install + "/images/d.png");
    EXPECT_EQ(search.get_file("missing.conf"), "");
    EXPECT_EQ(search.lastTried, "missing.conf");
    // The root directory is not among the expected entries, so this file can only be found through
    // the full path itself.
    std::string bare = root + "/bare.conf";
    EXPECT_EQ(search.get_file(bare.c_str()), bare);
    EXPECT_EQ(search.get_path("b.conf"), home + "/.voraConfig");
    EXPECT_EQ(search.foundDir, home + "/.voraConfig");
}

TEST_F(DataPathTest, SubDirectoryAndMissingVariables)
{
    makeFile(install + "/voraConfig/applications/conf/app.conf");
    data_path apps("/applications/conf");
    EXPECT_EQ(apps.get_file("app.conf"), install + "/voraConfig/applications/conf/app.conf");
    EXPECT_EQ(apps.searchList[1], home + "/.voraConfig/applications/conf");

    // Without VORA_DIRECTORY both install entries drop out, leaving two; app.conf lies only below
    // the install tree and is no longer found.
    unsetenv("VORA_DIRECTORY");
    data_path plain("");
    EXPECT_EQ(plain.searchList.size(), 2u);
    EXPECT_EQ(plain.get_file("app.conf"), "");

    unsetenv("HOME");
    data_path bare("");
    EXPECT_EQ(bare.searchList.size(), 1u);
}
