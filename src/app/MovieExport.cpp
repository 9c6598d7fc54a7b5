/*
 * Runs a movie export and its command-line form. RunMovieExport checks the job, opens both lanes
 * and the sound, and builds the scene once from the first pictures. Then, for each frame of the
 * range, it reads the lanes, renders through a shared cache and feeds picture and sound to the
 * writer, reporting progress and checking cancel between frames. MovieExportParse turns argv into
 * options, RunMovieExportCommand fills a job from them (files, position marks, link offset) and
 * reports on stderr, and MovieExportMain sets up the offscreen application. While the command
 * runs, messages go to stderr through a swapped-in message service.
 */
#include "app/MovieExport.h"
#include "app/ViewExportCommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "annotation/SkPath.h"
#include "app/LaneLink.h"
#include "imagefiles/FMXBitmapEx.h"
#include "media/FrameExport.h"
#include "media/MovieSound.h"
#include "media/MovieWriter.h"
#include "app/dialogs/MessageService.h"
#include "platform/core/IniFile.h"
#include "transport/TraMediaFMX.h"

namespace skm {
namespace {

// Every headless message goes to stderr with the program's prefix and is flushed at once, so it
// appears in order with the progress line.
void Err(const QString& text) {
  std::fprintf(stderr, "sketchmark-movies: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// While the command runs, what the players would show in a box goes to stderr.
class TStderrService final : public TMessageService {
public:
  // Installs itself as the message service on construction and puts back the one that was active
  // on destruction, so the swap lasts exactly as long as the object.
  TStderrService() : FPrevious(&MessageService()) { SetMessageService(this); }
  ~TStderrService() override { SetMessageService(FPrevious == this ? nullptr : FPrevious); }
  void ShowMessage(const QString& text) override { Err(text); }
  // Each question is printed and answered no, since no one can reply in a headless run.
  bool Confirm(const QString& text) override {
    Err(text);
    return false;
  }

private:
  TMessageService* FPrevious;
};

// Accepts only a whole decimal number that fills the string. An empty string, trailing characters,
// a value out of range or, unless allowed, a negative one gives false and leaves out untouched.
// errno is cleared first because strtoll sets it only on overflow.
bool ParseWhole(const char* v, qint64& out, bool allowNegative) {
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v, &end, 10);
  if (!*v || *end || (!allowNegative && n < 0) || errno == ERANGE) return false;
  out = n;
  return true;
}

// A frame number of the position file's range section ("VideoPosition").
std::optional<qint64> PositionMark(const QString& movie, const char* key) {
  TIniFile ini;
  // A missing file, a missing key, or an unreadable or negative value each give nullopt, so the
  // caller falls back to its default.
  if (!ini.LoadFromFile(PositionFileName(movie).toStdString())) return std::nullopt;
  const std::optional<std::string> text = ini.Read("VideoPosition", key);
  if (!text) return std::nullopt;
  const std::optional<int64_t> v = ParsePositionValue(*text);
  if (!v || *v < 0) return std::nullopt;
  return *v;
}

} // namespace

TMovieExportResult RunMovieExport(const TMovieExportJob& job,
                                  const std::function<void(qint64 done, qint64 total)>& progress,
                                  const std::atomic<bool>* cancel) {
  TMovieExportResult res;
  // Every early return goes through fail, which records the reason in res and returns it with Ok
  // still false.
  auto fail = [&](const QString& why) {
    res.Error = why;
    return res;
  };
  if (job.Output.isEmpty()) return fail(QStringLiteral("No output file given."));
  if (QFileInfo(job.Output).isDir()) return fail(QStringLiteral("\"%1\" is a folder.").arg(job.Output));
  // The movie replaces its file only at the end, but then a lane's own movie would be gone.
  const QString target = QFileInfo(job.Output).canonicalFilePath();
  // canonicalFilePath is empty for a file that does not exist yet, so this comparison only applies
  // when the output already exists.
  if (!target.isEmpty() && (target == QFileInfo(job.Lane1).canonicalFilePath() ||
                            (!job.Lane2.isEmpty() && target == QFileInfo(job.Lane2).canonicalFilePath())))
    return fail(QStringLiteral("\"%1\" is one of the movies being exported.").arg(job.Output));
  if (!job.SceneFor) return fail(QStringLiteral("Nothing to draw."));
  if (!MovieWriterAvailable()) return fail(QStringLiteral("This FFmpeg has no H.264 encoder (libx264)."));

  TSkPaths paths;
  // The list is rebuilt from its text. With AnnotationsEnd -1 or more, steps are undone while
  // SkEnd is above it and undo is possible; -2 keeps every step.
  if (!job.Annotations.empty()) {
    paths.LoadFromText(job.Annotations);
    if (job.AnnotationsEnd >= -1)
      while (paths.SkEnd > job.AnnotationsEnd && paths.CanUndo()) paths.UndoSet();
  }

  TMovieFrames lane1, lane2;
  QString error;
  if (!lane1.Open(job.Lane1, &error)) return fail(error);
  const bool movie2 = !job.Lane2.isEmpty();
  if (movie2 && !lane2.Open(job.Lane2, &error)) return fail(error);
  const qint64 count1 = lane1.Count(), count2 = movie2 ? lane2.Count() : 0;
  if (count1 <= 0) return fail(QStringLiteral("Lane 1's movie has no frames."));
  // A negative To means the last frame, and a larger one is cut to it: 100 frames with To 500
  // gives 99. From is not clamped and must lie inside the movie.
  const qint64 from = job.From, to = job.To < 0 ? count1 - 1 : std::min(job.To, count1 - 1);
  if (from < 0 || from >= count1)
    return fail(QStringLiteral("Frame %1 is outside lane 1's movie (frames 0 to %2).").arg(from).arg(count1 - 1));
  if (to < from) return fail(QStringLiteral("The range ends (frame %1) before it starts (frame %2).").arg(to).arg(from));
  const qint64 total = to - from + 1;
  // Lane 2's frame follows lane 1's by Offset and is held at its first or last frame: Offset -5
  // with lane 1 at frame 2 gives frame 0. It is only called when lane 2 is a movie.
  auto frame2 = [&](qint64 f1) { return std::clamp<qint64>(f1 + job.Offset, 0, count2 - 1); };

  // Without a lane 2 movie, p2 stays the still picture for every frame.
  QImage p1, p2 = job.Still;
  if (!lane1.Frame(from, p1, &error)) return fail(error);
  if (movie2 && !lane2.Frame(frame2(from), p2, &error)) return fail(error);
  // The scene is built once from the first frame's pictures. The loop below only swaps pictures,
  // so layout, compare mode and the render cache carry over from frame to frame.
  TViewExportScene scene = job.SceneFor(p1, p2);
  scene.Paths = job.Annotations.empty() ? nullptr : &paths;
  TViewExportCache cache;
  QImage picture;
  // The first render fixes the picture size the writer is opened with.
  if (!ViewExportRender(scene, picture, &error, &cache)) return fail(error);

  TMovieSoundReader sound;
  if (job.Sound) {
    // The sound range spans lane 1's frames from..to inclusive, in step units: with a step of
    // 400000, frames 10 to 19 read from 4000000 to 8000000.
    const qint64 step = lane1.Step();
    if (!sound.Open(job.Lane1, from * step, (to + 1) * step, &error)) return fail(error);
  }

  TMovieWriterSettings ws;
  ws.Width = picture.width();
  ws.Height = picture.height();
  // Without a reported frame rate, it is derived from the step: a step of 400000 gives 1e7 /
  // 400000 = 25 fps.
  ws.Fps = lane1.Fps() > 0 ? lane1.Fps() : 1e7 / static_cast<double>(lane1.Step());
  ws.Crf = job.Crf;
  ws.Preset = job.Preset;
  // The sound's rate and channels are passed even when no sound was opened; samples are only added
  // below when the rate is above zero.
  ws.SampleRate = sound.Rate();
  ws.Channels = sound.Channels();
  TMovieWriter writer;
  if (!writer.Open(job.Output, ws, &error)) return fail(error);

  std::vector<float> samples;
  for (qint64 k = 0; k < total; ++k) {
    // Cancel is checked before each frame. The writer is abandoned before the failure is returned,
    // and Cancelled is set so callers can tell a cancel from an error.
    if (cancel && cancel->load()) {
      writer.Abandon();
      res.Cancelled = true;
      return fail(QStringLiteral("The export was cancelled."));
    }
    // Frame 0's pictures and render were made above, before the writer was opened.
    if (k > 0) {
      if (!lane1.Frame(from + k, p1, &error)) return fail(error);
      if (movie2 && !lane2.Frame(frame2(from + k), p2, &error)) return fail(error);
      scene.Lane1.Picture = p1;
      scene.Lane2.Picture = p2;
      if (!ViewExportRender(scene, picture, &error, &cache)) return fail(error);
    }
    if (!writer.AddPicture(picture, &error)) return fail(error);
    if (sound.Rate() > 0) {
      samples.clear();
      // Each frame takes sound up to its share of the total, rounded down, and the last frame
      // takes the rest, so every sample is written once: 48000 samples over 25 frames end at 1920,
      // 3840, and so on, up to exactly 48000.
      const qint64 until = (k + 1 == total) ? sound.Total() : sound.Total() * (k + 1) / total;
      if (!sound.ReadTo(until, samples, &error) ||
          !writer.AddSound(samples.data(), static_cast<qint64>(samples.size()) / sound.Channels(), &error))
        return fail(error);
    }
    // Frames counts the frames written so far, so a later failure still reports how far the export
    // got.
    res.Frames = k + 1;
    if (progress) progress(k + 1, total);
  }
  if (!writer.Finish(&error)) return fail(error);
  res.Ok = true;
  return res;
}

// The time left is the average pace so far times the frames remaining, shown only from the third
// frame until the last: 12 of 300 frames in 4 s gives 4 / 12 * 288 = 96 s, "1:36 left".
QString MovieExportProgressText(qint64 done, qint64 total, double secondsSoFar) {
  QString text = QStringLiteral("%1 / %2 frames").arg(done).arg(total);
  if (done >= 3 && done < total && secondsSoFar > 0) {
    const qint64 left = std::llround(secondsSoFar / done * (total - done));
    text += QStringLiteral(", %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
  }
  return text;
}

// For "clip.mp4", 120 and 480 this gives "clip-120-480.mp4" in clip's folder. A file with no base
// name uses "sketchmark", and an empty lane 1 gives the bare name with no folder.
QString MovieExportDefaultName(const QString& lane1File, qint64 from, qint64 to) {
  const QFileInfo info(lane1File);
  QString base = info.completeBaseName();
  if (base.isEmpty()) base = QStringLiteral("sketchmark");
  const QString name = base + QStringLiteral("-%1-%2.mp4").arg(from).arg(to);
  return lane1File.isEmpty() ? name : QDir(info.absolutePath()).filePath(name);
}

// --- the command line ---------------------------------------------------------------

bool IsMovieExportCommand(int argc, char** argv) {
  // The option counts anywhere on the command line, not only first.
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--export-movie")) return true;
  return false;
}

bool MovieExportParse(int argc, char** argv, TMovieExportOptions& o) {
  QStringList files;
  bool seen = false;
  QString mode;  // the compare mode's option, once given
  int gain = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // value consumes the next argument, advancing i, or reports that the option is missing its
    // value.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Err(QStringLiteral("%1 needs a value").arg(QString::fromLatin1(a)));
        return nullptr;
      }
      return argv[++i];
    };
    // number parses that value as a whole number, negative only when allowed, and names what was
    // expected when it fails.
    auto number = [&](qint64& out, bool negative, const char* what) {
      const char* v = value();
      if (!v) return false;
      if (!ParseWhole(v, out, negative)) {
        Err(QStringLiteral("%1 needs %2").arg(QString::fromLatin1(a), QString::fromLatin1(what)));
        return false;
      }
      return true;
    };
    if (!std::strcmp(a, "--export-movie")) {
      seen = true;
    } else if (!std::strcmp(a, "--from")) {
      if (!number(o.From, false, "a frame number from 0 up")) return false;
    } else if (!std::strcmp(a, "--to")) {
      if (!number(o.To, false, "a frame number from 0 up")) return false;
    } else if (!std::strcmp(a, "--offset")) {
      if (!number(o.Offset, true, "a whole number of frames")) return false;
      o.HasOffset = true;
    } else if (!std::strcmp(a, "--crf")) {
      qint64 q = 0;
      if (!number(q, false, "a quality from 0 to 51")) return false;
      // A negative quality is already refused by number and anything above 51 is refused here, so
      // Crf lies in 0..51.
      if (q > 51) {
        Err(QStringLiteral("--crf needs a quality from 0 to 51"));
        return false;
      }
      o.Crf = static_cast<int>(q);
    } else if (!std::strcmp(a, "--opacity")) {
      const char* v = value();
      if (!v) return false;
      char* end = nullptr;
      const double x = std::strtod(v, &end);
      // The value must fill the string and lie within 0..1; the negated comparison also refuses
      // NaN.
      if (!*v || *end || !(x >= 0 && x <= 1)) {
        Err(QStringLiteral("--opacity needs a value from 0 to 1"));
        return false;
      }
      o.Opacity = static_cast<float>(x);
    } else if (bool handled = false; CompareOptionParse(argc, argv, i, handled, mode, gain, o.Compare) || handled) {
      if (!handled) return false;
      o.SideBySide = o.Compare.Mode == TCompareMode::SideBySide;
    } else if (!std::strcmp(a, "--no-sound")) {
      o.Sound = false;
    } else if (!std::strcmp(a, "--annotations") || !std::strcmp(a, "--output")) {
      // The third character tells --annotations from --output, so one branch fills either field.
      const char* v = value();
      if (!v) return false;
      (a[2] == 'a' ? o.Annotations : o.Output) = QString::fromLocal8Bit(v);
    } else if (!std::strcmp(a, "--no-splash-wait")) {
      // harmless beside a headless command
    } else if (a[0] == '-' && a[1] != '\0') {
      // Any other dash option is refused; a lone "-" falls through and is taken as a file.
      Err(QStringLiteral("unknown option %1 for --export-movie (see --help)").arg(QString::fromLocal8Bit(a)));
      return false;
    } else {
      files << QString::fromLocal8Bit(a);
    }
  }
  // Without --export-movie there is nothing to run, and no message is given.
  if (!seen) return false;
  if (!CompareOptionsFinish(gain, o.Compare)) return false;
  // Files are taken in order: lane 1's movie, then lane 2's movie or picture.
  if (files.isEmpty() || files.size() > 2) {
    Err(QStringLiteral("--export-movie needs one or two files (lane 1's movie, then lane 2)"));
    return false;
  }
  o.Lane1 = files[0];
  if (files.size() > 1) o.Lane2 = files[1];
  if (o.Output.isEmpty()) {
    Err(QStringLiteral("--export-movie needs --output FILE.mp4"));
    return false;
  }
  // Order is checked here only when both ends are given; ends taken from the marks are reconciled
  // in RunMovieExportCommand.
  if (o.From >= 0 && o.To >= 0 && o.To < o.From) {
    Err(QStringLiteral("--to must not be before --from"));
    return false;
  }
  return true;
}

