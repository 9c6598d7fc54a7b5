#pragma once
// Decoding into the frame cache. Two heads, each a demuxer and decoder of its own: one
// follows the playhead, the other prepares the group of pictures behind it while paused,
// so neither loses its place to the other. A request goes to the head that can decode
// on to its target; otherwise a request that waits seeks with the first head, the
// preparation with the second (which decodes on one thread, leaving a core to steps).
//
// Threads: whoever decodes holds the decode lock (Mutex()): the engine thread through a
// TDecodeLock, which the preparer yields to at its next frame, or the preparer thread
// between the engine thread's requests. Every member below the lock line, the heads and
// their runs included, is touched only by the holder of that lock, on either thread;
// Open runs on the engine thread before the preparer starts. The frames decoded go into
// the cache under the cache's own mutex, taken inside the decode lock (never the other
// way round).

#include "platform/mediafw/EngineFigures.h"
#include "platform/mediafw/FrameCache.h"
#include "platform/mediafw/FrameConverter.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace skm::mf::detail {

class TDecoders : private TEngineFigures {
 public:
  // How a request to make a frame current ended.
  enum class TResult { Ready, Interrupted, Failed };

  // cache, converter and framePool outlive the decoders (framePool: their frames' buffers).
  TDecoders(const TEngineFigures& figures, TFrameCache& cache, TFrameConverter& converter,
            TFramePool& framePool);
  TDecoders(const TDecoders&) = delete;
  TDecoders& operator=(const TDecoders&) = delete;

  // Opens the first head, on the demuxer the probe handed on when there is one (see
  // TOpenedDemuxer); the second opens when first needed. Engine thread, before the
  // preparer starts; message names the cause of a failure.
  HRESULT Open(std::string& message);

  // The engine thread's hold on decoding: the preparer stops at its next frame and lets go.
  class TDecodeLock {
   public:
    explicit TDecodeLock(TDecoders& d);
    ~TDecodeLock();
   private:
    TDecoders& d_;
  };
  // The decode lock itself, for the preparer (which takes it only while Wanted() is 0).
  std::mutex& Mutex() { return decodeMutex_; }
  // How many times the engine thread waits for the decode lock now. Any thread.
  int Wanted() const { return decodeWanted_.load(); }
  // True when decoding reached the end of the stream. Any thread.
  bool AtEnd() const { return eofSeen_.load(); }

  // --- With the decode lock held ---
  // Decodes until the frame for decision time t is known exactly and, when convert is set,
  // converted. Stops early when interrupted() says so (a newer request, shutdown).
  TResult EnsureLocked(int64_t t, const std::function<bool()>& interrupted, bool convert);
  // Decodes until the frame for t is known exactly, no frame left out from keepFrom on;
  // kUnknown: a request that waits, with the usual margin before t, else a preparation in
  // the background.
  TResult Decode(int64_t t, const std::function<bool()>& interrupted, int64_t keepFrom);
  // Whether a head stands where the frame at pts was decoded: decoding on costs no seek.
  bool StandsAt(int64_t pts) const;
  // Opens the second head, when the budget is worth it and it is not open yet.
  void OpenSecond();

 private:
  struct TRun {
    bool active = false;      // the decoder is positioned and producing frames
    bool fromStart = false;   // the run began at the start of the movie
    bool atOpen = false;      // not placed for any target: the demuxer was just opened
    bool gotFrame = false;    // the run produced a frame
    bool demuxEof = false;    // the demuxer reached its end; the decoder drains
    bool eof = false;         // the decoder is drained
    int64_t prevPts = kUnknown;  // time stamp of the run's last frame
    int64_t lastDts = AV_NOPTS_VALUE;  // decode time stamp of the last packet read
    bool skipped = false;     // the run left frames undecoded on its way to a target
    // The latest time stamp of a frame left undecoded: only frames from there on can be
    // linked to their successors, as nothing undecoded can lie between them.
    int64_t skippedUpTo = kUnknown;
  };
  struct THead {
    FormatPtr fmt;
    CodecPtr dec;
    PacketPtr pkt;
    FramePtr frame;
    AVStream* stream = nullptr;
    TRun run;
    // Frames that nothing references and that lie before this time need not be decoded
    // (kUnknown: decode every frame).
    int64_t skipBefore = kUnknown;
  };
  HRESULT OpenHead(THead& h, std::string& message);
  // Adds a frame the run of h decoded, linked to the run's frame before it.
  void Insert(THead& h, int64_t pts, FramePtr frame);
  // Whether decoding on with h reaches t sooner than a seek. jumpAhead: a keyframe of the
  // index between what was read and t counts as cheaper; false once a seek for t
  // overshot, as demuxers whose index only records where searches went (MPEG program
  // streams) land past such keyframes again.
  bool CanContinueTo(const THead& h, int64_t t, bool jumpAhead = true) const;
  void SeekFor(THead& h, int64_t t, int attempt);
  // 1: a frame was inserted (its time stamp in pts); 0: end of stream; < 0: error.
  int DecodeOne(THead& h, int64_t& pts);
  // The head for a request for t: one that decodes on to it, else the one to seek.
  THead* HeadFor(int64_t t, bool background);

  // Set at construction.
  TFrameCache& cache_;
  TFrameConverter& converter_;
  TFramePool& framePool_;

  // Whoever decodes (the engine thread, the preparer) holds decodeMutex_.
  std::mutex decodeMutex_;
  std::atomic<int> decodeWanted_{0};  // the engine thread waits for decodeMutex_
  std::atomic<bool> eofSeen_{false};  // written under decodeMutex_, read by anyone

  // --- Guarded by decodeMutex_ (either thread, while holding it) ---
  THead heads_[2];
  bool canSkip_ = false;  // the codec leaves references intact when skipping (set by Open)
  int failures_ = 0;      // packets the decoder refused
};

} // namespace skm::mf::detail
