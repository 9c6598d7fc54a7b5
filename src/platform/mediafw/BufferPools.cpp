#include "platform/mediafw/BufferPools.h"

#include "platform/mediafw/BufferReserve.h"
#include "platform/mediafw/MediaFoundationPrivate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace skm::mf::detail {

namespace {
// Pictures are large: their memory comes straight from the kernel and goes straight back
// to it, so what a pool lets go of is given back (the allocator would keep it in the
// arena of whichever thread allocated it, and two lanes' decoders then hold far more than
// their budgets). Pages are aligned beyond what any decoder or scaler asks for.
//
// Pictures of 2 MB or more are cut one after another from regions that ask for huge
// pages: their first writes then fault once per 2 MB instead of once per 4 KB, which in a
// virtual machine that hands memory to the guest only when written (free page reporting)
// made a fresh 3 MB picture 10 ms to write before and 1.5 to 4 ms after. Cut end to end, a
// picture's tail shares its huge page with the next picture's head instead of falling
// back to small pages, and a picture still goes back to the kernel on its own (the
// kernel splits a huge page it gives back in part), so nothing is held that the budget
// does not count.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kRegion = size_t(32) << 20;

size_t PageBytes() {
  static const size_t page =
      static_cast<size_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  return page;
}

uint8_t* MapPlain(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// A region of bytes (a multiple of kHugePage) starting on a huge page boundary.
uint8_t* MapHugeRegion(size_t bytes) {
  uint8_t* raw = MapPlain(bytes + kHugePage);
  if (!raw) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + bytes + kHugePage, used = aligned + bytes;
  if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
  auto* p = reinterpret_cast<uint8_t*>(aligned);
  // Only advice: where huge pages are off, small pages serve as before.
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

} // namespace

uint8_t* MapBytes(size_t bytes) {
  if (bytes < kHugePage) return MapPlain(bytes);
  const size_t page = PageBytes();
  const size_t rounded = (bytes + page - 1) / page * page;
  // The region pictures are cut from now: [next, end). Never freed as a whole: each
  // picture cut from it goes back on its own, the rest when the next region starts.
  static std::mutex m;
  static uint8_t* next = nullptr;
  static uint8_t* end = nullptr;
  std::lock_guard lock(m);
  if (!next || size_t(end - next) < rounded) {
    const size_t size = std::max(kRegion, (rounded + kHugePage - 1) / kHugePage * kHugePage);
    uint8_t* region = MapHugeRegion(size);
    if (!region) return nullptr;
    if (next && end > next) munmap(next, size_t(end - next));
    next = region;
    end = region + size;
  }
  uint8_t* p = next;
  next += rounded;
  return p;
}

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// A fresh buffer's pages, filled in ahead of its use: the first write to each page of a
// fresh mapping costs a page fault, which made a 1080p conversion into a fresh buffer
// seven times slower than into a reused one. In pieces, so a caller with work waiting
// stops between them (the pages not filled yet fault in later, as they would anyway).
void FillPages(uint8_t* p, size_t bytes, const std::function<bool()>& stop) {
  constexpr size_t kPiece = size_t(512) << 10;
  const size_t page = PageBytes();
  for (size_t at = 0; at < bytes && !stop(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes - at);
    // In one call where the kernel can (5.14 on); written otherwise.
    if (madvise(p + at, n, MADV_POPULATE_WRITE) != 0) {
      std::memset(p + at, 0, n);
      continue;
    }
    // Then a write to every page all the same: in a virtual machine whose host hands
    // memory to it only when written (free page reporting), the kernel's populate left
    // half the cost to the first write from here, 10 ms of an 8 MB picture.
    volatile uint8_t* v = p + at;
    for (size_t i = 0; i < n; i += page) v[i] = 0;
  }
}

} // namespace

void UnmapBytes(uint8_t* p, size_t bytes) {
  if (p) munmap(p, bytes);
}

namespace {

// The buffers of closed sessions, for the sessions opened next: at most three eighths of
// the default budget (the free buffers and about half the frames of a closed session).
TBufferReserve& Reserve() {
  // Never destroyed: buffers may come back from threads still running at exit.
  static TBufferReserve* reserve = new TBufferReserve(
      size_t(DefaultFrameCacheMiB()) * (size_t(3) << 20) / 8, &UnmapBytes);
  return *reserve;
}

// Buffers a pool keeps at most: the window of converted frames on both sides of the
// playhead plus the pictures on screen, so playback and steps reuse buffers throughout.
constexpr size_t kPoolKeep = 16;
} // namespace

TFreeBuffers::~TFreeBuffers() {
  for (uint8_t* p : free_) Reserve().Put(p, size_);
}

size_t TFreeBuffers::Limit(size_t bytes) const {
  return std::max(minKeep_, std::min(maxKeep_, keepBytes_ / std::max<size_t>(1, bytes)));
}

size_t TFreeBuffers::Size() {
  std::lock_guard lock(m_);
  return size_;
}

size_t TFreeBuffers::FreeCount() {
  std::lock_guard lock(m_);
  return free_.size();
}

uint8_t* TFreeBuffers::Take(size_t bytes) {
  {
    std::lock_guard lock(m_);
    if (bytes != size_) {
      // Buffers of the size taken now are what Warm readies and what is kept.
      for (uint8_t* q : free_) UnmapBytes(q, size_);
      free_.clear();
      size_ = bytes;
    }
    if (!free_.empty()) {
      uint8_t* p = free_.back();
      free_.pop_back();
      return p;
    }
  }
  if (uint8_t* kept = Reserve().Take(bytes)) return kept;
  uint8_t* p = MapBytes(bytes);
  if (p) ++mapped_;
  return p;
}

void TFreeBuffers::Give(uint8_t* p, size_t bytes) {
  {
    std::lock_guard lock(m_);
    if (bytes != size_) {
      for (uint8_t* q : free_) UnmapBytes(q, size_);
      free_.clear();
      size_ = bytes;
    }
    if (free_.size() < Limit(bytes)) {
      free_.push_back(p);
      return;
    }
    if (closing_) {
      Reserve().Put(p, bytes);
      return;
    }
  }
  UnmapBytes(p, bytes);
}

void TFreeBuffers::Close() {
  std::lock_guard lock(m_);
  closing_ = true;
}

bool TFreeBuffers::Warm(size_t bytes, size_t want, const std::function<bool()>& stop) {
  {
    std::lock_guard lock(m_);
    if (bytes == 0 || (bytes != size_ && !free_.empty())) return false;
    if (free_.size() >= std::min(want, Limit(bytes))) return false;
  }
  if (uint8_t* kept = Reserve().Take(bytes)) {
    Give(kept, bytes);
    return true;
  }
  uint8_t* p = MapBytes(bytes);
  if (!p) return false;
  ++mapped_;
  FillPages(p, bytes, stop);
  Give(p, bytes);
  return true;
}

TBufferPool::TBufferPool(size_t keepBytes)
    : free_(std::make_shared<TFreeBuffers>(keepBytes, 2, kPoolKeep)) {}

std::shared_ptr<uint8_t> TBufferPool::Get(size_t bytes) {
  uint8_t* p = free_->Take(bytes);
  if (!p) return nullptr;
  std::weak_ptr<TFreeBuffers> weak = free_;
  return std::shared_ptr<uint8_t>(p, [weak, bytes](uint8_t* q) {
    if (auto pool = weak.lock()) pool->Give(q, bytes);
    else Reserve().Put(q, bytes);
  });
}

namespace {
// What a buffer handed out remembers: its pool (kept alive while the buffer lives).
struct TFrameBuffer {
  std::shared_ptr<TFreeBuffers> pool;
  size_t bytes;
};
} // namespace

// Decoders keep a few reference frames of their own beyond the free ones: at least four.
TFramePool::TFramePool(size_t keepBytes)
    : free_(std::make_shared<TFreeBuffers>(keepBytes, 4, SIZE_MAX)) {}
TFramePool::~TFramePool() = default;

bool TFramePool::Warm(size_t want, const std::function<bool()>& stop) {
  return free_->Warm(free_->Size(), want, stop);
}

void TFramePool::Attach(AVCodecContext* c) {
  if (!c->codec || !(c->codec->capabilities & AV_CODEC_CAP_DR1)) return;
  c->opaque = free_.get();
  c->get_buffer2 = &TFramePool::GetBuffer;
}

int TFramePool::GetBuffer(AVCodecContext* c, AVFrame* f, int flags) {
  auto* pool = static_cast<TFreeBuffers*>(c->opaque);
  const auto format = static_cast<AVPixelFormat>(f->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!pool || c->hw_frames_ctx || !desc || f->width <= 0 || f->height <= 0 ||
      (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)))
    return avcodec_default_get_buffer2(c, f, flags);
  // The layout libavcodec's own allocator gives: dimensions padded for the codec, each
  // line a multiple of the alignment it asks for, the planes one after another, and
  // room past the end for the decoder's wide reads.
  int w = f->width, h = f->height;
  int align[AV_NUM_DATA_POINTERS];
  avcodec_align_dimensions2(c, &w, &h, align);
  int linesize[4] = {};
  for (int tries = 0;; ++tries) {
    if (av_image_fill_linesizes(linesize, format, w) < 0 || tries > 16)
      return avcodec_default_get_buffer2(c, f, flags);
    bool aligned = true;
    for (int i = 0; i < 4; ++i)
      if (linesize[i] % std::max(1, align[i])) aligned = false;
    if (aligned) break;
    w += w & ~(w - 1);
  }
  ptrdiff_t pitches[4];
  for (int i = 0; i < 4; ++i) pitches[i] = linesize[i];
  size_t planes[4] = {};
  if (av_image_fill_plane_sizes(planes, format, h, pitches) < 0)
    return avcodec_default_get_buffer2(c, f, flags);
  size_t bytes = 16 + 64 + 63;
  for (size_t p : planes) bytes += p;
  uint8_t* data = pool->Take(bytes);
  if (!data) return AVERROR(ENOMEM);
  // The buffer holds its pool: the engine may be gone when the last frame lets go.
  auto* owner = new (std::nothrow) TFrameBuffer{pool->shared_from_this(), bytes};
  if (!owner) {
    UnmapBytes(data, bytes);
    return AVERROR(ENOMEM);
  }
  AVBufferRef* buf = av_buffer_create(
      data, bytes,
      [](void* opaque, uint8_t* p) {
        auto* o = static_cast<TFrameBuffer*>(opaque);
        o->pool->Give(p, o->bytes);
        delete o;
      },
      owner, 0);
  if (!buf) {
    delete owner;
    UnmapBytes(data, bytes);
    return AVERROR(ENOMEM);
  }
  f->buf[0] = buf;
  uint8_t* at = data;
  for (int i = 0; i < 4 && planes[i]; ++i) {
    f->data[i] = at;
    f->linesize[i] = linesize[i];
    at += planes[i];
  }
  f->extended_data = f->data;
  return 0;
}

} // namespace skm::mf::detail
