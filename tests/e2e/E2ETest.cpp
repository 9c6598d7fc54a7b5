// End to end: the real program on a real X server with a window manager, driven by
// xdotool as a user would drive it, judged from screenshots of its window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <QThread>

#include "Desktop.h"
#include "TestMovies.h"
#include "TestTakes.h"
#include "TestSupport.h"

using namespace skme2e;

namespace {

// Where failing runs leave their screenshots.
QString ShotDir() {
  const QString dir = QStringLiteral(SKM_E2E_SHOTS);
  QDir().mkpath(dir);
  return dir;
}

QString Shot(const QImage& img, const QString& name) {
  const QString path = ShotDir() + "/" + name + ".png";
  img.save(path);
  return path;
}

// The movie every scenario uses: 320 x 180, 25 frames a second, 50 frames showing their
// index as bars; copied into dir so its position file is written there.
QString TestMovie(const QString& dir, const std::string& postFilter = {}) {
  skmtest::TMovieRecipe r;
  r.width = 320;
  r.height = 180;
  r.frames = 50;
  r.postFilter = postFilter;
  const std::string cached = skmtest::MakeTestMovie(r);
  if (cached.empty()) return {};
  const QString dst = dir + (postFilter.empty() ? "/lane.mp4" : "/lane-negated.mp4");
  QFile::remove(dst);
  return QFile::copy(QString::fromStdString(cached), dst) ? dst : QString();
}

void WriteIni(const QString& dir, const QByteArray& text) {
  QFile f(dir + "/sketchmark-movies.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Geometry of the window's parts, from the client size alone.
struct TLayout {
  explicit TLayout(const QImage& shot) : W(shot.width()), H(shot.height()) {}
  int W, H;
  QRect Canvas() const { return QRect(0, 0, W, H - 60); }
  // The centre of bottom-bar button i (0 = open ... 8, 9 = the centre buttons, 10 = wipe or
  // difference ... 13 = whiteboard).
  QPoint BarButton(int i) const { return QPoint((W - 840) / 2 + 60 * i + 25, H - 30); }
};

bool Near(QRgb c, int r, int g, int b, int tol = 40) {
  return std::abs(qRed(c) - r) <= tol && std::abs(qGreen(c) - g) <= tol && std::abs(qBlue(c) - b) <= tol;
}

class EndToEnd : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    FDesk = new TDesktop;
    FDeskOk = FDesk->Start();
  }
  static void TearDownTestSuite() {
    delete FDesk;
    FDesk = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(FDeskOk) << FDesk->Error().toStdString();
    FDir = QString::fromStdString(skmtest::MakeTempDir());
    FConfig = FDir + "/config";
    QDir().mkpath(FConfig);
  }
  std::unique_ptr<TProgram> Launch(const QStringList& args) {
    auto p = std::make_unique<TProgram>(*FDesk, QStringLiteral(SKM_PROGRAM));
    EXPECT_TRUE(p->Start(FConfig, args)) << p->Error().toStdString();
    return p;
  }
  static TDesktop* FDesk;
  static bool FDeskOk;
  QString FDir, FConfig;
};

TDesktop* EndToEnd::FDesk = nullptr;
bool EndToEnd::FDeskOk = false;

} // namespace

