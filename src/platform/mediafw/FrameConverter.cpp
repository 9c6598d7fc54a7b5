#include "platform/mediafw/FrameConverter.h"

#include <algorithm>
#include <pthread.h>

namespace skm::mf::detail {

TFrameConverter::TFrameConverter(const TEngineFigures& figures, TFrameCache& cache,
                                 std::shared_ptr<TBufferPool> pool, TFramePool& framePool)
    : TEngineFigures(figures), cache_(cache), pool_(std::move(pool)), framePool_(framePool) {}

TFrameConverter::~TFrameConverter() { Stop(); }

void TFrameConverter::Start() {
  // Named so a profile or /proc tells the engine's threads apart.
  if (!helper_.joinable()) helper_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "skm-convert");
    HelperLoop();
  });
}

void TFrameConverter::Stop() {
  {
    std::lock_guard lock(cache_.mutex);
    stopHelper_ = true;
  }
  helperCv_.notify_all();
  // Whoever waits for a picture from the helper gives up on it.
  doneCv_.notify_all();
  if (helper_.joinable()) helper_.join();
}

void TFrameConverter::SetWarm(bool warm) {
  std::lock_guard lock(cache_.mutex);
  warm_ = warm;
}

void TFrameConverter::Wake() { helperCv_.notify_all(); }

void TFrameConverter::NotePrefetch() {
  prefetchBeforeNs_ = prefetchNs_.load();
  prefetchNs_ = SteadyNs();
}

std::vector<int64_t> TFrameConverter::ConvertOrder(const std::vector<int64_t>& before, size_t m,
                                                const std::vector<int64_t>& after, size_t n,
                                                TWay way) {
  m = std::min(m, before.size());
  n = std::min(n, after.size());
  std::vector<int64_t> order;
  if (way == TWay::Jump) {
    // Nearest first on both sides in turn, the frame behind first: after a seek onto or
    // just past a keyframe, back steps are the ones that find nothing else ready.
    for (size_t i = 0; i < std::max(m, n); ++i) {
      if (i < m) order.push_back(before[i]);
      if (i < n) order.push_back(after[i]);
    }
    return order;
  }
  const auto& first = way == TWay::Back ? before : after;
  const auto& second = way == TWay::Back ? after : before;
  const size_t f = way == TWay::Back ? m : n, g = way == TWay::Back ? n : m;
  order.assign(first.begin(), first.begin() + static_cast<ptrdiff_t>(f));
  order.insert(order.end(), second.begin(), second.begin() + static_cast<ptrdiff_t>(g));
  return order;
}

void TFrameConverter::WantAround(int64_t t, TWay way) {
  const int window = WindowFrames();
  if (window <= 0) return;
  const int wantBefore = way == TWay::Ahead ? 1 : window;
  const int wantAfter = way == TWay::Back ? 1 : window;
  std::vector<int64_t> before, after;
  {
    std::lock_guard lock(cache_.mutex);
    auto at = cache_.FindExact(t);
    if (at == cache_.entries.end()) return;
    for (auto p = at; static_cast<int>(before.size()) < wantBefore && p != cache_.entries.begin();) {
      auto q = std::prev(p);
      if (q->second.next != p->first) break;
      before.push_back(q->first);
      p = q;
    }
    for (auto p = at; static_cast<int>(after.size()) < wantAfter;) {
      if (p->second.last || p->second.next == kUnknown) break;
      p = cache_.entries.find(p->second.next);
      if (p == cache_.entries.end()) break;
      after.push_back(p->first);
    }
  }
  Want(ConvertOrder(before, before.size(), after, after.size(), way));
}


