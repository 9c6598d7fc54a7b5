/*
 * Writes an MP4 movie with H.264 pictures and optional AAC sound through FFmpeg, into a temporary
 * file beside the target that replaces the target only when Finish succeeds. Open sets up the
 * encoders, streams, reusable frames and the BGRA-to-YUV420P scaler, then writes the header.
 * AddPicture and AddSound may then be called in any order: pictures are encoded at once, and sound
 * is gathered in pending until whole encoder frames exist. Finish flushes the rest of the sound,
 * drains both encoders, writes the trailer and commits the file. Any failure in Open or Finish
 * goes through Abandon, which frees everything and deletes the temporary.
 */
#include "media/MovieWriter.h"

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/core/IniFile.h"

namespace skm {
namespace {

// FFmpeg's text for an error code; the zeroed buffer keeps the string terminated even if
// av_strerror writes nothing.
QString AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}

// Deleters for unique_ptr: the FFmpeg free calls take a pointer to the pointer, so each one frees
// and nulls its own local copy.
struct TCodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

} // namespace

struct TMovieWriter::TImpl {
  TMovieWriterSettings s;
  std::string path, tmp;
  AVFormatContext* fmt = nullptr;
  std::unique_ptr<AVCodecContext, TCodecFree> video, audio;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  std::unique_ptr<AVFrame, TFrameFree> vframe, aframe;
  std::unique_ptr<AVPacket, TPacketFree> pkt;
  SwsContext* sws = nullptr;
  // Allocated on the first odd-sized picture and reused for every later one.
  QImage padded;               // the picture grown to even sides, when it is odd
  int codedW = 0, codedH = 0;
  qint64 pictures = 0;
  qint64 samplesSent = 0;      // sound samples (per channel) handed to the encoder
  std::vector<float> pending;  // interleaved samples short of a whole encoder frame
  bool open = false, headerWritten = false, finished = false;

  // Close only frees the FFmpeg objects; deleting the temporary is Abandon's job.
  ~TImpl() { Close(); }

  // Can be called repeatedly, since every pointer is reset or nulled. The I/O context is closed
  // before the format context is freed, because freeing an output context does not close its pb.
  void Close() {
    if (sws) sws_freeContext(sws);
    sws = nullptr;
    video.reset();
    audio.reset();
    vframe.reset();
    aframe.reset();
    pkt.reset();
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
      fmt = nullptr;
    }
  }

  // Sends frame (null: drain) and writes every packet that comes out.
  bool Encode(AVCodecContext* c, AVStream* st, const AVFrame* frame, QString* error) {
    // A null frame starts draining; AVERROR_EOF on a drain means the encoder was already drained,
    // so it counts as success.
    int r = avcodec_send_frame(c, frame);
    if (r < 0 && !(frame == nullptr && r == AVERROR_EOF)) {
      if (error) *error = QStringLiteral("The encoder refused a frame (%1).").arg(AvError(r));
      return false;
    }
    for (;;) {
      r = avcodec_receive_packet(c, pkt.get());
      // EAGAIN means the encoder wants more input and EOF means it is fully drained; both end this
      // round without error.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        if (error) *error = QStringLiteral("The encoder failed (%1).").arg(AvError(r));
        return false;
      }
      // Packets come out in the codec's time base, but the muxer may have changed the stream's
      // time base in avformat_write_header.
      av_packet_rescale_ts(pkt.get(), c->time_base, st->time_base);
      pkt->stream_index = st->index;
      r = av_interleaved_write_frame(fmt, pkt.get());
      if (r < 0) {
        if (error) *error = QStringLiteral("The movie could not be written (%1).").arg(AvError(r));
        return false;
      }
    }
  }

  // Encodes whole frames of sound from pending; with last, the rest as a short frame.
  bool EncodeSound(bool last, QString* error) {
    const int ch = s.Channels;
    // 1024 is used when the encoder reports no fixed frame size.
    const int n = audio->frame_size > 0 ? audio->frame_size : 1024;
    size_t at = 0;
    // Example with ch 2 and n 1024: 5000 floats are 2500 samples, so two frames of 1024 go out and
    // 452 samples stay pending. With last set, a third frame carries those 452.
    while (pending.size() - at >= size_t(n) * ch || (last && pending.size() > at)) {
      const int take = static_cast<int>(std::min<size_t>(n, (pending.size() - at) / ch));
      aframe->nb_samples = take;
      if (int r = av_frame_make_writable(aframe.get()); r < 0) {
        if (error) *error = QStringLiteral("Out of memory for the sound (%1).").arg(AvError(r));
        return false;
      }
      // Splits the interleaved samples into the planar layout that FLTP needs, one plane per
      // channel.
      for (int c = 0; c < ch; ++c) {
        auto* dst = reinterpret_cast<float*>(aframe->data[c]);
        const float* src = pending.data() + at + c;
        for (int i = 0; i < take; ++i) dst[i] = src[size_t(i) * ch];
      }
      // The audio time base is 1/SampleRate, so pts is just the count of samples sent before this
      // frame.
      aframe->pts = samplesSent;
      samplesSent += take;
      at += size_t(take) * ch;
      if (!Encode(audio.get(), ast, aframe.get(), error)) return false;
    }
    // Erases once after the loop, so the consumed samples are not shifted frame by frame.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
};

