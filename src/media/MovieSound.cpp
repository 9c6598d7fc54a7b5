#include "media/MovieSound.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace skm {
namespace {

QString AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

bool AacRate(int rate) {
  for (int r : {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000})
    if (r == rate) return true;
  return false;
}

} // namespace

struct TMovieSoundReader::TImpl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int rate = 0, channels = 0;
  double from = 0;             // the stretch's start, seconds on the stream's clock
  qint64 total = 0;
  qint64 pos = 0;              // next sample handed out
  qint64 next = -1;            // where the next decoded sample lands; -1 until the first
  std::vector<float> buf;      // decoded samples from bufStart on, interleaved
  qint64 bufStart = 0;
  bool eof = false;

  ~TImpl() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    if (fmt) avformat_close_input(&fmt);
  }

  // Places a decoded (and resampled) run of n samples whose first one is at time t
  // (seconds on the stream's clock, NaN when unknown).
  void Place(const float* s, int n, double t) {
    qint64 at = next;
    if (std::isfinite(t)) {
      const qint64 byTime = std::llround((t - from) * rate);
      // The time stamps only lead where they disagree by more than a millisecond or so
      // with the running count: a gap, or the very first run.
      if (at < 0 || std::llabs(byTime - at) > rate / 500 + 1) at = byTime;
    }
    if (at < 0 && next < 0 && !std::isfinite(t)) at = 0;
    next = at + n;
    // Keep what falls inside [pos, total).
    const qint64 lo = std::max<qint64>(at, std::max(pos, bufStart + qint64(buf.size()) / channels));
    const qint64 hi = std::min<qint64>(at + n, total);
    if (hi <= lo) return;
    // Silence for a gap before the run.
    const qint64 have = bufStart + qint64(buf.size()) / channels;
    if (lo > have) buf.resize(buf.size() + size_t(lo - have) * channels, 0.0f);
    buf.insert(buf.end(), s + (lo - at) * channels, s + (hi - at) * channels);
  }

  // Decodes on until the samples up to end are placed or the sound ends.
  bool Fill(qint64 end, QString* error) {
    std::vector<float> conv;
    while (!eof && bufStart + qint64(buf.size()) / channels < end && next < end) {
      int r = av_read_frame(fmt, pkt);
      if (r < 0) {
        avcodec_send_packet(dec, nullptr);
        eof = true;
      } else if (pkt->stream_index != stream) {
        av_packet_unref(pkt);
        continue;
      } else {
        r = avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        // A damaged packet costs its samples, not the export.
        if (r < 0 && r != AVERROR(EAGAIN)) continue;
      }
      for (;;) {
        r = avcodec_receive_frame(dec, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) break;
        const AVStream* st = fmt->streams[stream];
        const int64_t ts = frame->best_effort_timestamp;
        const double t = ts == AV_NOPTS_VALUE ? NAN : ts * av_q2d(st->time_base);
        const int cap = swr_get_out_samples(swr, frame->nb_samples);
        if (cap <= 0) {
          av_frame_unref(frame);
          continue;
        }
        conv.resize(size_t(cap) * channels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(conv.data())};
        const int got = swr_convert(swr, out, cap, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        av_frame_unref(frame);
        if (got < 0) {
          if (error) *error = QStringLiteral("The sound could not be converted (%1).").arg(AvError(got));
          return false;
        }
        Place(conv.data(), got, t);
      }
    }
    return true;
  }
};

TMovieSoundReader::TMovieSoundReader() = default;
TMovieSoundReader::~TMovieSoundReader() = default;