// A movie given on the command line opens into lane 1; V steps five frames, Z steps back,
// X sets mark A and B saves it beside the movie.
TEST_F(EndToEnd, MovieFromTheCommandLineStepsAndMarks) {
  const QString movie = TestMovie(FDir);
  ASSERT_FALSE(movie.isEmpty());
  auto app = Launch({movie});
  ASSERT_FALSE(app->Window().isEmpty());

  auto frameIs = [](int want) {
    return [want](const QImage& img) {
      const TLayout l(img);
      return FrameIndexIn(img, FitWhole(l.Canvas(), 320, 180)) == want;
    };
  };
  QImage shot;
  ASSERT_TRUE(app->WaitFor(frameIs(0), 15000, &shot)) << Shot(shot, "movie-frame0").toStdString();

  for (int i = 0; i < 3; ++i) app->Key("v");
  EXPECT_TRUE(app->WaitFor(frameIs(15), 15000, &shot)) << Shot(shot, "movie-frame15").toStdString();
  app->Key("z");
  EXPECT_TRUE(app->WaitFor(frameIs(10), 15000, &shot)) << Shot(shot, "movie-frame10").toStdString();

  app->Key("x");
  app->Key("b");
  const QString vpo = FDir + "/lane.vpo";
  bool saved = false;
  for (int i = 0; i < 100 && !saved; ++i) {
    QFile f(vpo);
    saved = f.open(QIODevice::ReadOnly) && f.readAll().contains("Start=10\r\n");
    if (!saved) QThread::msleep(50);
  }
  EXPECT_TRUE(saved) << "no Start=10 in " << vpo.toStdString();
  EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
}

// Lane 2 (a still picture) stacked over lane 1 (a movie) at the default opacity shows
// both: neither the movie's white nor the picture's blue alone.
TEST_F(EndToEnd, TwoLanesStackedShowTheBlend) {
  const QString movie = TestMovie(FDir, "negate"); // frame 0 is all white
  ASSERT_FALSE(movie.isEmpty());
  QImage blue(320, 180, QImage::Format_RGB32);
  blue.fill(QColor(0, 0, 255));
  const QString picture = FDir + "/blue.png";
  ASSERT_TRUE(blue.save(picture));

  auto app = Launch({movie, picture});
  ASSERT_FALSE(app->Window().isEmpty());
  QImage shot;
  const bool blended = app->WaitFor([](const QImage& img) {
    const TLayout l(img);
    const QRgb c = img.pixel(l.Canvas().center() - QPoint(0, 100));
    return qBlue(c) > 200 && qRed(c) > 50 && qRed(c) < 205 && std::abs(qRed(c) - qGreen(c)) < 20;
  }, 15000, &shot);
  const TLayout l(shot);
  EXPECT_TRUE(blended) << "pixel " << std::hex << shot.pixel(l.Canvas().center() - QPoint(0, 100)) << " in "
                       << Shot(shot, "blend").toStdString();
  EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
}

