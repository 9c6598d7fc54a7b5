#include "media/OffsetFinder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/mediafw/MediaSignals.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace skm {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sound: mono at 8 kHz keeps claps, strikes and voices and decodes cheaply; one envelope
// value per 4 ms resolves far below a frame before the refinement to the sample.
constexpr int kSoundRate = 8000;
constexpr int kSoundHop = 32;
// Motion: pictures 64 pixels wide; the envelope 100 points a second, finer than any
// frame rate's frames, so the peak falls between frames of either movie.
constexpr int kMotionWidth = 64;
constexpr double kMotionRate = 100.0;
// At least this much of the two signals must overlap at a lag for its score to count (a
// few shared seconds correlate by chance), and at most the shorter one.
constexpr double kMinOverlapSeconds = 2.0;
constexpr double kMinOverlapShare = 0.25;
// Peaks nearer than this to the best are its own slope, not a rival.
constexpr double kSoundExcludeSeconds = 0.1;
constexpr double kMotionExcludeSeconds = 0.25;
// The refinement on the samples searches this far around the envelope's lag and over at
// most this much of the overlap.
constexpr int kRefineRadius = 2 * kSoundHop;
constexpr double kRefineSeconds = 30.0;
// Below this peak level (-60 dBFS) a track is silent.
constexpr float kSilence = 1e-3f;

struct TxFree {
  void operator()(AVTXContext* p) const { av_tx_uninit(&p); }
};
struct AvFree {
  void operator()(void* p) const { av_free(p); }
};

// A complex DFT of any power-of-two length through FFmpeg's av_tx. FFmpeg 5.1 computes
// lengths up to 2^17 fast and longer ones naively (the square of the length: hours for a
// pair of 10-minute movies), so a longer one is split into two passes of shorter ones
// (the "four-step" FFT): n = n1 x n2, n2 transforms of length n1 over the columns, a
// twiddle, n1 transforms of length n2 over the rows.
class TFft {
public:
  bool Init(size_t n, bool inverse) {
    FN = n;
    FInverse = inverse;
    if (n <= kDirect) return Plan(FOne, n);
    int lg = 0;
    while ((size_t(1) << lg) < n) ++lg;
    FN1 = size_t(1) << ((lg + 1) / 2);
    FN2 = n / FN1;
    FColumn.reset(static_cast<AVComplexFloat*>(av_malloc(std::max(FN1, FN2) * sizeof(AVComplexFloat))));
    FOut.reset(static_cast<AVComplexFloat*>(av_malloc(std::max(FN1, FN2) * sizeof(AVComplexFloat))));
    return FColumn && FOut && Plan(FOne, FN1) && Plan(FTwo, FN2);
  }
  // data (av_malloc'd, n values) is replaced by its transform (unscaled); scratch too.
  void Run(AVComplexFloat* data, AVComplexFloat* scratch) {
    if (FN <= kDirect) {
      FOne.Fn(FOne.Ctx.get(), scratch, data, sizeof(AVComplexFloat));
      std::copy(scratch, scratch + FN, data);
      return;
    }
    // x[n1 * FN2 + n2] becomes X[k1 + FN1 * k2].
    const double sign = FInverse ? 1.0 : -1.0;
    for (size_t n2 = 0; n2 < FN2; ++n2) {
      for (size_t n1 = 0; n1 < FN1; ++n1) FColumn.get()[n1] = data[n1 * FN2 + n2];
      FOne.Fn(FOne.Ctx.get(), FOut.get(), FColumn.get(), sizeof(AVComplexFloat));
      for (size_t k1 = 0; k1 < FN1; ++k1) {
        const double angle = sign * 2.0 * kPi * double(n2) * double(k1) / double(FN);
        const double c = std::cos(angle), sn = std::sin(angle);
        const AVComplexFloat v = FOut.get()[k1];
        scratch[k1 * FN2 + n2] = AVComplexFloat{float(v.re * c - v.im * sn), float(v.re * sn + v.im * c)};
      }
    }
    for (size_t k1 = 0; k1 < FN1; ++k1) {
      std::copy(scratch + k1 * FN2, scratch + (k1 + 1) * FN2, FColumn.get());
      FTwo.Fn(FTwo.Ctx.get(), FOut.get(), FColumn.get(), sizeof(AVComplexFloat));
      for (size_t k2 = 0; k2 < FN2; ++k2) data[k1 + FN1 * k2] = FOut.get()[k2];
    }
  }

private:
  static constexpr size_t kDirect = size_t(1) << 17;
  struct TPlan {
    std::unique_ptr<AVTXContext, TxFree> Ctx;
    av_tx_fn Fn = nullptr;
  };
  bool Plan(TPlan& p, size_t n) {
    AVTXContext* raw = nullptr;
    float one = 1.0f;
    if (av_tx_init(&raw, &p.Fn, AV_TX_FLOAT_FFT, FInverse ? 1 : 0, static_cast<int>(n), &one, 0) < 0) return false;
    p.Ctx.reset(raw);
    return true;
  }
  size_t FN = 0, FN1 = 0, FN2 = 0;
  bool FInverse = false;
  TPlan FOne, FTwo;
  std::unique_ptr<AVComplexFloat, AvFree> FColumn, FOut;
};

