#pragma once
// Conversion of decoded frames to BGRA at display size, the picture a caller is shown.
// Two scalers: one for conversions on demand (the thread that asks, when the picture it
// needs is not converted yet), one for the converter's own helper thread, which converts
// ahead of time the frames it is asked for (the window around the playhead), so
// converting never holds up commands. The helper also readies free buffers while there
// is nothing to convert.
//
// Threads:
// - Start and Stop: the engine's owner thread (Open, the destructor).
// - Want, SetWarm, Wake: the engine thread and the preparer (whichever holds the decode
//   lock, for Want); WantAround and SetWarmLocked: the engine thread.
// - ConvertEntry on demand: the engine thread and GetImage's callers allowed to convert
//   (see VideoEngine.h); the helper calls it for its own work.
// - ConvertOnHelper: any thread, for callers that must not convert themselves (the UI's).
// - NotePrefetch: the engine thread only; SetPreparing: the preparer only.
// The requests to the helper (the "Guarded by the cache's mutex" group) are guarded by
// the frame cache's mutex, not one of their own: the helper decides on them and on the
// cache's entries together, under one lock. Each scaler is guarded by its own mutex, so
// both convert at once; a scaler's mutex is taken before the cache's, never after.

#include "platform/mediafw/BufferPools.h"
#include "platform/mediafw/EngineFigures.h"
#include "platform/mediafw/FrameCache.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace skm::mf::detail {

class TFrameConverter : private TEngineFigures {
 public:
  // cache, pool and framePool outlive the converter.
  TFrameConverter(const TEngineFigures& figures, TFrameCache& cache,
                  std::shared_ptr<TBufferPool> pool, TFramePool& framePool);
  // Stops the helper.
  ~TFrameConverter();
  TFrameConverter(const TFrameConverter&) = delete;
  TFrameConverter& operator=(const TFrameConverter&) = delete;

  // Starts the helper thread (once).
  void Start();
  // Ends the helper thread; a caller waiting for a picture on demand gives up.
  void Stop();

  // Asks the helper thread to convert these frames, nearest first (replaces the last ask).
  void Want(std::vector<int64_t> pts);
  // Asks the helper for the window around the frame for t, side stepped toward first.
  void WantAround(int64_t t, TWay way);
  // The order the helper converts the frames behind (up to m, nearest first) and ahead
  // (up to n) in: the side stepped toward first; after a jump, both sides in turn.
  static std::vector<int64_t> ConvertOrder(const std::vector<int64_t>& before, size_t m,
                                           const std::vector<int64_t>& after, size_t n,
                                           TWay way);
  // Converts the entry at pts when it has only its decoded picture. On demand, a frame
  // the helper is converting right now is waited for rather than converted twice.
  // Called without the cache's mutex.
  void ConvertEntry(int64_t pts, bool background = false);
  // Has the helper convert the entry at pts, ahead of the frames it was asked for, and
  // waits until it is converted (by the helper, or by whoever converts it on demand
  // meanwhile), evicted, or the helper stops. The calling thread converts nothing.
  // Called without the cache's mutex.
  void ConvertOnHelper(int64_t pts);

  // While paused: the helper readies free buffers when idle (warm) or not. Takes the
  // cache's mutex; SetWarmLocked expects the caller to hold it. Neither wakes the helper.
  void SetWarm(bool warm);
  void SetWarmLocked(bool warm) { warm_ = warm; }
  // Wakes the helper to look at its requests again.
  void Wake();
  // A prefetch came now: the helper tells steps in quick succession by the last two.
  void NotePrefetch();
  // The preparer has a job under way (the helper then readies no decoded-picture buffers).
  void SetPreparing(bool on) { preparing_ = on; }

 private:
  // One scaler, guarded by its own mutex.
  struct TConverter {
    std::mutex m;
    SwsPtr sws;
    std::shared_ptr<uint8_t> scratch;  // the upright picture of a turned movie
    size_t scratchBytes = 0;
  };
  std::shared_ptr<const VideoFrame> Convert(TConverter& c, const AVFrame* f, int64_t pts);
  void HelperLoop();

  // Set at construction.
  TFrameCache& cache_;
  const std::shared_ptr<TBufferPool> pool_;
  TFramePool& framePool_;

  // Guarded by the cache's mutex (cache_.mutex).
  std::vector<int64_t> wanted_;  // frames the helper should convert, nearest first
  std::vector<int64_t> urgent_;  // frames callers wait for, converted before wanted_
  int64_t inFlight_ = kUnknown;  // the frame the helper converts now
  std::vector<int64_t> onDemandPts_;  // frames converted on demand now (any thread)
  bool stopHelper_ = false;
  bool warm_ = false;  // while paused: the helper readies free picture buffers when idle
  std::condition_variable helperCv_;   // wakes the helper: new wishes or the end
  std::condition_variable doneCv_;     // a frame was converted (helper or on demand)

  // Read without a lock.
  // wanted_.size() + urgent_.size(), for the helper's checks while warming.
  std::atomic<size_t> wishes_{0};
  // When the last two prefetches came (steady clock, ns): written by the engine thread,
  // read by the helper.
  std::atomic<int64_t> prefetchNs_{0}, prefetchBeforeNs_{0};
  std::atomic<bool> preparing_{false};  // set by the preparer, read by the helper

  // Each under its own mutex: the scaler on demand, the helper's.
  TConverter onDemand_;
  TConverter background_;

  // The owner thread's (Start, Stop).
  std::thread helper_;
};

} // namespace skm::mf::detail
