// The media manager on real generated movies with the Qt event loop (offscreen): frame
// delivery pushed by the player, commands by state, the open's wait, and the frame
// splitter's walk.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

#include "FakeFramework.h"
#include "MediaTestSupport.h"
#include "TestMovies.h"
#include "media/MfPackManager.h"
#include "media/MfPackPlayer.h"

using namespace skm;
using namespace skmtest;

namespace {

int IndexOf(const QImage& img) {
  return ReadFrameIndex(img.constBits(), img.width(), img.height(), static_cast<int>(img.bytesPerLine()));
}

class ManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    movie = QString::fromStdString(MakeTestMovie({}));
    ASSERT_FALSE(movie.isEmpty());
    mgr = std::make_unique<TMfPackManager>();
    mgr->TimerViewProc = [this](const QImage& img) {
      delivered.push_back(IndexOf(img));
      last = img;
    };
    mgr->TimerInfoProc = [this](TMediaTime, float, bool playing) { infos.push_back(playing); };
  }
  void TearDown() override {
    mgr.reset();
  }

  void Open(const QString& path) {
    QString why;
    EXPECT_TRUE(mgr->SetFileName(path, &why));
    ASSERT_EQ(mgr->FileName(), path) << why.toStdString();
  }
  // The player has carried out everything asked of it and its last picture is delivered.
  // (The notification of the last picture is queued before the lane counts as settled.)
  bool Settled() {
    if (!mgr->Settled()) return false;
    QCoreApplication::processEvents();
    return true;
  }
  bool AtRest() { return mgr->Player()->GetState() == TPlayerState::Paused && Settled(); }
  // Runs the event loop for ms.
  void Idle(int ms) {
    Spin([] { return false; }, ms);
  }

  QString movie;
  std::unique_ptr<TMfPackManager> mgr;
  std::vector<int> delivered;
  std::vector<bool> infos;
  QImage last;
};

TEST_F(ManagerTest, OpenReturnsShowableAndDeliversTheFirstFrameOnce) {
  Open(movie);
  EXPECT_TRUE(mgr->HasVideo());
  EXPECT_EQ(mgr->MediaWidth(), 160u);
  EXPECT_EQ(mgr->MediaHeight(), 90u);
  EXPECT_EQ(mgr->MediaSTEP(), 400'000u);
  EXPECT_EQ(mgr->MediaFPS(), 25.0);
  EXPECT_GT(mgr->Duration(), 0u);
  // The open returns with the first picture delivered, resting.
  ASSERT_EQ(delivered, std::vector<int>{0});
  ASSERT_FALSE(infos.empty());
  EXPECT_FALSE(infos.back());
  // Paused: nothing more is delivered, however long the loop runs.
  Idle(150);
  EXPECT_EQ(delivered.size(), 1u);
  // A seek: exactly one delivery, of the new frame.
  mgr->SetCurrentTime(10 * mgr->MediaSTEP());
  ASSERT_TRUE(Spin([&] { return AtRest(); }));
  Idle(100);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered.back(), 10);
  // MediaBitmapGet shows the current picture again.
  mgr->MediaBitmapGet();
  EXPECT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered.back(), 10);
}

TEST_F(ManagerTest, CommandsFollowThePlayerState) {
  Open(movie);
  ASSERT_TRUE(Spin([&] { return AtRest(); }));
  // Pause while paused: nothing asked of the player.
  mgr->MediaPause();
  EXPECT_TRUE(AtRest());
  mgr->MediaStart();
  EXPECT_TRUE(mgr->isPlaying());
  // Start while playing: nothing asked (not even remembered behind the pending start).
  mgr->MediaStart();
  EXPECT_EQ(mgr->Player()->RequestedCommand(), TCommand::CmdNone);
  ASSERT_TRUE(Spin([&] { return Settled(); }));
  mgr->MediaStartPause();
  EXPECT_FALSE(mgr->isPlaying());
  ASSERT_TRUE(Spin([&] { return AtRest(); }));
  mgr->MediaStartPause();
  EXPECT_TRUE(mgr->isPlaying());
  ASSERT_TRUE(Spin([&] { return mgr->Player()->GetState() == TPlayerState::Stopped && Settled(); }));
  // From Stopped (the end of the movie) the toggle starts again.
  mgr->MediaStartPause();
  EXPECT_TRUE(mgr->isPlaying());
  ASSERT_TRUE(Spin([&] { return Settled(); }));
  mgr->MediaPause();
  ASSERT_TRUE(Spin([&] { return AtRest(); }));
}

