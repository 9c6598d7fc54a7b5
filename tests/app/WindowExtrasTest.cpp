// The link toggle and the view export in the real main window (Qt's offscreen platform):
// where the controls are, the keys, the offset kept in lane 2's position file, and the
// exported picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "MediaTestSupport.h"
#include "TestMovies.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "app/Containers.h"
#include "app/FrmMain.h"
#include "app/LaneLink.h"
#include "app/MovieExportPanel.h"
#include "app/WindowExtras.h"
#include "app/settings/Setup.h"
#include "canvas/SkImage.h"
#include "controls/TraBtn.h"
#include "media/MfPackManager.h"
#include "platform/FMXUtils.h"

using namespace skm;

namespace {

using skmtest::Movie;
using skmtest::WaitUntil;

// Drives the real main window on Qt's offscreen platform to check three features: the lane link
// toggle, the still view export and the range movie export. The link toggle covers keyboard
// stepping and nudging, and the offset stored in lane 2's position file. The still view export
// runs on Ctrl+E and the range movie export on Ctrl+Shift+E. Each test builds its own TMainFrm,
// opens the fixture's movies from FDir into both lanes and replaces the file dialog with
// SaveDialogHook. Most tests end by requiring FMessages to be empty; the movie test instead checks
// the exact cancel and close messages.
class Extras : public skmtest::TWindowTest {};

} // namespace

TEST_F(Extras, LinkToggleKeysAndOffsetInTheWindow) {
  const QString m1 = Movie(FDir, "one.mp4"), m2 = Movie(FDir, "two.mp4");
  ASSERT_FALSE(m2.isEmpty());
  TMainFrm w;
  w.resize(1280, 780);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  TWindowExtras* x = w.Extras;
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(w.OpenIntoLane(1, m1));
  EXPECT_TRUE(x->TraBtnLink->isHidden());  // needs a movie in each lane
  ASSERT_TRUE(w.OpenIntoLane(2, m2));
  w.LaneLayoutUpdate();
  EXPECT_FALSE(x->TraBtnLink->isHidden());
  EXPECT_EQ(x->TraBtnLink->pos(), QPoint(120, 30));
  EXPECT_EQ(w.LayoutML->width(), 240);  // opacity, play-both, link, sync
  EXPECT_FALSE(x->Link->isLinked());  // off at start

  const TMediaTime step = w.MfPackManager1->MediaSTEP();
  // Waits until the manager's time equals a frame count converted to media time through the
  // one-frame step.
  auto at = [&](TMfPackManager* m, TMediaTime frames) {
    return WaitUntil([&] { return m->CurrentTime() == frames * step; });
  };
  QTest::keyClick(&w, Qt::Key_V);  // lane 1 to frame 5, lane 2 stays at 0
  ASSERT_TRUE(at(w.MfPackManager1, 5));
  // Lane 1 is at frame 5 and lane 2 at 0, so linking here records the offset 0 - 5 = -5.
  QTest::mouseClick(x->TraBtnLink, Qt::LeftButton, {}, QPoint(30, 30));
  ASSERT_TRUE(x->Link->isLinked());
  EXPECT_TRUE(x->TraBtnLink->isDown());
  EXPECT_EQ(x->Link->Offset(), -5);
  EXPECT_FALSE(x->LinkOffset()->isHidden());
  EXPECT_EQ(x->OffsetShown(), "-5 f");

  // Linked, the V step moves both lanes by 5: lane 1 from 5 to 10 and lane 2 from 0 to 5, keeping
  // -5.
  QTest::keyClick(&w, Qt::Key_V);  // both step
  EXPECT_TRUE(at(w.MfPackManager1, 10));
  EXPECT_TRUE(at(w.MfPackManager2, 5));
  // Alt+F moves only lane 2, from 5 to 6, so the offset becomes 6 - 10 = -4 and is read back from
  // m2's position file.
  QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);  // nudge, not a step
  EXPECT_EQ(x->Link->Offset(), -4);
  EXPECT_EQ(x->OffsetShown(), "-4 f");
  EXPECT_TRUE(at(w.MfPackManager2, 6));
  EXPECT_TRUE(at(w.MfPackManager1, 10));
  EXPECT_EQ(LinkOffsetRead(m2), -4);

  // Play-both starts and pauses the linked pair once, not twice.
  w.TraBtnPlayXExecute();
  ASSERT_TRUE(WaitUntil([&] { return w.MfPackManager1->isPlaying() && w.MfPackManager2->isPlaying(); }));
  QTest::qWait(300);
  EXPECT_TRUE(w.MfPackManager1->isPlaying() && w.MfPackManager2->isPlaying());
  w.TraBtnPlayXExecute();
  ASSERT_TRUE(WaitUntil([&] { return !w.MfPackManager1->isPlaying() && !w.MfPackManager2->isPlaying(); }));
  // After pausing, lane 1's frame must be lane 2's plus 4, so playback kept the -4 offset.
  ASSERT_TRUE(WaitUntil([&] {
    return w.MfPackManager2->CurrentTime() / step + 4 == w.MfPackManager1->CurrentTime() / step;
  }));

  // Unlinking hides the offset label and removes the stored offset, so LinkOffsetRead returns no
  // value.
  QTest::mouseClick(x->TraBtnLink, Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_FALSE(x->Link->isLinked());
  EXPECT_TRUE(x->LinkOffset()->isHidden());
  EXPECT_FALSE(LinkOffsetRead(m2).has_value());
  EXPECT_TRUE(FMessages.Texts().isEmpty()) << FMessages.Texts().join("|").toStdString();
}

