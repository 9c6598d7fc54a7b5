// The export of a comparison as a movie, checked against what it promises: frame k of the
// movie, decoded by the ffmpeg program, is the picture --export-view writes for lane 1's
// frame N + k and lane 2's frame N + k + K (within the encoder's loss), at lane 1's rate,
// with lane 1's sound of the range; and a failed or cancelled export leaves nothing.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestMovies.h"
#include "TestSupport.h"
#include "annotation/SkPath.h"
#include "app/MovieExport.h"
#include "app/ViewExportCommand.h"

using namespace skm;
using skmtest::MakeTempDir;
using skmtest::MakeTestMovie;

namespace {

// Two movies of 320 x 180 (the bars carry each frame's number) in different colours;
// lane 1's has sound.
std::string MovieA() {
  skmtest::TMovieRecipe r;
  r.width = 320;
  r.height = 180;
  r.frames = 60;
  r.postFilter = "colorchannelmixer=rr=1:gg=0.55:bb=0.2:gb=0.3";
  return MakeTestMovie(r);
}
std::string MovieB() {
  skmtest::TMovieRecipe r;
  r.width = 320;
  r.height = 180;
  r.frames = 40;
  r.rate = "30000/1001";
  r.audio = false;
  r.postFilter = "negate,colorchannelmixer=rr=0.3:gg=0.8:bb=1";
  return MakeTestMovie(r);
}

// Runs a command through the shell (see ViewExportTest for why not QProcess here); its
// standard output, or nothing after a failure.
std::string Shell(const QString& command) {
  const QString out = QString::fromStdString(MakeTempDir()) + "/out.txt";
  if (std::system((command + " >'" + out + "' 2>/dev/null").toLocal8Bit().constData()) != 0) return {};
  return skmtest::ReadFileBytes(out.toStdString());
}

QString Quote(QString s) { return "'" + s.replace("'", "'\\''") + "'"; }

// Every frame of a movie as the ffmpeg program decodes it.
std::vector<QImage> Decode(const QString& movie) {
  const QString dir = QString::fromStdString(MakeTempDir());
  Shell("ffmpeg -nostdin -v error -i " + Quote(movie) + " -vsync passthrough " + Quote(dir + "/f%05d.png"));
  std::vector<QImage> frames;
  for (int i = 1;; ++i) {
    const QImage img(dir + QString::asprintf("/f%05d.png", i));
    if (img.isNull()) break;
    frames.push_back(img.convertToFormat(QImage::Format_RGB32));
  }
  return frames;
}

// What ffprobe says of a stream ("v:0" or "a:0"): entries like "r_frame_rate=25/1".
std::string Probe(const QString& movie, const char* stream, const char* entries) {
  return Shell(QString("ffprobe -v error -select_streams %1 -show_entries stream=%2 -of default=nw=1 ")
                   .arg(stream, entries) +
               Quote(movie));
}

double MeanDiff(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1e9;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x)
      sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x])) +
             std::abs(qBlue(pa[x]) - qBlue(pb[x]));
  }
  return sum / (3.0 * a.width() * a.height());
}

QImage ViewExport(TViewExportOptions o) {
  o.Output = QString::fromStdString(MakeTempDir()) + "/view.png";
  if (RunViewExport(o) != 0) return {};
  return QImage(o.Output).convertToFormat(QImage::Format_RGB32);
}

QString WriteNotes() {
  TSkPaths paths;
  paths.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0xFF3366FFu, TStrokeDash::Solid, 40}, {{200, 400}, {1000, 400}}));
  paths.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0xFFFFEE00u, TStrokeDash::Solid, 12}, {{100, 100}, {600, 650}}));
  const QString zpp = QString::fromStdString(MakeTempDir()) + "/notes.zpp";
  const std::string text = paths.SaveToText();
  QFile f(zpp);
  if (f.open(QIODevice::WriteOnly)) f.write(text.data(), static_cast<qint64>(text.size()));
  return zpp;
}

// The frame number a part of a picture shows; MovieB's bars are negated.
int IndexIn(const QImage& picture, int x, bool negated) {
  const QImage part = picture.copy(x, 0, 320, 180);
  const int i = skmtest::ReadFrameIndex(part.constBits(), 320, 180, static_cast<int>(part.bytesPerLine()));
  return i < 0 ? i : negated ? 0xFFFF ^ i : i;
}

// Files left in a folder (a temporary file of a failed export would be one).
QStringList Entries(const QString& dir) { return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

} // namespace