// c[L] = sum over n of a[n] b[n + L] for every lag L, at index L mod n (n a power of two
// of at least a.size() + b.size()). a and b travel together as one complex signal a + ib,
// so one forward transform serves both.
bool CrossCorrelation(const std::vector<float>& a, const std::vector<float>& b, size_t n, std::vector<float>& c) {
  TFft forward, inverse;
  if (!forward.Init(n, false) || !inverse.Init(n, true)) return false;
  std::unique_ptr<AVComplexFloat, AvFree> z(static_cast<AVComplexFloat*>(av_malloc(n * sizeof(AVComplexFloat))));
  std::unique_ptr<AVComplexFloat, AvFree> scratch(static_cast<AVComplexFloat*>(av_malloc(n * sizeof(AVComplexFloat))));
  if (!z || !scratch) return false;
  AVComplexFloat* zp = z.get();
  for (size_t i = 0; i < n; ++i)
    zp[i] = AVComplexFloat{i < a.size() ? a[i] : 0.0f, i < b.size() ? b[i] : 0.0f};
  forward.Run(zp, scratch.get());
  // A = (Z[k] + conj Z[-k]) / 2, B = (Z[k] - conj Z[-k]) / 2i; then conj(A) B for every k.
  AVComplexFloat* cp = scratch.get();
  for (size_t k = 0; k < n; ++k) {
    const AVComplexFloat p = zp[k], q = zp[(n - k) % n];
    const float ar = 0.5f * (p.re + q.re), ai = 0.5f * (p.im - q.im);
    const float br = 0.5f * (p.im + q.im), bi = -0.5f * (p.re - q.re);
    cp[k] = AVComplexFloat{ar * br + ai * bi, ar * bi - ai * br};
  }
  std::copy(cp, cp + n, zp);
  inverse.Run(zp, scratch.get());
  c.resize(n);
  const float scale = 1.0f / float(n);
  for (size_t i = 0; i < n; ++i) c[i] = zp[i].re * scale;
  return true;
}

std::vector<float> WithoutMean(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += v;
  const float mean = x.empty() ? 0.0f : static_cast<float>(sum / double(x.size()));
  std::vector<float> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = x[i] - mean;
  return out;
}

std::vector<double> SquareSums(const std::vector<float>& x) {
  std::vector<double> p(x.size() + 1, 0.0);
  for (size_t i = 0; i < x.size(); ++i) p[i + 1] = p[i] + double(x[i]) * double(x[i]);
  return p;
}

// The vertex of the parabola through (-1, l), (0, m), (1, r): how far from 0 the peak is.
double ParabolaPeak(double l, double m, double r) {
  const double d = l - 2 * m + r;
  if (d >= 0) return 0;
  return std::clamp(0.5 * (l - r) / d, -0.5, 0.5);
}

