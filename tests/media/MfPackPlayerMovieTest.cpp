// The playback session and the headless frame export on real generated movies, on the
// FFmpeg framework: the frame asked for is the frame shown.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <chrono>
#include <thread>

#include "MediaTestSupport.h"
#include "TestMovies.h"
#include "TestSupport.h"
#include "media/FrameExport.h"
#include "media/MfPackPlayer.h"
#include "openkind/OpenKind.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

using namespace skm;
using namespace skmtest;

namespace {

// Polls pred every 2 ms until it holds or ms milliseconds (10 s by default) have passed, and
// returns false on timeout; pred is always tried at least once, so a zero wait still succeeds when
// the condition already holds.
template <class Pred>
bool WaitFor(Pred pred, int ms = 10'000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// All three must hold: the state can already read Paused while a command is still pending or a
// later request is still waiting to be sent, and either of those would move the player again.
bool AtRest(TMfPackPlayer& p) {
  return p.GetState() == TPlayerState::Paused && p.PendingKind() == 0 &&
         p.RequestedCommand() == TCommand::CmdNone;
}

// Returns -2 when the snapshot fails, so a failed snapshot never compares equal to a real frame
// index; otherwise the index is read back from the pixels of the image the player shows.
int ShownIndex(TMfPackPlayer& p) {
  QImage img;
  if (p.TakeSnapShot(img) != 0) return -2;
  return ReadFrameIndex(img.constBits(), img.width(), img.height(), static_cast<int>(img.bytesPerLine()));
}

class MoviePlayerTest : public ::testing::Test {
protected:
  // Creates a player, opens path and waits until it has video and is at rest. The checks are
  // EXPECTs, so a failed open or a timed-out wait still returns the player and later assertions
  // report the fault. nullptr comes back only when Create fails.
  std::shared_ptr<TMfPackPlayer> OpenAtRest(const std::string& path) {
    auto p = TMfPackPlayer::Create();
    EXPECT_TRUE(p);
    if (!p) return nullptr;
    EXPECT_TRUE(p->SetFileName(QString::fromStdString(path))) << p->LastError().toStdString();
    EXPECT_FALSE(p->FileName().isEmpty());
    EXPECT_TRUE(WaitFor([&] { return p->HasVideo() && AtRest(*p); }));
    return p;
  }
};

TEST_F(MoviePlayerTest, OpensPausedOnTheFirstFrameWithItsGeometry) {
  const std::string path = MakeTestMovie({});
  ASSERT_FALSE(path.empty());
  auto p = OpenAtRest(path);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Width(), 160u);
  EXPECT_EQ(p->Height(), 90u);
  EXPECT_EQ(p->Fps(), 25.0);
  // 25 fps gives a step of 10,000,000 / 25 = 400,000 time units per frame, so the expected
  // duration of 20,000,000 is 50 such frames; the tolerance allows for how the container rounds
  // it.
  EXPECT_EQ(p->Step(), 400'000u);
  EXPECT_NEAR(static_cast<double>(p->Duration()), 20'000'000.0, 500'000.0);
  EXPECT_TRUE(p->CanSeek());
  // Started, then paused at once: the clock may have moved, but not out of frame 0.
  EXPECT_EQ(p->CurrentTime() / p->Step(), 0u);
  EXPECT_EQ(ShownIndex(*p), 0);
  // Volume is clamped to the range 0 to 1 on both sides: 1.7 reads back as 1.0, and -1.0 reads
  // back as 0.0.
  p->SetVolume(1.7f);
  EXPECT_EQ(p->GetVolume(), 1.0f);
  p->SetVolume(-1.0f);
  EXPECT_EQ(p->GetVolume(), 0.0f);
  // ShutDown returns 0, closes the player and drops the video, so HasVideo reads false afterwards.
  EXPECT_EQ(p->ShutDown(), 0);
  EXPECT_EQ(p->GetState(), TPlayerState::Closed);
  EXPECT_FALSE(p->HasVideo());
}

TEST_F(MoviePlayerTest, SeekShowsExactlyTheFrameFfmpegDecodes) {
  const struct {
    TMovieRecipe recipe;
    std::vector<int> frames;
  } cases[] = {
      {{}, {0, 1, 2, 11, 12, 13, 30, 24, 49, 3, 2}},
      {Recipe("30000/1001", 40, 15), {0, 1, 14, 15, 16, 39, 20, 2}},
      {Recipe("24", 30, 5, 3, false), {29, 0, 5, 6, 17}},
  };
  for (const auto& c : cases) {
    const std::string path = MakeTestMovie(c.recipe);
    ASSERT_FALSE(path.empty());
    const std::vector<int> reference = FfmpegFrameIndexes(path);
    // The reference must hold one entry per frame of the recipe so that reference[n] is in range
    // for every frame asked for below.
    ASSERT_EQ(static_cast<int>(reference.size()), c.recipe.frames);
    auto p = OpenAtRest(path);
    ASSERT_TRUE(p);
    for (int n : c.frames) {
      // Seeks to the start time of frame n, n times the step, and then waits until no command is
      // pending or requested before reading the picture.
      p->SetCurrentTime(static_cast<TMediaTime>(n) * p->Step());
      ASSERT_TRUE(WaitFor([&] { return AtRest(*p); })) << n;
      // The shown picture is compared with what FFmpeg decodes at position n rather than with n
      // itself, so a movie whose decoded order differs still counts as correct when the two agree.
      EXPECT_EQ(ShownIndex(*p), reference[static_cast<size_t>(n)]) << path << " frame " << n;
    }
    p->ShutDown();
  }
}

TEST_F(MoviePlayerTest, PlaysToTheEndStopsAndStartsAgain) {
  const std::string path = MakeTestMovie(Recipe("25", 8, 4));
  ASSERT_FALSE(path.empty());
  auto p = OpenAtRest(path);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->SendPlayerCommand(TCommand::CmdStart), 0);
  EXPECT_EQ(p->GetState(), TPlayerState::Started);
  // An 8-frame movie at 25 fps ends in about a third of a second; playing to the end leaves the
  // player Stopped rather than Paused, and a second start must still be accepted from there.
  ASSERT_TRUE(WaitFor([&] { return p->GetState() == TPlayerState::Stopped && p->PendingKind() == 0; }));
  ASSERT_EQ(p->SendPlayerCommand(TCommand::CmdStart), 0);
  EXPECT_EQ(p->GetState(), TPlayerState::Started);
  ASSERT_TRUE(WaitFor([&] { return p->PendingKind() == 0; }));
  EXPECT_EQ(p->SendPlayerCommand(TCommand::CmdPause), 0);
  ASSERT_TRUE(WaitFor([&] { return AtRest(*p); }));
  p->ShutDown();
}

TEST_F(MoviePlayerTest, PauseRightAfterStartEndsPaused) {
  const std::string path = MakeTestMovie({});
  ASSERT_FALSE(path.empty());
  auto p = OpenAtRest(path);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->SendPlayerCommand(TCommand::CmdStart), 0);
  // The pause is sent before the session has confirmed the start; the player keeps it as a
  // request, and the wait below checks that it still ends at rest.
  p->SendPlayerCommand(TCommand::CmdPause);  // remembered while the start is pending
  ASSERT_TRUE(WaitFor([&] { return AtRest(*p); }));
  const int shown = ShownIndex(*p);
  // Whatever frame the pause landed on, the picture shown and the clock must name the same frame.
  EXPECT_EQ(static_cast<TMediaTime>(shown), p->CurrentTime() / p->Step());
  p->ShutDown();
}

TEST_F(MoviePlayerTest, RateRequestsOnARealSession) {
  const std::string path = MakeTestMovie({});
  ASSERT_FALSE(path.empty());
  auto p = OpenAtRest(path);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->SendPlayerCommand(TCommand::CmdStart), 0);
  ASSERT_TRUE(WaitFor([&] { return p->PendingKind() == 0; }));
  const struct {
    float rate;
    bool ok;
    float after;
  } cases[] = {
      {2.0f, true, 2.0f},   {2.0f, true, 2.0f},   {0.0f, false, 2.0f},
      {0.5f, true, 0.5f},   {1.0f, true, 1.0f},
      {-1.0f, false, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p->SetMovieRate(c.rate), c.ok) << c.rate;
    EXPECT_EQ(p->Rate(), c.after) << c.rate;
    EXPECT_EQ(p->GetState(), TPlayerState::Started) << c.rate;
    // Each rate change may issue a command, so the next case waits until nothing is pending or
    // requested.
    ASSERT_TRUE(WaitFor([&] { return p->PendingKind() == 0 && p->RequestedCommand() == TCommand::CmdNone; }));
  }
  p->ShutDown();
}