TEST(MovieExport, EveryFrameIsTheViewExportOfItsFrames) {
  const QString a = QString::fromStdString(MovieA()), b = QString::fromStdString(MovieB());
  ASSERT_FALSE(a.isEmpty());
  ASSERT_FALSE(b.isEmpty());
  const QString still = QString::fromStdString(MakeTempDir()) + "/still.png";
  {
    QImage s(640, 360, QImage::Format_RGB32);
    s.fill(qRgb(0, 200, 40));
    QPainter p(&s);
    p.fillRect(100, 60, 300, 200, QColor(250, 250, 250));
    p.end();
    ASSERT_TRUE(s.save(still));
  }
  const QString notes = WriteNotes();
  struct Row {
    const char* what;
    QString lane2;
    qint64 from, to, offset;
    bool side;
    float opacity;
    bool notes;
    TCompareState compare = {};  // stacked unless side is set or a mode is given here
  } rows[] = {
      {"stacked, offset +7", b, 20, 29, 7, false, 0.5f, false},
      {"side by side, offset -25 (lane 2 held at its first frame)", b, 10, 17, -25, true, 0.5f, false},
      {"side by side, lane 2 runs out (held at its last frame)", b, 30, 37, 5, true, 0.5f, false},
      {"a still in lane 2", still, 3, 9, 0, false, 0.35f, false},
      {"lane 1 alone with annotations", QString(), 50, 59, 0, false, 0.5f, true},
      {"stacked with annotations", b, 0, 5, 3, false, 0.7f, true},
      {"wiped at 0.3", b, 10, 15, 4, false, 0.5f, false, {TCompareMode::Wipe, 0.3f, false, 1}},
      {"wiped across at 0.6", b, 10, 13, 0, false, 0.5f, false, {TCompareMode::Wipe, 0.6f, true, 1}},
      {"the difference times 4", b, 20, 25, 2, false, 0.5f, false, {TCompareMode::Difference, 0.5f, false, 4}},
  };
  for (const Row& r : rows) {
    const QString out = QString::fromStdString(MakeTempDir()) + "/cmp.mp4";
    TMovieExportOptions o;
    o.Lane1 = a;
    o.Lane2 = r.lane2;
    o.From = r.from;
    o.To = r.to;
    o.HasOffset = true;
    o.Offset = r.offset;
    o.SideBySide = r.side;
    o.Compare = r.compare;
    o.Opacity = r.opacity;
    if (r.notes) o.Annotations = notes;
    o.Output = out;
    ASSERT_EQ(RunMovieExportCommand(o), 0) << r.what;
    const std::vector<QImage> frames = Decode(out);
    ASSERT_EQ(static_cast<qint64>(frames.size()), r.to - r.from + 1) << r.what;
    EXPECT_EQ(Probe(out, "v:0", "r_frame_rate"), "r_frame_rate=25/1\n") << r.what;
    for (qint64 k = 0; k < static_cast<qint64>(frames.size()); ++k) {
      TViewExportOptions v;
      v.Lane1 = a;
      v.Lane2 = r.lane2;
      v.Frame = r.from + k;
      v.Frame2 = std::clamp<qint64>(r.from + k + r.offset, 0, 39);
      v.SideBySide = r.side;
      v.Compare = r.compare;
      v.Opacity = r.opacity;
      if (r.notes) v.Annotations = notes;
      const QImage ref = ViewExport(v);
      ASSERT_FALSE(ref.isNull()) << r.what;
      EXPECT_LT(MeanDiff(frames[k], ref), 3.0) << r.what << ", frame " << k;
      if (r.side && !r.lane2.isEmpty()) {
        // Read back which frames the halves show: not only like the view export, but the
        // frames the offset names.
        EXPECT_EQ(IndexIn(frames[k], 0, false), r.from + k) << r.what;
        EXPECT_EQ(IndexIn(frames[k], 320, true), v.Frame2) << r.what;
      }
    }
  }
}

TEST(MovieExport, RangeAndOffsetDefaultToTheSavedMarksAndLinkAndTheRateIsLaneOnes) {
  // Copies of the movies in a folder of their own, so their position files are the test's.
  const QString dir = QString::fromStdString(MakeTempDir());
  const QString a = dir + "/a.mp4", b = dir + "/b.mp4";
  ASSERT_TRUE(QFile::copy(QString::fromStdString(MovieB()), a));  // 29.97 fps
  ASSERT_TRUE(QFile::copy(QString::fromStdString(MovieA()), b));
  {
    QFile f(dir + "/a.vpo");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[VideoPosition]\r\nStart=12\r\nEnd=21\r\n");
  }
  {
    QFile f(dir + "/b.vpo");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Link]\r\nOffset=-4\r\n");
  }
  TMovieExportOptions o;
  o.Lane1 = a;
  o.Lane2 = b;
  o.SideBySide = true;
  o.Output = dir + "/out.mp4";
  ASSERT_EQ(RunMovieExportCommand(o), 0);
  const std::vector<QImage> frames = Decode(o.Output);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(Probe(o.Output, "v:0", "r_frame_rate"), "r_frame_rate=30000/1001\n");
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(IndexIn(frames[k], 0, true), 12 + k);
    EXPECT_EQ(IndexIn(frames[k], 320, false), 12 + k - 4);
  }
  // Lane 1 has no sound here: the movie has none either.
  EXPECT_EQ(Probe(o.Output, "a", "codec_name"), "");
}