TEST_F(Extras, CtrlEExportsTheViewAtTheLanesResolution) {
  const QString m1 = Movie(FDir, "one.mp4"), m2 = Movie(FDir, "two.mp4");
  ASSERT_FALSE(m2.isEmpty());
  TMainFrm w;
  w.resize(1280, 780);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  TWindowExtras* x = w.Extras;
  // The still export button sits in the setups layout at x 120; the movie export button sits
  // beside it at 180.
  EXPECT_EQ(x->TraBtnExport->parentWidget(), w.LayoutSetups);
  EXPECT_EQ(x->TraBtnExport->pos(), QPoint(120, 0));
  ASSERT_TRUE(w.OpenIntoLane(1, m1));
  ASSERT_TRUE(w.OpenIntoLane(2, m2));
  QTest::keyClick(&w, Qt::Key_V);
  const TMediaTime step = w.MfPackManager1->MediaSTEP();
  ASSERT_TRUE(WaitUntil([&] { return w.MfPackManager1->CurrentTime() == 5 * step; }));
  QString suggested;
  const QString out = FDir + "/view.png";
  // The hook receives the suggested path and returns the chosen one; returning an empty string
  // acts as a cancel, as checked below.
  x->SaveDialogHook = [&](const QString& s) {
    suggested = s;
    return out;
  };
  QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier);
  // The name comes from lane 1's movie and its current frame: one.mp4 at frame 5 gives
  // one-frame5.png.
  EXPECT_EQ(suggested, FDir + "/one-frame5.png");
  const QImage pile(out);
  EXPECT_EQ(pile.size(), QSize(160, 90));  // the movies' size, not the window's

  // Side by side, the picture is two 160-pixel lanes wide: 320 x 90.
  w.TraBtnCenter2Execute();
  QFile::remove(out);
  x->TraBtnExportExecute();
  EXPECT_EQ(QImage(out).size(), QSize(320, 90));
  // Cancelled: nothing written.
  QFile::remove(out);
  x->SaveDialogHook = [](const QString&) { return QString(); };
  x->TraBtnExportExecute();
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_TRUE(FMessages.Texts().isEmpty()) << FMessages.Texts().join("|").toStdString();
}

namespace {

// The frames of a movie as the ffmpeg program decodes them.
std::vector<QImage> DecodedFrames(const QString& movie) {
  const QString dir = QString::fromStdString(skmtest::MakeTempDir());
  // Passthrough sync writes each decoded frame once, with no duplicates or drops, numbering files
  // from f0001.
  const QString cmd = "ffmpeg -nostdin -v error -i '" + movie + "' -vsync passthrough '" + dir + "/f%04d.png' 2>/dev/null";
  std::vector<QImage> frames;
  if (std::system(cmd.toLocal8Bit().constData()) != 0) return frames;
  // Reads files in order and stops at the first one that does not load.
  for (int i = 1;; ++i) {
    const QImage img(dir + QString::asprintf("/f%04d.png", i));
    if (img.isNull()) break;
    frames.push_back(img.convertToFormat(QImage::Format_RGB32));
  }
  return frames;
}

int IndexAt(const QImage& img, int x, int w, int h) {
  // Cuts one lane's w x h area starting at column x, and passes the copy's bytes per line so the
  // frame number drawn into the test movie is read with the right row stride.
  const QImage part = img.copy(x, 0, w, h);
  return skmtest::ReadFrameIndex(part.constBits(), w, h, static_cast<int>(part.bytesPerLine()));
}

} // namespace