// The sample lag near lag (b[n + lag] matches a[n]) where the two waveforms correlate
// best, over at most kRefineSeconds of the middle of their overlap; lag itself when
// they do not correlate clearly there (different microphones, strong noise).
double RefineLag(const std::vector<float>& a, const std::vector<float>& b, double lag) {
  const long center = std::lround(lag);
  const long na = static_cast<long>(a.size()), nb = static_cast<long>(b.size());
  // The overlap at the centre lag, shrunk by the radius so every lag tried stays inside.
  long lo = std::max(0L, -center) + kRefineRadius;
  long hi = std::min(na, nb - center) - kRefineRadius;
  if (hi - lo < kSoundRate) return lag;
  const long span = std::min(hi - lo, static_cast<long>(kRefineSeconds * kSoundRate));
  lo += (hi - lo - span) / 2;
  hi = lo + span;
  double ea = 0;
  for (long n = lo; n < hi; ++n) ea += double(a[n]) * a[n];
  std::vector<double> score(2 * kRefineRadius + 1, -2.0);
  for (long k = -kRefineRadius; k <= kRefineRadius; ++k) {
    const float* pb = b.data() + (lo + center + k);
    const float* pa = a.data() + lo;
    double dot = 0, eb = 0;
    for (long n = 0; n < span; ++n) {
      dot += double(pa[n]) * pb[n];
      eb += double(pb[n]) * pb[n];
    }
    if (ea > 0 && eb > 0) score[k + kRefineRadius] = dot / std::sqrt(ea * eb);
  }
  const size_t best = static_cast<size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  // A peak at the edge of the search, or a weak one, is not trusted over the envelope.
  if (best == 0 || best + 1 == score.size() || score[best] < 0.2) return lag;
  return double(center) + double(best) - kRefineRadius + ParabolaPeak(score[best - 1], score[best], score[best + 1]);
}

uint64_t StepOf(const mf::TMovieTiming& t) {
  return t.RateNum ? static_cast<uint64_t>(uint64_t(t.RateDen) * 10'000'000ULL / t.RateNum) : 400'000;
}

size_t MinOverlap(size_t na, size_t nb, double perSecond) {
  const size_t shorter = std::min(na, nb);
  const size_t want = std::max(static_cast<size_t>(kMinOverlapSeconds * perSecond),
                               static_cast<size_t>(kMinOverlapShare * double(shorter)));
  return std::min(want, shorter);
}

// Calls the caller's progress from the two decoding threads one at a time, joining their
// fractions into one over [from, to) of the whole; a cancel stops both.
class TProgressJoin {
public:
  TProgressJoin(const TOffsetProgress& p, double from, double to) : FProgress(p), FFrom(from), FTo(to) {}
  mf::TSignalProgress Lane(int i) {
    return [this, i](double done) {
      if (FCancel.load()) return false;
      if (!FProgress) return true;
      std::lock_guard<std::mutex> lock(FLock);
      FDone[i] = done;
      if (!FProgress(FFrom + (FTo - FFrom) * 0.5 * (FDone[0] + FDone[1]))) FCancel = true;
      return !FCancel.load();
    };
  }
  bool Cancelled() const { return FCancel.load(); }

private:
  const TOffsetProgress& FProgress;
  double FFrom, FTo;
  std::mutex FLock;
  double FDone[2] = {0, 0};
  std::atomic<bool> FCancel{false};
};

// Runs decode(0) here and decode(1) on a thread beside it.
template <class F>
void BothLanes(F decode) {
  std::thread second([&] { decode(1); });
  decode(0);
  second.join();
}

struct TLane {
  std::string Path;
  mf::TMovieTiming Timing;
  mf::TSignalRange Range;
  std::string Name;  // "lane 1", for messages
};

TOffsetResult NoMatch(TOffsetMethod m, std::string reason, double confidence = 0) {
  TOffsetResult r;
  r.Status = TOffsetResult::NoClearMatch;
  r.Method = m;
  r.Reason = std::move(reason);
  r.Confidence = confidence;
  return r;
}

TOffsetResult Failure(TOffsetMethod m, TOffsetResult::TStatus s, std::string reason) {
  TOffsetResult r;
  r.Status = s;
  r.Method = m;
  r.Reason = std::move(reason);
  return r;
}

// The result for a time offset d found with peak, counted in frames at the middle of
// the stretch the two signals share (lane 1's span [a1, b1], lane 2's [a2, b2]).
TOffsetResult Decide(TOffsetMethod m, const TCorrelationPeak& peak, double d, const TLane* lanes, double a1,
                     double b1, double a2, double b2) {
  char confidence[32];
  std::snprintf(confidence, sizeof confidence, "%.2f", peak.Confidence);
  if (!peak.Valid) return NoMatch(m, std::string("no clear match by ") + OffsetMethodName(m) + ": too little to compare");
  if (peak.Confidence < kOffsetSure)
    return NoMatch(m, std::string("no clear match by ") + OffsetMethodName(m) + " (confidence " + confidence + ")",
                   peak.Confidence);
  TOffsetResult r;
  r.Status = TOffsetResult::Found;
  r.Method = m;
  r.Seconds = d;
  r.Confidence = peak.Confidence;
  const uint64_t step1 = StepOf(lanes[0].Timing), step2 = StepOf(lanes[1].Timing);
  const double shared = 0.5 * (std::max(a1, a2 - d) + std::min(b1, b2 - d));
  const int64_t anchor = std::max<int64_t>(0, std::llround(shared * 1e7 / double(step1)));
  r.Frames = FrameOffset(d, anchor, step1, step2);
  return r;
}

