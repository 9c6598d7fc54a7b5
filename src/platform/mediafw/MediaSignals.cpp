// Sound and motion signals decoded straight from a file, for the offset finder.
#include "platform/mediafw/MediaSignals.h"

#include "platform/mediafw/MediaFoundationPrivate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace skm::mf {

using namespace detail;

namespace {

// Six hours of any signal is far beyond a take; a longer one comes from broken time stamps.
constexpr double kMaxSeconds = 6 * 3600.0;
// A hole in the sound's time stamps up to this long is filled with silence, so what
// follows stays at its time; a longer jump is damage, and the sound goes on as it was.
constexpr double kMaxGapSeconds = 10.0;
// How much of the movie passes between progress reports, in seconds.
constexpr double kProgressEvery = 2.0;

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

struct TOpened {
  TMovieInfo Info;
  FormatPtr Fmt;
  CodecPtr Dec;
  AVStream* St = nullptr;
};

// Opens path's stream of the kind wanted (its best one) with a decoder, the others
// discarded, and seeks near range.From.
TSignalStatus Open(const std::string& path, bool video, TSignalRange range, TOpened& o, std::string* error) {
  std::string message;
  if (Failed(ProbeMovie(path, o.Info, message))) {
    SetError(error, message.empty() ? "\"" + path + "\" cannot be read" : message);
    return TSignalStatus::Failed;
  }
  const int index = video ? o.Info.videoIndex : o.Info.audioIndex;
  if (index < 0) return TSignalStatus::NoStream;
  if (Failed(OpenDemuxer(path, nullptr, o.Fmt, message))) {
    SetError(error, message);
    return TSignalStatus::Failed;
  }
  if (index >= static_cast<int>(o.Fmt->nb_streams)) return TSignalStatus::NoStream;
  for (unsigned i = 0; i < o.Fmt->nb_streams; ++i)
    o.Fmt->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  o.St = o.Fmt->streams[index];
  const HRESULT hr = OpenDecoder(o.Fmt.get(), index, video ? 0 : 1, o.Dec, message, [video](AVCodecContext* c) {
    // Motion over tiny grey pictures does not see the loop filter's smoothing; skipping
    // it makes H.264 and HEVC decode a good part faster.
    if (video) {
      c->skip_loop_filter = AVDISCARD_ALL;
      c->flags2 |= AV_CODEC_FLAG2_FAST;
    }
  });
  if (Failed(hr)) {
    SetError(error, "\"" + path + "\": " + message);
    return TSignalStatus::Failed;
  }
  // A range that starts later seeks to the keyframe before it; what comes before From is
  // dropped as it is decoded.
  if (range.From > 1.0 && o.Info.seekable) {
    const int64_t ts = HnsToStream(o.Info, o.St, static_cast<int64_t>((range.From - 0.5) * 1e7));
    if (av_seek_frame(o.Fmt.get(), index, ts, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(o.Fmt.get(), -1, 0, AVSEEK_FLAG_BACKWARD);
  }
  return TSignalStatus::Ok;
}

// The end of range in seconds (the movie's duration when open-ended).
double RangeEnd(const TOpened& o, TSignalRange range) {
  const double duration = o.Info.durationHns ? o.Info.durationHns / 1e7 : kMaxSeconds;
  return range.To < 0 ? duration : std::min(range.To, duration);
}

// Runs the decode loop: packets of the opened stream into the decoder, each frame to
// take (with its movie time); take returns false to stop early. Reports progress by the
// frames' times.
TSignalStatus DecodeFrames(TOpened& o, TSignalRange range, const TSignalProgress& progress,
                           const std::function<bool(AVFrame*, double)>& take, std::string* error) {
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) {
    SetError(error, "out of memory");
    return TSignalStatus::Failed;
  }
  const double end = RangeEnd(o, range);
  const double span = std::max(end - range.From, 1e-3);
  double reported = -1e300;
  bool stop = false, draining = false;
  while (!stop) {
    if (!draining) {
      const int rd = av_read_frame(o.Fmt.get(), pkt.get());
      if (rd < 0) {
        draining = true;
        avcodec_send_packet(o.Dec.get(), nullptr);
      } else {
        const bool ours = pkt->stream_index == o.St->index;
        // A damaged packet is skipped; the decoder carries on with the next.
        if (ours) avcodec_send_packet(o.Dec.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (!ours) continue;
      }
    }
    for (;;) {
      const int rc = avcodec_receive_frame(o.Dec.get(), frame.get());
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) {  // the end, or a decoder that gave up
        stop = true;
        break;
      }
      const int64_t ts = frame->best_effort_timestamp;
      const double t = ts == AV_NOPTS_VALUE ? std::nan("") : StreamToHns(o.Info, o.St, ts) / 1e7;
      if (!take(frame.get(), t)) stop = true;
      av_frame_unref(frame.get());
      if (stop) break;
      if (progress && std::isfinite(t) && t - reported >= kProgressEvery) {
        reported = t;
        if (!progress(std::clamp((t - range.From) / span, 0.0, 1.0))) return TSignalStatus::Cancelled;
      }
    }
  }
  return TSignalStatus::Ok;
}

} // namespace

bool ProbeTiming(const std::string& path, TMovieTiming& out, std::string* error) {
  TMovieInfo info;
  std::string message;
  if (Failed(ProbeMovie(path, info, message))) {
    SetError(error, message.empty() ? "\"" + path + "\" cannot be read" : message);
    return false;
  }
  out.HasVideo = info.videoIndex >= 0;
  out.HasSound = info.audioIndex >= 0;
  out.RateNum = info.rateNum ? info.rateNum : 25;
  out.RateDen = info.rateDen ? info.rateDen : 1;
  out.Duration = info.durationHns / 1e7;
  return true;
}

TSignalStatus DecodeSound(const std::string& path, int rate, TSignalRange range, TSoundSignal& out,
                          std::string* error, const TSignalProgress& progress) {
  out = {};
  if (rate < 100 || rate > 192000) {
    SetError(error, "unsupported sample rate");
    return TSignalStatus::Failed;
  }
  TOpened o;
  TSignalStatus status = Open(path, false, range, o, error);
  if (status != TSignalStatus::Ok) return status;
  out.Rate = rate;
  const double end = RangeEnd(o, range);
  const size_t maxSamples = static_cast<size_t>(kMaxSeconds * rate);

  SwrPtr swr;
  AVChannelLayout inLayout{};
  int inFormat = -1, inRate = 0;
  bool started = false, tooLong = false;
  auto convert = [&](const uint8_t** in, int count) -> bool {
    const int room = swr_get_out_samples(swr.get(), count);
    if (room <= 0) return true;
    if (out.Samples.size() + static_cast<size_t>(room) > maxSamples) return !(tooLong = true);
    const size_t at = out.Samples.size();
    out.Samples.resize(at + static_cast<size_t>(room));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.Samples.data() + at);
    const int got = swr_convert(swr.get(), &dst, room, in, count);
    out.Samples.resize(at + static_cast<size_t>(std::max(got, 0)));
    return true;
  };
  status = DecodeFrames(o, range, progress, [&](AVFrame* f, double t) {
    if (f->nb_samples <= 0 || f->sample_rate <= 0) return true;
    if (std::isfinite(t) && t >= end) return false;
    if (!swr || f->format != inFormat || f->sample_rate != inRate ||
        av_channel_layout_compare(&f->ch_layout, &inLayout) != 0) {
      // A change of format midway starts a fresh resampler; its few buffered samples are lost.
      av_channel_layout_uninit(&inLayout);
      if (av_channel_layout_copy(&inLayout, &f->ch_layout) < 0) return false;
      inFormat = f->format;
      inRate = f->sample_rate;
      AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
      SwrContext* raw = nullptr;
      if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, rate, &f->ch_layout,
                              static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
          swr_init(raw) < 0) {
        swr_free(&raw);
        return false;
      }
      swr.reset(raw);
    }
    if (std::isfinite(t)) {
      if (!started) {
        started = true;
        out.Start = t;
      } else {
        // Silence where the sound's time stamps leave a hole, so later sounds keep their time.
        const double expected = out.Start + double(out.Samples.size()) / rate;
        if (t - expected > 0.02 && t - expected < kMaxGapSeconds)
          out.Samples.resize(out.Samples.size() + static_cast<size_t>((t - expected) * rate), 0.0f);
      }
    } else if (!started) {
      return true;  // nothing to place the first samples by
    }
    return convert(const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  }, error);
  av_channel_layout_uninit(&inLayout);
  if (status != TSignalStatus::Ok) return status;
  if (tooLong) {
    SetError(error, "\"" + path + "\": the sound is too long");
    return TSignalStatus::Failed;
  }
  if (swr) convert(nullptr, 0);  // what the resampler still holds
  // Only the range itself.
  if (out.Start < range.From) {
    const size_t drop = std::min(out.Samples.size(), static_cast<size_t>((range.From - out.Start) * rate));
    out.Samples.erase(out.Samples.begin(), out.Samples.begin() + static_cast<std::ptrdiff_t>(drop));
    out.Start += double(drop) / rate;
  }
  const double keep = (end - out.Start) * rate;
  if (keep < double(out.Samples.size())) out.Samples.resize(static_cast<size_t>(std::max(keep, 0.0)));
  if (progress && !progress(1.0)) return TSignalStatus::Cancelled;
  return TSignalStatus::Ok;
}