TEST_F(ManagerTest, StepsStopAtTheEndsAndVolumeIsClamped) {
  Open(movie);
  ASSERT_TRUE(Spin([&] { return AtRest(); }));
  const TMediaTime step = mgr->MediaSTEP();
  const struct {
    const char* what;
    bool forward;
    TMediaTime from, by, expected;
  } cases[] = {
      {"forward near the end: the last frame", true, 49 * step, 100'000'000, mgr->LastFrameTime()},
      {"forward by all ones", true, 10 * step, kNoPosition, mgr->LastFrameTime()},
      {"forward inside", true, 10 * step, 2 * step, 12 * step},
      {"backward past 0", false, 3 * step, 100'000'000, 0},
      {"backward by exactly the position", false, 3 * step, 3 * step, 0},
      {"backward inside", false, 10 * step, step, 9 * step},
  };
  for (const auto& c : cases) {
    mgr->SetCurrentTime(c.from);
    ASSERT_TRUE(Spin([&] { return AtRest(); })) << c.what;
    if (c.forward)
      mgr->MediaForward(c.by);
    else
      mgr->MediaBackward(c.by);
    ASSERT_TRUE(Spin([&] { return AtRest(); })) << c.what;
    EXPECT_EQ(mgr->CurrentTime(), c.expected) << c.what;
  }
  const struct {
    float in, out;
  } volumes[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.5f, 0.5f}};
  for (const auto& v : volumes) {
    mgr->SetVolume(v.in);
    EXPECT_EQ(mgr->Volume(), v.out) << v.in;
    EXPECT_EQ(mgr->Player()->GetVolume(), v.out) << v.in;
  }
}

TEST_F(ManagerTest, EmptyNameShutsTheOldPlayerDown) {
  Open(movie);
  const std::weak_ptr<TMfPackPlayer> old = mgr->PlayerRef();
  QString why = QStringLiteral("stale");
  EXPECT_TRUE(mgr->SetFileName(QString(), &why));
  EXPECT_TRUE(why.isEmpty());
  EXPECT_TRUE(old.expired());  // shut down and freed, not left running
  EXPECT_TRUE(mgr->FileName().isEmpty());
  EXPECT_FALSE(mgr->HasVideo());
  EXPECT_EQ(mgr->CurrentTime(), kNoPosition);
  // Closing after that, and opening again, work as usual.
  mgr->MediaClose();
  Open(movie);
  EXPECT_TRUE(mgr->HasVideo());
  mgr->MediaClose();
  EXPECT_TRUE(mgr->FileName().isEmpty());
  // Nothing of the closed movie is delivered after its close.
  const size_t n = delivered.size();
  Idle(100);
  EXPECT_EQ(delivered.size(), n);
}

TEST_F(ManagerTest, MoviesWithoutPicturesFailTheOpenWithAMessage) {
  const QString audioOnly = QString::fromStdString(MakeTestMovie(SoundOnly(Recipe("25", 10))));
  ASSERT_FALSE(audioOnly.isEmpty());
  Open(movie);
  const struct {
    const char* what;
    QString path;
  } cases[] = {
      {"sound only", audioOnly},
      {"missing", QStringLiteral("/nonexistent/movie.mp4")},
  };
  for (const auto& c : cases) {
    // The failure comes back in words naming the file; this layer shows nothing itself.
    QString why;
    EXPECT_FALSE(mgr->SetFileName(c.path, &why)) << c.what;
    EXPECT_TRUE(mgr->FileName().isEmpty()) << c.what;
    EXPECT_FALSE(mgr->HasVideo()) << c.what;
    EXPECT_TRUE(why.contains(c.path)) << c.what << ": " << why.toStdString();
  }
}

// The open's wait on a scripted framework, so the test decides when the picture is ready.
class ManagerWaitTest : public ::testing::Test {
protected:
  void SetUp() override {
    fw = std::make_shared<TFakeFramework>();
    fw->autoComplete = true;
    previous = OverrideMediaFramework(fw);
    mgr = std::make_unique<TMfPackManager>();
    mgr->TimerViewProc = [](const QImage&) {};
    mgr->TimerInfoProc = [](TMediaTime, float, bool) {};
  }
  void TearDown() override {
    mgr.reset();
    OverrideMediaFramework(previous);
  }
  std::shared_ptr<TFakeFramework> fw;
  std::shared_ptr<IMediaFramework> previous;
  std::unique_ptr<TMfPackManager> mgr;
};

