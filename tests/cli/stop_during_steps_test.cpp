// Ctrl-C in the middle of any step of a long export or conversion ends zmt2conv within about a
// second, with status 130 and no output left: the long steps (the colour reduction of a gif,
// the encoders) poll for the stop as they go, not only between steps. (Saving a bmp of this
// picture is over before a signal can reach it, so it has no case.)
#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>

#include "Pictures.h"
#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
TEST(StopDuringSteps, CtrlCEndsTheRunWithinASecond) {
    GTEST_SKIP() << "needs a pseudo-terminal to see the steps";
}
#else

struct StoppedRun {
    bool reached = false;  // the step was shown, and the signal sent
    int status = -1;
    double secondsAfterSignal = 0;
    std::string output;
};

// Runs zmt2conv on a pseudo-terminal, where it shows the step at work, and sends SIGINT a
// moment after `step` is shown; how long the program took to end from then.
StoppedRun InterruptDuring(const std::vector<std::string>& args, const std::string& step, int delayMs) {
    StoppedRun run;
    const std::string program = ZMT2CONV_PATH;
    std::vector<char*> argv = cli::Argv(args, program);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return run;
    Clock::time_point signalled{};
    for (;;) {
        pollfd fd{terminal, POLLIN, 0};
        if (::poll(&fd, 1, 20) < 0 && errno != EINTR) break;
        if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // EIO once the program has ended
            run.output.append(buffer, size_t(n));
        }
        if (!run.reached && run.output.find(step) != std::string::npos) {
            // Inside the step, past the check at its start (the short encoders end soon after).
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ::kill(pid, SIGINT);
            signalled = Clock::now();
            run.reached = true;
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (run.reached) run.secondsAfterSignal = std::chrono::duration<double>(Clock::now() - signalled).count();
    run.status = cli::DecodeStatus(status);
    return run;
}

// A picture whose colour reduction and PNG encoding take several seconds each.
class StopDuringSteps : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testdata::TempDir;
        s_input = (*s_dir / "large.bmp").string();
        ASSERT_TRUE(testdata::MakeColourPicture(7000, 7000, 5).Save(s_input, ImageTypeBmp));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static testdata::TempDir* s_dir;
    static std::string s_input;
};
testdata::TempDir* StopDuringSteps::s_dir = nullptr;
std::string StopDuringSteps::s_input;

// Within a second, with room for a busy machine; the sanitizers make every step several times
// slower, the polls' distance among them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kStopBound = 4.0;
#else
constexpr double kStopBound = 1.5;
#endif

TEST_F(StopDuringSteps, CtrlCEndsTheRunWithinASecond) {
    const fs::path out = *s_dir / "out";
    struct Case {
        std::vector<std::string> options;
        const char* step;  // as the progress shows it
        const char* output;
        int delayMs = 100;  // from the step shown to the signal
    } const cases[] = {
        {{"export", "--format", "gif"}, "Indexing colors...", "large.gif"},
        {{"export", "--format", "gif"}, "Saving image...", "large.gif"},
        {{"export", "--format", "png"}, "Saving image...", "large.png"},
        {{"export", "--format", "jpeg"}, "Saving image...", "large.jpeg"},
        {{"export", "--format", "tiff"}, "Saving image...", "large.tiff"},
        {{"convert", "--zoom", "from50"}, "Indexing colors...", "large.zmt2"},
        {{"convert", "--zoom", "from50"}, "Creating preview image...", "large.zmt2"},
        {{"convert", "--zoom", "from50"}, "Writing frames for zoom 100%...", "large.zmt2"},
        // The levels after the first scaling take well under 100 ms on many idle cores: at once.
        {{"convert", "--zoom", "from50"}, "Scaling image to next zoom...", "large.zmt2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options.back() + ", " + c.step);
        fs::remove_all(out);
        fs::create_directory(out);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", out.string(), s_input});
        const StoppedRun run = InterruptDuring(args, c.step, c.delayMs);
        ASSERT_TRUE(run.reached) << "the step never showed: " << run.output;
        EXPECT_EQ(run.status, 130) << run.output;
        EXPECT_LT(run.secondsAfterSignal, kStopBound) << "the stop waited for the step to end";
        // A run that ended before the signal reached it leaves its whole output; never a part.
        const std::vector<std::string> left = testdata::FolderNames(out);
        if (left == std::vector<std::string>{c.output}) {
            const cli::RunResult verified = cli::RunConv({"info", "--verify", (out / c.output).string()});
            EXPECT_EQ(verified.status, 0) << "only a whole " << c.output << " may be left: " << verified.err;
        } else {
            EXPECT_EQ(left, std::vector<std::string>{}) << "not even " << c.output << " may be left";
        }
    }
}

#endif

}  // namespace