TMovieWriter::TMovieWriter() = default;
// For an unfinished movie this removes the temporary; after a successful Finish, tmp is empty and
// nothing is deleted.
TMovieWriter::~TMovieWriter() { Abandon(); }

bool MovieWriterAvailable() { return avcodec_find_encoder_by_name("libx264") != nullptr; }

bool TMovieWriter::Open(const QString& path, const TMovieWriterSettings& settings, QString* error) {
  // Opening again first discards any movie still being written, along with its temporary.
  Abandon();
  d = std::make_unique<TImpl>();
  TImpl& m = *d;
  m.s = settings;
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    Abandon();
    return false;
  };
  // A rational close to Fps, with the denominator at most 1001000; for example, 25.0 gives 25/1.
  const AVRational rate = av_d2q(settings.Fps, 1001000);
  // !(Fps > 0) also rejects NaN.
  if (settings.Width <= 0 || settings.Height <= 0 || !(settings.Fps > 0) || rate.num <= 0 || rate.den <= 0)
    return fail(QStringLiteral("The movie would have no picture."));
  if (settings.Crf < 0 || settings.Crf > 51) return fail(QStringLiteral("The quality must be from 0 to 51."));
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) return fail(QStringLiteral("This FFmpeg has no H.264 encoder (libx264)."));
  // Sound is encoded only with a positive rate and one or two channels; any other settings
  // silently give a movie without sound.
  const bool sound = settings.SampleRate > 0 && (settings.Channels == 1 || settings.Channels == 2);
  const AVCodec* aac = sound ? avcodec_find_encoder(AV_CODEC_ID_AAC) : nullptr;
  if (sound && !aac) return fail(QStringLiteral("This FFmpeg has no AAC encoder."));

  m.path = path.toStdString();
  std::string werr;
  // All writing goes to m.tmp; path is replaced only by CommitTemporary in Finish.
  if (!CreateTemporaryBeside(m.path, m.tmp, &werr)) return fail(QString::fromStdString(werr));

  int r = avformat_alloc_output_context2(&m.fmt, nullptr, "mp4", m.tmp.c_str());
  if (r < 0 || !m.fmt) return fail(QStringLiteral("The MP4 writer is missing (%1).").arg(AvError(r)));

  // The picture.
  m.codedW = (settings.Width + 1) & ~1;
  // Both sides round up to even, so 1919 becomes 1920, because 4:2:0 chroma halves each dimension.
  // AddPicture fills the extra row or column by repeating the edge.
  m.codedH = (settings.Height + 1) & ~1;
  m.video.reset(avcodec_alloc_context3(h264));
  if (!m.video) return fail(QStringLiteral("Out of memory for the encoder."));
  AVCodecContext* v = m.video.get();
  v->width = m.codedW;
  v->height = m.codedH;
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  // The time base is the inverse of the frame rate, so a picture's pts is just its index.
  v->time_base = AVRational{rate.den, rate.num};
  v->framerate = rate;
  v->sample_aspect_ratio = AVRational{1, 1};
  // Tags limited-range SMPTE 170M colour; vframe carries the same range and space.
  v->color_range = AVCOL_RANGE_MPEG;
  v->colorspace = AVCOL_SPC_SMPTE170M;
  v->color_primaries = AVCOL_PRI_SMPTE170M;
  v->color_trc = AVCOL_TRC_SMPTE170M;
  // 0 lets the encoder choose its own thread count.
  v->thread_count = 0;
  // MP4 wants codec headers in extradata rather than in the stream.
  if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* vopts = nullptr;
  // Crf is already checked to be 0..51; an unknown preset makes avcodec_open2 fail.
  av_dict_set(&vopts, "preset", settings.Preset.toUtf8().constData(), 0);
  av_dict_set_int(&vopts, "crf", settings.Crf, 0);
  r = avcodec_open2(v, h264, &vopts);
  av_dict_free(&vopts);
  if (r < 0) return fail(QStringLiteral("The H.264 encoder could not start (%1).").arg(AvError(r)));
  m.vst = avformat_new_stream(m.fmt, nullptr);
  if (!m.vst) return fail(QStringLiteral("Out of memory for the movie."));
  m.vst->time_base = v->time_base;
  m.vst->avg_frame_rate = v->framerate;
  avcodec_parameters_from_context(m.vst->codecpar, v);

  // The sound.
  if (sound) {
    m.audio.reset(avcodec_alloc_context3(aac));
    if (!m.audio) return fail(QStringLiteral("Out of memory for the encoder."));
    AVCodecContext* a = m.audio.get();
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = settings.SampleRate;
    av_channel_layout_default(&a->ch_layout, settings.Channels);
    // 128 kbit/s for mono and 192 kbit/s for stereo.
    a->bit_rate = settings.Channels == 1 ? 128000 : 192000;
    a->time_base = AVRational{1, settings.SampleRate};
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(a, aac, nullptr);
    if (r < 0) return fail(QStringLiteral("The AAC encoder could not start (%1).").arg(AvError(r)));
    m.ast = avformat_new_stream(m.fmt, nullptr);
    if (!m.ast) return fail(QStringLiteral("Out of memory for the movie."));
    m.ast->time_base = a->time_base;
    avcodec_parameters_from_context(m.ast->codecpar, a);
    m.aframe.reset(av_frame_alloc());
    if (!m.aframe) return fail(QStringLiteral("Out of memory for the sound."));
    m.aframe->format = AV_SAMPLE_FMT_FLTP;
    m.aframe->sample_rate = settings.SampleRate;
    av_channel_layout_copy(&m.aframe->ch_layout, &a->ch_layout);
    // The buffer is allocated at full frame size; EncodeSound only lowers nb_samples for the final
    // short frame, which still fits.
    m.aframe->nb_samples = a->frame_size > 0 ? a->frame_size : 1024;
    if (av_frame_get_buffer(m.aframe.get(), 0) < 0) return fail(QStringLiteral("Out of memory for the sound."));
  } else {
    // Records the movie as silent; AddSound then returns true and drops its samples, because audio
    // is null.
    m.s.SampleRate = m.s.Channels = 0;
  }

  m.vframe.reset(av_frame_alloc());
  m.pkt.reset(av_packet_alloc());
  if (!m.vframe || !m.pkt) return fail(QStringLiteral("Out of memory for the movie."));
  m.vframe->format = AV_PIX_FMT_YUV420P;
  m.vframe->width = m.codedW;
  m.vframe->height = m.codedH;
  m.vframe->color_range = AVCOL_RANGE_MPEG;
  m.vframe->colorspace = AVCOL_SPC_SMPTE170M;
  if (av_frame_get_buffer(m.vframe.get(), 0) < 0) return fail(QStringLiteral("Out of memory for the pictures."));
  // Source and destination have the same size, so this only converts pixel format. A 32-bit QImage
  // pixel 0xAARRGGBB lies in memory as B,G,R,A on little-endian machines.
  m.sws = sws_getContext(m.codedW, m.codedH, AV_PIX_FMT_BGRA, m.codedW, m.codedH, AV_PIX_FMT_YUV420P,
                         SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m.sws) return fail(QStringLiteral("The colour conversion could not start."));

  // Opens the temporary, not path.
  r = avio_open(&m.fmt->pb, m.tmp.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return fail(QStringLiteral("Cannot write %1 (%2).").arg(path, AvError(r)));
  AVDictionary* mopts = nullptr;
  // faststart makes av_write_trailer move the index to the front of the file.
  av_dict_set(&mopts, "movflags", "+faststart", 0);
  r = avformat_write_header(m.fmt, &mopts);
  av_dict_free(&mopts);
  if (r < 0) return fail(QStringLiteral("The movie could not be started (%1).").arg(AvError(r)));
  m.headerWritten = true;
  m.open = true;
  return true;
}

