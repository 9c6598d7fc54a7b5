#include "platform/mediafw/EngineFigures.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/macros.h>
}

namespace skm::mf::detail {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEngineFigures::TEngineFigures(std::shared_ptr<const TMovieInfo> info, uint64_t budgetBytes,
                               int threads, const std::atomic<bool>* abort)
    : info_(std::move(info)),
      // The budget holds all the engine's pictures: three quarters for the frames kept,
      // the rest for free buffers kept for reuse and the decoders' own frames.
      budget_(budgetBytes - budgetBytes / 4),
      threads_(threads),
      abort_(abort) {
  if (info_->rateNum > 0 && info_->rateDen > 0) {
    frameDur_ = 1e7 * info_->rateDen / info_->rateNum;
    step_ = static_cast<uint64_t>(double(info_->rateDen) * 10'000'000.0 / double(info_->rateNum));
    if (step_ == 0) step_ = 1;
  }
}

size_t TEngineFigures::PictureBytes() const {
  return size_t(FFALIGN(std::max(1, Width()) * 4, 64)) * size_t(std::max(1, Height())) + 64;
}

size_t TEngineFigures::MaxConverted() const {
  return 2 * static_cast<size_t>(std::max(1, WindowFrames())) + 2;
}

int64_t TEngineFigures::WindowReach() const {
  return static_cast<int64_t>(frameDur_ * (std::max(1, WindowFrames()) + 0.5));
}

int TEngineFigures::WindowFrames() const {
  // A converted frame holds its display size in BGRA. Converted pictures on both sides of
  // the playhead (the window ahead, the frames just stepped over) take at most a quarter
  // of the budget, so the decoded frames of the group around it stay.
  const uint64_t frame = uint64_t(FFALIGN(std::max(1, Width()) * 4, 64)) * uint64_t(std::max(1, Height()));
  const uint64_t n = budget_ / 8 / frame;
  return static_cast<int>(std::min<uint64_t>(n, 6));
}

int64_t TEngineFigures::DecisionTime(int64_t p) const {
  if (p < 0) p = 0;
  if (!info_->constantRate) return p;
  const uint64_t k = static_cast<uint64_t>(p) / step_;
  return static_cast<int64_t>(std::llround(double(k) * frameDur_ + frameDur_ / 2.0));
}

} // namespace skm::mf::detail