// M walks the compare modes: in the wipe, the white movie left of the divider and the
// blue picture right of it, both at full opacity; in the difference, white minus blue
// (yellow). The third centre button goes back to the wipe, and a drag moves its divider.
TEST_F(EndToEnd, WipeAndDifferenceInTheWindow) {
  const QString movie = TestMovie(FDir, "negate"); // frame 0 is all white
  ASSERT_FALSE(movie.isEmpty());
  QImage blue(320, 180, QImage::Format_RGB32);
  blue.fill(QColor(0, 0, 255));
  const QString picture = FDir + "/blue.png";
  ASSERT_TRUE(blue.save(picture));
  auto app = Launch({movie, picture});
  ASSERT_FALSE(app->Window().isEmpty());
  const TLayout l(app->Grab());
  const QRect pic = FitWhole(l.Canvas(), 320, 180);
  const int y = pic.center().y() - 100;
  // Points a quarter of the picture left and right of the middle, and five eighths in.
  const QPoint left(pic.center().x() - pic.width() / 4, y), right(pic.center().x() + pic.width() / 4, y);
  auto wiped = [&](QPoint white, QPoint blueAt) {
    return [=](const QImage& img) {
      return Near(img.pixel(white), 255, 255, 255, 12) && Near(img.pixel(blueAt), 0, 0, 255, 12);
    };
  };
  QImage shot;
  // Both lanes in: stacked at half opacity, the blend.
  ASSERT_TRUE(app->WaitFor([&](const QImage& img) { return Near(img.pixel(left), 128, 128, 255, 30); }, 15000, &shot))
      << Shot(shot, "compare-start").toStdString();
  for (int i = 0; i < 2; ++i) app->Key("m"); // side by side, then wipe
  EXPECT_TRUE(app->WaitFor(wiped(left, right), 15000, &shot)) << Shot(shot, "compare-wipe").toStdString();
  app->Key("m");
  EXPECT_TRUE(app->WaitFor([&](const QImage& img) { return Near(img.pixel(left), 255, 255, 0, 12); }, 15000, &shot))
      << Shot(shot, "compare-difference").toStdString();
  const QPoint third = l.BarButton(10);
  app->Click(third.x(), third.y());
  EXPECT_TRUE(app->WaitFor(wiped(left, right), 15000, &shot)) << Shot(shot, "compare-button").toStdString();
  // The divider (at the canvas's middle) dragged three quarters across: white at 5/8.
  const int d = l.Canvas().width() / 2;
  app->Drag(d, y + 40, l.Canvas().width() * 3 / 4, y + 40);
  const QPoint fiveEighths(l.Canvas().width() * 5 / 8, y);
  EXPECT_TRUE(app->WaitFor(wiped(fiveEighths, QPoint(l.Canvas().width() * 7 / 8 - 10, y)), 15000, &shot))
      << Shot(shot, "compare-drag").toStdString();
  EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
  QFile ini(FConfig + "/sketchmark-movies.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("[Compare]\r\nMode=2\r\n"));
}

// A pen drag on the whiteboard leaves a stroke of the pen's colour where the pointer
// went; with "ZPPWBrdAutoSave" on, closing writes the whiteboard file and the next start
// shows the stroke again in whiteboard mode.
TEST_F(EndToEnd, WhiteboardStrokeIsKeptBetweenRuns) {
  WriteIni(FConfig, "[Setup]\r\nZPPWBrdAutoSave=1\r\n\r\n");
  const int y = 300, x0 = 400, x1 = 800;
  auto strokeShown = [&](const QImage& img) {
    int red = 0;
    for (int x = x0 + 20; x <= x1 - 20; x += 20) red += Near(img.pixel(x, y), 0xFF, 0x33, 0x33);
    const bool whiteAround = Near(img.pixel((x0 + x1) / 2, y + 60), 255, 255, 255, 10);
    return red == (x1 - x0 - 40) / 20 + 1 && whiteAround;
  };
  QImage shot;
  {
    auto app = Launch({});
    ASSERT_FALSE(app->Window().isEmpty());
    const TLayout l(app->Grab());
    const QPoint wbrd = l.BarButton(13);
    app->Click(wbrd.x(), wbrd.y());
    ASSERT_TRUE(app->WaitFor([&](const QImage& img) {
      return Near(img.pixel(l.Canvas().center()), 255, 255, 255, 10);
    }, 15000, &shot)) << "no whiteboard: " << Shot(shot, "wbrd-enter").toStdString();
    app->Drag(x0, y, x1, y);
    EXPECT_TRUE(app->WaitFor(strokeShown, 15000, &shot)) << Shot(shot, "wbrd-stroke").toStdString();
    EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
  }
  ASSERT_TRUE(QFile::exists(FConfig + "/whiteboard_i.zpp"));
  {
    auto app = Launch({});
    ASSERT_FALSE(app->Window().isEmpty());
    const TLayout l(app->Grab());
    const QPoint wbrd = l.BarButton(13);
    app->Click(wbrd.x(), wbrd.y());
    EXPECT_TRUE(app->WaitFor(strokeShown, 15000, &shot)) << Shot(shot, "wbrd-again").toStdString();
    EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
  }
}

// Two takes of one recording, lane 2's starting 5 s earlier in it: Ctrl+L finds the offset
// by their sound and links the lanes at lane 1's frame + 125, which the link keeps in lane
// 2's position file.
TEST_F(EndToEnd, CtrlLSyncsTwoTakesByTheirSound) {
  QString takes[2];
  const double starts[2] = {7.0, 2.0};
  for (int i = 0; i < 2; ++i) {
    skmtest::TTakeRecipe r;
    r.Seed = 7;
    r.Start = starts[i];
    r.Seconds = 16;
    const std::string cached = skmtest::MakeTake(r);
    ASSERT_FALSE(cached.empty());
    takes[i] = FDir + QStringLiteral("/take%1.mp4").arg(i + 1);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(cached), takes[i]));
  }
  auto app = Launch({takes[0], takes[1]});
  ASSERT_FALSE(app->Window().isEmpty());
  // Both lanes show their square (lane 2 stacked at half opacity over lane 1's).
  QImage shot;
  ASSERT_TRUE(app->WaitFor([](const QImage& img) {
    const TLayout l(img);
    int bright = 0, half = 0;
    for (int y = l.Canvas().top(); y < l.Canvas().bottom(); y += 4)
      for (int x = l.Canvas().left(); x < l.Canvas().right(); x += 4) {
        const int g = qGreen(img.pixel(x, y));
        if (g > 200) ++bright;
        else if (g > 110 && g < 160) ++half;
      }
    return bright + half > 50;
  }, 15000, &shot)) << Shot(shot, "sync-open").toStdString();
  QThread::msleep(1000);  // lane 2's open ends with the transport area laid out again
  app->Key(QStringLiteral("ctrl+l"));
  const QString vpo = FDir + "/take2.vpo";
  bool linked = false;
  for (int i = 0; i < 300 && !linked; ++i) {
    QFile f(vpo);
    linked = f.open(QIODevice::ReadOnly) && f.readAll().contains("Offset=125\r\n");
    if (!linked) QThread::msleep(100);
  }
  shot = app->Grab();
  EXPECT_TRUE(linked) << "no Offset=125 in " << vpo.toStdString() << "; " << Shot(shot, "sync-done").toStdString();
  EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
}

