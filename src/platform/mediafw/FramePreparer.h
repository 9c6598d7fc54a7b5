#pragma once
// The preparation while paused: a thread of the engine's own that, after each step or
// seek, prepares the frames around the playhead so the next steps either way find them
// (a window of converted pictures on both sides, the group behind decoded within the
// budget, more decoded frames ahead).
//
// Threads: Start, Stop, Ask and BreakOff are the engine thread's. The job (the
// "Guarded by prepMutex_" group) is handed over under prepMutex_; prepJobNow_ mirrors
// its number for the preparer's checks between frames. The preparer decodes only while
// holding the decoders' lock and only while the engine thread does not want it, giving
// way at its next frame (FrameDecoders.h). Lock order: prepMutex_ is never held while
// taking another lock.

#include "platform/mediafw/EngineFigures.h"
#include "platform/mediafw/FrameCache.h"
#include "platform/mediafw/FrameConverter.h"
#include "platform/mediafw/FrameDecoders.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace skm::mf::detail {

class TPreparer : private TEngineFigures {
 public:
  // cache, converter and decoders outlive the preparer.
  TPreparer(const TEngineFigures& figures, TFrameCache& cache, TFrameConverter& converter,
            TDecoders& decoders);
  // Stops the thread.
  ~TPreparer();
  TPreparer(const TPreparer&) = delete;
  TPreparer& operator=(const TPreparer&) = delete;

  // Starts the preparer thread (once).
  void Start();
  // Ends it: a job under way stops at its next frame.
  void Stop();
  // Prepares around the frame for decision time t, reached the way way; replaces the job
  // before, and returns at once.
  void Ask(int64_t t, TWay way);
  // A command is under way: the job for the old playhead stops at its next frame and
  // leaves the cores to it (the pause that ends the command asks for a new one).
  void BreakOff() { prepJobNow_.fetch_add(1); }

 private:
  using TResult = TDecoders::TResult;
  void PreparerLoop();
  // The preparation around t while paused: a window of converted frames on both sides
  // (more in the direction of the last step), the frames behind decoded within the budget
  // (a keyframe behind the playhead is the common case), more decoded frames ahead, so
  // steps either way find their frames. Decoding held; stops when stop says so. Before
  // the costly part it calls settle, which may let go of decoding for a while and takes it
  // again (false: stopped meanwhile).
  void PrefetchLocked(int64_t t, TWay way, const std::function<bool()>& stop,
                      const std::function<bool()>& settle);
  // While paused: decodes the frames before the playhead frame at pts that are not linked
  // yet, up to upTo frames and as many as the budget keeps; false when stopped.
  bool PrepareBehind(int64_t at, int64_t upTo, const std::function<bool()>& stop);

  // Set at construction.
  TFrameCache& cache_;
  TFrameConverter& converter_;
  TDecoders& decoders_;

  // --- Guarded by prepMutex_ ---
  std::mutex prepMutex_;
  std::condition_variable prepCv_;
  int64_t prepAt_ = kUnknown;
  TWay prepWay_ = TWay::Jump;
  uint64_t prepJob_ = 0;

  // Read between frames without the lock.
  std::atomic<uint64_t> prepJobNow_{0};  // prepJob_, or more once a command broke it off
  std::atomic<bool> stopPrep_{false};    // written under prepMutex_

  // --- The preparer thread only ---
  int64_t behindDoneFor_ = kUnknown;  // the target of the last preparation behind

  // The engine thread's (Start, Stop).
  std::thread preparer_;
};

} // namespace skm::mf::detail
