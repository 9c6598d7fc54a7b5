#pragma once
// Finds the offset between two takes of one moment by themselves: by their sound (two
// cameras hear the same clap or strike) or by their motion (two takes of one movement
// share its rhythm). The answer is in the lanes' link convention: lane 2's frame = lane 1's
// frame + Frames.
//
// How: each movie's signal becomes an envelope sampled evenly in time (the onsets of the
// sound's energy, 250 a second; the motion between frames per second, 100 a second, so
// movies of different frame rates meet on one grid); the two envelopes are cross-
// correlated with an FFT, each lag scored by the normalised correlation over the stretch
// the two share; the best lag is refined (to the sample of the sound, between grid points
// for the motion). The confidence weighs the best score against the best one elsewhere:
// one clear peak is sure, a rival peak of nearly the same height (a repeated rhythm,
// unrelated or silent movies) is "no clear match", and no offset is given.
//
// Threads: FindOffset blocks (seconds for long movies) and must run off the UI thread;
// it decodes the two movies on two threads. The progress callback may be called from
// either of them, never at once. The numeric functions are pure.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skm {

enum class TOffsetMethod { Auto, Sound, Motion };

// "sound", "motion", "auto".
const char* OffsetMethodName(TOffsetMethod m);

struct TOffsetRequest {
  std::string Lane1, Lane2;       // movie files
  TOffsetMethod Method = TOffsetMethod::Auto;  // Auto: sound when both have it, else motion
  // The stretches compared, in seconds of each movie (To < 0: to the end).
  double From1 = 0, To1 = -1, From2 = 0, To2 = -1;
};

struct TOffsetResult {
  enum TStatus { Found, NoClearMatch, Failed, Cancelled };
  TStatus Status = Failed;
  int64_t Frames = 0;        // lane 2's frame = lane 1's frame + Frames
  double Seconds = 0;        // a moment's time in lane 2 minus its time in lane 1
  double Confidence = 0;     // 0 to 1; Found only at kOffsetSure or more
  TOffsetMethod Method = TOffsetMethod::Sound;  // the signal that answered (never Auto)
  std::string Reason;        // why not Found, in words for the user
};

// Confidence from which an offset is given.
inline constexpr double kOffsetSure = 0.4;
// A word for a confidence: "sure" (0.6 on), "likely", "unsure".
const char* ConfidenceWord(double confidence);

// Called with the fraction done (0 to 1); returning false cancels.
using TOffsetProgress = std::function<bool(double done)>;

TOffsetResult FindOffset(const TOffsetRequest& request, const TOffsetProgress& progress = {});

// --- the numeric core ------------------------------------------------------------------

// The sound's onset envelope: one value per hop samples, how much the (log) energy rose.
std::vector<float> SoundEnvelope(const std::vector<float>& samples, int hop);

// Motion per second on an even grid of rate points a second from start: each frame's
// motion (Motion[i], from frame i - 1 to i) divided by the time between them, placed
// midway, linearly interpolated.
std::vector<float> MotionEnvelope(const std::vector<double>& times, const std::vector<float>& motion,
                                  double start, double rate);

struct TCorrelationPeak {
  bool Valid = false;    // both signals have something to compare over enough overlap
  double Lag = 0;        // b[n + Lag] matches a[n]; refined between samples
  double Score = 0;      // normalised correlation at the peak (-1 to 1)
  double Rival = 0;      // the best weighted score at a lag away from the peak
  double Confidence = 0; // 1 - Rival / the peak's weighted score, 0 when that is <= 0
};

// Cross-correlates a and b (their means taken out) over the lags that leave at least
// minOverlap values shared; lags within exclude of the peak do not count as rivals. Lags
// are weighed by their score times the root of their overlap, so a short overlap's
// chance agreement does not outweigh a long one's.
TCorrelationPeak Correlate(const std::vector<float>& a, const std::vector<float>& b, size_t minOverlap,
                           size_t exclude);

// Lane 2's frame offset for a time offset seconds, counted at lane 1's frame anchor1
// (frames of different rates drift apart; the offset holds exactly there). step1 and
// step2 are the lanes' frame steps in 100 ns.
int64_t FrameOffset(double seconds, int64_t anchor1, uint64_t step1, uint64_t step2);

} // namespace skm
