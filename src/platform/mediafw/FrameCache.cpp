#include "platform/mediafw/FrameCache.h"

#include <algorithm>

namespace skm::mf::detail {

TFrameCache::TFrameCache(const TEngineFigures& figures, std::shared_ptr<TBufferPool> pool,
                         TFramePool& framePool)
    : TEngineFigures(figures), pool_(std::move(pool)), framePool_(framePool) {}

int64_t TFrameCache::FromFocus(int64_t pts) const {
  return pts > focus ? pts - focus : focus - pts;
}


std::vector<int64_t> TFrameCache::Successors(int64_t pts, int n) {
  std::vector<int64_t> out;
  std::lock_guard lock(mutex);
  auto it = entries.find(pts);
  while (it != entries.end() && static_cast<int>(out.size()) < n) {
    if (it->second.last || it->second.next == kUnknown) break;
    it = entries.find(it->second.next);
    if (it == entries.end()) break;
    out.push_back(it->first);
  }
  return out;
}


int64_t TFrameCache::LastFrameTime() const {
  std::lock_guard lock(mutex);
  return lastFrameTime;
}

size_t TFrameCache::FrameBytes(const AVFrame* f) {
  size_t n = 0;
  for (int i = 0; i < AV_NUM_DATA_POINTERS && f->buf[i]; ++i) n += f->buf[i]->size;
  return n ? n : sizeof(AVFrame);
}

TFrameCache::TEntries::iterator TFrameCache::FindExact(int64_t t) {
  if (entries.empty()) return entries.end();
  auto it = entries.upper_bound(t);
  if (it == entries.begin()) {
    // Every frame lies after t: only the movie's first frame answers for it.
    return it->second.first ? it : entries.end();
  }
  --it;
  const TEntry& e = it->second;
  if (e.last || (e.next != kUnknown && e.next > t)) return it;
  return entries.end();
}

TFrameCache::TEntries::iterator TFrameCache::FindBest(int64_t t) {
  if (entries.empty()) return entries.end();
  auto it = entries.upper_bound(t);
  if (it == entries.begin()) return it;
  return std::prev(it);
}


void TFrameCache::DropConverted(TEntry& e) {
  bytes -= e.bgraBytes;
  e.bytes -= e.bgraBytes;
  e.bgraBytes = 0;
  e.bgra.reset();
}

void TFrameCache::Evict() {
  // The frames farthest from the playhead go first; the one at the playhead stays. A
  // neighbour's link to an evicted frame stays valid: it only says which time stamp
  // follows, and a later request for the evicted frame's interval finds no exact entry
  // and decodes it again.
  // While playing, the frames already shown go before those still to come.
  const int64_t reach = static_cast<int64_t>(frameDur_ * (WindowFrames() + 1));
  // Converted pictures are only ever the window on both sides of the playhead and a few
  // stepped over: beyond that many the farthest go at once, budget or not. Their buffers
  // return to the pool, and converting into a reused buffer is several times faster than
  // into fresh memory the kernel fills page by page on first write.
  const size_t maxConverted = MaxConverted();
  for (;;) {
    auto far = entries.end();
    int64_t farDist = -1;
    size_t converted = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (!it->second.bgra || !it->second.yuv) continue;
      ++converted;
      const int64_t d = FromFocus(it->first);
      if (d > farDist) {
        far = it;
        farDist = d;
      }
    }
    // Over the budget, the converted pictures outside the window go first: their decoded
    // frames stay, and converting again costs far less than decoding again.
    const bool over = bytes > budget_ && farDist > reach;
    if (far == entries.end() || (converted <= maxConverted && !over)) break;
    DropConverted(far->second);
  }
  // While playing, frames shown more than a second ago go, budget or not, and their
  // buffers take the frames decoded ahead: a cache growing to its budget took fresh
  // memory for every frame meanwhile, which in a virtual machine whose host hands over
  // memory on first write cost as much CPU as the decoding. A second is what steps back
  // right after a pause need; the pause prepares more.
  if (playing) {
    const auto keep = FindBest(focus);
    while (!entries.empty() && entries.begin() != keep &&
           entries.begin()->first < focus - kNearKeepHns) {
      bytes -= entries.begin()->second.bytes;
      entries.erase(entries.begin());
    }
  }
  while (bytes > budget_ && entries.size() > 2) {
    auto keep = FindBest(focus);
    auto front = entries.begin();
    auto back = std::prev(entries.end());
    auto victim = (playing && front->first < focus) ||
                          (focus - front->first) >= (back->first - focus)
                      ? front
                      : back;
    if (victim == keep) victim = victim == front ? back : front;
    if (victim == keep) break;
    bytes -= victim->second.bytes;
    entries.erase(victim);
  }
}