TEST(MovieExport, SoundIsLaneOnesForTheRangeAndAsLongAsThePictures) {
  const QString a = QString::fromStdString(MovieA());
  ASSERT_FALSE(a.isEmpty());
  struct Row {
    qint64 from, to;
  } rows[] = {{0, 24}, {17, 59}, {31, 31}};
  for (const Row& r : rows) {
    TMovieExportOptions o;
    o.Lane1 = a;
    o.From = r.from;
    o.To = r.to;
    o.Output = QString::fromStdString(MakeTempDir()) + "/s.mp4";
    ASSERT_EQ(RunMovieExportCommand(o), 0);
    // The decoded length, priming taken out: that of the pictures (one AAC frame of slack).
    const std::string dur = Shell("ffmpeg -nostdin -v error -i " + Quote(o.Output) +
                                  " -map 0:a -f s16le -ac 1 -ar 48000 - | wc -c");
    ASSERT_FALSE(dur.empty());
    const double seconds = std::stod(dur) / 2.0 / 48000.0;
    EXPECT_NEAR(seconds, (r.to - r.from + 1) / 25.0, 1024.0 / 48000.0) << r.from << ".." << r.to;
    EXPECT_EQ(Probe(o.Output, "a:0", "codec_name"), "codec_name=aac\n");
    o.Sound = false;
    ASSERT_EQ(RunMovieExportCommand(o), 0);
    EXPECT_EQ(Probe(o.Output, "a", "codec_name"), "");
  }
  // The sound is the range's: the test movie's 440 Hz tone, exported from frame 41
  // (1.64 s), is in phase with the source's tone at 1.64 s, not with that of 1.6 s (0.6 of
  // a period apart).
  TMovieExportOptions o;
  o.Lane1 = a;
  o.From = 41;
  o.To = 50;
  o.Output = QString::fromStdString(MakeTempDir()) + "/p.mp4";
  ASSERT_EQ(RunMovieExportCommand(o), 0);
  auto pcm = [&](const QString& seek, const QString& file) {
    const std::string bytes = Shell("ffmpeg -nostdin -v error " + seek + " -i " + Quote(file) +
                                    " -map 0:a -f s16le -ac 1 -ar 48000 -t 0.2 -");
    std::vector<double> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = reinterpret_cast<const int16_t*>(bytes.data())[i];
    return v;
  };
  auto correlation = [](const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = std::min(x.size(), y.size());
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; ++i) {
      xy += x[i] * y[i];
      xx += x[i] * x[i];
      yy += y[i] * y[i];
    }
    return n && xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  const std::vector<double> mine = pcm("", o.Output);
  ASSERT_GT(mine.size(), 9000u);
  EXPECT_GT(correlation(mine, pcm("-ss 1.64", a)), 0.9);
  EXPECT_LT(correlation(mine, pcm("-ss 1.6", a)), 0.0);
}

