// The compare modes in the real main window (Qt's offscreen platform): the third centre
// button and its neighbours, the keys M and Shift+M, and the modes kept in the settings
// file from one window to the next.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "WindowTestSupport.h"
#include "app/CompareControls.h"
#include "app/Containers.h"
#include "app/FrmMain.h"
#include "app/settings/Setup.h"
#include "canvas/SkImage.h"
#include "controls/TraBtn.h"

using namespace skm;

namespace {

class CompareWindow : public skmtest::TWindowTest {};

TCompareMode Mode(const TMainFrm& w) { return w.SkImage->Compare().Mode; }

} // namespace

TEST_F(CompareWindow, ThirdButtonKeysAndTheCentreButtonsAgree) {
  TMainFrm w;
  w.resize(1280, 780);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  TCompareControls* c = w.Compare;
  ASSERT_NE(c, nullptr);
  // Right of the two centre buttons; undo, redo and the whiteboard one place further.
  EXPECT_EQ(c->TraBtnCompare->pos(), QPoint(600, 0));
  EXPECT_EQ(w.TraBtnUndo->x(), 660);
  EXPECT_EQ(w.TraBtnRedo->x(), 720);
  EXPECT_EQ(w.TraBtnWbrd->x(), 780);
  EXPECT_EQ(w.LayoutBC->width(), 840);
  EXPECT_LE(w.LayoutBC->geometry().right(), w.LayoutBR->geometry().left());
  EXPECT_EQ(Mode(w), TCompareMode::Pile);

  // M walks the four modes; each shows on exactly one of the three buttons.
  struct Step {
    TCompareMode mode;
    bool center1, center2, third;
    const char* icon;
  } steps[] = {
      {TCompareMode::SideBySide, false, true, false, kIconWipe},
      {TCompareMode::Wipe, false, false, true, kIconWipe},
      {TCompareMode::Difference, false, false, true, kIconDifference},
      {TCompareMode::Pile, true, false, false, kIconDifference},
  };
  for (const Step& s : steps) {
    QTest::keyClick(&w, Qt::Key_M);
    EXPECT_EQ(Mode(w), s.mode);
    EXPECT_EQ(w.TraBtnCenter1->isDown(), s.center1) << int(s.mode);
    EXPECT_EQ(w.TraBtnCenter2->isDown(), s.center2) << int(s.mode);
    EXPECT_EQ(c->TraBtnCompare->isDown(), s.third) << int(s.mode);
    EXPECT_EQ(c->TraBtnCompare->Data(), QString::fromLatin1(s.icon)) << int(s.mode);
  }
  // The third button gives the choice it shows, then switches between the two.
  QTest::mouseClick(c->TraBtnCompare, Qt::LeftButton, {}, QPoint(25, 30));
  EXPECT_EQ(Mode(w), TCompareMode::Difference);
  QTest::mouseClick(c->TraBtnCompare, Qt::LeftButton, {}, QPoint(25, 30));
  EXPECT_EQ(Mode(w), TCompareMode::Wipe);
  // Shift+M turns the divider; from another mode it also goes to the wipe.
  QTest::keyClick(&w, Qt::Key_M, Qt::ShiftModifier);
  EXPECT_TRUE(w.SkImage->Compare().WipeHorizontal);
  w.TraBtnCenter1Execute();
  EXPECT_FALSE(c->TraBtnCompare->isDown());
  QTest::keyClick(&w, Qt::Key_M, Qt::ShiftModifier);
  EXPECT_EQ(Mode(w), TCompareMode::Wipe);
  EXPECT_FALSE(w.SkImage->Compare().WipeHorizontal);
  // Ctrl+M is not a compare key.
  QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
  EXPECT_EQ(Mode(w), TCompareMode::Wipe);
}

TEST_F(CompareWindow, TheModeDividerAndGainComeBackInTheNextWindow) {
  {
    TMainFrm w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.SkImage->SetCompareMode(TCompareMode::Difference);
    w.SkImage->SetDifferenceGain(4);
    w.SkImage->SetWipeHorizontal(true);
    // The divider is dragged by the pointer: its position is kept at the release.
    const int d = w.SkImage->WipeDivider();
    w.SkImage->SetCompareMode(TCompareMode::Wipe);
    QTest::mousePress(w.SkImage, Qt::LeftButton, {}, QPoint(300, d + 2));
    QTest::mouseMove(w.SkImage, QPoint(300, w.SkImage->height() / 4));
    QTest::mouseRelease(w.SkImage, Qt::LeftButton, {}, QPoint(300, w.SkImage->height() / 4));
    EXPECT_NEAR(w.SkImage->Compare().WipePos, 0.25, 0.01);
    w.close();
  }
  QFile f(SettingsFileName());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("[Compare]\r\nMode=2\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("Gain=4\r\n")) << text.toStdString();
  gSettings = TSettings{};
  TMainFrm again;
  EXPECT_EQ(Mode(again), TCompareMode::Wipe);
  EXPECT_TRUE(again.SkImage->Compare().WipeHorizontal);
  EXPECT_NEAR(again.SkImage->Compare().WipePos, 0.25, 0.01);
  EXPECT_EQ(again.SkImage->Compare().Gain, 4);
  EXPECT_TRUE(again.Compare->TraBtnCompare->isDown());
  EXPECT_FALSE(again.TraBtnCenter1->isDown());
}
