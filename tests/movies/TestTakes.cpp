/*
 * Makes test takes, which are cuts of one seeded recording of clicks, tones and a gliding bright
 * square, each starting at a chosen time and encoded with the ffmpeg program. TRecording draws
 * every event from the seed up to the cut's end. WriteSound samples the cut's sound into a mono
 * 16-bit WAV, and MakeTake renders the square into raw gray frames piped to ffmpeg, which joins
 * them with that WAV. Two takes with one Seed share their events, so the true offset between them
 * is the difference of their Starts. Finished files are named by a hash of the recipe and reused
 * when present.
 */
#include "TestTakes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace skmtest {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A small, fully specified generator (xorshift64*), so a seed gives the same recording
// with any standard library.
class TRandom {
public:
  // The multiply and add turn seed 0 into a nonzero state; the zero check remains because xorshift
  // started from zero would stay zero forever.
  explicit TRandom(uint64_t seed) : FState(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {
    if (!FState) FState = 1;
  }
  uint64_t Next() {
    FState ^= FState >> 12;
    FState ^= FState << 25;
    FState ^= FState >> 27;
    return FState * 0x2545F4914F6CDD1DULL;
  }
  // The top 53 bits of Next, divided by 2^53, give an exact double in [0, 1), so the result lies
  // in [lo, hi).
  double Uniform(double lo, double hi) { return lo + (hi - lo) * double(Next() >> 11) / double(1ULL << 53); }

private:
  uint64_t FState;
};

struct TClick {
  double At, Amplitude, Frequency;
};
struct TTone {
  double From, To, Amplitude, Frequency;
};
// The square rests at (X0, Y0) until Leave, then moves to (X1, Y1), arriving at Arrive.
struct TDart {
  double Leave, Arrive, X0, Y0, X1, Y1;
};

// The recording up to time end: its events are drawn in time order from the seed, so a
// longer recording begins with the same events as a shorter one.
struct TRecording {
  std::vector<TClick> Clicks;
  std::vector<TTone> Tones;
  std::vector<TDart> Darts;

  TRecording(uint32_t seed, double end) {
    // Each event kind has its own generator, so the number of clicks drawn never shifts the tone
    // or dart sequences.
    TRandom clicks(seed * 3 + 1), tones(seed * 3 + 2), darts(seed * 3 + 3);
    // Events are drawn one second past end, so the sound and the square are defined right up to
    // the cut's last sample and frame.
    for (double t = clicks.Uniform(0.1, 1.2); t < end + 1; t += clicks.Uniform(0.15, 1.4))
      Clicks.push_back({t, clicks.Uniform(0.3, 0.9), clicks.Uniform(1200, 3000)});
    for (double t = 0; t < end + 1;) {
      const double length = tones.Uniform(0.15, 1.5);
      // Quiet slots still draw amplitude and frequency, keeping four draws per slot, so later
      // tones do not depend on which slots went quiet.
      const bool quiet = tones.Uniform(0, 1) < 0.35;
      const double amplitude = tones.Uniform(0.08, 0.35), frequency = tones.Uniform(200, 2000);
      if (!quiet) Tones.push_back({t, t + length, amplitude, frequency});
      t += length;
    }
    // The square starts at the centre, and each dart begins where the last one ended, so its path
    // never jumps.
    double x = 0.5, y = 0.5;
    for (double t = 0; t < end + 1;) {
      const double rest = darts.Uniform(0.0, 0.9), travel = darts.Uniform(0.15, 1.2);
      const double nx = darts.Uniform(0.1, 0.9), ny = darts.Uniform(0.15, 0.85);
      Darts.push_back({t + rest, t + rest + travel, x, y, nx, ny});
      x = nx;
      y = ny;
      t += rest + travel;
    }
  }

  // click and tone are cursors the caller keeps between calls; t must not decrease and the cursors
  // must start at 0. A click older than 50 ms has decayed by e^-12.5 and is skipped for good.
  // Clicks may overlap and are summed, while tones follow one another, so at most one tone plays.
  double Sound(double t, size_t& click, size_t& tone) const {
    double v = 0;
    while (click < Clicks.size() && Clicks[click].At + 0.05 < t) ++click;
    for (size_t i = click; i < Clicks.size() && Clicks[i].At <= t; ++i) {
      const double dt = t - Clicks[i].At;
      v += Clicks[i].Amplitude * std::exp(-dt / 0.004) * std::sin(2 * kPi * Clicks[i].Frequency * dt);
    }
    while (tone < Tones.size() && Tones[tone].To < t) ++tone;
    if (tone < Tones.size() && Tones[tone].From <= t) {
      const TTone& s = Tones[tone];
      // 10 ms ramps at both ends: no click of its own at a tone's edges.
      const double ramp = std::min({1.0, (t - s.From) / 0.01, (s.To - t) / 0.01});
      v += s.Amplitude * ramp * std::sin(2 * kPi * s.Frequency * (t - s.From));
    }
    return v;
  }

