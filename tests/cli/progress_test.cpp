// zmt2conv's progress display: on a terminal it shows the file, the step text, a bar and
// the count of files done; -q turns it off.
#include <gtest/gtest.h>

#include "Pictures.h"
#include "RunProgram.h"

namespace {

using cli::Contains;

#ifdef _WIN32
// The tests run the program on a pseudo-terminal, which Windows does not give them.
TEST(Progress, ShownOnATerminal) { GTEST_SKIP() << "needs a pseudo-terminal"; }
#else
TEST(Progress, ShownOnATerminal) {
    testdata::TempDir dir;
    const std::string a = cli::WriteColourPicture(dir / "a.png", 400, 300).string();
    const std::string b = cli::WriteColourPicture(dir / "b.png", 200, 100).string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> parts;
    } cases[] = {
        {{"convert", a, b},
         {"[0/2] " + a + ": Loading image...", "Indexing colors...", "Creating preview image...",
          "Writing frames for zoom 100%...", "Scaling image to next zoom...", "Writing frames for zoom 25%...",
          "Writing frames for zoom 1%...", "] 100%", "[1/2] " + b}},
        {{"convert", "-j", "2", "--zoom", "from50", a, b}, {"Writing frames for zoom 50%...", "[1/2] "}},
        {{"export", "--format", "gif", a}, {a + ": Loading image...", ".gif: Indexing colors...", ".gif: Saving image..."}},
    };
    for (const Case& c : cases) {
        const cli::RunResult r = cli::RunOnTerminal(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& part : c.parts) EXPECT_TRUE(Contains(r.err, part)) << part << " missing";
    }
}

TEST(Progress, QuietOnATerminalShowsNothing) {
    testdata::TempDir dir;
    const std::string a = cli::WriteColourPicture(dir / "a.png", 100, 100).string();
    const cli::RunResult r = cli::RunOnTerminal({"convert", "-q", a});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}
#endif

}  // namespace
