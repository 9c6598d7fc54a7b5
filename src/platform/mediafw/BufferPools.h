#pragma once
// Picture memory for the video engine: buffers of one size, mapped from the kernel and
// given back to it, kept for reuse in between so that playback and steps write into
// pages already faulted in.
//
// Threads: every class here is thread-safe, each guarding its free list with a mutex of
// its own that is held only for list operations (never while mapping, writing pages or
// calling out), so any thread may call any member: the engine thread, the preparer,
// the converter's helper and libavcodec's frame threads alike. Buffers handed out may
// outlive their pool and the engine; they then go back to the kernel, or to the
// reserve of closed sessions (BufferReserve.h).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace skm::mf::detail {

// Fresh picture memory straight from the kernel (large pictures cut from huge-page
// regions), nullptr when memory is out; UnmapBytes gives it back. Any thread.
uint8_t* MapBytes(size_t bytes);
void UnmapBytes(uint8_t* p, size_t bytes);

// Free buffers of one size, mapped from the kernel and kept for reuse: as many as fit in
// keepBytes, but at least minKeep and at most maxKeep. The common core of both pools
// below. Thread-safe.
class TFreeBuffers : public std::enable_shared_from_this<TFreeBuffers> {
 public:
  TFreeBuffers(size_t keepBytes, size_t minKeep, size_t maxKeep)
      : keepBytes_(keepBytes), minKeep_(minKeep), maxKeep_(maxKeep) {}
  ~TFreeBuffers();
  // A free buffer of bytes bytes, else a fresh one; nullptr when memory is out. Asked for
  // another size (a stream whose size changed), it lets go of the buffers it keeps.
  uint8_t* Take(size_t bytes);
  // Keeps p for reuse, or gives it back to the kernel.
  void Give(uint8_t* p, size_t bytes);
  // Adds one free buffer of bytes bytes, its pages already written, while it keeps fewer
  // than want (and fewer than it may keep); false when it added none. Stops filling the
  // pages early when stop says so.
  bool Warm(size_t bytes, size_t want, const std::function<bool()>& stop);
  // The size of the buffers taken last (0 before the first).
  size_t Size();
  // Free buffers kept now.
  size_t FreeCount();
  // Buffers mapped from the kernel so far (reused ones not counted).
  uint64_t Mapped() const { return mapped_.load(); }
  // Its session closes: what comes back beyond what it keeps waits for the next session
  // instead of going back to the kernel.
  void Close();

 private:
  size_t Limit(size_t bytes) const;  // free buffers of that size kept at most
  const size_t keepBytes_, minKeep_, maxKeep_;
  std::mutex m_;
  bool closing_ = false;
  size_t size_ = 0;             // the size of the buffers kept
  std::vector<uint8_t*> free_;  // buffers ready for reuse
  std::atomic<uint64_t> mapped_{0};
};

// Recycles picture buffers of one size: playback converts a frame per tick, and fresh
// allocations of that size come straight from the kernel, page by page. Thread-safe;
// buffers handed out may outlive the pool (they are then simply freed).
class TBufferPool {
 public:
  // Keeps free buffers up to keepBytes (at least two).
  explicit TBufferPool(size_t keepBytes);
  // A buffer of bytes bytes, shared; returns to the pool when the last holder lets go.
  std::shared_ptr<uint8_t> Get(size_t bytes);
  // See TFreeBuffers::Warm.
  bool Warm(size_t bytes, size_t want, const std::function<bool()>& stop) {
    return free_->Warm(bytes, want, stop);
  }
  // Buffers mapped from the kernel so far (reused ones not counted).
  uint64_t Mapped() const { return free_->Mapped(); }
  // Free buffers kept now.
  size_t FreeCount() { return free_->FreeCount(); }
  // See TFreeBuffers::Close.
  void Close() { free_->Close(); }

 private:
  const std::shared_ptr<TFreeBuffers> free_;
};

// The decoded pictures of all decoding heads of an engine, as libavcodec buffers. A
// decoder's own pool keeps every buffer it ever handed out; with two heads taking turns
// that would be twice the frames the budget keeps. This one keeps free buffers only up to
// keepBytes. Thread-safe (decoders' frame threads ask for buffers); buffers may outlive
// the engine.
class TFramePool {
 public:
  explicit TFramePool(size_t keepBytes);
  ~TFramePool();
  // Sets up c to take its pictures from the pool (before the decoder opens).
  void Attach(AVCodecContext* c);
  // Adds one free buffer of the size decoded last, its pages already written, while the
  // pool holds fewer than want (and fewer than it keeps); false when it added none.
  bool Warm(size_t want, const std::function<bool()>& stop);
  // See TFreeBuffers::Close.
  void Close() { free_->Close(); }
  // Free buffers kept now.
  size_t FreeCount() { return free_->FreeCount(); }
  // Buffers mapped from the kernel so far (reused ones not counted).
  uint64_t Mapped() const { return free_->Mapped(); }

 private:
  static int GetBuffer(AVCodecContext* c, AVFrame* f, int flags);
  const std::shared_ptr<TFreeBuffers> free_;
};

} // namespace skm::mf::detail
