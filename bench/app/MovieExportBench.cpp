// The movie export against the ffmpeg program doing the same work: two 1080p movies of
// 300 frames, lane 2 stacked at 50 % (ffmpeg: blend) and side by side (ffmpeg: hstack),
// both encoded by x264 at the same preset and CRF into a file, without sound. Ours also
// draws 100 annotation strokes on every frame. Wall time and peak resident memory of each
// process (wait4's rusage), taking turns, reported as ratios ours / ffmpeg.
//
//   nice -n 19 ./skm_movie_export_bench [rounds=1] [frames=300] [preset=medium]
//
// The movies are made once with ffmpeg into $SKM_BENCH_DIR (default /tmp/skm-movie-export-bench).
#include "annotation/SkPath.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TRun {
  double seconds = 0;
  double peakMiB = 0;
  double cpu = 0;  // user + system seconds of the process and its threads
  int status = -1;
};

// Runs argv with its output thrown away; wall time and the child's peak resident size.
TRun Run(const std::vector<std::string>& args) {
  TRun r;
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakMiB = ru.ru_maxrss / 1024.0;
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool MakeMovie(const std::string& path, const char* source, int frames) {
  if (Exists(path)) return true;
  const std::string tmp = path + ".tmp.mp4";
  const TRun r = Run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                      std::string(source) + "=size=1920x1080:rate=30000/1001", "-frames:v", std::to_string(frames),
                      "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-g", "60", "-pix_fmt", "yuv420p", tmp});
  return r.status == 0 && rename(tmp.c_str(), path.c_str()) == 0;
}

// 100 strokes of 40 points across the canvas's 1280 x 720 units, of several widths.
bool MakeNotes(const std::string& path) {
  skm::TSkPaths paths;
  for (int i = 0; i < 100; ++i) {
    skm::TPolygon pts;
    for (int k = 0; k < 40; ++k)
      pts.push_back({static_cast<float>(40 + std::fmod(i * 97.0 + k * 29.0, 1200.0)),
                     static_cast<float>(30 + std::fmod(std::abs(i * 53.0 + 300 * std::sin(k * 0.2 + i)), 660.0))});
    const uint32_t colour = 0xFF000000u | (uint32_t(i * 37 & 255) << 16) | (uint32_t(i * 91 & 255) << 8) | (i * 53 & 255);
    paths.Add(skm::TSkPath::CreatePath({skm::TPathKind::pkDraw, colour, skm::TStrokeDash::Solid,
                                        static_cast<float>(2 + i % 12)},
                                       pts));
  }
  const std::string text = paths.SaveToText();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 300;
  const std::string preset = argc > 3 ? argv[3] : "medium";
  const char* dirEnv = std::getenv("SKM_BENCH_DIR");
  const std::string dir = dirEnv && *dirEnv ? dirEnv : "/tmp/skm-movie-export-bench";
  mkdir(dir.c_str(), 0755);
  const std::string a = dir + "/a-" + std::to_string(frames) + ".mp4", b = dir + "/b-" + std::to_string(frames) + ".mp4";
  const std::string notes = dir + "/notes100.zpp";
  if (!MakeMovie(a, "testsrc2", frames) || !MakeMovie(b, "testsrc", frames) || !MakeNotes(notes)) {
    std::fprintf(stderr, "cannot make the movies in %s (is ffmpeg installed?)\n", dir.c_str());
    return 1;
  }
  const std::string out = dir + "/out.mp4";
  const std::string last = std::to_string(frames - 1);
  struct TCase {
    const char* name;
    std::vector<std::string> ours, peer;
  } cases[] = {
      {"stacked 50 % + 100 strokes vs blend",
       {SKM_PROGRAM, "--export-movie", a, b, "--from", "0", "--to", last, "--opacity", "0.5", "--annotations", notes,
        "--no-sound", "--crf", "18", "--output", out},
       {"ffmpeg", "-nostdin", "-y", "-i", a, "-i", b, "-filter_complex",
        "[1:v][0:v]blend=all_mode=normal:all_opacity=0.5", "-an", "-c:v", "libx264", "-preset", preset, "-crf", "18",
        "-pix_fmt", "yuv420p", "-movflags", "+faststart", out}},
      {"side by side vs hstack",
       {SKM_PROGRAM, "--export-movie", a, b, "--from", "0", "--to", last, "--side-by-side", "--no-sound", "--crf",
        "18", "--output", out},
       {"ffmpeg", "-nostdin", "-y", "-i", a, "-i", b, "-filter_complex", "[0:v][1:v]hstack", "-an", "-c:v", "libx264",
        "-preset", preset, "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", out}},
  };
  std::printf("%d frames of 1920x1080, x264 preset %s, CRF 18, %d round(s), taking turns\n", frames, preset.c_str(),
              rounds);
  std::printf("%-40s %10s %10s %8s %10s %10s %8s\n", "case", "ours s", "ffmpeg s", "ratio", "ours MiB", "ffm MiB",
              "ratio");
  int failures = 0;
  for (const TCase& c : cases) {
    double os = 0, ps = 0, om = 0, pm = 0;
    for (int r = 0; r < rounds; ++r) {
      // Alternate who goes first, so neither always meets a cold or warm cache.
      TRun o, p;
      if (r % 2 == 0) {
        o = Run(c.ours);
        p = Run(c.peer);
      } else {
        p = Run(c.peer);
        o = Run(c.ours);
      }
      if (o.status != 0 || p.status != 0) {
        std::fprintf(stderr, "%s: a run failed (ours %d, ffmpeg %d)\n", c.name, o.status, p.status);
        ++failures;
      }
      std::printf("  round %d: ours %.2f s (cpu %.1f s) %.0f MiB, ffmpeg %.2f s (cpu %.1f s) %.0f MiB\n", r + 1,
                  o.seconds, o.cpu, o.peakMiB, p.seconds, p.cpu, p.peakMiB);
      std::fflush(stdout);
      os += o.seconds;
      ps += p.seconds;
      om = std::max(om, o.peakMiB);
      pm = std::max(pm, p.peakMiB);
    }
    std::printf("%-40s %10.2f %10.2f %8.2f %10.0f %10.0f %8.2f\n", c.name, os / rounds, ps / rounds, os / ps, om, pm,
                om / pm);
    std::fflush(stdout);
  }
  return failures ? 1 : 0;
}