// Reports the topology of the next session the fake makes from another thread, as a real
// session does from its own while the open waits.
std::thread ReadyLater(const std::shared_ptr<TFakeFramework>& fw, std::shared_ptr<TFakeSession> before) {
  return std::thread([fw, before] {
    for (int i = 0; i < 2000; ++i) {
      auto s = fw->LastSession();
      if (s && s != before && s->RequestOutstanding()) {
        s->Deliver(MESessionTopologySet);
        s->DeliverTopologyStatus(MF_TOPOSTATUS_READY);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

TEST_F(ManagerWaitTest, TheOpenWaitsWithoutRunningTheEventLoop) {
  // Work queued before the open runs after it: nothing can re-enter the manager while it
  // waits for the first picture.
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  std::thread ready = ReadyLater(fw, fw->LastSession());
  EXPECT_TRUE(mgr->SetFileName(QStringLiteral("movie.mp4")));
  ready.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(mgr->FileName(), QStringLiteral("movie.mp4"));
  EXPECT_TRUE(mgr->HasVideo());
  EXPECT_TRUE(Spin([&] { return ran; }, 5000));
}

TEST_F(ManagerWaitTest, TheOwnersFrameBudgetReachesTheSessionsOpenedAfterwards) {
  auto open = [&](const char* name) {
    std::thread ready = ReadyLater(fw, fw->LastSession());
    mgr->SetFileName(QString::fromLatin1(name));
    ready.join();
    return fw->LastFrameCacheMiB();
  };
  // Not given: the framework's default for this machine.
  EXPECT_EQ(open("a.mp4"), DefaultFrameCacheMiB());
  EXPECT_TRUE(DefaultFrameCacheMiB() == 256u || DefaultFrameCacheMiB() == 1024u);
  mgr->SetFrameCacheMiB(300);
  EXPECT_EQ(mgr->FrameCacheMiB(), 300u);
  EXPECT_EQ(open("b.mp4"), 300u);
  mgr->SetFrameCacheMiB(0);
  EXPECT_EQ(open("c.mp4"), DefaultFrameCacheMiB());
}

TEST_F(ManagerWaitTest, PictureThatNeverComesFailsTheOpenAfterTheLimit) {
  mgr->OpenWaitMs = 100;
  QString why;
  // The session never reports its topology.
  EXPECT_FALSE(mgr->SetFileName(QStringLiteral("stuck.mp4"), &why));
  EXPECT_TRUE(mgr->FileName().isEmpty());
  EXPECT_FALSE(mgr->HasVideo());
  EXPECT_TRUE(why.startsWith("The movie has no picture that can be shown")) << why.toStdString();
}

// --- frame splitter -------------------------------------------------------------------

class SplitterTest : public ManagerTest {
protected:
  // Fills the ring with n frames by stepping forward one frame at a time.
  void Push(int n) {
    for (int i = 0; i < n; ++i) {
      const size_t before = delivered.size();
      mgr->MediaStep(1);
      ASSERT_TRUE(Spin([&] { return delivered.size() > before && AtRest(); }));
    }
  }
};

TEST_F(SplitterTest, WalkThroughTheRing) {
  mgr->SetSnapCounts(4);
  Open(movie);
  ASSERT_TRUE(Spin([&] { return AtRest(); }));
  mgr->SetIsSnapBitmaps(true);
  ASSERT_EQ(mgr->Ring().size(), 4u);
  Push(4);  // full: slot 0 is the oldest and is written next
  ASSERT_EQ(mgr->RingIndex(), 0);
  ASSERT_EQ(mgr->RingCurrent(), 0);
  const struct {
    int32_t walk;
    int32_t current;
  } steps[] = {
      {-1, 3},  // from none: the newest
      {-1, 2}, {-1, 1},
      {-1, 1},  // never onto the oldest slot
      {1, 2}, {1, 3},
      {1, 0},   // from the newest back to none
      {1, 0},   // none stays none
      {7, 1},   // any other value: the oldest frame the composite shows
      {0, 0},   // none
  };
  for (const auto& s : steps) {
    const size_t before = delivered.size();
    mgr->SnapBitmapsDrawIndex(s.walk);
    EXPECT_EQ(mgr->RingCurrent(), s.current) << s.walk;
    EXPECT_TRUE(mgr->RingDrawQueued());
    ASSERT_TRUE(Spin([&] { return !mgr->RingDrawQueued(); }));
    EXPECT_EQ(delivered.size(), before + 1);  // the redrawn composite
  }
  // A walk while a composite is queued is dropped.
  mgr->SnapBitmapsDrawIndex(-1);
  EXPECT_EQ(mgr->RingCurrent(), 3);
  mgr->SnapBitmapsDrawIndex(-1);
  EXPECT_EQ(mgr->RingCurrent(), 3);
  ASSERT_TRUE(Spin([&] { return !mgr->RingDrawQueued(); }));
}

TEST_F(SplitterTest, ManagerFreedWithACompositeQueuedWhilePlaying) {
  mgr->SetSnapCounts(3);
  Open(movie);
  mgr->SetIsSnapBitmaps(true);
  Push(3);
  mgr->MediaStart();
  mgr->SnapBitmapsDrawIndex(-1);
  ASSERT_TRUE(mgr->RingDrawQueued());
  const size_t before = delivered.size();
  mgr.reset();  // shuts the playing session down; the queued composite must not run
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered.size(), before);
}

TEST_F(SplitterTest, APauseComposesOnlyTheFramesShownSinceTheStart) {
  mgr->SetSnapCounts(16);
  mgr->SetSnapAlpha(2.0f);
  Open(movie);
  ASSERT_TRUE(Spin([&] { return AtRest(); }));
  mgr->SetIsSnapBitmaps(true);
  Push(3);  // frames of before the start: the start empties the ring
  mgr->MediaStart();
  ASSERT_TRUE(mgr->isPlaying());
  for (const QImage& slot : mgr->Ring()) EXPECT_EQ(slot.width(), 0);
  const size_t before = delivered.size();
  ASSERT_TRUE(Spin([&] { return delivered.size() >= before + 2; }));
  mgr->MediaPause();
  ASSERT_TRUE(Spin([&] { return AtRest(); }));
  int kept = 0;
  for (const QImage& slot : mgr->Ring()) kept += slot.width() != 0;
  EXPECT_GE(kept, 2);
  // The composite of the frames played, each blended at 2/15: translucent, delivered once
  // the pause has landed.
  ASSERT_EQ(last.size(), QSize(160, 90));
  const int alpha = qAlpha(last.pixel(80, 45));
  EXPECT_GE(alpha, 63);
  EXPECT_LT(alpha, 255);
  // Switching off frees the ring; a new count re-makes it empty.
  mgr->SetIsSnapBitmaps(false);
  EXPECT_TRUE(mgr->Ring().empty());
  mgr->SetIsSnapBitmaps(true);
  mgr->SetSnapCounts(2);
  mgr->SetIsSnapBitmaps(true);
  EXPECT_EQ(mgr->Ring().size(), 2u);
}

TEST(SplitterSettings, OwnerValuesAreKeptInRange) {
  TMfPackManager m;
  EXPECT_EQ(m.SnapCounts(), TMfPackManager::kSnapCountsDefault);
  EXPECT_EQ(m.SnapAlpha(), TMfPackManager::kSnapAlphaDefault);
  const struct {
    int32_t counts, expected;
  } counts[] = {{1, 2}, {-5, 2}, {2, 2}, {40, 40}, {41, 40}, {7, 7}};
  for (const auto& c : counts) {
    m.SetSnapCounts(c.counts);
    EXPECT_EQ(m.SnapCounts(), c.expected) << c.counts;
  }
  const struct {
    float alpha, expected;
  } alphas[] = {{0.0f, 0.1f}, {std::nanf(""), 0.1f}, {-1.0f, 0.1f}, {4.5f, 4.0f}, {1.5f, 1.5f}};
  for (const auto& a : alphas) {
    m.SetSnapAlpha(a.alpha);
    EXPECT_EQ(m.SnapAlpha(), a.expected) << a.alpha;
  }
  // The ring takes the owner's count when the splitter is switched on.
  m.SetSnapCounts(5);
  m.SetIsSnapBitmaps(true);
  EXPECT_EQ(m.Ring().size(), 5u);
}

} // namespace