TOffsetResult BySound(TLane* lanes, TProgressJoin& join) {
  const TOffsetMethod m = TOffsetMethod::Sound;
  for (int i = 0; i < 2; ++i)
    if (!lanes[i].Timing.HasSound) return NoMatch(m, "no clear match by sound: " + lanes[i].Name + " has no sound");
  mf::TSoundSignal sound[2];
  mf::TSignalStatus status[2];
  std::string error[2];
  BothLanes([&](int i) {
    status[i] = mf::DecodeSound(lanes[i].Path, kSoundRate, lanes[i].Range, sound[i], &error[i], join.Lane(i));
  });
  if (join.Cancelled()) return Failure(m, TOffsetResult::Cancelled, "cancelled");
  for (int i = 0; i < 2; ++i) {
    if (status[i] == mf::TSignalStatus::NoStream)
      return NoMatch(m, "no clear match by sound: " + lanes[i].Name + " has no sound");
    if (status[i] != mf::TSignalStatus::Ok) return Failure(m, TOffsetResult::Failed, error[i]);
    float peak = 0;
    for (float v : sound[i].Samples) peak = std::max(peak, std::fabs(v));
    if (peak < kSilence) return NoMatch(m, "no clear match by sound: " + lanes[i].Name + " is silent");
  }
  const std::vector<float> e1 = SoundEnvelope(sound[0].Samples, kSoundHop);
  const std::vector<float> e2 = SoundEnvelope(sound[1].Samples, kSoundHop);
  const double perSecond = double(kSoundRate) / kSoundHop;
  TCorrelationPeak peak = Correlate(e1, e2, MinOverlap(e1.size(), e2.size(), perSecond),
                                    static_cast<size_t>(kSoundExcludeSeconds * perSecond));
  double lag = peak.Lag * kSoundHop;
  if (peak.Valid) lag = RefineLag(sound[0].Samples, sound[1].Samples, lag);
  const double d = (sound[1].Start - sound[0].Start) + lag / kSoundRate;
  return Decide(m, peak, d, lanes, sound[0].Start, sound[0].Start + double(sound[0].Samples.size()) / kSoundRate,
                sound[1].Start, sound[1].Start + double(sound[1].Samples.size()) / kSoundRate);
}

TOffsetResult ByMotion(TLane* lanes, TProgressJoin& join) {
  const TOffsetMethod m = TOffsetMethod::Motion;
  for (int i = 0; i < 2; ++i)
    if (!lanes[i].Timing.HasVideo) return NoMatch(m, "no clear match by motion: " + lanes[i].Name + " has no pictures");
  mf::TMotionSignal motion[2];
  mf::TSignalStatus status[2];
  std::string error[2];
  BothLanes([&](int i) {
    status[i] = mf::DecodeMotion(lanes[i].Path, kMotionWidth, lanes[i].Range, motion[i], &error[i], join.Lane(i));
  });
  if (join.Cancelled()) return Failure(m, TOffsetResult::Cancelled, "cancelled");
  std::vector<float> env[2];
  for (int i = 0; i < 2; ++i) {
    if (status[i] == mf::TSignalStatus::NoStream)
      return NoMatch(m, "no clear match by motion: " + lanes[i].Name + " has no pictures");
    if (status[i] != mf::TSignalStatus::Ok) return Failure(m, TOffsetResult::Failed, error[i]);
    if (motion[i].Times.size() < 3) return NoMatch(m, "no clear match by motion: " + lanes[i].Name + " is too short");
    if (*std::max_element(motion[i].Motion.begin(), motion[i].Motion.end()) <= 0.0f)
      return NoMatch(m, "no clear match by motion: " + lanes[i].Name + " does not move");
    env[i] = MotionEnvelope(motion[i].Times, motion[i].Motion, motion[i].Times.front(), kMotionRate);
  }
  const TCorrelationPeak peak = Correlate(env[0], env[1], MinOverlap(env[0].size(), env[1].size(), kMotionRate),
                                          static_cast<size_t>(kMotionExcludeSeconds * kMotionRate));
  const double d = (motion[1].Times.front() - motion[0].Times.front()) + peak.Lag / kMotionRate;
  return Decide(m, peak, d, lanes, motion[0].Times.front(), motion[0].Times.back(), motion[1].Times.front(),
                motion[1].Times.back());
}

} // namespace