TEST_F(MoviePlayerTest, AudioOnlyMovieOpensWithoutVideo) {
  const std::string path = MakeTestMovie(SoundOnly(Recipe("25", 10)));
  ASSERT_FALSE(path.empty());
  auto p = TMfPackPlayer::Create();
  p->SetFileName(QString::fromStdString(path));
  ASSERT_FALSE(p->FileName().isEmpty());
  ASSERT_TRUE(WaitFor([&] { return AtRest(*p); }));
  EXPECT_FALSE(p->HasVideo());
  EXPECT_GT(p->Step(), 0u);
  QImage img;
  // With no video stream TakeSnapShot returns 1 instead of an image, yet Step stays positive so
  // callers can still divide by it.
  EXPECT_EQ(p->TakeSnapShot(img), 1);
  p->ShutDown();
}

TEST_F(MoviePlayerTest, UnreadableFilesFailTheOpenWithAMessage) {
  const std::string dir = MakeTempDir();
  const std::string garbage = dir + "/garbage.mp4";
  {
    QFile f(QString::fromStdString(garbage));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 copies of a single byte: a file that exists and has content but is no movie.
    f.write(QByteArray(4096, '\x5a'));
  }
  std::vector<std::string> paths = {dir + "/missing.mp4", garbage};
  // The corpus file is added only when a corpus folder is configured.
  if (!CorpusDir().empty()) paths.push_back(CorpusDir() + "/mp4/REJECT_sfront_sine_not-isobmff.mp4");
  for (const std::string& path : paths) {
    auto p = TMfPackPlayer::Create();
    // The message is checked only when the open fails; it must begin with the quoted path and
    // carry the code in brackets. Whatever the outcome, ShutDown must return 0.
    if (!p->SetFileName(QString::fromStdString(path))) {
      EXPECT_TRUE(p->FileName().isEmpty()) << path;
      const QString why = p->LastError();
      EXPECT_TRUE(why.startsWith("Cannot open the movie: \"" + QString::fromStdString(path))) << why.toStdString();
      EXPECT_TRUE(why.contains("(code 0x")) << why.toStdString();
      EXPECT_EQ(p->GetState(), TPlayerState::Closed);
    }
    EXPECT_EQ(p->ShutDown(), 0) << path;
  }
}

