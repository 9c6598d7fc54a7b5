#include "platform/mediafw/FramePreparer.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>

namespace skm::mf::detail {

namespace {

// A preparation starts this long after the step or seek that asked for it.
constexpr auto kHandOff = std::chrono::milliseconds(5);

} // namespace

TPreparer::TPreparer(const TEngineFigures& figures, TFrameCache& cache,
                     TFrameConverter& converter, TDecoders& decoders)
    : TEngineFigures(figures), cache_(cache), converter_(converter), decoders_(decoders) {}

TPreparer::~TPreparer() { Stop(); }

void TPreparer::Start() {
  // Named so a profile or /proc tells the engine's threads apart.
  if (!preparer_.joinable()) preparer_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "skm-prepare");
    PreparerLoop();
  });
}

void TPreparer::Stop() {
  {
    std::lock_guard lock(prepMutex_);
    stopPrep_ = true;
  }
  prepCv_.notify_all();
  if (preparer_.joinable()) preparer_.join();
}

void TPreparer::Ask(int64_t t, TWay way) {
  {
    std::lock_guard lock(prepMutex_);
    prepAt_ = t;
    prepWay_ = way;
    prepJobNow_ = ++prepJob_;
  }
  prepCv_.notify_all();
}

void TPreparer::PreparerLoop() {
  uint64_t done = 0;
  auto lastJobAt = std::chrono::steady_clock::time_point{};
  std::unique_lock lock(prepMutex_);
  for (;;) {
    prepCv_.wait(lock, [&] { return stopPrep_ || prepJob_ != done; });
    if (stopPrep_) return;
    const uint64_t job = prepJob_;
    const int64_t t = prepAt_;
    const TWay way = prepWay_;
    converter_.SetPreparing(true);
    lock.unlock();
    auto stop = [&] {
      return stopPrep_.load() || decoders_.Wanted() > 0 || prepJobNow_.load() != job ||
             (abort_ && abort_->load());
    };
    // Steps in quick succession (a held key, steps back to back) need the cores for their
    // own frames: the costly part of the preparation waits until they pause a moment.
    const auto now = std::chrono::steady_clock::now();
    const bool rapid = now - lastJobAt < kSettle;
    lastJobAt = now;
    // The step that asked for this is still on its way to the screen (the event thread,
    // the caller's thread): decoder threads starting at once took both cores from it and
    // held it up to ten milliseconds. The helper's conversions go on meanwhile.
    {
      std::unique_lock wait(prepMutex_);
      prepCv_.wait_until(wait, now + kHandOff, [&] { return stopPrep_ || prepJob_ != job; });
    }
    std::unique_lock decoding(decoders_.Mutex(), std::defer_lock);
    // The engine thread goes first: take decoding only while it does not want it.
    auto take = [&] {
      while (!stop()) {
        decoding.lock();
        if (decoders_.Wanted() == 0) return true;
        decoding.unlock();
        std::this_thread::yield();
      }
      return false;
    };
    auto settle = [&] {
      if (!rapid) return !stop();
      decoding.unlock();
      {
        std::unique_lock wait(prepMutex_);
        prepCv_.wait_until(wait, now + kSettle, [&] { return stopPrep_ || prepJob_ != job; });
      }
      return take();
    };
    if (take()) {
      PrefetchLocked(t, way, stop, settle);
      if (decoding.owns_lock()) decoding.unlock();
    }
    lock.lock();
    // Done, or given way: a preparation broken off is asked for again by the pause that
    // follows whatever the engine thread decoded.
    done = job;
    if (prepJob_ == done) {
      // Nothing left to prepare: the helper may ready decoded-picture buffers now.
      converter_.SetPreparing(false);
      lock.unlock();
      converter_.SetWarm(true);
      converter_.Wake();
      lock.lock();
    }
  }
}


bool TPreparer::PrepareBehind(int64_t at, int64_t upTo, const std::function<bool()>& stop) {
  const uint64_t frame = cache_.DecodedFrameBytes();
  if (frame == 0 || budget_ < kTwoHeadsBudget) return true;
  // The frames behind take at most five eighths of the budget: the frames ahead and the
  // converted pictures around the playhead keep the rest.
  const int64_t keepBehind = std::min<int64_t>(upTo, static_cast<int64_t>(budget_ / 8 * 5 / frame));
  if (keepBehind < 2) return true;
  for (;;) {
    // How far back the frames before the playhead are linked already.
    int64_t earliest = kUnknown, linked = 0;
    {
      std::lock_guard lock(cache_.mutex);
      auto it = cache_.entries.find(at);
      if (it == cache_.entries.end()) return true;
      while (linked < keepBehind && !it->second.first && it != cache_.entries.begin()) {
        auto q = std::prev(it);
        if (q->second.next != it->first) break;
        it = q;
        ++linked;
      }
      if (it->second.first || linked >= keepBehind) return true;
      earliest = it->first;
    }
    // The frame just before the earliest one linked: decoding it from its keyframe links
    // everything in between (when the whole group would not fit, the frames nothing
    // references are left out where they could not be kept anyway).
    const int64_t target = earliest - 1;
    if (target < 0 || target == behindDoneFor_) return true;
    const int64_t keepFrom =
        earliest - static_cast<int64_t>(double(keepBehind - linked) * frameDur_);
    const TResult r = decoders_.Decode(target, stop, keepFrom);
    if (r == TResult::Interrupted) return false;
    // Not again for the same target: what could be kept is kept (eviction or a failure
    // would otherwise have us decode the same group over and over).
    behindDoneFor_ = target;
    if (r != TResult::Ready) return true;
  }
}