const char* OffsetMethodName(TOffsetMethod m) {
  switch (m) {
    case TOffsetMethod::Sound: return "sound";
    case TOffsetMethod::Motion: return "motion";
    default: return "auto";
  }
}

const char* ConfidenceWord(double c) {
  if (c >= 0.6) return "sure";
  if (c >= kOffsetSure) return "likely";
  return "unsure";
}

std::vector<float> SoundEnvelope(const std::vector<float>& samples, int hop) {
  if (hop <= 0 || samples.size() < size_t(hop)) return {};
  const size_t count = samples.size() / size_t(hop);
  std::vector<double> energy(count, 0.0);
  for (size_t k = 0; k < count; ++k) {
    // Energy over two hops (this one and the one before), so each sample counts twice.
    const size_t from = k == 0 ? 0 : (k - 1) * size_t(hop);
    const size_t to = (k + 1) * size_t(hop);
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(samples[i]) * samples[i];
    energy[k] = e / double(to - from);
  }
  // The floor: four times the energy of the quietest fifth (the take's own background
  // noise, which the other take does not share), and never below -70 dBFS. The flicker of
  // noise under it would only blur the peak; what rises above it is the shared sound.
  std::vector<double> sorted = energy;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count / 5), sorted.end());
  const double floor = std::max(1e-7, 4.0 * sorted[count / 5]);
  std::vector<float> out(count, 0.0f);
  double previous = std::log(floor);
  for (size_t k = 0; k < count; ++k) {
    const double level = std::log(std::max(energy[k], floor));
    out[k] = static_cast<float>(std::max(0.0, level - previous));
    previous = level;
  }
  return out;
}

std::vector<float> MotionEnvelope(const std::vector<double>& times, const std::vector<float>& motion, double start,
                                  double rate) {
  std::vector<double> at, value;
  for (size_t i = 1; i < times.size() && i < motion.size(); ++i) {
    const double dt = times[i] - times[i - 1];
    if (dt <= 0) continue;
    at.push_back(0.5 * (times[i] + times[i - 1]));
    value.push_back(motion[i] / dt);
  }
  if (at.empty() || rate <= 0) return {};
  const size_t count = static_cast<size_t>(std::max(0.0, (at.back() - start) * rate)) + 1;
  std::vector<float> out(count, 0.0f);
  size_t j = 0;
  for (size_t k = 0; k < count; ++k) {
    const double t = start + double(k) / rate;
    while (j + 1 < at.size() && at[j + 1] <= t) ++j;
    if (t <= at.front()) out[k] = static_cast<float>(value.front());
    else if (j + 1 >= at.size()) out[k] = static_cast<float>(value.back());
    else {
      const double w = (t - at[j]) / (at[j + 1] - at[j]);
      out[k] = static_cast<float>(value[j] * (1 - w) + value[j + 1] * w);
    }
  }
  return out;
}