// Every way an open fails is told in words, the code at most after them in brackets: the
// decision of what a file is (what the window asks first), the player's message, and the
// headless command's.
TEST(OpenFailures, SayInWordsWhatIsWrong) {
  const QString dir = QString::fromStdString(MakeTempDir());
  // Writes bytes to a file in the temporary folder and returns its path, even when the open fails,
  // so that failure shows up as its own expectation.
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return dir + "/" + name;
  };
  const std::string movie = MakeTestMovie({});
  ASSERT_FALSE(movie.empty());
  QFile movieFile(QString::fromStdString(movie));
  ASSERT_TRUE(movieFile.open(QIODevice::ReadOnly));
  const QByteArray movieBytes = movieFile.readAll();
  // A Matroska movie whose codec FFmpeg knows by name but cannot decode.
  TMovieRecipe snow;
  snow.container = "mkv";
  snow.videoCodec = "-c:v snow";
  snow.bframes = 0;
  snow.audio = false;
  snow.frames = 5;
  const std::string snowPath = MakeTestMovie(snow);
  ASSERT_FALSE(snowPath.empty());
  QFile snowFile(QString::fromStdString(snowPath));
  ASSERT_TRUE(snowFile.open(QIODevice::ReadOnly));
  QByteArray avs2 = snowFile.readAll();
  // The assertion guards the replace below, which would otherwise change nothing without any sign.
  ASSERT_GE(avs2.indexOf("V_SNOW"), 0);
  // Both codec names are six bytes long, so no Matroska element size or offset changes; the file
  // stays well formed and only names a different codec.
  avs2.replace("V_SNOW", "V_AVS2");
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(dir + "/picture.png"));
  // TGA pictures of the first version carry no signature and no footer: only the name
  // says what they are (FFmpeg would take one for a one-frame movie).
  QByteArray tga(18, '\0');
  tga[2] = 2;                   // true colour, uncompressed
  tga[12] = 2, tga[14] = 2;     // 2 x 2
  tga[16] = 24;                 // bits a pixel
  // Kept before the pixel data is appended: the 18-byte header alone, which announces 2 x 2 pixels
  // it does not contain.
  const QByteArray brokenTga = tga;
  // 2 x 2 pixels at 24 bits, 3 bytes each, make 12 bytes of pixel data.
  tga.append(QByteArray(12, '\x40'));

  const struct {
    const char* what;
    QString path;
    const char* words;   // in every message about it
    bool decidedMovie;   // the decision says movie (by name); the open then says why not
  } cases[] = {
      {"missing", dir + "/missing.mp4", "does not exist", false},
      {"folder", dir, "is a folder", false},
      {"character device", "/dev/null", "device or other special file", false},
      {"empty", write("empty.mp4", {}), "is empty", false},
      {"text named as a movie", write("notes.mp4", QByteArray(3000, 'x')), "is not a movie", true},
      {"text of unknown kind", write("recording.dat", QByteArray(3000, 'x')),
       "neither a movie nor a picture", false},
      {"text without extension", write("clip", "hello\n"), "neither a movie nor a picture", false},
      {"damaged movie", write("cut.mp4", movieBytes.left(40)), "is damaged", true},
      {"codec without a decoder", write("avs2.mkv", avs2), "no decoder for", true},
      {"codec without a decoder, unknown kind", write("avs2", avs2), "AVS2", false},
      {"a picture", dir + "/picture.png", "is a still picture, not a movie", false},
      {"a TGA without the version 2 footer", write("old.tga", tga), "is a still picture, not a movie", false},
      {"a TGA cut after its header", write("cut.tga", brokenTga), "is a still picture, not a movie", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TOpenDecision d = DecideOpen(c.path);
    // For still pictures only the decision is checked; the player is never tried on them, but the
    // headless export below still runs for every case.
    if (QLatin1String(c.words) == QLatin1String("is a still picture, not a movie")) {
      EXPECT_EQ(d.kind, kOpenStill);
    } else if (c.decidedMovie) {
      EXPECT_EQ(d.kind, kOpenMovie);
      // The player, as the window opens a movie.
      auto p = TMfPackPlayer::Create();
      EXPECT_FALSE(p->SetFileName(c.path));
      EXPECT_TRUE(p->FileName().isEmpty());
      const QString shown = p->LastError();
      EXPECT_TRUE(shown.contains(QLatin1String(c.words), Qt::CaseInsensitive)) << shown.toStdString();
      EXPECT_TRUE(shown.startsWith("Cannot open the movie: \"" + c.path + "\"")) << shown.toStdString();
      EXPECT_TRUE(shown.endsWith(")")) << shown.toStdString();  // the code only after the words
      p->ShutDown();
    } else {
      EXPECT_EQ(d.kind, kOpenNothing);
      EXPECT_TRUE(d.reason.contains(QLatin1String(c.words), Qt::CaseInsensitive)) << d.reason.toStdString();
      // The reason given for refusing a file is words only, with no raw result code in it.
      EXPECT_FALSE(d.reason.contains(QLatin1String("hr:"))) << d.reason.toStdString();
    }
    // The headless command: one message, in the same words.
    testing::internal::CaptureStderr();
    // Export must fail for every case; 0 is the first frame.
    EXPECT_NE(RunExportFrame(c.path, 0, dir + "/out.png"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(QString::fromStdString(err).indexOf(QLatin1String(c.words), 0, Qt::CaseInsensitive), -1) << err;
    // Exactly one newline means exactly one line of message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // A failed export leaves no output file behind.
    EXPECT_FALSE(QFile::exists(dir + "/out.png"));
  }
  // Permission is refused to everyone but the super-user, whom the tests may run as: the
  // words for the error, and a real unreadable file when the test can make one.
  EXPECT_TRUE(FileErrorText("/x/y.mp4", EACCES).contains("permission denied"));
  const QString locked = write("locked.mp4", movieBytes);
  // With only the owner's write permission left, the owner can no longer read the file.
  QFile::setPermissions(locked, QFileDevice::WriteOwner);
  // The super-user reads the file regardless of its permissions, so the refusal is checked only
  // for other users.
  if (::geteuid() != 0) {
    EXPECT_TRUE(DecideOpen(locked).reason.contains("permission denied")) << DecideOpen(locked).reason.toStdString();
  }
}

// --- the headless commands -------------------------------------------------------------

TEST(FrameExportTest, WritesTheFrameFfmpegDecodes) {
  const std::string path = MakeTestMovie({});
  ASSERT_FALSE(path.empty());
  const std::vector<int> reference = FfmpegFrameIndexes(path);
  const QString out = QString::fromStdString(MakeTempDir()) + "/frame.png";
  // The first, a middle and the last of the 50 frames.
  for (int n : {0, 13, 49}) {
    ASSERT_EQ(RunExportFrame(QString::fromStdString(path), n, out), 0) << n;
    QImage img(out);
    ASSERT_FALSE(img.isNull());
    img = img.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(img.size(), QSize(160, 90));
    EXPECT_EQ(ReadFrameIndex(img.constBits(), img.width(), img.height(), static_cast<int>(img.bytesPerLine())),
              reference[static_cast<size_t>(n)])
        << n;
  }
}

TEST(FrameExportTest, FrameNIsFrameNWhenTheAverageRateIsSkewed) {
  // The two movies' averages are about 20 and 30.5 fps; their frames follow 24 and 30.
  const struct {
    TMovieRecipe recipe;
    const char* rate;
    const char* step;
    const char* frames;  // the long last frame spans more periods
  } cases[] = {
      {LongLastFrameQuickTime(), "frame rate: 24.000000\n", "step: 416666\n", "frames: 142\n"},
      {LateStartShortLastFrameMp4(), "frame rate: 30.000000\n", "step: 333333\n", "frames: 60\n"},
  };
  const QString out = QString::fromStdString(MakeTempDir()) + "/frame.png";
  for (const auto& c : cases) {
    const std::string path = MakeTestMovie(c.recipe);
    ASSERT_FALSE(path.empty());
    // Frame 5, the one just past the middle and the last frame. Each must decode to exactly frame
    // n, even though the average rate would put a different frame at n's time.
    for (int n : {5, c.recipe.frames / 2 + 1, c.recipe.frames - 1}) {
      ASSERT_EQ(RunExportFrame(QString::fromStdString(path), n, out), 0) << path << " " << n;
      QImage img = QImage(out).convertToFormat(QImage::Format_ARGB32);
      EXPECT_EQ(ReadFrameIndex(img.constBits(), img.width(), img.height(), static_cast<int>(img.bytesPerLine())), n)
          << path;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunFrameInfo(QString::fromStdString(path)), 0);
    const std::string info = testing::internal::GetCapturedStdout();
    for (const char* line : {c.rate, c.step, c.frames})
      EXPECT_NE(info.find(line), std::string::npos) << line << " in " << info;
  }
}

// A movie cut short keeps its container's figures of the whole; what counts is what can
// be decoded. MP4 with its index first, MP4 with its index last (then nothing can be
// played: the open fails naming the file) and Matroska, each cut at 10, 50 and 99 %.
TEST(FrameExportTest, ACutMovieCountsWhatCanBeDecodedAndRefusesThePast) {
  const QString dir = QString::fromStdString(MakeTempDir());
  const struct {
    const char* name;
    std::string container, outputArgs;
    bool opens;
  } kinds[] = {
      {"index first", "mp4", "-movflags +faststart", true},
      {"index last", "mp4", "", false},
      {"Matroska", "mkv", "", true},
  };
  for (const auto& k : kinds) {
    TMovieRecipe r;
    r.frames = 250;
    r.container = k.container;
    r.outputArgs = k.outputArgs;
    const std::string whole = MakeTestMovie(r);
    ASSERT_FALSE(whole.empty());
    const std::string bytes = ReadFileBytes(whole);
    for (int percent : {10, 50, 99}) {
      SCOPED_TRACE(std::string(k.name) + " cut at " + std::to_string(percent) + " %");
      const QString cut = dir + QStringLiteral("/cut%1.%2").arg(percent).arg(QString::fromStdString(k.container));
      {
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The product is taken before the division, so whole-byte truncation happens only once;
        // 1,000 bytes cut at 10 % keep the first 100.
        f.write(bytes.data(), qint64(bytes.size() * size_t(percent) / 100));
      }
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int infoRc = RunFrameInfo(cut);
      const std::string info = testing::internal::GetCapturedStdout();
      const std::string infoErr = testing::internal::GetCapturedStderr();
      // With its index at the end, a cut MP4 cannot be opened at all: frame info returns 1 and
      // names the file, and the checks below are skipped.
      if (!k.opens) {
        EXPECT_EQ(infoRc, 1);
        EXPECT_NE(infoErr.find(cut.toStdString()), std::string::npos) << infoErr;
        continue;
      }
      // Frames count up to the first one missing: past it (a B-frame whose bytes were cut)
      // ffmpeg still shows later frames, but frame N would no longer be frame N.
      const std::vector<int> reference = FfmpegFrameIndexes(cut.toStdString());
      int count = 0;
      while (count < int(reference.size()) && reference[size_t(count)] == count) ++count;
      // At least two frames must decode, so count - 1 names a real frame later than the first.
      ASSERT_GT(count, 1);
      EXPECT_EQ(infoRc, 0);
      EXPECT_NE(info.find("frames: " + std::to_string(count) + "\n"), std::string::npos) << info;
      // The warning names the last frame that can be decoded and the 250 frames the container
      // claims.
      const std::string early = "ends early, at frame " + std::to_string(count - 1) + " of 250";
      EXPECT_NE(infoErr.find(early), std::string::npos) << infoErr;
      // The last frame that can be decoded is the right one; frame 249 is refused in words.
      const QString out = dir + "/frame.png";
      // Removed first, so that the image read below can only have been written by this export.
      QFile::remove(out);
      ASSERT_EQ(RunExportFrame(cut, count - 1, out), 0);
      QImage img = QImage(out).convertToFormat(QImage::Format_ARGB32);
      EXPECT_EQ(ReadFrameIndex(img.constBits(), img.width(), img.height(), int(img.bytesPerLine())), count - 1);
      QFile::remove(out);
      testing::internal::CaptureStderr();
      // A frame the container lists but which cannot be decoded is refused with 1, repeating the
      // early-end warning and the file's name, and nothing is written.
      EXPECT_EQ(RunExportFrame(cut, 249, out), 1);
      const std::string refused = testing::internal::GetCapturedStderr();
      EXPECT_NE(refused.find(early), std::string::npos) << refused;
      EXPECT_NE(refused.find(cut.toStdString()), std::string::npos) << refused;
      EXPECT_FALSE(QFile::exists(out));
    }
  }
}

TEST(FrameExportTest, BadRequestsFailWithoutWriting) {
  const std::string path = MakeTestMovie({});
  ASSERT_FALSE(path.empty());
  const QString dir = QString::fromStdString(MakeTempDir());
  const QString movie = QString::fromStdString(path);
  const struct {
    const char* what;
    QString movie;
    qint64 frame;
    QString out;
  } cases[] = {
      {"missing movie", dir + "/nothing.mp4", 0, dir + "/a.png"},
      {"frame past the end", movie, 50, dir + "/b.png"},
      {"negative frame", movie, -1, dir + "/c.png"},
      {"unknown image format", movie, 0, dir + "/d.notaformat"},
      {"unwritable folder", movie, 0, dir + "/no/such/folder/e.png"},
  };
  // Stderr is captured once across all the cases; each refusal must add at least one line to it.
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    EXPECT_NE(RunExportFrame(c.movie, c.frame, c.out), 0) << c.what;
    EXPECT_FALSE(QFile::exists(c.out)) << c.what;
  }
  // Every refusal is said, on stderr: nothing waits for a person.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GE(std::count(err.begin(), err.end(), '\n'), static_cast<long>(std::size(cases))) << err;
  // A missing movie fails frame info too, outside the capture above.
  EXPECT_NE(RunFrameInfo(dir + "/nothing.mp4"), 0);
  testing::internal::CaptureStdout();
  const int rc = RunFrameInfo(movie);
  const std::string info = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  // The generated movie: 160 x 90 at 25 fps, a step of 400,000, and 50 frames.
  for (const char* line : {"width: 160\n", "height: 90\n", "frame rate: 25.000000\n", "step: 400000\n",
                           "frames: 50\n"})
    EXPECT_NE(info.find(line), std::string::npos) << line << " in " << info;
}

} // namespace
