#pragma once
// The decoded frames around the playhead, each with its converted picture while near it:
// a map by time stamp, each entry linked to the frame that follows it once that is
// known, and evicted farthest from the playhead first within the budget.
//
// Threads: any thread may use the cache (the engine thread, the preparer, the converter's
// helper, callers of GetImage), always under `mutex`, which guards every field of the
// "Guarded by mutex" group below and is held only for bookkeeping: never while decoding
// or converting. The members marked "under mutex" expect the caller to hold it; the
// others take it themselves and must be called without it. The converter files its
// requests to the helper under this same mutex (FrameConverter.h), as the helper decides
// on them and on the entries together.
//
// Lock order: the decode lock or a converter's scaler mutex, then this mutex; the
// pools' mutexes (BufferPools.h) are taken inside it, as entries dropped here give their
// buffers back at once.

#include "platform/mediafw/BufferPools.h"
#include "platform/mediafw/EngineFigures.h"

#include <map>
#include <mutex>
#include <vector>

namespace skm::mf::detail {

// Counters for tests and benchmarks.
struct TVideoStats {
  uint64_t framesDecoded = 0;  // frames the decoder produced
  uint64_t framesConverted = 0;  // frames converted to BGRA
  uint64_t seeks = 0;          // demuxer seeks
  uint64_t cacheHits = 0;      // requests served without decoding
  uint64_t cachedFrames = 0;   // frames held now
  uint64_t cachedBytes = 0;    // bytes held now
  uint64_t convertedHeld = 0;  // converted pictures held now
  uint64_t pictureBuffersMapped = 0;  // converted-picture buffers taken from the kernel
  uint64_t frameBuffersMapped = 0;    // decoded-picture buffers taken from the kernel
};

class TFrameCache : private TEngineFigures {
 public:
  struct TEntry {
    int64_t next = kUnknown;  // time stamp of the following frame, once known
    bool first = false;       // the first frame of the movie
    bool last = false;        // the last frame of the movie
    FramePtr yuv;             // decoded picture
    std::shared_ptr<const VideoFrame> bgra;  // the converted picture, while near the playhead
    size_t bgraBytes = 0;     // memory held by the converted picture
    size_t bytes = 0;         // memory held by this entry, both pictures
  };
  using TEntries = std::map<int64_t, TEntry>;

  // pool: the converted pictures' buffers; framePool: the decoded pictures' (whose free
  // counts decide what is recycled). Both outlive the cache.
  TFrameCache(const TEngineFigures& figures, std::shared_ptr<TBufferPool> pool,
              TFramePool& framePool);
  TFrameCache(const TFrameCache&) = delete;
  TFrameCache& operator=(const TFrameCache&) = delete;

  // --- Under mutex ---
  // The entry that is certainly the frame for t, or end() when decoding must go on.
  TEntries::iterator FindExact(int64_t t);
  // The last entry not after t (the first entry when all are after t), or end().
  TEntries::iterator FindBest(int64_t t);
  // Keeps the converted pictures and the frames within their limits, farthest from the
  // playhead first.
  void Evict();
  // Before a picture is converted with no free buffer in the pool: the converted picture
  // farthest from the playhead outside the window lets go of its buffer.
  void RecycleFarPicture();
  // The converted picture farthest from the playhead outside the window whose buffer
  // would come back if dropped (only the cache holds it, its decoded frame stays), or
  // entries.end().
  TEntries::iterator FarPictureToRecycle();
  // How far pts lies from the playhead, either side (100 ns).
  int64_t FromFocus(int64_t pts) const;
  // Lets go of the entry's converted picture; its decoded frame stays.
  void DropConverted(TEntry& e);

  // --- Taking mutex themselves ---
  // Before a frame asked for is decoded: far frames go so its decoder reuses their
  // buffers instead of fresh memory.
  void RecycleFarFrames();
  // A request for the frame for t: t becomes the playhead when its picture is to be shown
  // (toShow). Ready when the frame is held and needs nothing more (converted, or only to be
  // decoded); NeedsPicture with its time stamp in pts when it is held but not converted;
  // Missing when it must be decoded.
  enum class THit { Missing, Ready, NeedsPicture };
  THit Ask(int64_t t, bool toShow, int64_t& pts);
  // The known successors of the frame at pts, up to n (fewer at a gap or the end).
  std::vector<int64_t> Successors(int64_t pts, int n);
  // Bytes of one decoded frame (an estimate from the frames held; 0 when none).
  uint64_t DecodedFrameBytes() const;
  // Time stamp of the last frame of the movie, once decoding reached it (else -1).
  int64_t LastFrameTime() const;
  // The counters, with what is held now and the pools' figures.
  TVideoStats Stats() const;

  // Memory held by a decoded frame. Any thread, no lock.
  static size_t FrameBytes(const AVFrame* f);

  // --- Guarded by mutex ---
  mutable std::mutex mutex;
  TEntries entries;
  uint64_t bytes = 0;       // memory held by all entries
  int64_t focus = 0;        // the playhead: the decision time of the frame shown
  bool playing = false;     // frames behind the playhead go first when evicting
  int64_t lastFrameTime = -1;
  TVideoStats stats;

 private:
  // Set at construction; the pools are thread-safe.
  const std::shared_ptr<TBufferPool> pool_;
  TFramePool& framePool_;
};

} // namespace skm::mf::detail