TCorrelationPeak Correlate(const std::vector<float>& aIn, const std::vector<float>& bIn, size_t minOverlap,
                           size_t exclude) {
  TCorrelationPeak peak;
  if (aIn.empty() || bIn.empty()) return peak;
  const std::vector<float> a = WithoutMean(aIn), b = WithoutMean(bIn);
  const long na = static_cast<long>(a.size()), nb = static_cast<long>(b.size());
  size_t n = 2;
  while (n < a.size() + b.size()) n <<= 1;
  std::vector<float> c;
  if (!CrossCorrelation(a, b, n, c)) return peak;
  const std::vector<double> pa = SquareSums(a), pb = SquareSums(b);
  // A lag whose overlap holds almost none of a signal's energy scores its quiet corner
  // against the other's: noise, however high it scores.
  const double enoughA = 0.05 * pa.back(), enoughB = 0.05 * pb.back();
  if (pa.back() <= 0 || pb.back() <= 0) return peak;
  const long lagMin = -(na - 1), lagMax = nb - 1;
  // Each lag's score, and its weight against chance: a score over a short overlap is the
  // mean of fewer products and strays further by chance (its spread goes as one over the
  // root of the overlap), so lags are compared by score times that root.
  std::vector<double> score(static_cast<size_t>(lagMax - lagMin + 1), -2.0);
  std::vector<double> weight(score.size(), -1e300);
  for (long lag = lagMin; lag <= lagMax; ++lag) {
    const long lo = std::max(0L, -lag), hi = std::min(na, nb - lag);
    if (hi - lo < static_cast<long>(std::max<size_t>(minOverlap, 1))) continue;
    const double ea = pa[hi] - pa[lo], eb = pb[hi + lag] - pb[lo + lag];
    if (ea < enoughA || eb < enoughB || ea <= 0 || eb <= 0) continue;
    const float v = c[static_cast<size_t>(lag < 0 ? lag + long(n) : lag)];
    const size_t i = static_cast<size_t>(lag - lagMin);
    score[i] = double(v) / std::sqrt(ea * eb);
    weight[i] = score[i] * std::sqrt(double(hi - lo));
  }
  const size_t best = static_cast<size_t>(std::max_element(weight.begin(), weight.end()) - weight.begin());
  if (score[best] < -1.5) return peak;
  double rival = -1e300;
  for (size_t i = 0; i < weight.size(); ++i) {
    const size_t dist = i > best ? i - best : best - i;
    if (dist > exclude && weight[i] > rival) rival = weight[i];
  }
  double shift = 0;
  if (best > 0 && best + 1 < score.size() && score[best - 1] > -1.5 && score[best + 1] > -1.5)
    shift = ParabolaPeak(score[best - 1], score[best], score[best + 1]);
  peak.Valid = true;
  peak.Lag = double(long(best) + lagMin) + shift;
  peak.Score = score[best];
  peak.Rival = std::max(rival, 0.0);
  peak.Confidence = weight[best] > 0 ? std::clamp(1.0 - peak.Rival / weight[best], 0.0, 1.0) : 0.0;
  return peak;
}

int64_t FrameOffset(double seconds, int64_t anchor1, uint64_t step1, uint64_t step2) {
  if (step1 == 0 || step2 == 0) return 0;
  const double t2 = double(anchor1) * double(step1) / 1e7 + seconds;
  return std::llround(t2 * 1e7 / double(step2)) - anchor1;
}

TOffsetResult FindOffset(const TOffsetRequest& request, const TOffsetProgress& progress) {
  TLane lanes[2];
  lanes[0].Path = request.Lane1;
  lanes[1].Path = request.Lane2;
  lanes[0].Range = {request.From1, request.To1};
  lanes[1].Range = {request.From2, request.To2};
  lanes[0].Name = "lane 1";
  lanes[1].Name = "lane 2";
  for (TLane& lane : lanes) {
    std::string error;
    if (!mf::ProbeTiming(lane.Path, lane.Timing, &error))
      return Failure(request.Method == TOffsetMethod::Motion ? TOffsetMethod::Motion : TOffsetMethod::Sound,
                     TOffsetResult::Failed, error);
  }
  if (request.Method == TOffsetMethod::Sound) {
    TProgressJoin join(progress, 0, 1);
    return BySound(lanes, join);
  }
  if (request.Method == TOffsetMethod::Motion) {
    TProgressJoin join(progress, 0, 1);
    return ByMotion(lanes, join);
  }
  // Sound first when both have it (cheaper and sharper); motion when it finds nothing.
  const bool sound = lanes[0].Timing.HasSound && lanes[1].Timing.HasSound;
  TOffsetResult first;
  if (sound) {
    TProgressJoin join(progress, 0, 0.4);
    first = BySound(lanes, join);
    if (first.Status != TOffsetResult::NoClearMatch) return first;
  }
  TProgressJoin join(progress, sound ? 0.4 : 0, 1);
  TOffsetResult second = ByMotion(lanes, join);
  if (second.Status == TOffsetResult::NoClearMatch && sound) {
    TOffsetResult& better = first.Confidence >= second.Confidence ? first : second;
    better.Reason = first.Reason + "; " + second.Reason;
    return better;
  }
  return second;
}

} // namespace skm