// A newcomer's first minutes: the key help opens with F1 and closes with any key, and a
// stroke drawn over the movie is still there when the movie is opened again next time
// (kept as lane.zpp beside it).
TEST_F(EndToEnd, KeyHelpAndDrawingsKeptBesideTheMovie) {
  const QString movie = TestMovie(FDir);
  ASSERT_FALSE(movie.isEmpty());
  const int y = 200, x0 = 450, x1 = 850;
  auto strokeShown = [&](const QImage& img) {
    int red = 0;
    for (int x = x0 + 20; x <= x1 - 20; x += 20) red += Near(img.pixel(x, y), 0xFF, 0x33, 0x33, 60);
    return red == (x1 - x0 - 40) / 20 + 1;
  };
  // The help's panel lies over the whole top: nearly white in the light theme, nearly
  // black (but not the canvas's black) in the dark one.
  auto helpShown = [](const QImage& img) {
    auto panel = [](QRgb c) { return Near(c, 250, 250, 250, 8) || Near(c, 31, 31, 31, 8); };
    return panel(img.pixel(60, 60)) && panel(img.pixel(img.width() - 60, 60));
  };
  QImage shot;
  {
    auto app = Launch({movie});
    ASSERT_FALSE(app->Window().isEmpty());
    app->Key("F1");
    EXPECT_TRUE(app->WaitFor(helpShown, 15000, &shot)) << Shot(shot, "help-open").toStdString();
    app->Key("Escape");
    EXPECT_TRUE(app->WaitFor([&](const QImage& img) { return !helpShown(img); }, 15000, &shot))
        << Shot(shot, "help-closed").toStdString();
    app->Drag(x0, y, x1, y);
    EXPECT_TRUE(app->WaitFor(strokeShown, 15000, &shot)) << Shot(shot, "movie-stroke").toStdString();
    EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
  }
  ASSERT_TRUE(QFile::exists(FDir + "/lane.zpp"));
  {
    auto app = Launch({movie});
    ASSERT_FALSE(app->Window().isEmpty());
    EXPECT_TRUE(app->WaitFor(strokeShown, 15000, &shot)) << Shot(shot, "movie-stroke-again").toStdString();
    EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
  }
}

