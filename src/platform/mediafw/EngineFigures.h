#pragma once
// What every part of the video engine reads and none changes: the movie, the budget, the
// frame duration, and the window of converted pictures around the playhead that follows
// from them; with the few words and tunings the parts share.
//
// Threads: set once when the engine is made, then only read: any thread, no lock. Each
// part keeps its own copy (a base of its class), so no part reads another's fields.

#include "platform/mediafw/MediaFoundationPrivate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace skm::mf::detail {

// A time stamp not known (yet), or no frame at all.
inline constexpr int64_t kUnknown = INT64_MIN;

// Which way the playhead last moved: a step back, a step ahead, or further (a seek).
enum class TWay { Back, Ahead, Jump };

// On the way to a target, frames that nothing references are left undecoded until this
// close to it: the frames within stay linked, so steps back from the target find them.
inline constexpr int64_t kDecodeAllBeforeHns = 10'000'000;

// Free decoded-picture buffers kept at least, whatever the budget: about what a 1080p
// decoder of two frame threads holds while it decodes (eight pictures of 1920 x 1088).
inline constexpr uint64_t kDecoderHoldsBytes = 24ull << 20;

// Decoded frames farther than this from the playhead give their buffers to the frames
// decoded next: while playing at once, and when a step must decode, before it takes fresh
// memory. A second is what steps back right after a pause need; the pause prepares more.
inline constexpr int64_t kNearKeepHns = 10'000'000;

// Steps closer together than this leave the costly part of the preparation for later.
inline constexpr auto kSettle = std::chrono::milliseconds(150);

// A second decoding head (and the frames it prepares behind the playhead) is worth its
// memory only from this budget on.
inline constexpr uint64_t kTwoHeadsBudget = 64ull << 20;

// Now on the steady clock, as a number that fits in an atomic.
int64_t SteadyNs();

class TEngineFigures {
 public:
  // budgetBytes: all the engine's pictures; threads: the first decoder's; abort: set at
  // shutdown (may be null), read between frames.
  TEngineFigures(std::shared_ptr<const TMovieInfo> info, uint64_t budgetBytes, int threads,
                 const std::atomic<bool>* abort);

  // Display size.
  int Width() const { return info_->displayWidth; }
  int Height() const { return info_->displayHeight; }
  // The time stamp limit that selects the frame shown at position p (see VideoEngine.h).
  int64_t DecisionTime(int64_t p) const;

 protected:
  // How many frames a window around the playhead may hold, given the budget.
  int WindowFrames() const;
  // How far from the playhead (100 ns) the window reaches, half a frame's margin included.
  int64_t WindowReach() const;
  // Converted pictures kept at most: the window on both sides and a few stepped over.
  size_t MaxConverted() const;
  // Bytes of one converted picture's buffer.
  size_t PictureBytes() const;

  std::shared_ptr<const TMovieInfo> info_;
  uint64_t budget_;  // for the frames kept (the rest of the budget is for buffers)
  int threads_;
  const std::atomic<bool>* abort_;
  double frameDur_ = 400000.0;  // exact frame duration, 100 ns
  uint64_t step_ = 400000;      // truncated frame duration, 100 ns
};

} // namespace skm::mf::detail