void TFrameConverter::HelperLoop() {
  std::unique_lock lock(cache_.mutex);
  for (;;) {
    helperCv_.wait(lock,
                   [&] { return stopHelper_ || !urgent_.empty() || !wanted_.empty() || warm_; });
    if (stopHelper_) return;
    if (urgent_.empty() && wanted_.empty()) {
      // Nothing to convert while paused: the pool gets the buffers the next steps will
      // convert into, written once here. A fresh buffer's first writes cost the kernel
      // a page fault per page, and conversions in a row into fresh buffers (steps back
      // to back right after a seek) went at a seventh of their speed.
      size_t converted = 0;
      for (const auto& entry : cache_.entries) converted += entry.second.bgra != nullptr;
      const bool recyclable = cache_.FarPictureToRecycle() != cache_.entries.end();
      // The pictures on screen are held outside the cache, two at most.
      const size_t want = MaxConverted() + 2 > converted ? MaxConverted() + 2 - converted : 0;
      lock.unlock();
      // Pictures first, but not while steps come in quick succession and a converted
      // picture outside the window can give its buffer to the next conversion instead
      // (one held elsewhere as well, in a blend say, gives none):
      // a fresh 1080p picture written here took a core for 4-23 ms, and steps back to
      // back into frames not decoded took up to 8 ms meanwhile.
      // Then decoded pictures for the frames decoding ahead will add, but not while the
      // preparer has a job: on two cores, writing fresh memory beside its decoding left
      // no core for the step that follows a rest (up to 7 ms in the bench; the
      // preparer wakes us when it is done).
      // Nor while steps come in quick succession: those that decode take the buffers of
      // far frames, and fresh ones written here took a core from them (up to 8 ms a
      // step back to back). The pause after them readies what is still missing.
      auto wished = [this] { return wishes_.load() != 0; };
      const int64_t settleNs = std::chrono::nanoseconds(kSettle).count();
      const int64_t lastNs = prefetchNs_.load();
      const bool rapid =
          lastNs - prefetchBeforeNs_.load() < settleNs && SteadyNs() - lastNs < settleNs;
      const bool added =
          (want > 0 && !(rapid && recyclable) && pool_->Warm(PictureBytes(), want, wished)) ||
          (!rapid && !preparing_.load() &&
           framePool_.Warm(static_cast<size_t>(2 * std::max(1, WindowFrames())),
                           [&] { return wished() || preparing_.load(); }));
      lock.lock();
      if (!added) warm_ = false;
      continue;
    }
    // A frame a caller waits for goes before the window.
    const bool urgent = !urgent_.empty();
    auto& from = urgent ? urgent_ : wanted_;
    const int64_t pts = from.front();
    from.erase(from.begin());
    wishes_ = wanted_.size() + urgent_.size();
    auto it = cache_.entries.find(pts);
    if (it == cache_.entries.end() || it->second.bgra || !it->second.yuv) {
      // Its caller finds it converted or gone.
      if (urgent) doneCv_.notify_all();
      continue;
    }
    inFlight_ = pts;
    lock.unlock();
    ConvertEntry(pts, true);
    lock.lock();
    inFlight_ = kUnknown;
    doneCv_.notify_all();
  }
}

void TFrameConverter::Want(std::vector<int64_t> pts) {
  {
    std::lock_guard lock(cache_.mutex);
    wanted_ = std::move(pts);
    wishes_ = wanted_.size() + urgent_.size();
  }
  helperCv_.notify_all();
}