// --- playback: the faults a reviewer met in the first hour ---------------------------

namespace {

// A second copy of the test movie under another name, so each lane has its own position
// file.
QString SecondMovie(const QString& dir) {
  const QString first = TestMovie(dir);
  const QString dst = dir + "/lane2.mp4";
  QFile::remove(dst);
  return !first.isEmpty() && QFile::copy(first, dst) ? dst : QString();
}

// A lane 2 that plays ten seconds: long enough that a loaded machine cannot reach its end
// between a check and the key after it.
QString LongSecondMovie(const QString& dir) {
  skmtest::TMovieRecipe r;
  r.width = 320;
  r.height = 180;
  r.frames = 250;
  const std::string cached = skmtest::MakeTestMovie(r);
  const QString dst = dir + "/lane2.mp4";
  QFile::remove(dst);
  return !cached.empty() && QFile::copy(QString::fromStdString(cached), dst) ? dst : QString();
}

void WriteFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Side by side: lane 1 fitted into the left half of the view, lane 2 into the right.
QRect LaneRect(const QImage& shot, int lane) {
  const TLayout l(shot);
  const QRect view = FitWhole(l.Canvas(), 1280, 720);
  const int half = view.width() / 2;
  return FitWhole(QRect(view.x() + (lane == 1 ? 0 : half), view.y(), half, view.height()), 320, 180);
}

// The frame a lane shows side by side. Lane 2 may be drawn at the opacity gauge's value
// over black: its bars are read at twice their brightness.
int LaneFrame(const QImage& shot, int lane) {
  const QRect r = LaneRect(shot, lane).intersected(shot.rect());
  if (r.isEmpty()) return -1;
  QImage crop = shot.copy(r).convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < crop.height(); ++y) {
    auto* px = reinterpret_cast<QRgb*>(crop.scanLine(y));
    for (int x = 0; x < crop.width(); ++x)
      px[x] = qRgb(std::min(255, 2 * qRed(px[x])), std::min(255, 2 * qGreen(px[x])), std::min(255, 2 * qBlue(px[x])));
  }
  return FrameIndexIn(crop, crop.rect());
}

auto Frames(int f1, int f2) {
  return [f1, f2](const QImage& img) { return LaneFrame(img, 1) == f1 && LaneFrame(img, 2) == f2; };
}

std::string Seen(const QImage& img) {
  return std::to_string(LaneFrame(img, 1)) + " / " + std::to_string(LaneFrame(img, 2)) + " ";
}

// Shows the lanes side by side (the second centre button), until the lanes read f1 and f2.
bool SideBySide(TProgram& app, int f1, int f2, QImage* shot) {
  const TLayout l(app.Grab());
  const QPoint button = l.BarButton(9);
  for (int tries = 0; tries < 3; ++tries) {
    // A pointer already resting on the button (left there by an earlier program) gives the
    // button no enter event: each try comes from a point of its own.
    app.Click(button.x() - 6 + 4 * tries, button.y());
    if (app.WaitFor(Frames(f1, f2), 5000, shot)) return true;
  }
  return false;
}

} // namespace

// Lane 2's position file links the lanes at +7: opened again from the command line, both
// rest at the pair the offset names, nothing plays by itself, and V moves both.
TEST_F(EndToEnd, LinkedLanesComeBackRestingAndMoveTogether) {
  const QString m1 = TestMovie(FDir);
  const QString m2 = SecondMovie(FDir);
  ASSERT_FALSE(m2.isEmpty());
  WriteFile(FDir + "/lane2.vpo", "\xEF\xBB\xBF[Link]\r\nOffset=7\r\n\r\n");
  auto app = Launch({m1, m2});
  ASSERT_FALSE(app->Window().isEmpty());
  QImage shot;
  ASSERT_TRUE(SideBySide(*app, 0, 7, &shot)) << Seen(shot) << Shot(shot, "link-restored").toStdString();
  QThread::msleep(1500);
  shot = app->Grab();
  EXPECT_TRUE(Frames(0, 7)(shot)) << "moved by itself: " << Seen(shot) << Shot(shot, "link-still").toStdString();
  app->Key("v");
  EXPECT_TRUE(app->WaitFor(Frames(5, 12), 15000, &shot)) << Seen(shot) << Shot(shot, "link-v").toStdString();
  EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
}

