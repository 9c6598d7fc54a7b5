// The offset between two takes, found by sound and by motion on takes cut from one
// generated recording with known starts, and refused when nothing matches.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "TestTakes.h"
#include "media/OffsetFinder.h"

namespace skm {
namespace {

using skmtest::MakeTake;
using skmtest::RateValue;
using skmtest::TTakeRecipe;

// --- the numeric core --------------------------------------------------------------

std::vector<float> Noise(size_t n, uint32_t seed) {
  std::vector<float> x(n);
  uint32_t s = seed * 2654435761u + 1;
  for (float& v : x) {
    s = s * 1664525u + 1013904223u;
    v = float(s >> 8) / float(1u << 24) - 0.5f;
  }
  return x;
}

TEST(OffsetCorrelate, FindsTheLagOfAShiftedSignalOnBothSides) {
  const std::vector<float> source = Noise(5000, 3);
  for (long lag : {0L, 1L, -1L, 37L, -400L, 1200L}) {
    SCOPED_TRACE(lag);
    // b[n + lag] = a[n]: b is a cut of the source starting lag values earlier.
    const size_t from = 1500;
    std::vector<float> a(source.begin() + from, source.begin() + from + 2000);
    std::vector<float> b(source.begin() + long(from) - lag, source.begin() + long(from) - lag + 2500);
    const TCorrelationPeak p = Correlate(a, b, 500, 5);
    ASSERT_TRUE(p.Valid);
    EXPECT_NEAR(p.Lag, double(lag), 0.5);
    EXPECT_GT(p.Score, 0.99);
    EXPECT_GT(p.Confidence, 0.6);
  }
}

TEST(OffsetCorrelate, LongSignalsBeyondTheLengthsFfmpegTransformsDirectly) {
  // 2 x 150000 values: a transform of 2^19, which FFmpeg 5.1 would compute naively.
  const std::vector<float> source = Noise(600000, 5);
  for (long lag : {-123457L, 0L, 98765L}) {
    SCOPED_TRACE(lag);
    const size_t from = 250000;
    std::vector<float> a(source.begin() + from, source.begin() + from + 150000);
    std::vector<float> b(source.begin() + long(from) - lag, source.begin() + long(from) - lag + 150000);
    const TCorrelationPeak p = Correlate(a, b, 20000, 5);
    ASSERT_TRUE(p.Valid);
    EXPECT_NEAR(p.Lag, double(lag), 0.5);
    EXPECT_GT(p.Score, 0.99);
  }
}

TEST(OffsetCorrelate, RefusesRepeatingSilentAndUnrelatedSignals) {
  // A pure repetition matches at every period: no single answer.
  std::vector<float> periodic(3000);
  for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = float(std::sin(i * 2 * 3.14159265 / 50));
  EXPECT_LT(Correlate(periodic, periodic, 500, 5).Confidence, kOffsetSure);
  EXPECT_FALSE(Correlate(std::vector<float>(3000, 0.0f), Noise(3000, 1), 500, 5).Valid);
  EXPECT_LT(Correlate(Noise(3000, 1), Noise(3000, 2), 500, 5).Confidence, kOffsetSure);
}

TEST(OffsetCorrelate, MotionOfDifferentFrameRatesMeetsOnOneGrid) {
  // The same speed curve sampled at 25 and at 30000/1001 frames a second, the second
  // starting 1.3 s later in the movement.
  auto speed = [](double t) { return std::fabs(std::sin(1.7 * t) * std::sin(0.31 * t + 1)); };
  auto frames = [&](double fps, double start, std::vector<double>& times, std::vector<float>& motion) {
    for (int k = 0; k < int(20 * fps); ++k) {
      times.push_back(k / fps);
      motion.push_back(k ? float(speed(start + k / fps) / fps) : 0.0f);
    }
  };
  std::vector<double> t1, t2;
  std::vector<float> m1, m2;
  frames(25, 2.0, t1, m1);
  frames(30000.0 / 1001, 3.3, t2, m2);
  const TCorrelationPeak p =
      Correlate(MotionEnvelope(t1, m1, 0, 100), MotionEnvelope(t2, m2, 0, 100), 400, 25);
  ASSERT_TRUE(p.Valid);
  EXPECT_NEAR(p.Lag / 100.0, -1.3, 0.01);  // a moment at t in take 1 is at t - 1.3 in take 2
}

TEST(OffsetCorrelate, FrameOffsetCountsInLane2sFramesAtTheAnchor) {
  struct TCase {
    double seconds;
    int64_t anchor;
    uint64_t step1, step2;
    int64_t frames;
  } cases[] = {
      {1.0, 0, 400000, 400000, 25},
      {-0.52, 100, 400000, 400000, -13},
      {0.0, 250, 400000, 333666, 50},    // 10 s of 25 fps is frame 300 at 29.97 fps: +50
      {2.0, 0, 400000, 333666, 60},      // 2 s at 29.97 fps
      {-10.0, 500, 333666, 400000, -333},  // 16.68 s - 10 s = 6.68 s: frame 167 at 25 fps
  };
  for (const TCase& c : cases) EXPECT_EQ(FrameOffset(c.seconds, c.anchor, c.step1, c.step2), c.frames) << c.seconds;
}

// --- takes of one recording ----------------------------------------------------------

struct TPair {
  const char* name;
  TTakeRecipe a, b;
};

TTakeRecipe Take(double start, double seconds = 16) {
  TTakeRecipe r;
  r.Seed = 7;
  r.Start = start;
  r.Seconds = seconds;
  return r;
}

// Lane 2's frame offset the truth gives (a moment at t in a is at t + (a.Start - b.Start)
// in b), for takes of one frame rate.
int64_t TrueFrames(const TTakeRecipe& a, const TTakeRecipe& b) {
  return std::llround((a.Start - b.Start) * RateValue(b.Rate));
}

TEST(FindOffset, BySoundWithinAFrameAcrossEncodersRatesAndNoise) {
  std::vector<TPair> pairs;
  {
    TPair p{"aac 48k, lane 2 later", Take(3.0), Take(5.0)};
    p.b.NoiseSeed = 1;
    pairs.push_back(p);
  }
  {
    TPair p{"mp3 44.1k against pcm 48k", Take(6.2), Take(1.0, 14)};
    p.a.AudioCodec = "mp3";
    p.a.SampleRate = 44100;
    p.b.AudioCodec = "pcm";
    p.b.NoiseSeed = 2;
    pairs.push_back(p);
  }
  {
    TPair p{"29.97 fps, aac 44.1k against aac 48k, loud noise", Take(2.0), Take(9.5, 12)};
    p.a.Rate = p.b.Rate = "30000/1001";
    p.a.SampleRate = 44100;
    p.a.SoundNoise = p.b.SoundNoise = 0.15;
    p.b.NoiseSeed = 3;
    pairs.push_back(p);
  }
  for (const TPair& p : pairs) {
    SCOPED_TRACE(p.name);
    TOffsetRequest q;
    q.Lane1 = MakeTake(p.a);
    q.Lane2 = MakeTake(p.b);
    ASSERT_FALSE(q.Lane1.empty() || q.Lane2.empty());
    q.Method = TOffsetMethod::Sound;
    const TOffsetResult r = FindOffset(q);
    ASSERT_EQ(r.Status, TOffsetResult::Found) << r.Reason;
    EXPECT_EQ(r.Method, TOffsetMethod::Sound);
    EXPECT_NEAR(double(r.Frames), double(TrueFrames(p.a, p.b)), 1.0);
    // Refined to the sample: far below a frame.
    EXPECT_NEAR(r.Seconds, p.a.Start - p.b.Start, 0.005);
    EXPECT_GE(r.Confidence, 0.6) << "sure";
  }
}

TEST(FindOffset, ByMotionWithinAFrameAlsoAcrossFrameRates) {
  std::vector<TPair> pairs;
  {
    TPair p{"25 fps, lane 2 earlier", Take(7.0), Take(2.0)};
    p.a.Audio = p.b.Audio = false;
    p.b.PictureNoise = 6;
    p.b.NoiseSeed = 4;
    pairs.push_back(p);
  }
  {
    TPair p{"25 fps against 29.97 fps", Take(4.0), Take(6.5)};
    p.a.Audio = p.b.Audio = false;
    p.b.Rate = "30000/1001";
    pairs.push_back(p);
  }
  for (const TPair& p : pairs) {
    SCOPED_TRACE(p.name);
    TOffsetRequest q;
    q.Lane1 = MakeTake(p.a);
    q.Lane2 = MakeTake(p.b);
    ASSERT_FALSE(q.Lane1.empty() || q.Lane2.empty());
    q.Method = TOffsetMethod::Auto;  // no sound: motion answers
    const TOffsetResult r = FindOffset(q);
    ASSERT_EQ(r.Status, TOffsetResult::Found) << r.Reason;
    EXPECT_EQ(r.Method, TOffsetMethod::Motion);
    const double frame2 = 1.0 / RateValue(p.b.Rate);
    EXPECT_NEAR(r.Seconds, p.a.Start - p.b.Start, frame2);
    if (p.a.Rate == p.b.Rate) {
      EXPECT_NEAR(double(r.Frames), double(TrueFrames(p.a, p.b)), 1.0);
    }
  }
}

TEST(FindOffset, SilenceAndUnrelatedTakesGiveNoClearMatch) {
  TTakeRecipe quiet1 = Take(0), quiet2 = Take(3);
  quiet1.Silent = quiet2.Silent = true;
  quiet1.SoundNoise = quiet2.SoundNoise = 0;
  TTakeRecipe other = Take(3);
  other.Seed = 99;
  struct TCase {
    const char* name;
    TTakeRecipe a, b;
    TOffsetMethod method;
  } cases[] = {
      {"digital silence", quiet1, quiet2, TOffsetMethod::Sound},
      {"unrelated sound", Take(0), other, TOffsetMethod::Sound},
      {"unrelated motion", Take(0), other, TOffsetMethod::Motion},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOffsetRequest q;
    q.Lane1 = MakeTake(c.a);
    q.Lane2 = MakeTake(c.b);
    ASSERT_FALSE(q.Lane1.empty() || q.Lane2.empty());
    q.Method = c.method;
    const TOffsetResult r = FindOffset(q);
    EXPECT_EQ(r.Status, TOffsetResult::NoClearMatch) << r.Frames << " " << r.Confidence;
    EXPECT_NE(r.Reason.find("no clear match"), std::string::npos) << r.Reason;
  }
}

TEST(FindOffset, RangesProgressCancelAndBadFiles) {
  TOffsetRequest q;
  q.Lane1 = MakeTake(Take(3.0));
  q.Lane2 = MakeTake(Take(5.0));
  ASSERT_FALSE(q.Lane1.empty() || q.Lane2.empty());
  // Only the marked stretches: 4 to 12 s of lane 1, 1 to 9 s of lane 2.
  q.From1 = 4;
  q.To1 = 12;
  q.From2 = 1;
  q.To2 = 9;
  q.Method = TOffsetMethod::Motion;
  std::vector<double> seen;
  TOffsetResult r = FindOffset(q, [&](double done) {
    seen.push_back(done);
    return true;
  });
  ASSERT_EQ(r.Status, TOffsetResult::Found) << r.Reason;
  EXPECT_NEAR(double(r.Frames), -50.0, 1.0);
  ASSERT_FALSE(seen.empty());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], 0.0);
    EXPECT_LE(seen[i], 1.0);
  }
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);

  std::atomic<int> calls{0};
  r = FindOffset(q, [&](double) { return ++calls < 2; });
  EXPECT_EQ(r.Status, TOffsetResult::Cancelled);

  q.Lane2 = "/nonexistent/take.mp4";
  r = FindOffset(q);
  EXPECT_EQ(r.Status, TOffsetResult::Failed);
  EXPECT_FALSE(r.Reason.empty());
}

} // namespace
} // namespace skm