bool TMovieWriter::AddPicture(const QImage& picture0, QString* error) {
  if (!d || !d->open) {
    if (error) *error = QStringLiteral("No movie is being written.");
    return false;
  }
  TImpl& m = *d;
  // The picture must match the requested size, not the even coded size.
  if (picture0.width() != m.s.Width || picture0.height() != m.s.Height) {
    if (error)
      *error = QStringLiteral("A picture of %1 x %2 does not fit a movie of %3 x %4.")
                   .arg(picture0.width())
                   .arg(picture0.height())
                   .arg(m.s.Width)
                   .arg(m.s.Height);
    return false;
  }
  // The three 32-bit formats are passed as they are; any other format is converted to RGB32 first.
  QImage picture = picture0.format() == QImage::Format_RGB32 || picture0.format() == QImage::Format_ARGB32 ||
                           picture0.format() == QImage::Format_ARGB32_Premultiplied
                       ? picture0
                       : picture0.convertToFormat(QImage::Format_RGB32);
  if (m.codedW != m.s.Width || m.codedH != m.s.Height) {
    if (m.padded.isNull()) m.padded = QImage(m.codedW, m.codedH, QImage::Format_RGB32);
    for (int y = 0; y < m.codedH; ++y) {
      // Rows past the last source row repeat the last row.
      const auto* src = reinterpret_cast<const QRgb*>(picture.constScanLine(std::min(y, m.s.Height - 1)));
      auto* dst = reinterpret_cast<QRgb*>(m.padded.scanLine(y));
      std::copy(src, src + m.s.Width, dst);
      // The padding column copies the last source pixel of its row.
      if (m.codedW > m.s.Width) dst[m.codedW - 1] = src[m.s.Width - 1];
    }
    picture = m.padded;
  }
  // The encoder may still hold a reference to the previous picture's buffers; making the frame
  // writable gives it fresh ones if so.
  if (int r = av_frame_make_writable(m.vframe.get()); r < 0) {
    if (error) *error = QStringLiteral("Out of memory for the pictures (%1).").arg(AvError(r));
    return false;
  }
  const uint8_t* src[4] = {picture.constBits(), nullptr, nullptr, nullptr};
  const int stride[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
  sws_scale(m.sws, src, stride, 0, m.codedH, m.vframe->data, m.vframe->linesize);
  m.vframe->pts = m.pictures;
  if (!m.Encode(m.video.get(), m.vst, m.vframe.get(), error)) return false;
  ++m.pictures;
  return true;
}

bool TMovieWriter::AddSound(const float* interleaved, qint64 frames, QString* error) {
  if (!d || !d->open) {
    if (error) *error = QStringLiteral("No movie is being written.");
    return false;
  }
  // Without an audio encoder, or with no samples, the call succeeds and nothing is kept.
  if (!d->audio || frames <= 0) return true;
  // frames counts samples per channel, so frames × Channels floats are copied.
  d->pending.insert(d->pending.end(), interleaved, interleaved + frames * d->s.Channels);
  return d->EncodeSound(false, error);
}

bool TMovieWriter::Finish(QString* error) {
  if (!d || !d->open) {
    if (error) *error = QStringLiteral("No movie is being written.");
    return false;
  }
  TImpl& m = *d;
  auto fail = [&]() {
    Abandon();
    return false;
  };
  // An empty movie is refused, and the temporary is deleted.
  if (m.pictures == 0) {
    if (error) *error = QStringLiteral("The movie has no pictures.");
    return fail();
  }
  // The leftover sound goes out as a short frame and the AAC encoder is drained before the video
  // encoder.
  if (m.audio && (!m.EncodeSound(true, error) || !m.Encode(m.audio.get(), m.ast, nullptr, error))) return fail();
  if (!m.Encode(m.video.get(), m.vst, nullptr, error)) return fail();
  // The index moves to the front here, which rewrites the whole file once.
  int r = av_write_trailer(m.fmt);
  m.headerWritten = false;
  if (r < 0) {
    if (error) *error = QStringLiteral("The movie could not be finished (%1).").arg(AvError(r));
    return fail();
  }
  // Closing explicitly reports a failed final write before the file is committed.
  r = avio_closep(&m.fmt->pb);
  if (r < 0) {
    if (error) *error = QStringLiteral("The movie could not be finished (%1).").arg(AvError(r));
    return fail();
  }
  // Frees the encoders and the format context before CommitTemporary touches the file.
  m.Close();
  std::string werr;
  if (!CommitTemporary(m.tmp, m.path, &werr)) {
    if (error) *error = QString::fromStdString(werr);
    m.tmp.clear();
    return fail();
  }
  m.tmp.clear();
  m.open = false;
  m.finished = true;
  return true;
}

// Can be called repeatedly. d is kept, so PicturesWritten still reports the count afterwards.
void TMovieWriter::Abandon() {
  if (!d) return;
  d->Close();
  if (!d->tmp.empty()) std::remove(d->tmp.c_str());
  d->tmp.clear();
  d->open = false;
}

// Still counts after Finish or Abandon, until the next Open.
qint64 TMovieWriter::PicturesWritten() const { return d ? d->pictures : 0; }

} // namespace skm
