/*
 * Parses the --find-offset command line, runs the offset search, and turns its status into printed
 * output and an exit code. Before "--", only --by and the command's own option are recognised as
 * options; the first two other arguments are lane 1 and lane 2.
 */
#include "app/OffsetCommand.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "media/OffsetFinder.h"

namespace skm {

bool IsOffsetCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--find-offset")) return true;
  return false;
}

int OffsetCommandMain(int argc, char** argv) {
  auto usage = [](const char* why) {
    std::fprintf(stderr, "sketchmark-movies: %s\nUsage: sketchmark-movies --find-offset LANE1 LANE2 [--by sound|motion|auto]\n",
                 why);
    return kOffsetExitUsage;
  };
  TOffsetRequest q;
  bool byGiven = false;
  int files = 0;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!optionsEnded && !std::strcmp(a, "--find-offset")) continue;
    // After "--", every argument, even one starting with a dash, counts as a file.
    if (!optionsEnded && !std::strcmp(a, "--")) {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && !std::strcmp(a, "--by")) {
      // --by may be given only once, and its value must be one of the three method names.
      if (byGiven) return usage("--by is given twice");
      if (i + 1 >= argc) return usage("--by needs sound, motion or auto");
      const char* v = argv[++i];
      if (!std::strcmp(v, "sound")) q.Method = TOffsetMethod::Sound;
      else if (!std::strcmp(v, "motion")) q.Method = TOffsetMethod::Motion;
      else if (!std::strcmp(v, "auto")) q.Method = TOffsetMethod::Auto;
      else return usage("--by needs sound, motion or auto");
      byGiven = true;
      continue;
    }
    // A lone "-" is taken as a file name.
    if (!optionsEnded && a[0] == '-' && a[1]) return usage((std::string("unknown option ") + a).c_str());
    if (files == 2) return usage("--find-offset takes two movies");
    (files++ == 0 ? q.Lane1 : q.Lane2) = a;
  }
  if (files != 2) return usage("--find-offset needs two movies, LANE1 and LANE2");

  const TOffsetResult r = FindOffset(q);
  switch (r.Status) {
    case TOffsetResult::Found:
      // Found prints the frame offset, the confidence to two decimal places and the method used,
      // such as "25 0.91 sound", on stdout.
      std::printf("%lld %.2f %s\n", static_cast<long long>(r.Frames), r.Confidence, OffsetMethodName(r.Method));
      return 0;
    case TOffsetResult::NoClearMatch:
      std::printf("%s\n", r.Reason.c_str());
      return kOffsetExitNoMatch;
    // Any other status is a failure, reported on stderr with exit code 1.
    default:
      std::fprintf(stderr, "sketchmark-movies: %s\n", r.Reason.c_str());
      return kOffsetExitFailure;
  }
}

} // namespace skm