TSignalStatus DecodeMotion(const std::string& path, int width, TSignalRange range, TMotionSignal& out,
                           std::string* error, const TSignalProgress& progress) {
  out = {};
  if (width < 8 || width > 1024) {
    SetError(error, "unsupported picture width");
    return TSignalStatus::Failed;
  }
  TOpened o;
  TSignalStatus status = Open(path, true, range, o, error);
  if (status != TSignalStatus::Ok) return status;
  const double end = RangeEnd(o, range);
  const int cw = std::max(o.Info.codedWidth, 1), ch = std::max(o.Info.codedHeight, 1);
  const int height = std::clamp(static_cast<int>(std::lround(double(width) * ch / cw)), 4, 1024);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> previous(pixels), current(pixels);
  SwsContext* sws = nullptr;  // owned; freed below
  const size_t maxFrames = static_cast<size_t>(kMaxSeconds * 240);
  bool failed = false;
  status = DecodeFrames(o, range, progress, [&](AVFrame* f, double t) {
    if (!std::isfinite(t)) return true;  // a frame without a time cannot be placed
    if (t >= end) return false;
    if (t < range.From - 1e-6) return true;
    if (f->width <= 0 || f->height <= 0 || f->width > kMaxPictureSide || f->height > kMaxPictureSide) return true;
    if (!out.Times.empty() && t <= out.Times.back()) return true;  // a repeated time stamp
    if (out.Times.size() >= maxFrames) return !(failed = true);
    // The fastest scaler: motion summed over the whole picture does not need a clean one.
    sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), width, height,
                               AV_PIX_FMT_GRAY8, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return !(failed = true);
    uint8_t* dst[4] = {current.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {width, 0, 0, 0};
    if (sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride) != height) return true;
    float motion = 0;
    if (!out.Times.empty()) {
      uint64_t sum = 0;
      for (size_t i = 0; i < pixels; ++i) sum += static_cast<uint64_t>(std::abs(int(current[i]) - int(previous[i])));
      motion = static_cast<float>(double(sum) / double(pixels));
    }
    out.Times.push_back(t);
    out.Motion.push_back(motion);
    std::swap(previous, current);
    return true;
  }, error);
  sws_freeContext(sws);
  if (status != TSignalStatus::Ok) return status;
  if (failed) {
    SetError(error, "\"" + path + "\": the pictures cannot be scaled, or there are too many");
    return TSignalStatus::Failed;
  }
  if (progress && !progress(1.0)) return TSignalStatus::Cancelled;
  return TSignalStatus::Ok;
}

} // namespace skm::mf
