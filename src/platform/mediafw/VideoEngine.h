#pragma once
// The video half of a session: demuxing, decoding, the cache of decoded frames around
// the playhead, and conversion to BGRA at display size. This class owns the parts and
// wires them; each part's header states its own threads and locks:
//   BufferPools.h     picture memory kept for reuse (thread-safe, a mutex each)
//   FrameCache.h      the frames and pictures held (the cache's mutex)
//   FrameConverter.h  conversion, on demand and on the helper thread
//   FrameDecoders.h   the two decoding heads (the decode lock)
//   FramePreparer.h   the preparation while paused (its own thread and job mutex)
//   EngineFigures.h   the fixed figures all of them read
//
// Threads: Open, Ensure, DecodeAhead, Prefetch and the destructor run on the session's
// engine thread only (Open and the destructor on the thread that owns the engine,
// before and after the engine thread uses it). The preparer thread prepares frames while
// the session is paused; it decodes only while the engine thread does not, giving way at
// its next frame. GetImage, Stats, AtEnd and LastFrameTime may be called from any thread:
// they read the cache under its mutex and never wait for decoding (see GetImage for
// conversion). The helper thread converts the frames the engine thread asks for ahead
// of time (the window around the playhead), so converting never holds up commands. Both
// threads end with the engine.
// Engine thread only, here: lastPrefetch_, lastWay_.
//
// Frame selection: for a movie of constant frame rate num/den, a position p shows frame
// k = p div Step (Step = truncate(den x 10^7 / num)), found as the last frame whose time
// stamp is not above k x (exact frame duration) + half a frame; for a variable rate, the
// last frame whose time stamp is not above p.

#include "platform/mediafw/BufferPools.h"
#include "platform/mediafw/EngineFigures.h"
#include "platform/mediafw/FrameCache.h"
#include "platform/mediafw/FrameConverter.h"
#include "platform/mediafw/FrameDecoders.h"
#include "platform/mediafw/FramePreparer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace skm::mf::detail {

class TVideoEngine : private TEngineFigures {
 public:
  // How a request to make a frame current ended.
  using TResult = TDecoders::TResult;

  TVideoEngine(std::shared_ptr<const TMovieInfo> info, uint64_t budgetBytes, int threads,
               const std::atomic<bool>* abort);
  ~TVideoEngine();
  TVideoEngine(const TVideoEngine&) = delete;
  TVideoEngine& operator=(const TVideoEngine&) = delete;

  // Opens the demuxer and decoder; message names the cause of a failure.
  HRESULT Open(std::string& message);
  // The time stamp limit that selects the frame shown at position p (see the top).
  using TEngineFigures::DecisionTime;
  // Decodes until the frame for decision time t is known exactly and, when convert is set,
  // converted. Stops early when interrupted() says so (a newer request, shutdown).
  TResult Ensure(int64_t t, const std::function<bool()>& interrupted, bool convert = true);
  // While playing: keeps the frames for [t, t + ahead) decoded and converted.
  void DecodeAhead(int64_t t, int64_t ahead, const std::function<bool()>& interrupted);
  // While paused: asks the preparer thread to prepare the frames around the one for
  // decision time t (see TPreparer) and returns at once. The preparation gives way
  // whenever this thread needs to decode, and a newer call replaces it.
  void Prefetch(int64_t t);
  // True when decoding reached the end of the stream. Any thread.
  bool AtEnd() const { return decoders_.AtEnd(); }
  // Time stamp of the last frame of the movie, once decoding reached it (else -1). Any
  // thread.
  int64_t LastFrameTime() const;

  // The converted frame for decision time t, shared without copying; the best frame not
  // after t when the exact one is not decoded (playback that falls behind), or
  // MF_E_NOT_AVAILABLE when nothing is decoded yet. Any thread. A frame decoded but not
  // converted yet is converted on the calling thread when convertHere is set, else by
  // the engine's helper thread while the caller waits for it: a thread that must never
  // convert (the UI's, see PictureConversion.h) passes false.
  // Either way the picture is the one the frame selection gives for t. Where a command
  // came to rest, Ensure converted its frame before the command completed, so a caller
  // there takes it at once.
  HRESULT GetImage(int64_t t, std::shared_ptr<const VideoFrame>& out, bool convertHere = true);
  // Display size. Any thread.
  using TEngineFigures::Height;
  using TEngineFigures::Width;

  // Counters for tests and benchmarks. Any thread.
  using TStats = TVideoStats;
  TStats Stats() const;

 private:
  // Declared in the order they are made: each part gets the ones before it. The pools
  // outlive the decoders, whose frames take their buffers from framePool_.
  TFramePool framePool_;
  const std::shared_ptr<TBufferPool> pool_;
  TFrameCache cache_;
  TFrameConverter converter_;
  TDecoders decoders_;
  TPreparer preparer_;

  // --- Engine thread only ---
  int64_t lastPrefetch_ = kUnknown;  // decision time of the last prefetch
  TWay lastWay_ = TWay::Jump;        // how the playhead got there
};

} // namespace skm::mf::detail