  // The cursor stops at the last dart that has left by t; before the first Leave, dart 0 holds the
  // square at its start. The cosine weight eases in and out, for example w = 0.5 halfway through a
  // move.
  void Square(double t, size_t& dart, double& x, double& y) const {
    while (dart + 1 < Darts.size() && Darts[dart + 1].Leave <= t) ++dart;
    const TDart& d = Darts[dart];
    double w = 0;
    if (t >= d.Arrive) w = 1;
    else if (t > d.Leave) w = 0.5 - 0.5 * std::cos(kPi * (t - d.Leave) / (d.Arrive - d.Leave));
    x = d.X0 + (d.X1 - d.X0) * w;
    y = d.Y0 + (d.Y1 - d.Y0) * w;
  }
};

// A failure to create the folder is ignored here and only shows when a file is written into it.
std::string CacheDir() {
  std::string dir;
  if (const char* s = std::getenv("SKM_TEST_MOVIE_CACHE")) dir = s;
  else dir = (std::filesystem::temp_directory_path() / ("skm-test-movies-" + std::to_string(getuid()))).string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// Produces a single-quoted POSIX shell word; an embedded quote closes, escapes and reopens, so
// it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// RIFF fields are little-endian, hence low byte first.
void Put16(std::ofstream& f, uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); }
void Put32(std::ofstream& f, uint32_t v) {
  Put16(f, uint16_t(v & 0xFFFF));
  Put16(f, uint16_t(v >> 16));
}

// Writes a 44-byte PCM header (format 1, one channel, 2-byte blocks, 16 bits) and then the
// samples. For example, 16 s at 48000 Hz gives 768000 samples and 1536000 data bytes.
bool WriteSound(const std::string& path, const TRecording& rec, const TTakeRecipe& r) {
  const size_t count = static_cast<size_t>(r.Seconds * r.SampleRate);
  std::ofstream f(path, std::ios::binary);
  f.write("RIFF", 4);
  Put32(f, uint32_t(36 + count * 2));
  f.write("WAVEfmt ", 8);
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, 1);
  Put32(f, uint32_t(r.SampleRate));
  Put32(f, uint32_t(r.SampleRate * 2));
  Put16(f, 2);
  Put16(f, 16);
  f.write("data", 4);
  Put32(f, uint32_t(count * 2));
  // Noise has its own seed, so takes of one recording share their sound but differ in their noise.
  TRandom noise(r.NoiseSeed * 7919 + 17);
  size_t click = 0, tone = 0;
  std::vector<char> bytes;
  bytes.reserve(count * 2);
  for (size_t n = 0; n < count; ++n) {
    const double t = r.Start + double(n) / r.SampleRate;
    double v = r.Silent ? 0.0 : rec.Sound(t, click, tone);
    v += r.SoundNoise * noise.Uniform(-1, 1);
    // Samples are clamped to [-1, 1] and scaled by 32000, which stays within the 16-bit range.
    const int s = static_cast<int>(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
    bytes.push_back(char(s & 0xFF));
    bytes.push_back(char((s >> 8) & 0xFF));
  }
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

} // namespace

double RateValue(const std::string& rate) {
  double num = 0, den = 1;
  // A bare number leaves den at 1. Unparseable text, a nonpositive numerator or a nonpositive
  // denominator all fall back to 25, while "30000/1001" gives about 29.97.
  if (std::sscanf(rate.c_str(), "%lf/%lf", &num, &den) < 1 || num <= 0) return 25;
  return den > 0 ? num / den : 25;
}

std::string MakeTake(const TTakeRecipe& r) {
  const bool pcm = r.AudioCodec == "pcm";
  const std::string ext = pcm ? "mov" : "mp4";
  // The key holds every recipe field that shapes the file, so any change gives a new cached name.
  std::ostringstream key;
  key << "take2 " << r.Seed << " " << r.Start << " " << r.Seconds << " " << r.Rate << " " << r.Width << "x"
      << r.Height << " " << r.Video << r.Audio << " " << r.SampleRate << " " << r.AudioCodec << " " << r.Silent << " "
      << r.SoundNoise << " " << r.PictureNoise << " " << r.NoiseSeed << " " << r.VideoCodec;
  const std::string dir = CacheDir();
  const std::string path = dir + "/take-" + std::to_string(std::hash<std::string>{}(key.str())) + "." + ext;
  if (std::filesystem::exists(path)) return path;
  // The process id in the temporary name keeps concurrent runs from writing the same file before
  // the rename.
  const std::string tmp = dir + "/.tmp-take-" + std::to_string(std::hash<std::string>{}(key.str())) + "-" +
                          std::to_string(getpid()) + "." + ext;
  const std::string wav = tmp + ".wav";

  const TRecording rec(r.Seed, r.Start + r.Seconds);
  if (r.Audio && !WriteSound(wav, rec, r)) {
    std::cerr << "cannot write " << wav << "\n";
    return {};
  }
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y";
  if (r.Video)
    cmd << " -f rawvideo -pix_fmt gray -s " << r.Width << "x" << r.Height << " -framerate " << r.Rate << " -i pipe:0";
  if (r.Audio) cmd << " -i " << Quote(wav);
  if (r.Video) cmd << " -map 0:v " << r.VideoCodec << " -g 50";
  if (r.Audio) {
    // The video, when present, is input 0, which makes the WAV input 1.
    cmd << " -map " << (r.Video ? 1 : 0) << ":a ";
    if (pcm) cmd << "-c:a pcm_s16le";
    else if (r.AudioCodec == "mp3") cmd << "-c:a libmp3lame -b:a 96k";
    else cmd << "-c:a aac -b:a 96k";
  }
  // With popen in write mode, ffmpeg's output goes to the test's output, and its errors follow.
  cmd << " -f " << (pcm ? "mov" : "mp4") << " " << Quote(tmp) << " 2>&1";
  FILE* p = popen(cmd.str().c_str(), "w");
  bool ok = p != nullptr;
  if (p && r.Video) {
    const double fps = RateValue(r.Rate);
    // The epsilon keeps an exact product such as 12 s × 25 = 300 from rounding down to 299, while
    // 12 s at 29.97 fps gives 359.
    const int frames = static_cast<int>(std::floor(r.Seconds * fps + 1e-9));
    const int w = r.Width, h = r.Height;
    // Positions are fractions of the picture; a 90-pixel height makes an 18-pixel square.
    const double side = h / 5.0;
    std::vector<uint8_t> picture(size_t(w) * h);
    TRandom noise(r.NoiseSeed * 104729 + 5);
    size_t dart = 0;
    for (int k = 0; k < frames && ok; ++k) {
      double cx, cy;
      rec.Square(r.Start + k / fps, dart, cx, cy);
      cx *= w;
      cy *= h;
      for (int y = 0; y < h; ++y) {
        // The square's edges cover partial pixels, so a slow move still changes the picture.
        const double cover_y = std::clamp(std::min(y + 1 - (cy - side / 2), cy + side / 2 - y), 0.0, 1.0);
        for (int x = 0; x < w; ++x) {
          const double cover_x = std::clamp(std::min(x + 1 - (cx - side / 2), cx + side / 2 - x), 0.0, 1.0);
          // The background runs from 40 to 70 down the picture, and full cover adds 180, reaching
          // at most 250 before noise.
          double v = 40 + 30.0 * y / h + 180 * cover_x * cover_y;
          if (r.PictureNoise) v += noise.Uniform(-r.PictureNoise, r.PictureNoise);
          picture[size_t(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
      }
      ok = std::fwrite(picture.data(), 1, picture.size(), p) == picture.size();
    }
  }
  // pclose returns ffmpeg's exit status, which must be 0; a failed popen counts as -1.
  const int rc = p ? pclose(p) : -1;
  std::error_code ignored;
  std::filesystem::remove(wav, ignored);
  if (!ok || rc != 0 || !std::filesystem::exists(tmp)) {
    std::cerr << "ffmpeg failed: " << cmd.str() << "\n";
    std::filesystem::remove(tmp, ignored);
    return {};
  }
  std::filesystem::rename(tmp, path, ignored);
  if (ignored) return {};
  return path;
}

} // namespace skmtest