// Marks A = 0 and B = 10: playing comes to rest showing frame 10 exactly and stays there;
// play-both then starts lane 1 again with lane 2 and a second press pauses both, whichever
// has stopped on its own.
TEST_F(EndToEnd, PlayingRestsOnMarkBAndPlayBothPausesBoth) {
  const QString m1 = TestMovie(FDir);
  const QString m2 = LongSecondMovie(FDir);
  ASSERT_FALSE(m2.isEmpty());
  WriteFile(FDir + "/lane.vpo", "\xEF\xBB\xBF[VideoPosition]\r\nStart=0\r\nEnd=10\r\n\r\n");
  auto app = Launch({m1, m2});
  ASSERT_FALSE(app->Window().isEmpty());
  app->Key("f");  // lane 2 to frame 5, so each lane reads its own frame
  QImage shot;
  ASSERT_TRUE(SideBySide(*app, 0, 5, &shot)) << Seen(shot) << Shot(shot, "markb-start").toStdString();
  app->Key("space");
  // Lane 1 rests on 10 while lane 2 plays on (250 frames, 10 s).
  ASSERT_TRUE(app->WaitFor([](const QImage& img) {
    return LaneFrame(img, 1) == 10 && LaneFrame(img, 2) > 15;
  }, 15000, &shot)) << Seen(shot) << Shot(shot, "markb-rest").toStdString();
  app->Key("space");  // lane 2 still plays: both pause
  QThread::msleep(300);
  const QImage paused = app->Grab();
  QThread::msleep(800);
  shot = app->Grab();
  const int f2 = LaneFrame(shot, 2);
  EXPECT_EQ(LaneFrame(shot, 1), 10) << Seen(shot) << Shot(shot, "markb-after").toStdString();
  EXPECT_EQ(f2, LaneFrame(paused, 2)) << "lane 2 played on: " << Seen(shot);
  EXPECT_LT(f2, 249) << "lane 2 was not paused by play-both";
  EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
}

// Shift+V past the end rests on the last frame (49 of 50); mark A set there is saved as 49.
TEST_F(EndToEnd, StepsPastTheEndRestOnTheLastFrame) {
  const QString movie = TestMovie(FDir);
  ASSERT_FALSE(movie.isEmpty());
  auto app = Launch({movie});
  ASSERT_FALSE(app->Window().isEmpty());
  auto frameIs = [](int want) {
    return [want](const QImage& img) {
      const TLayout l(img);
      return FrameIndexIn(img, FitWhole(l.Canvas(), 320, 180)) == want;
    };
  };
  QImage shot;
  ASSERT_TRUE(app->WaitFor(frameIs(0), 15000, &shot));
  for (int i = 0; i < 7; ++i) app->Key("shift+v");
  EXPECT_TRUE(app->WaitFor(frameIs(49), 15000, &shot)) << Shot(shot, "end-frame").toStdString();
  app->Key("x");
  app->Key("b");
  bool saved = false;
  for (int i = 0; i < 100 && !saved; ++i) {
    QFile f(FDir + "/lane.vpo");
    saved = f.open(QIODevice::ReadOnly) && f.readAll().contains("Start=49\r\n");
    if (!saved) QThread::msleep(50);
  }
  EXPECT_TRUE(saved) << "no Start=49";
  EXPECT_EQ(app->Close(), 0) << app->StdErr().toStdString();
}