std::shared_ptr<const VideoFrame> TFrameConverter::Convert(TConverter& c, const AVFrame* f,
                                                        int64_t pts) {
  std::lock_guard lock(c.m);
  const int rot = info_->rotation;
  const int dw = info_->displayWidth, dh = info_->displayHeight;
  // The picture is scaled upright-before-rotation, then turned.
  const int sw = (rot == 90 || rot == 270) ? dh : dw;
  const int sh = (rot == 90 || rot == 270) ? dw : dh;
  if (sw <= 0 || sh <= 0 || f->width <= 0 || f->height <= 0) return nullptr;
  c.sws.reset(sws_getCachedContext(c.sws.release(), f->width, f->height,
                                    static_cast<AVPixelFormat>(f->format), sw, sh,
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!c.sws) return nullptr;
  const int stride = FFALIGN(sw * 4, 64);
  const size_t bytes = size_t(stride) * size_t(sh);
  // A turned picture is scaled into the converter's own scratch buffer first: a second
  // size in the pool would make it let go of its buffers at every turn.
  std::shared_ptr<uint8_t> buf;
  if (rot == 0) {
    buf = pool_->Get(PictureBytes());
  } else {
    if (c.scratchBytes != bytes + 64) {
      c.scratch.reset();
      c.scratchBytes = 0;
      if (uint8_t* p = MapBytes(bytes + 64))
        c.scratch = std::shared_ptr<uint8_t>(p, [n = bytes + 64](uint8_t* q) { UnmapBytes(q, n); });
      c.scratchBytes = c.scratch ? bytes + 64 : 0;
    }
    buf = c.scratch;
  }
  if (!buf) return nullptr;
  uint8_t* dst[4] = {buf.get(), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  if (sws_scale(c.sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0)
    return nullptr;

  auto out = std::make_shared<VideoFrame>();
  out->timestamp = pts;
  if (rot == 0) {
    out->width = sw;
    out->height = sh;
    out->stride = stride;
    out->pixels = buf.get();
    out->storage = buf;
  } else {
    const int ostride = FFALIGN(dw * 4, 64);
    std::shared_ptr<uint8_t> obuf = pool_->Get(PictureBytes());
    if (!obuf) return nullptr;
    const auto* src = reinterpret_cast<const uint32_t*>(buf.get());
    const int srcPitch = stride / 4, dstPitch = ostride / 4;
    auto* o = reinterpret_cast<uint32_t*>(obuf.get());
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x) {
        int sx, sy;
        if (rot == 90) { sx = y; sy = sh - 1 - x; }
        else if (rot == 180) { sx = sw - 1 - x; sy = sh - 1 - y; }
        else { sx = sw - 1 - y; sy = x; }
        o[y * dstPitch + x] = src[sy * srcPitch + sx];
      }
    }
    out->width = dw;
    out->height = dh;
    out->stride = ostride;
    out->pixels = obuf.get();
    out->storage = obuf;
  }
  {
    std::lock_guard cl(cache_.mutex);
    ++cache_.stats.framesConverted;
  }
  return out;
}

void TFrameConverter::ConvertEntry(int64_t pts, bool background) {
  AVFrame* ref = nullptr;
  {
    std::unique_lock lock(cache_.mutex);
    for (;;) {
      auto it = cache_.entries.find(pts);
      if (it == cache_.entries.end() || it->second.bgra || !it->second.yuv) return;
      const bool onDemandNow =
          std::find(onDemandPts_.begin(), onDemandPts_.end(), pts) != onDemandPts_.end();
      const bool busy = onDemandNow || (!background && inFlight_ == pts);
      if (!busy) {
        ref = av_frame_clone(it->second.yuv.get());
        cache_.RecycleFarPicture();
        break;
      }
      // Someone converts this frame right now: the helper leaves it to them, a caller on
      // demand waits for their result, which is as good as its own and comes sooner.
      if (background || stopHelper_) return;
      doneCv_.wait(lock);
    }
    if (!background) onDemandPts_.push_back(pts);
  }
  FramePtr held(ref);
  auto bgra = held ? Convert(background ? background_ : onDemand_, held.get(), pts) : nullptr;
  std::lock_guard lock(cache_.mutex);
  if (!background)
    onDemandPts_.erase(std::find(onDemandPts_.begin(), onDemandPts_.end(), pts));
  auto it = cache_.entries.find(pts);
  if (bgra && it != cache_.entries.end() && !it->second.bgra) {
    // The decoded frame stays: once the playhead moves on, the converted picture is what
    // goes first.
    it->second.bgraBytes = size_t(bgra->stride) * size_t(bgra->height);
    it->second.bytes += it->second.bgraBytes;
    cache_.bytes += it->second.bgraBytes;
    it->second.bgra = std::move(bgra);
    cache_.Evict();
  }
  // Waiters find the picture published (or give up on it and convert it themselves).
  if (!background) doneCv_.notify_all();
}

void TFrameConverter::ConvertOnHelper(int64_t pts) {
  std::unique_lock lock(cache_.mutex);
  bool asked = false;
  for (;;) {
    auto it = cache_.entries.find(pts);
    if (it == cache_.entries.end() || it->second.bgra || !it->second.yuv || stopHelper_) return;
    const bool queued = std::find(urgent_.begin(), urgent_.end(), pts) != urgent_.end();
    const bool converting =
        inFlight_ == pts ||
        std::find(onDemandPts_.begin(), onDemandPts_.end(), pts) != onDemandPts_.end();
    if (!queued && !converting) {
      // Asked once: a picture converted and then evicted, or whose conversion failed, is
      // not asked for again (GetImage then answers as when the caller converted it).
      if (asked) return;
      urgent_.push_back(pts);
      wishes_ = wanted_.size() + urgent_.size();
      asked = true;
      helperCv_.notify_all();
    }
    doneCv_.wait(lock);
  }
}

} // namespace skm::mf::detail
