// The sync button in the real main window (Qt's offscreen platform): two takes of one
// recording are linked at the offset their sound gives; the marked ranges are what is
// compared; a search shows its progress, can be cancelled, and a failed one links nothing.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <atomic>
#include <thread>

#include "TestTakes.h"
#include "WindowTestSupport.h"
#include "app/Containers.h"
#include "app/FrmMain.h"
#include "app/LaneLink.h"
#include "app/LaneSync.h"
#include "app/WindowExtras.h"
#include "controls/TraBtn.h"
#include "media/MfPackManager.h"
#include "transport/TraMediaFMX.h"

using namespace skm;

namespace {

using skmtest::Movie;
using skmtest::WaitUntil;

class Sync : public skmtest::TWindowTest {
protected:
  // A take of the test recording copied to the test's folder (its position file lands there).
  QString Take(const QString& name, double start) {
    skmtest::TTakeRecipe r;
    r.Seed = 7;
    r.Start = start;
    r.Seconds = 16;
    const std::string cached = skmtest::MakeTake(r);
    const QString dst = FDir + "/" + name;
    if (cached.empty() || !QFile::copy(QString::fromStdString(cached), dst)) return {};
    return dst;
  }
  void Open(TMainFrm& w, const QString& a, const QString& b) {
    w.resize(1280, 780);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.OpenIntoLane(1, a));
    ASSERT_TRUE(w.OpenIntoLane(2, b));
    w.LaneLayoutUpdate();
  }
};

} // namespace

TEST_F(Sync, TheButtonLinksTwoTakesAtTheOffsetTheirSoundGives) {
  // Lane 2 starts 5 s earlier in the recording: its frames are 125 ahead at 25 fps.
  const QString a = Take("swing-a.mp4", 7.0), b = Take("swing-b.mp4", 2.0);
  ASSERT_FALSE(a.isEmpty() || b.isEmpty());
  TMainFrm w;
  Open(w, a, b);
  TWindowExtras* x = w.Extras;
  TLaneSync* sync = x->Sync;
  ASSERT_NE(sync, nullptr);
  EXPECT_FALSE(sync->TraBtnSync->isHidden());
  EXPECT_EQ(sync->TraBtnSync->pos(), QPoint(180, 30));  // right of the link toggle
  EXPECT_EQ(w.LayoutML->width(), 240);

  bool done = false;
  sync->OnDone = [&](const TOffsetResult&) { done = true; };
  QTest::mouseClick(sync->TraBtnSync, Qt::LeftButton, {}, QPoint(30, 30));
  ASSERT_TRUE(WaitUntil([&] { return done; }, 60000));
  ASSERT_TRUE(x->Link->isLinked()) << sync->StatusShown().toStdString();
  EXPECT_NEAR(double(x->Link->Offset()), 125.0, 1.0);
  const int64_t k = x->Link->Offset();
  EXPECT_EQ(x->OffsetShown(), LinkOffsetText(k));
  EXPECT_EQ(sync->StatusShown(), LinkOffsetText(k) + ", by sound, sure");
  EXPECT_FALSE(sync->TraBtnSync->isDown());
  EXPECT_EQ(LinkOffsetRead(b), k);
  // Lane 2 is put at lane 1's frame plus the offset.
  const TMediaTime step = w.MfPackManager2->MediaSTEP();
  EXPECT_TRUE(WaitUntil([&] { return w.MfPackManager2->CurrentTime() == TMediaTime(k) * step; }));
  EXPECT_TRUE(FMessages.Texts().isEmpty());
}

TEST_F(Sync, MarkedRangesProgressCancelAndNoClearMatch) {
  const QString m1 = Movie(FDir, "one.mp4"), m2 = Movie(FDir, "two.mp4");
  ASSERT_FALSE(m1.isEmpty() || m2.isEmpty());
  TMainFrm w;
  Open(w, m1, m2);
  TLaneSync* sync = w.Extras->Sync;

  // A search that reports half done, then runs until it is told to stop.
  TOffsetRequest asked;
  std::atomic<bool> stopped{false};
  sync->FinderHook = [&](const TOffsetRequest& q, const TOffsetProgress& progress) {
    asked = q;
    progress(0.5);
    while (progress(0.5)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopped = true;
    TOffsetResult r;
    r.Status = TOffsetResult::Cancelled;
    return r;
  };
  // Marks on lane 1 only: its range is compared, lane 2 whole.
  w.TraMedialayout1->SetRange0(4'000'000);    // 0.4 s
  w.TraMedialayout1->SetRange1(14'000'000);   // 1.4 s
  QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
  ASSERT_TRUE(sync->isRunning());
  ASSERT_TRUE(WaitUntil([&] { return sync->StatusShown().startsWith("finding 50 %"); }));
  EXPECT_TRUE(sync->TraBtnSync->isDown());
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(sync->isRunning());
  // Read once the search's thread has ended (Esc joins it), not while it runs.
  EXPECT_EQ(asked.Lane1, m1.toStdString());
  EXPECT_EQ(asked.Lane2, m2.toStdString());
  EXPECT_DOUBLE_EQ(asked.From1, 0.4);
  EXPECT_DOUBLE_EQ(asked.To1, 1.4);
  EXPECT_DOUBLE_EQ(asked.From2, 0.0);
  EXPECT_LT(asked.To2, 0.0);
  EXPECT_EQ(sync->StatusShown(), "cancelled");
  EXPECT_FALSE(sync->TraBtnSync->isDown());
  EXPECT_FALSE(w.Extras->Link->isLinked());

  // Nothing matches: nothing is linked, and the user is told why.
  sync->FinderHook = [](const TOffsetRequest&, const TOffsetProgress&) {
    TOffsetResult r;
    r.Status = TOffsetResult::NoClearMatch;
    r.Reason = "no clear match by sound (confidence 0.12)";
    return r;
  };
  bool done = false;
  sync->OnDone = [&](const TOffsetResult&) { done = true; };
  QTest::mouseClick(sync->TraBtnSync, Qt::LeftButton, {}, QPoint(30, 30));
  ASSERT_TRUE(WaitUntil([&] { return done; }));
  EXPECT_EQ(sync->StatusShown(), "no clear match");
  EXPECT_FALSE(w.Extras->Link->isLinked());
  ASSERT_EQ(FMessages.Texts().size(), 1);
  EXPECT_TRUE(FMessages.Texts().front().contains("no clear match by sound (confidence 0.12)"));
}