void TFrameCache::RecycleFarPicture() {
  // A picture converted into fresh memory costs the kernel's page faults (a 1080p picture
  // 8-20 ms in a virtual machine whose host hands memory over on first write): with no
  // free buffer, the converted picture farthest from the playhead, outside the window,
  // gives up its own. Converting it again, should the playhead come back, costs a
  // millisecond. A picture held elsewhere too (on screen, in a blend) would give nothing
  // back; copies are only made under the cache's lock, so the count cannot grow meanwhile.
  if (pool_->FreeCount() > 0) return;
  const auto far = FarPictureToRecycle();
  if (far != entries.end()) DropConverted(far->second);
}

TFrameCache::TEntries::iterator TFrameCache::FarPictureToRecycle() {
  auto far = entries.end();
  int64_t farDist = WindowReach();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!it->second.bgra || !it->second.yuv || it->second.bgra.use_count() > 1) continue;
    const int64_t d = FromFocus(it->first);
    if (d > farDist) {
      far = it;
      farDist = d;
    }
  }
  return far;
}

void TFrameCache::RecycleFarFrames() {
  // A step into frames not decoded yet takes a decoded-picture buffer or more for each
  // frame it decodes. Fresh memory, where the host backs a page only on its first write
  // (virtual machines that report free memory back), cost 2-3 ms a 2 MB huge page, more
  // than decoding the frame; steps back to back leave no rest in which to ready buffers.
  // So while the cache still grows, the frames farthest from the playhead give up theirs;
  // a preparation at the next rest decodes them again, in the background.
  const size_t want = 2 * static_cast<size_t>(std::max(1, WindowFrames()));
  size_t spare = framePool_.FreeCount();
  if (spare >= want) return;
  std::lock_guard lock(mutex);
  if (playing) return;
  while (spare < want && entries.size() > 2) {
    auto front = entries.begin();
    auto back = std::prev(entries.end());
    const int64_t behind = focus - front->first, ahead = back->first - focus;
    auto victim = behind >= ahead ? front : back;
    if (std::max(behind, ahead) <= kNearKeepHns) break;
    if (victim->second.yuv) ++spare;
    bytes -= victim->second.bytes;
    entries.erase(victim);
  }
}


TVideoStats TFrameCache::Stats() const {
  std::lock_guard lock(mutex);
  TVideoStats s = stats;
  s.cachedFrames = entries.size();
  s.cachedBytes = bytes;
  for (const auto& entry : entries) s.convertedHeld += entry.second.bgra != nullptr;
  s.pictureBuffersMapped = pool_->Mapped();
  s.frameBuffersMapped = framePool_.Mapped();
  return s;
}


uint64_t TFrameCache::DecodedFrameBytes() const {
  // The frames held are of one size, but for the odd mid-stream change; the newest tells.
  std::lock_guard lock(mutex);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->second.yuv) return it->second.bytes - it->second.bgraBytes;
  return 0;
}


TFrameCache::THit TFrameCache::Ask(int64_t t, bool toShow, int64_t& pts) {
  std::lock_guard lock(mutex);
  if (toShow) focus = t;
  auto it = FindExact(t);
  if (it == entries.end()) return THit::Missing;
  ++stats.cacheHits;
  if (it->second.bgra || !toShow) return THit::Ready;
  pts = it->first;
  return THit::NeedsPicture;
}

} // namespace skm::mf::detail