void TPreparer::PrefetchLocked(int64_t t, TWay way,
                                  const std::function<bool()>& interrupted,
                                  const std::function<bool()>& settle) {
  // The direction of the last step decides which side comes first: users step the same
  // way several times in a row. Given time, both sides are prepared: the window of
  // converted pictures on either side, the decoded frames of the group behind (a
  // keyframe behind the playhead is the common case), more decoded frames ahead.
  const int window = WindowFrames();
  auto stop = [&] { return (interrupted && interrupted()) || (abort_ && abort_->load()); };
  int64_t at = kUnknown;
  auto predecessors = [&](int n) {
    std::vector<int64_t> before;
    std::lock_guard lock(cache_.mutex);
    auto p = cache_.entries.find(at);
    for (int i = 0; i < n && p != cache_.entries.end() && p != cache_.entries.begin(); ++i) {
      auto q = std::prev(p);
      if (q->second.next != p->first) break;
      before.push_back(q->first);
      p = q;
    }
    return before;
  };
  {
    std::lock_guard lock(cache_.mutex);
    cache_.focus = t;
    cache_.playing = false;
    if (window <= 0) return;
    auto it = cache_.FindExact(t);
    if (it == cache_.entries.end()) return;
    at = it->first;
  }
  std::vector<int64_t> before = predecessors(window);
  // Forward, more frames are decoded than converted: decoding is the slower half.
  const bool backward = way == TWay::Back;
  const size_t convertAfter = backward ? 1 : static_cast<size_t>(window);
  const size_t decodeAfter = backward ? 1 : 2 * static_cast<size_t>(window);
  std::vector<int64_t> after = cache_.Successors(at, static_cast<int>(decodeAfter));
  // Converts the side stepped toward first, then (all) the other.
  auto post = [&](size_t otherSide) {
    converter_.Want(TFrameConverter::ConvertOrder(
        before, way == TWay::Ahead ? otherSide : before.size(), after,
        backward ? otherSide : convertAfter, way));
  };
  post(1);
  auto decodeOn = [&](size_t count) {
    while (after.size() < count && !stop()) {
      const int64_t from = after.empty() ? at : after.back();
      // Beyond the first successor, only where a head already stands: no seeking for
      // frames nobody asked for yet.
      if (!after.empty() && !decoders_.StandsAt(from)) return;
      if (decoders_.EnsureLocked(from + 1, interrupted, false) != TResult::Ready) return;
      const std::vector<int64_t> more = cache_.Successors(from, 1);
      if (more.empty()) return;
      after.push_back(more.front());
      if (after.size() <= convertAfter) post(1);
    }
  };
  // First the next frame (and, stepping forward, the window ahead), then, once steps
  // pause, the frames of the last second behind (decoding on from the keyframe, leaving
  // out what nothing references before them, as a seek does): a step either way then
  // finds its frame, also across a keyframe.
  decodeOn(1);
  if (!backward) {
    decodeOn(decodeAfter);
    post(1);
  }
  if (stop()) return;
  // Held back toward the end of what is linked behind, the steps would reach it with
  // nothing decoded there and wait for a whole group: the last second behind is prepared
  // beside them. Steps back over decoded frames leave a core free for it, and the
  // decoding head keeps its place between the steps that break it off. It starts four
  // windows before the end: from two, a held key (a step each 40 ms) reached the end
  // before the group was decoded (6 to 60 ms for that step).
  const bool nearGap =
      backward && predecessors(4 * window).size() < 4 * static_cast<size_t>(window);
  if (!nearGap && !settle()) return;
  const int64_t second = static_cast<int64_t>(std::ceil(1e7 / frameDur_));
  // What a seek leaves linked before its target (a little less: the margin is counted from
  // the decision time), so a seek into a group needs no preparation at once.
  const int64_t recent =
      std::max<int64_t>(2, static_cast<int64_t>(kDecodeAllBeforeHns / frameDur_) - 2);
  if (!PrepareBehind(at, recent, stop)) return;
  if (nearGap && !settle()) return;
  decodeOn(decodeAfter);
  if (stop()) return;
  before = predecessors(window);
  post(static_cast<size_t>(window));
  // Then every frame behind the budget keeps, and the window on both sides again.
  if (!PrepareBehind(at, INT64_MAX, stop)) return;
  before = predecessors(window);
  post(static_cast<size_t>(window));
  // Decoded frames further ahead, up to a second or an eighth of the budget, so steps
  // forward in a row find them.
  const uint64_t frame = cache_.DecodedFrameBytes();
  if (frame > 0 && budget_ >= kTwoHeadsBudget) {
    const size_t ahead = std::min<size_t>(static_cast<size_t>(second),
                                          static_cast<size_t>(budget_ / 8 / frame));
    decodeOn(std::max(after.size(), ahead));
  }
  // With all else ready, the second decoder opens (it reads the streams' headers), so the
  // first preparation behind the playhead, or a step across a keyframe, need not wait
  // for that.
  if (!stop()) decoders_.OpenSecond();
  std::lock_guard lock(cache_.mutex);
  cache_.focus = t;
}

} // namespace skm::mf::detail
