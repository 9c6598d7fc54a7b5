// --find-offset as a script runs it: its one line and its exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "TestTakes.h"

namespace {

using skmtest::MakeTake;
using skmtest::TTakeRecipe;

// Outcome of one run. code stays -1 when the program could not be started or did not exit
// normally, so no expected exit code can match such a run.
struct TRun {
  int code = -1;
  std::string out;
};

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen). For example, it's becomes 'it'\''s', so a path with spaces or quotes reaches the
// program as one argument.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The program's exit code and standard output (standard error is dropped).
TRun RunProgram(const std::string& args) {
  TRun r;
  FILE* p = popen((Quote(SKM_PROGRAM) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Both takes share seed 11 and a length of 12 seconds, so only the start time differs and the
// offset is the one thing to find.
TTakeRecipe Take(double start) {
  TTakeRecipe r;
  r.Seed = 11;
  r.Start = start;
  r.Seconds = 12;
  return r;
}

TEST(OffsetCommand, PrintsTheOffsetConfidenceAndMethod) {
  const std::string a = MakeTake(Take(1.0)), b = MakeTake(Take(2.0));
  ASSERT_FALSE(a.empty() || b.empty());
  // Lane 2 starts a second later in the recording: its frames are 25 behind.
  for (const char* by : {"", " --by sound", " --by motion", " --by auto"}) {
    SCOPED_TRACE(by);
    const TRun r = RunProgram("--find-offset " + Quote(a) + " " + Quote(b) + by);
    EXPECT_EQ(r.code, 0);
    long long k = 0;
    double confidence = 0;
    char method[16] = {};
    // %15s stops one short of the 16-byte buffer to leave room for the terminating zero. All three
    // fields must parse, or the raw output is printed.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%lld %lf %15s", &k, &confidence, method), 3) << r.out;
    EXPECT_NEAR(double(k), -25.0, 1.0);
    EXPECT_GE(confidence, 0.4);  // no offset is given below
    EXPECT_LE(confidence, 1.0);
    // Only --by motion should report motion; the default and --by auto both settle on sound for
    // these takes.
    EXPECT_EQ(std::string(method), std::string(by).find("motion") != std::string::npos ? "motion" : "sound");
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  }
}

// Exit code 3 means the search ran but found no clear match, 1 that a file could not be read, and
// 2 a malformed command line. The quiet take has no sound, no noise and no video, so neither
// method has anything to match.
TEST(OffsetCommand, ExitCodesForNoMatchFailureAndBadCommandLines) {
  TTakeRecipe quiet = Take(0);
  quiet.Silent = true;
  quiet.SoundNoise = 0;
  quiet.Video = false;
  const std::string a = MakeTake(Take(1.0)), silent = MakeTake(quiet);
  ASSERT_FALSE(a.empty() || silent.empty());
  struct TCase {
    std::string args;
    int code;
  } cases[] = {
      {"--find-offset " + Quote(a) + " " + Quote(silent) + " --by sound", 3},
      {"--find-offset " + Quote(a) + " " + Quote(silent), 3},  // no pictures to fall back on
      {"--find-offset " + Quote(a) + " /nonexistent/take.mp4", 1},
      {"--find-offset " + Quote(a), 2},
      {"--find-offset", 2},
      {"--find-offset " + Quote(a) + " " + Quote(a) + " " + Quote(a), 2},
      {"--find-offset " + Quote(a) + " " + Quote(a) + " --by", 2},
      {"--find-offset " + Quote(a) + " " + Quote(a) + " --by colour", 2},
      {"--find-offset " + Quote(a) + " " + Quote(a) + " --frame 3", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun r = RunProgram(c.args);
    EXPECT_EQ(r.code, c.code);
    // Only the no-match case prints a line; for the other codes the standard output is not
    // checked.
    if (c.code == 3) {
      EXPECT_NE(r.out.find("no clear match"), std::string::npos) << r.out;
    }
  }
}

} // namespace