TEST_F(Extras, CtrlShiftEExportsTheMarkedRangeWithTheLinkedLaneAsAMovie) {
  const QString m1 = Movie(FDir, "one.mp4"), m2 = Movie(FDir, "two.mp4");
  ASSERT_FALSE(m2.isEmpty());
  TMainFrm w;
  w.resize(1280, 780);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  TWindowExtras* x = w.Extras;
  EXPECT_EQ(x->TraBtnExportMovie->parentWidget(), w.LayoutSetups);
  EXPECT_EQ(x->TraBtnExportMovie->pos(), QPoint(180, 0));
  ASSERT_TRUE(w.OpenIntoLane(1, m1));
  ASSERT_TRUE(w.OpenIntoLane(2, m2));
  w.LaneLayoutUpdate();
  w.TraBtnCenter2Execute();  // side by side, so each lane's frame can be read back
  const TMediaTime step = w.MfPackManager1->MediaSTEP();
  // A range from 10 to 19 inclusive is 10 frames, the count the export reports and the decoder
  // returns.
  w.TraMedialayout1->SetRange0(10 * step);
  w.TraMedialayout1->SetRange1(19 * step);
  // Links lane 2 three frames ahead of lane 1, so its half of each exported frame shows 13 + k.
  ASSERT_TRUE(x->Link->LinkAt(3, false));
  QString suggested;
  const QString out = FDir + "/range.mp4";
  x->SaveDialogHook = [&](const QString& s) {
    suggested = s;
    return out;
  };
  std::vector<TMovieExportResult> results;
  x->MovieExport->OnFinished = [&](const TMovieExportResult& r) { results.push_back(r); };
  QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  // The suggested name joins lane 1's movie name with the range ends 10 and 19.
  EXPECT_EQ(suggested, FDir + "/one-10-19.mp4");
  EXPECT_TRUE(x->MovieExport->isVisible());
  // Waits up to 60000 ms, because encoding runs in the background and reports through OnFinished.
  ASSERT_TRUE(WaitUntil([&] { return results.size() == 1; }, 60000));
  EXPECT_TRUE(results[0].Ok) << results[0].Error.toStdString();
  EXPECT_TRUE(x->MovieExport->Text().startsWith("Exported range.mp4 (10 frames)")) << x->MovieExport->Text().toStdString();
  const std::vector<QImage> frames = DecodedFrames(out);
  ASSERT_EQ(frames.size(), 10u);
  ASSERT_EQ(frames[0].size(), QSize(320, 90));
  for (int k = 0; k < 10; ++k) {
    // Left half is lane 1's frame 10 + k; right half is lane 2's frame 13 + k.
    EXPECT_EQ(IndexAt(frames[k], 0, 160, 90), 10 + k);
    EXPECT_EQ(IndexAt(frames[k], 160, 160, 90), 13 + k);
  }
  EXPECT_TRUE(FMessages.Texts().isEmpty()) << FMessages.Texts().join("|").toStdString();

  // Cancel: nothing is written, and the user is told.
  const QString cancelled = FDir + "/cancelled.mp4";
  // Starts an export straight to the given path without the dialog.
  ASSERT_TRUE(x->ExportMovieTo(cancelled));
  // The panel's first push button is taken to be its cancel button.
  auto* cancel = x->MovieExport->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  // A cancelled export still reports once, with Cancelled set.
  ASSERT_TRUE(WaitUntil([&] { return results.size() == 2; }, 60000));
  EXPECT_TRUE(results[1].Cancelled);
  EXPECT_FALSE(QFile::exists(cancelled));
  EXPECT_EQ(FMessages.Texts(), QStringList{"The movie export was cancelled; nothing was written."});

  // Closing during an export asks; the answer here is no, so the window and the export stay.
  const QString kept = FDir + "/kept.mp4";
  ASSERT_TRUE(x->ExportMovieTo(kept));
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  // Two messages: the earlier cancel notice and the close question.
  EXPECT_EQ(FMessages.Texts().size(), 2);
  EXPECT_TRUE(FMessages.Texts().value(1).startsWith("A movie is being exported."));
  ASSERT_TRUE(WaitUntil([&] { return results.size() == 3; }, 60000));
  EXPECT_TRUE(results[2].Ok);
  EXPECT_EQ(DecodedFrames(kept).size(), 10u);
  // No temporary file is left beside the movies.
  for (const QString& f : QDir(FDir).entryList(QDir::Files))
    EXPECT_FALSE(f.contains(".mp4.")) << f.toStdString();
}