int RunMovieExportCommand(const TMovieExportOptions& o) {
  // From here until the return, the players' messages go to stderr.
  TStderrService messages;
  TMovieExportJob job;
  job.Lane1 = o.Lane1;
  // Lane 1 must be a movie, so any file recognised as a picture is refused.
  if (ImageFileKind(o.Lane1) != kImageUnknown) {
    Err(QStringLiteral("Lane 1 must be a movie: ") + o.Lane1);
    return 1;
  }
  if (!o.Lane2.isEmpty()) {
    // A recognised picture in lane 2 becomes the still shown at every frame; anything else is
    // opened as lane 2's movie.
    if (ImageFileKind(o.Lane2) != kImageUnknown) {
      TFMXBitmapEx bitmap;
      if (!QFileInfo(o.Lane2).isFile() || !bitmap.LoadFromFileEx(o.Lane2)) {
        Err(QStringLiteral("Cannot read the picture ") + o.Lane2);
        return 1;
      }
      job.Still = bitmap;
    } else {
      job.Lane2 = o.Lane2;
    }
  }
  if (!o.Annotations.isEmpty()) {
    QFile f(o.Annotations);
    if (!QFileInfo(o.Annotations).isFile() || !f.open(QIODevice::ReadOnly)) {
      Err(QStringLiteral("Cannot read the annotation file ") + o.Annotations);
      return 1;
    }
    // One byte beyond the limit is read, so an oversize file is told apart from one exactly at the
    // limit without reading it whole.
    const QByteArray text = f.read(static_cast<qint64>(kMaxAnnotationFileBytes) + 1);
    if (static_cast<quint64>(text.size()) > kMaxAnnotationFileBytes) {
      Err(QStringLiteral("The annotation file is too large: ") + o.Annotations);
      return 1;
    }
    job.Annotations.assign(text.constData(), static_cast<size_t>(text.size()));
    // An annotation file with no records draws nothing; a list is still given, as the
    // view export does.
    if (job.Annotations.empty()) job.Annotations = "\xEF\xBB\xBF[System]\r\nCount=0\r\n";
  }
  // Unset ends come from the position file's marks, else frame 0 and the last frame.
  job.From = o.From >= 0 ? o.From : PositionMark(o.Lane1, "Start").value_or(0);
  job.To = o.To >= 0 ? o.To : PositionMark(o.Lane1, "End").value_or(-1);
  // A given --from past the marked end drops that mark, so the export runs to the last frame:
  // --from 500 with End 300 exports from 500 onwards.
  if (o.From >= 0 && o.To < 0 && job.To >= 0 && job.To < job.From) job.To = -1;
  // Likewise, a given --to before the marked start starts from 0: --to 100 with Start 200 exports
  // frames 0 to 100.
  if (o.To >= 0 && o.From < 0 && job.From > job.To) job.From = 0;
  // A given --offset wins. Otherwise a lane 2 movie uses its saved link offset, and a still or an
  // empty lane 2 uses 0.
  job.Offset = o.HasOffset ? o.Offset : (job.Lane2.isEmpty() ? 0 : LinkOffsetRead(job.Lane2).value_or(0));
  const float opacity = o.Opacity;
  TCompareState compare = o.Compare;
  if (o.SideBySide) compare.Mode = TCompareMode::SideBySide;
  // The scene function captures copies of the opacity and compare state, so it needs nothing of o.
  job.SceneFor = [opacity, compare](const QImage& l1, const QImage& l2) {
    return ViewExportSceneFitted(l1, l2, opacity, compare, nullptr);
  };
  job.Crf = o.Crf;
  job.Sound = o.Sound;
  job.Output = o.Output;

  // Progress is drawn only when stderr is a terminal. It is rewritten in place with a carriage
  // return and closed with a newline on the last frame.
  const bool tty = ::isatty(2) != 0;
  const auto start = std::chrono::steady_clock::now();
  auto progress = [&](qint64 done, qint64 total) {
    if (!tty) return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "\r%s   ", MovieExportProgressText(done, total, s).toLocal8Bit().constData());
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  };
  const TMovieExportResult r = RunMovieExport(job, progress);
  if (!r.Ok) {
    // A failure after some frames leaves the progress line open, so it is ended before the
    // message.
    if (tty && r.Frames > 0) std::fprintf(stderr, "\n");
    Err(QStringLiteral("The movie could not be exported to %1: %2").arg(o.Output, r.Error));
    return 1;
  }
  return 0;
}

int MovieExportMain(int argc, char** argv) {
  TMovieExportOptions o;
  // A bad command line exits with 2, before any application object is made.
  if (!MovieExportParse(argc, argv, o)) return 2;
  // The offscreen platform lets rendering run without a display, unless a platform was already
  // chosen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The players read pictures only; a sound device would be opened for nothing.
  if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
  QGuiApplication app(argc, argv);
  return RunMovieExportCommand(o);
}

} // namespace skm
