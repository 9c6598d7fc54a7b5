/*
 * Checks the main window, the splash and the program run as a separate process. The MainWindow
 * fixture points the configuration folder at a new temporary folder, resets gSettings and installs
 * a message recorder, so settings files and messages can be inspected without a person. The window
 * tests check layout geometry, stacking order and overlay clicks, and that settings are read when
 * the window is built and written when it closes. The Program tests start SKM_PROGRAM with
 * command-line options and judge it by exit code and output streams.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>

#include "TestMovies.h"
#include "TestSupport.h"
#include "app/Containers.h"
#include "app/FrmMain.h"
#include "app/Splash.h"
#include "app/settings/Setup.h"
#include "app/theme/ThemeFMX.h"
#include "controls/TraBtn.h" // with Containers.h: the window includes both
#include "platform/FMXUtils.h"
#include "app/dialogs/MessageService.h"

using namespace skm;

namespace {

// Keeps every shown message in Shown and answers every question with no.
class TRecorder final : public TMessageService {
public:
  QStringList Shown;
  void ShowMessage(const QString& text) override { Shown << text; }
  bool Confirm(const QString&) override { return false; }
};

class MainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = QString::fromStdString(skmtest::MakeTempDir());
    // TearDown clears both the folder and the service, so no later test writes into this folder or
    // reports to a destroyed recorder.
    SetConfigDir(FDir);
    gSettings = TSettings{};
    SetMessageService(&FMessages);
  }
  void TearDown() override {
    SetConfigDir(QString());
    SetMessageService(nullptr);
  }
  QString FDir;
  TRecorder FMessages;
};

// Press and release at the same point make one click.
void Click(QWidget* w, QPoint at) {
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

TEST_F(MainWindow, FrameAfterCreation) {
  TMainFrm w;
  w.show();
  EXPECT_EQ(w.windowTitle(), "Sketchmark Movies");
  // 900, and 60 more for the compare button the bottom bar's centre gained.
  EXPECT_EQ(w.minimumWidth(), 960);
  w.resize(700, 500);
  EXPECT_GE(w.width(), 960);
  EXPECT_TRUE(w.RectangleC->isHidden());
  EXPECT_EQ(w.RectangleB->height(), 60);
  EXPECT_EQ(w.RectangleB->y() + 60, w.height());
  EXPECT_EQ(w.LayoutBC->size(), QSize(840, 60));
  EXPECT_EQ(w.LayoutBR->geometry(), QRect(w.width() - 60, 0, 60, 60));
  // Front-to-back: the overlay over the transport area over the bottom bar.
  const QObjectList kids = w.children();
  EXPECT_LT(kids.indexOf(w.RectangleB), kids.indexOf(w.LayoutM));
  EXPECT_LT(kids.indexOf(w.LayoutM), kids.indexOf(w.RectangleC));
}

TEST_F(MainWindow, OverlayCoversTheWindowAndClosesOnBareFlyOutClick) {
  TMainFrm w;
  w.resize(1000, 700);
  w.show();
  w.RectangleCShow();
  w.RectanglePens->show();
  EXPECT_EQ(w.RectangleC->geometry(), QRect(0, 0, 1000, 700));
  // The fly-out sits on the bottom 60 pixels (700 - 60 = 640), and its 600-wide layout is centred
  // at (1000 - 600) / 2 = 200.
  EXPECT_EQ(w.RectanglePens->geometry(), QRect(0, 640, 1000, 60));
  EXPECT_EQ(w.LayoutPens->geometry(), QRect(200, 0, 600, 60));
  // A click inside the centred layout does not close the overlay...
  Click(w.LayoutPens, QPoint(10, 10));
  EXPECT_TRUE(w.RectangleC->isVisible());
  // ...a click on the fly-out's bare part reaches the overlay and closes it.
  Click(w.RectanglePens, QPoint(20, 20));
  EXPECT_FALSE(w.RectangleC->isVisible());
  // Closing the overlay leaves the fly-out's own flag alone; the next RectangleCShow hides it.
  EXPECT_FALSE(w.RectanglePens->isHidden()); // still marked visible until the next show
  w.RectangleCShow();
  EXPECT_TRUE(w.RectanglePens->isHidden());
}

// The inner scope destroys the window before the file is read back, so the value written at close
// is on disk. The file must be in place before the window is built, because construction already
// reads Counts=33.
TEST_F(MainWindow, ReadsSettingsFirstAndWritesThemAtClose) {
  QFile f(FDir + "/sketchmark-movies.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[SnapBitmap]\r\nCounts=33\r\n");
  f.close();
  {
    TMainFrm w;
    EXPECT_EQ(gSettings.Counts, 33);
    gSettings.Counts = 12;
    w.close();
  }
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("Counts=12\r\n"));
}

// A plain file named "file" blocks the folder path under it, so the save at close fails. Close
// still succeeds, keeps the error and shows exactly one message.
TEST_F(MainWindow, FailedSettingsWriteIsReportedAndCloseCompletes) {
  QFile blocker(FDir + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  SetConfigDir(FDir + "/file"); // a folder that cannot exist
  TMainFrm w;
  w.show();
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.LastSettingsError().isEmpty());
  ASSERT_EQ(FMessages.Shown.size(), 1);
  EXPECT_TRUE(FMessages.Shown[0].startsWith("The settings could not be saved."));
}

TEST(Splash, SizeAndPicture) {
  TSplashFrm s;
  EXPECT_EQ(s.size(), QSize(512, 256));
  EXPECT_EQ(s.Picture().size(), QSize(512, 256));
  EXPECT_TRUE(s.windowFlags() & Qt::FramelessWindowHint);
}

// A missing input gives 1, but a negative frame gives 2 even though that file is also missing, so
// arguments are checked before any file is opened. Every failing row must also write to standard
// error.
TEST(Program, OptionsAndAHeadlessRun) {
  QProcess p;
  p.start(SKM_PROGRAM, {"--version"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(p.readAllStandardOutput().startsWith("Sketchmark Movies "));

  p.start(SKM_PROGRAM, {"--bogus"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 2);

  // Files to open are plain arguments, one per lane; --help says so.
  p.start(SKM_PROGRAM, {"--help"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 0);
  const QByteArray help = p.readAllStandardOutput();
  EXPECT_TRUE(help.contains("[FILE1 [FILE2]]"));
  EXPECT_TRUE(help.contains("FILE1 opens into lane 1"));
  p.start(SKM_PROGRAM, {"a.mp4", "b.png", "c.png"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(p.readAllStandardError().contains("at most two files"));

  // Headless commands answer through the exit code without opening a window.
  struct Row {
    QStringList args;
    int exitCode;
  };
  const QString tmp = QString::fromStdString(skmtest::MakeTempDir());
  const Row rows[] = {
      {{"--convert", tmp + "/missing.tga", tmp + "/out.png"}, 1},
      {{"--convert", tmp + "/only-in.tga"}, 2},
      {{"--frame-info", tmp + "/missing.mp4"}, 1},
      {{"--export-frame", tmp + "/missing.mp4", "--frame", "3", "--output", tmp + "/f.png"}, 1},
      {{"--export-frame", tmp + "/missing.mp4", "--frame", "-3", "--output", tmp + "/f.png"}, 2},
      {{"--export-frame", tmp + "/missing.mp4"}, 2},
  };
  for (const Row& r : rows) {
    p.start(SKM_PROGRAM, r.args);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), r.exitCode) << r.args.join(' ').toStdString();
    EXPECT_FALSE(p.readAllStandardError().isEmpty());
  }

  // A picture the readers refuse: the message says what is wrong with it.
  QFile cmyk(tmp + "/cmyk.psd");
  ASSERT_TRUE(cmyk.open(QIODevice::WriteOnly));
  // The length is given explicitly because the bytes contain zeros, which would end a plain C
  // string early.
  cmyk.write(QByteArray("8BPS\0\1\0\0\0\0\0\0\0\4\0\0\0\1\0\0\0\1\0\x08\0\4", 26));
  cmyk.close();
  p.start(SKM_PROGRAM, {"--convert", tmp + "/cmyk.psd", tmp + "/cmyk.png"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(p.readAllStandardError().contains("PSD in CMYK mode is not supported"));

  const QString dir = QString::fromStdString(skmtest::MakeTempDir());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The offscreen platform lets the window run without a display. p keeps this environment for the
  // later runs below.
  p.setProcessEnvironment(env);
  p.start(SKM_PROGRAM, {"--config-dir", dir, "--no-splash-wait", "--quit-after", "100"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(dir + "/sketchmark-movies.ini"));

  // --quit-after ends the run whatever fails on the way: no message waits for a person,
  // each goes to standard error naming its file.
  QFile junk(tmp + "/junk.mp4");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(4096, 'x'));
  junk.close();
  QFile emptyPng(tmp + "/empty.png");
  ASSERT_TRUE(emptyPng.open(QIODevice::WriteOnly));
  emptyPng.close();
  // Neither file holds a usable picture. The run must still end normally with code 0 and name the
  // file on standard error.
  for (const QString& bad : {junk.fileName(), emptyPng.fileName()}) {
    SCOPED_TRACE(bad.toStdString());
    p.start(SKM_PROGRAM, {"--config-dir", dir, "--no-splash-wait", "--quit-after", "300", bad});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardError().contains(QFileInfo(bad).fileName().toUtf8()));
  }
}

// The commands without a window never reach for the sound device: with a sound library
// set up to fail loudly (ALSA without its configuration), nothing of it is heard.
TEST(Program, HeadlessCommandsNeverOpenTheSoundDevice) {
  skmtest::TMovieRecipe recipe;
  recipe.frames = 10;
  const std::string movie = skmtest::MakeTestMovie(recipe);
  ASSERT_FALSE(movie.empty());
  const QString m = QString::fromStdString(movie);
  const QString tmp = QString::fromStdString(skmtest::MakeTempDir());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The missing ALSA configuration makes any attempt to open sound print an ALSA error, so its
  // absence from standard error shows that none was made.
  env.insert("SDL_AUDIODRIVER", "alsa");
  env.insert("ALSA_CONFIG_PATH", tmp + "/no-such-alsa.conf");
  const QStringList commands[] = {
      {"--frame-info", m},
      {"--export-frame", m, "--frame", "3", "--output", tmp + "/f.png"},
      {"--export-view", m, "--output", tmp + "/v.png"},
  };
  for (const QStringList& args : commands) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(SKM_PROGRAM, args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString();
    const QByteArray err = p.readAllStandardError();
    EXPECT_FALSE(err.contains("ALSA")) << args.join(' ').toStdString() << "\n" << err.toStdString();
  }
}

// The splash resource must load as premultiplied ARGB32, and the two theme style sheets must
// differ while both style QPushButton.
TEST(Resources, SplashAndStylesAreBuiltIn) {
  QImage img;
  ASSERT_TRUE(skm::LoadFromResource(img, "SKM11SPLASH"));
  EXPECT_EQ(img.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_TRUE(skm::ThemeStyleSheet(true).contains("QPushButton"));
  EXPECT_TRUE(skm::ThemeStyleSheet(false).contains("QPushButton"));
  EXPECT_NE(skm::ThemeStyleSheet(true), skm::ThemeStyleSheet(false));
}
