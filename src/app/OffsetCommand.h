#pragma once
// The headless form of finding the offset between two takes, for scripts and tests:
//
//   sketchmark-movies --find-offset LANE1 LANE2 [--by sound|motion|auto]
//
// On success it prints one line "K CONFIDENCE METHOD" ("25 0.91 sound": lane 2's frame =
// lane 1's frame + K) and exits 0; when nothing matches clearly it prints the reason and
// exits 3; 2 for a bad command line, 1 for a failure (a file that cannot be read).
//
// Threads: main thread; no application object is needed.

namespace skm {

// Exit codes beyond 0 (found).
inline constexpr int kOffsetExitFailure = 1;
inline constexpr int kOffsetExitUsage = 2;
inline constexpr int kOffsetExitNoMatch = 3;

// True when the command line asks for --find-offset.
bool IsOffsetCommand(int argc, char** argv);
// Parses and runs it; the process exit code.
int OffsetCommandMain(int argc, char** argv);

} // namespace skm
