#include "platform/mediafw/FrameDecoders.h"

#include <algorithm>

namespace skm::mf::detail {

namespace {

// Seeks land on a keyframe; when that keyframe still shows after the target (B-frames,
// coarse indexes), we seek again this much earlier, then from the start.
constexpr int64_t kBackoffHns[] = {0, 10'000'000, 50'000'000};
constexpr int kMaxAttempts = 4;

// Continuing to decode forward beats seeking when the target is this close and no index
// tells us about a keyframe in between.
constexpr int64_t kContinueWindowHns = 20'000'000;

} // namespace

TDecoders::TDecoders(const TEngineFigures& figures, TFrameCache& cache,
                     TFrameConverter& converter, TFramePool& framePool)
    : TEngineFigures(figures), cache_(cache), converter_(converter), framePool_(framePool) {}

HRESULT TDecoders::Open(std::string& message) {
  HRESULT hr = OpenHead(heads_[0], message);
  if (Failed(hr)) return hr;
  // These decoders drop only pictures no other picture predicts from when told to skip
  // non-reference frames; for others we do not rely on it.
  const AVCodecID id = heads_[0].stream->codecpar->codec_id;
  canSkip_ = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC;
  return S_OK;
}

bool TDecoders::StandsAt(int64_t pts) const {
  for (const THead& h : heads_)
    if (h.dec && h.run.active && !h.run.eof && h.run.prevPts == pts) return true;
  return false;
}

void TDecoders::OpenSecond() {
  if (!heads_[1].dec && budget_ >= kTwoHeadsBudget) {
    std::string message;
    if (Failed(OpenHead(heads_[1], message))) heads_[1] = THead{};
  }
}

HRESULT TDecoders::OpenHead(THead& h, std::string& message) {
  // The first head takes over the demuxer the probe opened, when it handed one on; the
  // decoder it opened is not taken, as this one decodes on more threads into our frame
  // pool (and opening a decoder costs little beside opening the file).
  if (&h == &heads_[0] && info_->opened) h.fmt = info_->opened->Take(abort_);
  const bool adopted = h.fmt != nullptr;
  HRESULT hr = adopted ? S_OK : OpenDemuxer(info_->path, abort_, h.fmt, message);
  if (Failed(hr)) return hr;
  if (info_->videoIndex < 0 || info_->videoIndex >= static_cast<int>(h.fmt->nb_streams))
    return MF_E_INVALIDSTREAMNUMBER;
  for (unsigned i = 0; i < h.fmt->nb_streams; ++i)
    h.fmt->streams[i]->discard = static_cast<int>(i) == info_->videoIndex ? AVDISCARD_DEFAULT
                                                                           : AVDISCARD_ALL;
  h.stream = h.fmt->streams[info_->videoIndex];
  // The second head works in the background: one thread of its own, so a core stays free
  // for the steps asked for meanwhile (on two cores, background decoding on both held
  // each step's hand-offs between threads up to several milliseconds).
  const int threads = &h == &heads_[1] ? 1 : threads_;
  hr = OpenDecoder(h.fmt.get(), info_->videoIndex, threads, h.dec, message,
                   [this](AVCodecContext* c) { framePool_.Attach(c); });
  if (Failed(hr)) return hr;
  h.pkt.reset(av_packet_alloc());
  h.frame.reset(av_frame_alloc());
  if (!h.pkt || !h.frame) return E_OUTOFMEMORY;
  h.run = TRun{};
  if (adopted) {
    // The probe read on from the start, and may have sought near the end: back to the
    // start, where a freshly opened demuxer stands. Should that fail, the head opens the
    // file afresh after all.
    SeekFor(h, 0, 0);
    if (!h.run.active || !h.run.fromStart) {
      h = THead{};
      return OpenHead(h, message);
    }
  }
  // A freshly opened demuxer stands at the start: a first run from there needs no seek.
  h.run = TRun{};
  h.run.active = true;
  h.run.fromStart = true;
  h.run.atOpen = true;
  return S_OK;
}


TDecoders::TDecodeLock::TDecodeLock(TDecoders& d) : d_(d) {
  ++d_.decodeWanted_;
  d_.decodeMutex_.lock();
  --d_.decodeWanted_;
}

TDecoders::TDecodeLock::~TDecodeLock() { d_.decodeMutex_.unlock(); }

void TDecoders::Insert(THead& h, int64_t pts, FramePtr frame) {
  std::lock_guard lock(cache_.mutex);
  const TRun& run = h.run;
  if (run.prevPts != kUnknown && (!run.skipped || run.prevPts >= run.skippedUpTo)) {
    auto prev = cache_.entries.find(run.prevPts);
    if (prev != cache_.entries.end()) prev->second.next = pts;
  }
  ++cache_.stats.framesDecoded;
  // A frame with a frame left out after it can never be linked to its successor by this
  // run, so no request could be answered with it: its buffer goes straight back to the
  // decoder instead of taking memory (unless it is the movie's first frame, or a guess of
  // time stamps ended all linking and only the nearest frame can still be shown).
  const bool first = run.fromStart && !run.gotFrame;
  if (!first && run.skipped && run.skippedUpTo != INT64_MAX && pts < run.skippedUpTo &&
      cache_.entries.find(pts) == cache_.entries.end())
    return;
  auto [it, fresh] = cache_.entries.try_emplace(pts);
  TFrameCache::TEntry& e = it->second;
  if (first) e.first = true;
  if (fresh) {
    e.bytes = TFrameCache::FrameBytes(frame.get());
    e.yuv = std::move(frame);
    cache_.bytes += e.bytes;
  }
  cache_.Evict();
}


bool TDecoders::CanContinueTo(const THead& h, int64_t t, bool jumpAhead) const {
  const TRun& run = h.run;
  if (!h.dec || !run.active || run.eof) return false;
  // Freshly positioned by a seek for this target: its frames come next.
  if (run.prevPts == kUnknown && !run.atOpen) return true;
  // A head that stands at the start of the movie counts as being at its first frame.
  const int64_t prev = run.prevPts == kUnknown ? 0 : run.prevPts;
  if (prev > t) return false;
  if (!jumpAhead) return true;
  if (avformat_index_get_entries_count(h.stream) > 0) {
    // Index times are decode times, which run ahead of presentation times by the
    // reordering delay; a keyframe that close before the target may still be shown after
    // it, so the one before counts.
    const int64_t ts = HnsToStream(*info_, h.stream, t);
    const int64_t margin = av_rescale_q(
        static_cast<int64_t>(frameDur_ * (std::max(h.dec->has_b_frames, 2) + 1)), kHnsBase,
        h.stream->time_base);
    const AVIndexEntry* key =
        avformat_index_get_entry_from_timestamp(h.stream, ts, AVSEEK_FLAG_BACKWARD);
    if (key && ts - key->timestamp < margin)
      key = avformat_index_get_entry_from_timestamp(h.stream, key->timestamp - 1,
                                                    AVSEEK_FLAG_BACKWARD);
    if (!key) return true;
    // A keyframe past what we have read, before the target: jumping there is cheaper.
    if (run.lastDts != AV_NOPTS_VALUE) return key->timestamp <= run.lastDts;
    if (run.atOpen && !run.gotFrame) {
      // Nothing read yet from the start: only the first group is on the way.
      const AVIndexEntry* first = avformat_index_get_entry(h.stream, 0);
      return first && key->timestamp <= first->timestamp;
    }
  }
  return t - prev <= kContinueWindowHns;
}

void TDecoders::SeekFor(THead& h, int64_t t, int attempt) {
  const bool fromStart = attempt >= 3 || t - kBackoffHns[std::min(attempt, 2)] <= 0;
  int64_t target = fromStart ? 0 : t - kBackoffHns[std::min(attempt, 2)];
  AVFormatContext* fmt = h.fmt.get();
  const int index = h.stream->index;
  int err;
  if (fromStart) {
    const int64_t ts = HnsToStream(*info_, h.stream, 0);
    err = avformat_seek_file(fmt, index, INT64_MIN, ts, ts, 0);
    if (err < 0) err = av_seek_frame(fmt, index, ts, AVSEEK_FLAG_BACKWARD);
    if (err < 0) err = avformat_seek_file(fmt, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
  } else {
    const int64_t ts = HnsToStream(*info_, h.stream, target);
    err = avformat_seek_file(fmt, index, INT64_MIN, ts, ts, 0);
    if (err < 0) err = av_seek_frame(fmt, index, ts, AVSEEK_FLAG_BACKWARD);
  }
  avcodec_flush_buffers(h.dec.get());
  {
    std::lock_guard lock(cache_.mutex);
    ++cache_.stats.seeks;
  }
  h.run = TRun{};
  h.run.active = err >= 0;
  h.run.fromStart = fromStart && err >= 0;
}

int TDecoders::DecodeOne(THead& h, int64_t& pts) {
  TRun& run = h.run;
  AVCodecContext* dec = h.dec.get();
  AVFrame* frame = h.frame.get();
  AVPacket* pkt = h.pkt.get();
  for (;;) {
    if (abort_ && abort_->load()) return AVERROR_EXIT;
    int r = avcodec_receive_frame(dec, frame);
    if (r >= 0) {
      int64_t ts = frame->best_effort_timestamp;
      int64_t p;
      if (ts == AV_NOPTS_VALUE) {
        if (run.prevPts == kUnknown && !run.fromStart) {
          // The first frame after a seek without a time stamp (MPEG program streams
          // landing between keyframes): nothing tells where it lies.
          av_frame_unref(frame);
          continue;
        }
        p = run.prevPts == kUnknown ? 0 : run.prevPts + static_cast<int64_t>(frameDur_);
        // A guess cannot be trusted once frames were left out: link nothing more.
        if (run.skipped) run.skippedUpTo = INT64_MAX;
      } else {
        p = StreamToHns(*info_, h.stream, ts);
      }
      if (run.prevPts != kUnknown && p <= run.prevPts) {
        // Time stamps that go backwards (damaged files): the frame cannot be placed.
        av_frame_unref(frame);
        continue;
      }
      FramePtr held(av_frame_alloc());
      if (!held) return AVERROR(ENOMEM);
      av_frame_move_ref(held.get(), frame);
      Insert(h, p, std::move(held));
      run.prevPts = p;
      run.gotFrame = true;
      pts = p;
      return 1;
    }
    if (r == AVERROR_EOF) {
      run.eof = true;
      eofSeen_ = true;
      std::lock_guard lock(cache_.mutex);
      if (run.prevPts != kUnknown) {
        auto it = cache_.entries.find(run.prevPts);
        if (it != cache_.entries.end()) it->second.last = true;
        cache_.lastFrameTime = std::max(cache_.lastFrameTime, run.prevPts);
      }
      return 0;
    }
    if (r != AVERROR(EAGAIN)) return r;
    if (run.demuxEof) {
      // The decoder wants more but the stream is drained: treat as the end.
      avcodec_send_packet(dec, nullptr);
      continue;
    }
    r = av_read_frame(h.fmt.get(), pkt);
    if (r == AVERROR_EOF || (r < 0 && avio_feof(h.fmt->pb))) {
      run.demuxEof = true;
      avcodec_send_packet(dec, nullptr);
      continue;
    }
    if (r < 0) {
      if (r == AVERROR_EXIT) return r;
      // A read error inside the file: end the stream here rather than spin.
      run.demuxEof = true;
      avcodec_send_packet(dec, nullptr);
      continue;
    }
    if (pkt->stream_index == h.stream->index) {
      if (pkt->dts != AV_NOPTS_VALUE) run.lastDts = pkt->dts;
      // Skipping starts once the run gave its first frame (the first of the movie and a
      // keyframe shown after the target are recognised by it) and needs each packet's
      // time stamp, to know what was left out.
      bool skip = false;
      if (canSkip_ && h.skipBefore != kUnknown && run.gotFrame && pkt->pts != AV_NOPTS_VALUE) {
        const int64_t p = StreamToHns(*info_, h.stream, pkt->pts);
        if (p < h.skipBefore) {
          skip = true;
          run.skipped = true;
          run.skippedUpTo = std::max(run.skippedUpTo, p);
        }
      }
      dec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      const int s = avcodec_send_packet(dec, pkt);
      if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) {
        // Other decoder errors on damaged data: skip the packet and go on.
        ++failures_;
      }
    }
    av_packet_unref(pkt);
  }
}

TDecoders::THead* TDecoders::HeadFor(int64_t t, bool background) {
  // The head that decodes on to t with the least work: the one standing nearest before it.
  THead* best = nullptr;
  for (THead& h : heads_) {
    if (!CanContinueTo(h, t)) continue;
    if (!best || h.run.prevPts > best->run.prevPts) best = &h;
  }
  if (best) return best;
  // Otherwise a seek: a request that waits seeks with the first head (all the decoder
  // threads), the preparation in the background with the second, so each keeps its
  // place for the other: the playhead's neighbourhood, the group prepared behind it. The
  // second head opens for the first preparation (opening reads the streams' headers,
  // which a request that waits should not pay for); a movie it cannot open for is served
  // by the first alone.
  if (!background) return &heads_[0];
  THead& second = heads_[1];
  if (!second.dec && budget_ >= kTwoHeadsBudget) {
    std::string message;
    if (Failed(OpenHead(second, message))) second = THead{};
  }
  return second.dec ? &second : &heads_[0];
}

TDecoders::TResult TDecoders::Decode(int64_t t, const std::function<bool()>& interrupted,
                                           int64_t keepFrom) {
  THead* h = nullptr;
  int attempt = 0;
  // Skipping is given up for this target once a run that skipped could not reach it
  // (a movie whose frames are unevenly spaced may show a skipped frame there).
  bool allowSkip = true;
  for (;;) {
    {
      std::lock_guard lock(cache_.mutex);
      if (cache_.FindExact(t) != cache_.entries.end()) return TResult::Ready;
    }
    if ((interrupted && interrupted()) || (abort_ && abort_->load())) return TResult::Interrupted;
    if (!h) h = HeadFor(t, keepFrom != kUnknown);
    if (!CanContinueTo(*h, t, attempt == 0)) {
      if (attempt >= kMaxAttempts) return TResult::Failed;
      if (attempt > 0 && h->run.skipped) allowSkip = false;
      SeekFor(*h, t, attempt);
      ++attempt;
      if (!h->run.active) return TResult::Failed;
    }
    const bool firstOfRun = !h->run.gotFrame;
    int64_t pts = 0;
    if (allowSkip) {
      const int64_t keepAll = std::max<int64_t>(
          kDecodeAllBeforeHns, static_cast<int64_t>(frameDur_ * (h->dec->has_b_frames + 3)));
      h->skipBefore = keepFrom != kUnknown ? keepFrom : t - keepAll;
    }
    const int r = DecodeOne(*h, pts);
    h->skipBefore = kUnknown;
    if (r == AVERROR_EXIT) return TResult::Interrupted;
    if (r < 0) return TResult::Failed;

    if (r == 1 && firstOfRun && !h->run.fromStart && pts > t) {
      // The keyframe we landed on already lies past the target (B-frames, coarse
      // indexes): seek earlier on the next turn.
      h->run.active = false;
      if (attempt == 0) attempt = 1;
    }
  }
}


TDecoders::TResult TDecoders::EnsureLocked(int64_t t,
                                                 const std::function<bool()>& interrupted,
                                                 bool convert) {
  // A frame asked for to be shown becomes the playhead; the frames the window prepares
  // leave it where it is.
  int64_t held = 0;
  const TFrameCache::THit hit = cache_.Ask(t, convert, held);
  if (hit == TFrameCache::THit::Ready) return TResult::Ready;
  // A frame held but not converted is converted below, outside the lock.
  const bool cached = hit == TFrameCache::THit::NeedsPicture;
  // A frame that must be decoded first gets the cores: the pictures the helper was to
  // prepare around the old playhead wait for the next window.
  if (convert) {
    converter_.Want({});
    if (!cached) cache_.RecycleFarFrames();
  }
  const TResult r = Decode(t, interrupted, kUnknown);
  if (r == TResult::Interrupted) return r;
  int64_t pts = kUnknown;
  {
    std::lock_guard lock(cache_.mutex);
    auto it = cache_.FindExact(t);
    // Best effort after a failure: the nearest frame we have rather than nothing.
    if (it == cache_.entries.end()) it = cache_.FindBest(t);
    if (it == cache_.entries.end()) return TResult::Failed;
    pts = it->first;
  }
  if (convert) converter_.ConvertEntry(pts);
  return TResult::Ready;
}


} // namespace skm::mf::detail