TEST(MovieExport, FailuresAndCancelLeaveNothingBehind) {
  const QString a = QString::fromStdString(MovieA());
  ASSERT_FALSE(a.isEmpty());
  const QString dir = QString::fromStdString(MakeTempDir());
  const QString locked = dir + "/locked";
  ASSERT_TRUE(QDir().mkpath(locked));
  ::chmod(locked.toLocal8Bit().constData(), 0555);
  const bool root = ::geteuid() == 0;  // root writes into a read-only folder anyway
  struct Row {
    const char* what;
    QStringList args;
    int exitCode;
  } rows[] = {
      {"no output", {"--export-movie", a}, 2},
      {"no lane", {"--export-movie", "--output", dir + "/o.mp4"}, 2},
      {"three lanes", {"--export-movie", a, a, a, "--output", dir + "/o.mp4"}, 2},
      {"bad crf", {"--export-movie", a, "--crf", "52", "--output", dir + "/o.mp4"}, 2},
      {"to before from", {"--export-movie", a, "--from", "9", "--to", "3", "--output", dir + "/o.mp4"}, 2},
      {"bad offset", {"--export-movie", a, "--offset", "x", "--output", dir + "/o.mp4"}, 2},
      {"two compare modes", {"--export-movie", a, a, "--wipe", "0.5", "--difference", "--output", dir + "/o.mp4"}, 2},
      {"a wipe outside 0-1", {"--export-movie", a, a, "--wipe", "1.5", "--output", dir + "/o.mp4"}, 2},
      {"a gain without the difference", {"--export-movie", a, a, "--gain", "2", "--output", dir + "/o.mp4"}, 2},
      {"a folder as output", {"--export-movie", a, "--to", "3", "--output", dir}, 1},
      {"no such folder", {"--export-movie", a, "--to", "3", "--output", dir + "/no/such/o.mp4"}, 1},
      // Read-only for root as well (a folder without write permission is not, see below).
      {"a read-only place", {"--export-movie", a, "--to", "3", "--output", "/proc/sketchmark-export.mp4"}, 1},
      {"past the end", {"--export-movie", a, "--from", "60", "--output", dir + "/o.mp4"}, 1},
      {"missing lane 2", {"--export-movie", a, dir + "/missing.mp4", "--output", dir + "/o.mp4"}, 1},
  };
  QProcess p;
  for (const Row& r : rows) {
    p.start(SKM_PROGRAM, r.args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), r.exitCode) << r.what;
    EXPECT_FALSE(p.readAllStandardError().isEmpty()) << r.what;
    EXPECT_EQ(Entries(dir), QStringList{"locked"}) << r.what;
  }
  // Lane 1's own movie as the output would be replaced by the export.
  const QString copy = dir + "/own.mp4";
  ASSERT_TRUE(QFile::copy(a, copy));
  const std::string before = skmtest::ReadFileBytes(copy.toStdString());
  for (const QStringList& args : {QStringList{"--export-movie", copy, "--to", "3", "--output", copy},
                                  QStringList{"--export-movie", a, copy, "--to", "3", "--output", dir + "/./own.mp4"}}) {
    p.start(SKM_PROGRAM, args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("one of the movies being exported"));
    EXPECT_EQ(skmtest::ReadFileBytes(copy.toStdString()), before);
  }
  QFile::remove(copy);
  if (!root) {
    p.start(SKM_PROGRAM, {"--export-movie", a, "--to", "3", "--output", locked + "/o.mp4"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_FALSE(p.readAllStandardError().isEmpty());
  }
  EXPECT_TRUE(Entries(locked).isEmpty());
  p.start(SKM_PROGRAM, {"--help"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_TRUE(p.readAllStandardOutput().contains("--export-movie LANE1 [LANE2]"));
  ::chmod(locked.toLocal8Bit().constData(), 0755);
}

// In a test of its own: the sessions of an export in this process must not share it with
// QProcess's vfork-style starts above, which ThreadSanitizer cannot follow.
TEST(MovieExport, ACancelLeavesNothingBehindAndKeepsAnOldFile) {
  const QString a = QString::fromStdString(MovieA());
  ASSERT_FALSE(a.isEmpty());
  const QString dir = QString::fromStdString(MakeTempDir());
  // Cancelled half way: no file, and an existing file of that name stays as it was.
  const QString out = dir + "/kept.mp4";
  {
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  TMovieExportJob job;
  job.Lane1 = a;
  job.To = 40;
  job.SceneFor = [](const QImage& l1, const QImage& l2) { return ViewExportSceneFitted(l1, l2, 0.5f, true, nullptr); };
  job.Output = out;
  std::atomic<bool> cancel{false};
  qint64 seen = 0;
  const TMovieExportResult r = RunMovieExport(
      job,
      [&](qint64 done, qint64 total) {
        seen = done;
        EXPECT_EQ(total, 41);
        if (done == 5) cancel = true;
      },
      &cancel);
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.Cancelled);
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(skmtest::ReadFileBytes(out.toStdString()), "old");
  EXPECT_EQ(Entries(dir), QStringList{"kept.mp4"});
  // The same job runs to the end and replaces it.
  cancel = false;
  job.To = 4;
  const TMovieExportResult done = RunMovieExport(job, {}, &cancel);
  EXPECT_TRUE(done.Ok) << done.Error.toStdString();
  EXPECT_EQ(Decode(out).size(), 5u);
  EXPECT_EQ(Entries(dir), QStringList{"kept.mp4"});
}

TEST(MovieExport, ProgressTextAndDefaultName) {
  EXPECT_EQ(MovieExportProgressText(0, 300, 0), "0 / 300 frames");
  EXPECT_EQ(MovieExportProgressText(30, 300, 10), "30 / 300 frames, 1:30 left");
  EXPECT_EQ(MovieExportProgressText(300, 300, 100), "300 / 300 frames");
  EXPECT_EQ(MovieExportDefaultName("/clips/swing.take2.mp4", 120, 480), "/clips/swing.take2-120-480.mp4");
}