bool TMovieSoundReader::Open(const QString& movie, qint64 from, qint64 to, QString* error) {
  d = std::make_unique<TImpl>();
  TImpl& m = *d;
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    d.reset();
    return false;
  };
  const QByteArray name = movie.toUtf8();
  int r = avformat_open_input(&m.fmt, name.constData(), nullptr, nullptr);
  if (r < 0) return fail(QStringLiteral("Cannot read the sound of %1 (%2).").arg(movie, AvError(r)));
  r = avformat_find_stream_info(m.fmt, nullptr);
  if (r < 0) return fail(QStringLiteral("Cannot read the sound of %1 (%2).").arg(movie, AvError(r)));
  const int video = av_find_best_stream(m.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = nullptr;
  m.stream = av_find_best_stream(m.fmt, AVMEDIA_TYPE_AUDIO, -1, video, &codec, 0);
  if (m.stream < 0 || !codec) {
    d->rate = 0;  // no sound: nothing to read, not a failure
    return true;
  }
  AVStream* st = m.fmt->streams[m.stream];
  m.dec = avcodec_alloc_context3(codec);
  if (!m.dec) return fail(QStringLiteral("Out of memory for the sound."));
  avcodec_parameters_to_context(m.dec, st->codecpar);
  m.dec->pkt_timebase = st->time_base;
  r = avcodec_open2(m.dec, codec, nullptr);
  if (r < 0) return fail(QStringLiteral("The sound of %1 cannot be decoded (%2).").arg(movie, AvError(r)));
  const int inRate = m.dec->sample_rate;
  const int inCh = m.dec->ch_layout.nb_channels;
  if (inRate <= 0 || inCh <= 0) return fail(QStringLiteral("The sound of %1 has no rate.").arg(movie));
  m.rate = AacRate(inRate) ? inRate : 48000;
  m.channels = inCh == 1 ? 1 : 2;
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, m.channels);
  r = swr_alloc_set_opts2(&m.swr, &outLayout, AV_SAMPLE_FMT_FLT, m.rate, &m.dec->ch_layout, m.dec->sample_fmt,
                          inRate, 0, nullptr);
  av_channel_layout_uninit(&outLayout);
  if (r < 0 || !m.swr || swr_init(m.swr) < 0)
    return fail(QStringLiteral("The sound of %1 cannot be converted.").arg(movie));
  m.pkt = av_packet_alloc();
  m.frame = av_frame_alloc();
  if (!m.pkt || !m.frame) return fail(QStringLiteral("Out of memory for the sound."));

  // Time 0 is the video's first frame; a movie without one counts from the sound's start.
  double base = 0;
  const AVStream* zero = video >= 0 ? m.fmt->streams[video] : st;
  if (zero->start_time != AV_NOPTS_VALUE) base = zero->start_time * av_q2d(zero->time_base);
  m.from = base + from / 1e7;
  m.total = to > from ? std::llround((to - from) / 1e7 * m.rate) : 0;
  // Start a little early: decoders need a packet or two before the first good sample.
  const double seekTo = m.from - 0.5;
  if (seekTo > base) {
    const int64_t ts = static_cast<int64_t>(seekTo / av_q2d(st->time_base));
    if (av_seek_frame(m.fmt, m.stream, ts, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(m.dec);
  }
  return true;
}

int TMovieSoundReader::Rate() const { return d ? d->rate : 0; }
int TMovieSoundReader::Channels() const { return d && d->rate ? d->channels : 0; }
qint64 TMovieSoundReader::Total() const { return d && d->rate ? d->total : 0; }

bool TMovieSoundReader::ReadTo(qint64 end, std::vector<float>& out, QString* error) {
  if (!d || !d->rate) return true;
  TImpl& m = *d;
  end = std::min(end, m.total);
  if (end <= m.pos) return true;
  if (!m.Fill(end, error)) return false;
  const int ch = m.channels;
  const qint64 have = m.bufStart + qint64(m.buf.size()) / ch;
  const qint64 take = std::min(end, have) - m.pos;  // decoded samples in [pos, end)
  if (take > 0) {
    const size_t a = size_t(m.pos - m.bufStart) * ch;
    out.insert(out.end(), m.buf.begin() + a, m.buf.begin() + a + size_t(take) * ch);
  }
  // The sound has ended (or has a gap the decoder has not reached): silence.
  if (end > std::max(have, m.pos)) out.insert(out.end(), size_t(end - std::max(have, m.pos)) * ch, 0.0f);
  m.pos = end;
  // Drop what has been handed out.
  if (m.pos >= have) {
    m.buf.clear();
    m.bufStart = m.pos;
  } else {
    m.buf.erase(m.buf.begin(), m.buf.begin() + (m.pos - m.bufStart) * ch);
    m.bufStart = m.pos;
  }
  return true;
}

} // namespace skm
