// Finding the offset between two takes: how often it is right, and what it costs.
//
// Accuracy: 40 pairs of takes cut from generated recordings (one recording per pair),
// offsets evenly from -10 s to +10 s, the encoders (AAC, MP3, PCM), sample rates (44.1,
// 48 kHz), frame rates (25, 30000/1001, and the two mixed) and the noise added varying
// along the table; each pair by sound and by motion. Right: within one frame of lane 2 of
// the truth. Then 10 pairs of unrelated recordings, which must give no offset.
//
// Speed: two 10-minute takes, by sound against the `ffmpeg` program decoding both sound
// tracks alone to the same mono 8 kHz samples, by motion against it decoding both videos
// to the same 64-pixel-wide grey pictures; the two ffmpeg runs side by side as our two
// decoding threads are, in the same run, alternated three times; medians of wall time
// and of CPU time, and their ratios (goal <= 1.5).
//
// Run: nice -n 19 ./skm_offset_bench [--quick | --speed] (quick: 12 pairs, no speed part;
// speed: the speed part alone).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "TestTakes.h"
#include "media/OffsetFinder.h"

namespace {

using skm::FindOffset;
using skm::TOffsetMethod;
using skm::TOffsetRequest;
using skm::TOffsetResult;
using skmtest::MakeTake;
using skmtest::RateValue;
using skmtest::TTakeRecipe;

using Clock = std::chrono::steady_clock;

struct TPair {
  TTakeRecipe A, B;
  double Truth = 0;  // a moment's time in B minus its time in A
};

TPair MakePair(int i, int count) {
  static const char* const kCodecs[] = {"aac", "mp3", "pcm"};
  static const int kSampleRates[] = {48000, 44100};
  static const char* const kRates[][2] = {{"25", "25"}, {"30000/1001", "30000/1001"}, {"25", "30000/1001"},
                                          {"30000/1001", "25"}};
  TPair p;
  p.Truth = -10.0 + 20.0 * i / (count - 1);
  for (TTakeRecipe* t : {&p.A, &p.B}) {
    t->Seed = 1000 + uint32_t(i);
    t->Seconds = 30;
  }
  // A moment at t in A is at t + (A.Start - B.Start) in B.
  p.A.Start = 11.0 + 0.37 * (i % 5);
  p.B.Start = p.A.Start - p.Truth;
  p.A.AudioCodec = kCodecs[i % 3];
  p.B.AudioCodec = kCodecs[(i / 3) % 3];
  p.A.SampleRate = kSampleRates[i % 2];
  p.B.SampleRate = kSampleRates[(i / 2) % 2];
  p.A.Rate = kRates[i % 4][0];
  p.B.Rate = kRates[i % 4][1];
  p.A.SoundNoise = 0.01 + 0.01 * (i % 4);
  p.B.SoundNoise = 0.02 + 0.06 * (i % 3);  // up to 0.14: about -7 dB against the tones
  p.A.PictureNoise = 2 * (i % 3);
  p.B.PictureNoise = 3 * (i % 4);
  p.A.NoiseSeed = uint32_t(2 * i + 1);
  p.B.NoiseSeed = uint32_t(2 * i + 2);
  return p;
}

struct TTally {
  int Right = 0, Wrong = 0, NoMatch = 0, Failed = 0, WrongSure = 0;
  std::vector<double> RightConfidence, WrongConfidence, NoMatchConfidence;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void Accuracy(int count) {
  std::printf("Accuracy: %d pairs of 30 s takes, offsets -10 s to +10 s\n", count);
  std::printf("%3s %8s %-22s %-22s %-26s %-26s\n", "#", "truth s", "lane 1", "lane 2", "by sound", "by motion");
  TTally tally[2];
  for (int i = 0; i < count; ++i) {
    const TPair p = MakePair(i, count);
    TOffsetRequest q;
    q.Lane1 = MakeTake(p.A);
    q.Lane2 = MakeTake(p.B);
    if (q.Lane1.empty() || q.Lane2.empty()) {
      std::printf("%3d cannot make the takes\n", i);
      continue;
    }
    char a[64], b[64];
    std::snprintf(a, sizeof a, "%s %dk %s", p.A.AudioCodec.c_str(), p.A.SampleRate / 1000, p.A.Rate.c_str());
    std::snprintf(b, sizeof b, "%s %dk %s", p.B.AudioCodec.c_str(), p.B.SampleRate / 1000, p.B.Rate.c_str());
    std::printf("%3d %8.3f %-22s %-22s", i, p.Truth, a, b);
    const double frame2 = 1.0 / RateValue(p.B.Rate);
    for (int m = 0; m < 2; ++m) {
      q.Method = m == 0 ? TOffsetMethod::Sound : TOffsetMethod::Motion;
      const TOffsetResult r = FindOffset(q);
      TTally& t = tally[m];
      char cell[64];
      if (r.Status == TOffsetResult::Found) {
        // Within a frame of lane 2: the time found, and (same rates) the frames.
        const double errorFrames = (r.Seconds - p.Truth) / frame2;
        bool right = std::fabs(errorFrames) <= 1.0;
        if (p.A.Rate == p.B.Rate) right = right && std::llabs(r.Frames - std::llround(p.Truth / frame2)) <= 1;
        (right ? t.Right : t.Wrong)++;
        (right ? t.RightConfidence : t.WrongConfidence).push_back(r.Confidence);
        if (!right && r.Confidence >= 0.6) ++t.WrongSure;
        std::snprintf(cell, sizeof cell, "%+5lld f %+.2f f %.2f%s", static_cast<long long>(r.Frames), errorFrames,
                      r.Confidence, right ? "" : " WRONG");
      } else if (r.Status == TOffsetResult::NoClearMatch) {
        ++t.NoMatch;
        t.NoMatchConfidence.push_back(r.Confidence);
        std::snprintf(cell, sizeof cell, "no match %.2f", r.Confidence);
      } else {
        ++t.Failed;
        std::snprintf(cell, sizeof cell, "failed");
      }
      std::printf(" %-26s", cell);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::fflush(stdout);
  for (int m = 0; m < 2; ++m) {
    const TTally& t = tally[m];
    std::printf("%s: right %d/%d (%.0f %%, goal >= %d %%), wrong %d (sure %d), no clear match %d, failed %d; "
                "confidence median right %.2f, wrong %.2f, no match %.2f\n",
                m == 0 ? "by sound" : "by motion", t.Right, count, 100.0 * t.Right / count, m == 0 ? 95 : 90, t.Wrong,
                t.WrongSure, t.NoMatch, t.Failed, Median(t.RightConfidence), Median(t.WrongConfidence),
                Median(t.NoMatchConfidence));
  }
}

void Unrelated(int count) {
  std::printf("\nUnrelated recordings: %d pairs, each by sound and by motion\n", count);
  int given[2] = {0, 0};
  std::vector<double> confidence[2];
  for (int i = 0; i < count; ++i) {
    TPair p = MakePair(i, 40);
    p.B.Seed = 5000 + uint32_t(i);
    TOffsetRequest q;
    q.Lane1 = MakeTake(p.A);
    q.Lane2 = MakeTake(p.B);
    for (int m = 0; m < 2; ++m) {
      q.Method = m == 0 ? TOffsetMethod::Sound : TOffsetMethod::Motion;
      const TOffsetResult r = FindOffset(q);
      confidence[m].push_back(r.Confidence);
      if (r.Status == TOffsetResult::Found) ++given[m];
    }
  }
  for (int m = 0; m < 2; ++m)
    std::printf("%s: offsets given %d/%d (goal 0); confidence median %.2f, highest %.2f\n",
                m == 0 ? "by sound" : "by motion", given[m], count, Median(confidence[m]),
                *std::max_element(confidence[m].begin(), confidence[m].end()));
}

struct TTimes {
  double Wall = 0, Cpu = 0;
};

TTimes RunPeer(const std::string& a, const std::string& b, const std::string& input, const std::string& options) {
  const std::string one = "ffmpeg -nostdin -v error -threads 0 " + input + " ";
  const std::string cmd = one + "-i " + Quote(a) + " " + options + " -y /dev/null & " + one + "-i " + Quote(b) + " " +
                          options + " -y /dev/null & wait";
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::printf("  (ffmpeg failed: %s)\n", cmd.c_str());
  return {std::chrono::duration<double>(Clock::now() - t0).count(), CpuSeconds(RUSAGE_CHILDREN) - cpu0};
}

TTimes RunOurs(const std::string& a, const std::string& b, TOffsetMethod m, TOffsetResult& r) {
  TOffsetRequest q;
  q.Lane1 = a;
  q.Lane2 = b;
  q.Method = m;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  r = FindOffset(q);
  return {std::chrono::duration<double>(Clock::now() - t0).count(), CpuSeconds(RUSAGE_SELF) - cpu0};
}

void Speed() {
  std::printf("\nSpeed: two 10-minute takes (320x180 H.264 25 fps, AAC 48 kHz stereo), offset +7.3 s\n");
  TTakeRecipe a, b;
  a.Seed = b.Seed = 77;
  a.Seconds = b.Seconds = 600;
  a.Width = b.Width = 320;
  a.Height = b.Height = 180;
  a.Start = 10;
  b.Start = 2.7;
  b.NoiseSeed = 1;
  const std::string fa = MakeTake(a), fb = MakeTake(b);
  if (fa.empty() || fb.empty()) {
    std::printf("cannot make the takes\n");
    return;
  }
  struct TLine {
    const char* name;
    TOffsetMethod method;
    const char* peerName;
    std::string input, peer;
  } lines[] = {
      {"by sound", TOffsetMethod::Sound, "ffmpeg -vn -ac 1 -ar 8000 -f f32le", "",
       "-map 0:a:0 -vn -ac 1 -ar 8000 -f f32le"},
      {"by motion", TOffsetMethod::Motion, "ffmpeg scale=64:36 gray", "",
       "-map 0:v:0 -an -vf scale=64:36:flags=fast_bilinear,format=gray -f rawvideo"},
      // The decoder options ours sets, as input options of the peer: the fairest floor.
      {"by motion", TOffsetMethod::Motion, "the same, loop filter skipped as ours", "-skip_loop_filter all -flags2 fast",
       "-map 0:v:0 -an -vf scale=64:36:flags=fast_bilinear,format=gray -f rawvideo"},
  };
  for (const TLine& l : lines) {
    std::vector<double> oursWall, oursCpu, peerWall, peerCpu;
    TOffsetResult r;
    for (int round = 0; round < 3; ++round) {
      const TTimes p = RunPeer(fa, fb, l.input, l.peer);
      const TTimes o = RunOurs(fa, fb, l.method, r);
      peerWall.push_back(p.Wall);
      peerCpu.push_back(p.Cpu);
      oursWall.push_back(o.Wall);
      oursCpu.push_back(o.Cpu);
    }
    std::printf("%-9s ours %.2f s wall, %.2f s CPU (answer %+lld f, %.2f, truth %+d f); %s: %.2f s wall, %.2f s CPU; "
                "ratio wall %.2f, CPU %.2f (goal <= 1.5)\n",
                l.name, Median(oursWall), Median(oursCpu), static_cast<long long>(r.Frames), r.Confidence,
                static_cast<int>(std::lround((a.Start - b.Start) * 25)), l.peerName, Median(peerWall),
                Median(peerCpu), Median(oursWall) / Median(peerWall), Median(oursCpu) / Median(peerCpu));
    std::fflush(stdout);
  }
}

} // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && !std::strcmp(argv[1], "--quick");
  const bool speedOnly = argc > 1 && !std::strcmp(argv[1], "--speed");
  if (!speedOnly) {
    Accuracy(quick ? 12 : 40);
    Unrelated(quick ? 4 : 10);
  }
  if (!quick) Speed();
  return 0;
}
