#include "platform/mediafw/VideoEngine.h"

#include <algorithm>
#include <cmath>

namespace skm::mf::detail {

TVideoEngine::TVideoEngine(std::shared_ptr<const TMovieInfo> info, uint64_t budgetBytes,
                           int threads, const std::atomic<bool>* abort)
    : TEngineFigures(std::move(info), budgetBytes, threads, abort),
      // Free buffers kept for reuse are memory outside the budget: a sixteenth of it for
      // the decoded pictures, an eighth for the converted ones. The decoded ones never
      // fewer than a 1080p decoder holds while it runs (references, frame threads, the
      // frame out): under that, every seek of a small budget mapped three fresh pictures
      // again once the flush had given them back.
      framePool_(std::max<uint64_t>(budgetBytes / 16, kDecoderHoldsBytes)),
      pool_(std::make_shared<TBufferPool>(budgetBytes / 8)),
      cache_(*this, pool_, framePool_),
      converter_(*this, cache_, pool_, framePool_),
      decoders_(*this, cache_, converter_, framePool_),
      preparer_(*this, cache_, converter_, decoders_) {}

TVideoEngine::~TVideoEngine() {
  preparer_.Stop();
  converter_.Stop();
  // The frames held and the decoders' own go back after this, to the next session.
  pool_->Close();
  framePool_.Close();
}

HRESULT TVideoEngine::Open(std::string& message) {
  HRESULT hr = decoders_.Open(message);
  if (Failed(hr)) return hr;
  // The buffers the first steps convert into are readied from the start: fresh memory
  // cost 20 ms a 1080p picture on the machine of the figures, and the steps right after
  // the first picture would each pay it.
  converter_.SetWarm(true);
  converter_.Start();
  preparer_.Start();
  return S_OK;
}

void TVideoEngine::Prefetch(int64_t t) {
  // A step is a move of one frame; anything else (a seek, the first picture) says nothing
  // about where the user goes next.
  TWay way = TWay::Jump;
  if (lastPrefetch_ != kUnknown && t != lastPrefetch_ &&
      std::abs(double(t - lastPrefetch_)) < 1.5 * frameDur_)
    way = t < lastPrefetch_ ? TWay::Back : TWay::Ahead;
  else if (t == lastPrefetch_)
    way = lastWay_;
  lastPrefetch_ = t;
  lastWay_ = way;
  converter_.NotePrefetch();
  converter_.SetWarm(true);
  // The pictures to convert next are known from memory alone: the helper starts on them
  // at once, before the preparer even wakes.
  converter_.WantAround(t, way);
  preparer_.Ask(t, way);
}

int64_t TVideoEngine::LastFrameTime() const { return cache_.LastFrameTime(); }

TVideoEngine::TStats TVideoEngine::Stats() const { return cache_.Stats(); }

HRESULT TVideoEngine::GetImage(int64_t t, std::shared_ptr<const VideoFrame>& out,
                               bool convertHere) {
  int64_t pts = 0;
  {
    std::lock_guard lock(cache_.mutex);
    auto it = cache_.FindExact(t);
    if (it == cache_.entries.end()) it = cache_.FindBest(t);
    if (it == cache_.entries.end()) return MF_E_NOT_AVAILABLE;
    if (it->second.bgra) {
      out = it->second.bgra;
      return S_OK;
    }
    pts = it->first;
  }
  if (convertHere)
    converter_.ConvertEntry(pts);
  else
    converter_.ConvertOnHelper(pts);
  std::lock_guard lock(cache_.mutex);
  auto it = cache_.entries.find(pts);
  if (it == cache_.entries.end() || !it->second.bgra) return MF_E_NOT_AVAILABLE;
  out = it->second.bgra;
  return S_OK;
}


TVideoEngine::TResult TVideoEngine::Ensure(int64_t t, const std::function<bool()>& interrupted,
                                           bool convert) {
  // A request from the engine thread is a command under way: the preparation for the
  // old playhead stops at its next frame and leaves the cores to it (the pause that ends
  // a step asks for a new one).
  preparer_.BreakOff();
  // A frame in memory needs no decoding.
  int64_t hit = kUnknown;
  const TFrameCache::THit held = cache_.Ask(t, convert, hit);
  if (held == TFrameCache::THit::Ready) return TResult::Ready;
  if (held == TFrameCache::THit::NeedsPicture) {
    converter_.ConvertEntry(hit);
    std::lock_guard lock(cache_.mutex);
    auto it = cache_.entries.find(hit);
    if (it != cache_.entries.end() && it->second.bgra) return TResult::Ready;
  }
  TDecoders::TDecodeLock decoding(decoders_);
  return decoders_.EnsureLocked(t, interrupted, convert);
}


void TVideoEngine::DecodeAhead(int64_t t, int64_t ahead,
                               const std::function<bool()>& interrupted) {
  {
    std::lock_guard lock(cache_.mutex);
    cache_.focus = t;
    cache_.playing = true;
    converter_.SetWarmLocked(false);  // playback recycles its buffers as it goes
    // Pictures already shown are not shown again while playing on: their buffers go back
    // to the pool for the next frames at once (fresh buffers cost page faults).
    const auto shown = cache_.FindBest(t);
    for (auto it = cache_.entries.begin(); it != shown && it != cache_.entries.end(); ++it) {
      if (it->second.bgra && it->second.yuv) cache_.DropConverted(it->second);
    }
  }
  TDecoders::TDecodeLock decoding(decoders_);
  if (decoders_.EnsureLocked(t, interrupted, true) != TResult::Ready) return;
  // Walk the chain of known successors, decoding what is missing; the helper converts the
  // next few frames to show meanwhile. Decoded frames ahead take at most half the budget,
  // so none is evicted before its turn comes.
  const size_t window = static_cast<size_t>(std::max(1, WindowFrames()));
  std::vector<int64_t> convert;
  uint64_t aheadBytes = 0;
  int64_t cursor = t;
  for (int i = 0; i < 128; ++i) {
    if (interrupted && interrupted()) return;
    int64_t pts;
    bool needConvert = false, known = false, last = false;
    {
      std::lock_guard lock(cache_.mutex);
      auto it = cache_.FindExact(cursor);
      if (it == cache_.entries.end()) break;
      pts = it->first;
      needConvert = !it->second.bgra;
      last = it->second.last;
      known = it->second.next != kUnknown;
      if (known) cursor = it->second.next;
      if (i > 0) aheadBytes += it->second.bytes;
    }
    // Only the next few frames: a picture converted further ahead would be dropped again
    // before its turn (the window around the playhead is all memory keeps converted).
    if (needConvert && static_cast<size_t>(i) < window) {
      convert.push_back(pts);
      converter_.Want(convert);
    }
    if (last || pts >= t + ahead || aheadBytes > budget_ / 2) return;
    if (!known) {
      // Decode the successor; the run continues from where it stopped.
      if (decoders_.EnsureLocked(pts + 1, interrupted, false) != TResult::Ready) return;
      std::lock_guard lock(cache_.mutex);
      cache_.focus = t;
      auto it = cache_.entries.find(pts);
      if (it == cache_.entries.end() || it->second.next == kUnknown) return;
      cursor = it->second.next;
    }
  }
}


} // namespace skm::mf::detail
