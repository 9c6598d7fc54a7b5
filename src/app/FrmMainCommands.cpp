// The main window's commands: fly-outs and presets, the drawing commands of the bottom
// bar, whiteboard mode, the lanes' status and the play-both button, the letter keys.
#include <QApplication>
#include <QKeyEvent>
#include <QEvent>
#include <QTimer>

#include "annotation/SkPath.h"
#include "app/Containers.h"
#include "app/FrmMain.h"
#include "app/LaneLink.h"
#include "app/WindowExtras.h"
#include "app/WindowGuide.h"
#include "app/CompareControls.h"
#include "app/Icons.h"
#include "app/dialogs/FrmAbout.h"
#include "app/dialogs/FrmSetup.h"
#include "app/settings/Setup.h"
#include "app/theme/ThemeFMX.h"
#include "canvas/SkImage.h"
#include "canvas/SkTraBtn.h"
#include "controls/TraBtn.h"
#include "controls/TraValue.h"
#include "media/MfPackManager.h"
#include "platform/FMXUtils.h"
#include "openkind/OpenKind.h"
#include "transport/TraMediaFMX.h"

namespace skm {

// --- Fly-outs ---------------------------------------------------------------------------

void TMainFrm::TraBtnColorsExecute(QObject*) {
  RectangleCShow();
  for (auto* b : TraBtnColorsX) b->isDownSet(SkImage->StrokeStyle());
  RectangleColors->show();
}

void TMainFrm::TraBtnThicknessesExecute(QObject*) {
  RectangleCShow();
  for (auto* b : TraBtnThicknessesX) b->isDownSet(SkImage->StrokeStyle());
  RectangleThicknesses->show();
}

void TMainFrm::TraBtnDashesExecute(QObject*) {
  RectangleCShow();
  for (auto* b : TraBtnDashesX) b->isDownSet(SkImage->StrokeStyle());
  RectangleDashes->show();
}

void TMainFrm::TraBtnKindsExecute(QObject*) {
  RectangleCShow();
  for (auto& row : TraBtnKindsX)
    for (auto* b : row) b->isDownSet(SkImage->StrokeStyle());
  RectangleKinds->show();
}

void TMainFrm::TraBtnPensExecute(QObject*) {
  RectangleCShow();
  for (auto* b : TraBtnPensX) b->isDownSet(SkImage->StrokeStyle());
  RectanglePens->show();
}

void TMainFrm::TraBtnOpensExecute(QObject*) {
  // No second open while a lane is still opening.
  if (TraBtnWbrd->isDown() || FOpening) return;
  RectangleCShow();
  TraBtnOpen2->setEnabled(MfPackManager1->HasVideo());
  RectangleOpens->show();
}

void TMainFrm::TraBtnMenuExecute(QObject*) {
  RectangleCShow();
  RectangleSetups->show();
}

template <class TBtn>
static TStrokeStyle PresetApply(TSkImage* image, QObject* sender) {
  auto* b = qobject_cast<TBtn*>(sender);
  const TStrokeStyle s = b ? b->SetToStrokeStyle(image->StrokeStyle()) : image->StrokeStyle();
  image->SetStrokeStyle(s);
  return s;
}

void TMainFrm::TraBtnColorsXExecute(QObject* sender) {
  RectangleC->hide();
  TraBtnColors->GetFromStrokeStyle(PresetApply<TSkTraBtnColor>(SkImage, sender));
}

void TMainFrm::TraBtnThicknessesXExecute(QObject* sender) {
  RectangleC->hide();
  TraBtnThicknesses->GetFromStrokeStyle(PresetApply<TSkTraBtnThickness>(SkImage, sender));
}

void TMainFrm::TraBtnDashesXExecute(QObject* sender) {
  RectangleC->hide();
  TraBtnDashes->GetFromStrokeStyle(PresetApply<TSkTraBtnDash>(SkImage, sender));
}

void TMainFrm::TraBtnKindsXExecute(QObject* sender) {
  RectangleC->hide();
  TraBtnKinds->GetFromStrokeStyle(PresetApply<TSkTraBtnKind>(SkImage, sender));
}

void TMainFrm::TraBtnPensXExecute(QObject* sender) {
  RectangleC->hide();
  // A pen sets every part of the style: each button that shows a part shows the new one.
  const TStrokeStyle s = PresetApply<TSkTraBtn>(SkImage, sender);
  TraBtnColors->GetFromStrokeStyle(s);
  TraBtnThicknesses->GetFromStrokeStyle(s);
  TraBtnDashes->GetFromStrokeStyle(s);
  TraBtnKinds->GetFromStrokeStyle(s);
}

// --- Drawing commands -------------------------------------------------------------------

void TMainFrm::TraBtnEraserExecute(QObject*) { SkImage->SetStrokeStyle(kEraserStyle); }

void TMainFrm::TraBtnEraseAllExecute(QObject*) {
  // A record of the list like any other, so it can be undone.
  SkImage->CurrentPaths()->Add(TSkPath::CreateEraseAll());
  SkImage->ImageP1Clear();
}

void TMainFrm::TraBtnUndoExecute(QObject*) {
  SkImage->CurrentPaths()->UndoSet();
  SkImage->ImageP1DrawPathAll();
}

void TMainFrm::TraBtnRedoExecute(QObject*) {
  SkImage->CurrentPaths()->RedoSet();
  SkImage->ImageP1DrawPathAll();
}

void TMainFrm::TraBtnCenter1Execute(QObject*) {
  SkImage->ImageP1CenterOne();
  TraBtnCenter1->SetIsDown(true);
  TraBtnCenter2->SetIsDown(false);
}

void TMainFrm::TraBtnCenter2Execute(QObject*) {
  SkImage->ImageP1CenterTwo();
  TraBtnCenter1->SetIsDown(false);
  TraBtnCenter2->SetIsDown(true);
}

void TMainFrm::CentreAgain() {
  if (TraBtnCenter1->isDown()) SkImage->ImageP1CenterOne();
  if (TraBtnCenter2->isDown()) SkImage->ImageP1CenterTwo();
  if (Compare) Compare->CentreAgain();
}

// --- Whiteboard -------------------------------------------------------------------------

void TMainFrm::TraBtnWbrdExecute(QObject*) {
  // Lane 1 is read again (picture) or shown again (movie) on leaving: not while one of
  // the lanes is still opening.
  if (FOpening) return;
  if (MfPackManager2->isPlaying()) TraMedialayout2->TraStartExecute();
  const int k1 = FileKind(SkImage->V1Filename());
  if (TraBtnWbrd->isDown()) {
    WhiteboardLeave(k1);
  } else {
    if (k1 == kOpenMovie && MfPackManager1->isPlaying()) TraMedialayout1->TraStartExecute();
    SkImage->SetV2Visible(false);
    QImage white(std::max(1, SkImage->width()), std::max(1, SkImage->height()),
                 QImage::Format_ARGB32_Premultiplied);
    white.fill(0xFFFFFFFF);
    SkImage->ImageV1SetSize(white.width(), white.height());
    SkImage->ImageV1Capture(white);
    FBoardShown = true;
    SkImage->SetSkPaths(&SkPathsWBRD);
  }
  SkImage->ImageP1DrawPathAll();
  TraBtnWbrd->SetIsDown(!TraBtnWbrd->isDown());
  LaneLayoutUpdate();
  CentreAgain();
}

void TMainFrm::WhiteboardLeave(int k1) {
  FBoardShown = false;
  if (k1 == kOpenStill) {
    MediaOpen(SkImage->V1Filename(), 1);
  } else if (k1 == kOpenMovie) {
    // The lane's picture size again, then its current frame.
    SkImage->ImageV1SetSize(MfPackManager1->MediaWidth(), MfPackManager1->MediaHeight());
    MfPackManager1->MediaBitmapGet();
  } else {
    SkImage->ImageV1SetSize(0, 0);
    SkImage->ImageV1Capture(QImage());
  }
  SkImage->SetV2Visible(true);
  SkImage->SetSkPaths(&SkPathsIMGS);
}

// --- Lanes and play both ----------------------------------------------------------------

void TMainFrm::MfPackManager1Info(TMediaTime t, float v, bool p) {
  TraMedialayout1->LayoutInfo(t, v, p);
  if (p != isPlaying1) {
    isPlaying1 = p;
    TraBtnPlayXUpdate();
  }
}

void TMainFrm::MfPackManager2Info(TMediaTime t, float v, bool p) {
  TraMedialayout2->LayoutInfo(t, v, p);
  if (p != isPlaying2) {
    isPlaying2 = p;
    TraBtnPlayXUpdate();
  }
}

void TMainFrm::TraBtnPlayXUpdate() {
  TraBtnPlayX->setEnabled(true);
  TraBtnPlayX->SetData(QString::fromLatin1(isPlaying1 || isPlaying2 ? icons::kPause : icons::kPlay));
}

void TMainFrm::TraBtnPlayXExecute(QObject*) {
  // Both lanes end in the same state: if either plays, both pause; otherwise both play.
  // Without a movie in lane 2 it is lane 1's play button.
  if (!MfPackManager1->HasVideo()) return;
  if (!MfPackManager2->HasVideo()) {
    TraMedialayout1->TraStartExecute();
    return;
  }
  const bool linked = Extras && Extras->Link->isLinked();
  if (MfPackManager1->isPlaying() || MfPackManager2->isPlaying()) {
    if (MfPackManager1->isPlaying()) TraMedialayout1->TraStartExecute();
    // A linked lane 2 has rested with lane 1 already.
    if (MfPackManager2->isPlaying()) TraMedialayout2->TraStartExecute();
    return;
  }
  TraMedialayout1->TraStartExecute();
  // Linked lanes follow lane 1 already; starting lane 2 as well would start it twice.
  if (!linked || !MfPackManager2->isPlaying()) TraMedialayout2->TraStartExecute();
}

void TMainFrm::LoopToggle() {
  gSettings.LoopAB = !gSettings.LoopAB;
  for (TTraMediaLayout* b : {TraMedialayout1, TraMedialayout2})
    if (b) b->SetLoop(gSettings.LoopAB);
}

// --- Setup and about --------------------------------------------------------------------

void TMainFrm::TraBtnSetupExecute(QObject*) {
  TSetupCommandHooks hooks;
  hooks.HideOverlay = [this] { RectangleC->hide(); };
  hooks.ThemeUpdate = [this] { ThemeUpdate(); };
  hooks.ClearWhiteboard = [this] {
    FWhiteboardRead = static_cast<int>(TFileRead::Missing); // the file is gone: a new one is ours
    SkPathsWBRD->Clear();
    if (TraBtnWbrd->isDown()) SkImage->ImageP1DrawPathAll();
  };
  // Runs after OK only: every value the dialog may have changed goes down to the lanes,
  // then the splitter is switched (which applies a new ring size).
  hooks.SetSnapBitmaps = [this](bool on) {
    SettingsPassDown();
    MfPackManager1->SetIsSnapBitmaps(on);
  };
  ::skm::TraBtnSetupExecute(*FFrmSetup, hooks);
}

void TMainFrm::TraBtnAboutExecute(QObject*) {
  RectangleC->hide();
  FFrmAbout->Execute();
}

// --- Keys -------------------------------------------------------------------------------

void TMainFrm::keyPressEvent(QKeyEvent* e) {
  // A key meant for a box that is up never runs a lane command behind it.
  if (QApplication::activeModalWidget()) {
    QWidget::keyPressEvent(e);
    return;
  }
  // Any key closes the key help, and does nothing else.
  if (Guide && Guide->KeyPress()) return;
  if (!e->isAutoRepeat() && e->key() == Qt::Key_Space) {
    // A press right behind a release is the key repeating, not a new press.
    if (FSpaceRelease->isActive())
      FSpaceRelease->stop();
    else
      FSpaceArmed = true;
  }
  // Commands that toggle or open act once per press, not per auto-repeat.
  const TKeyRow* row = KeyRowOf(e->key(), e->modifiers());
  const bool repeats = row && !row->Chords.empty() && row->Chords.front().AnyModifiers;
  if (e->isAutoRepeat() && row && !repeats) return;
  // A key outside the table runs the held keys again (holding V and pressing anything
  // else steps again).
  if (!FKeys.Dispatch(e->key(), e->modifiers())) KeyDown(e->key(), e->modifiers());
  QWidget::keyPressEvent(e);
}

void TMainFrm::KeysBind() {
  // The step and mark keys act while held: their rows run the held-key handling. Space
  // too: it pans while held, and plays when it goes up unused (keyReleaseEvent).
  auto held = [this](int key, Qt::KeyboardModifiers m) { KeyDown(key, m); };
  for (const char* id :
       {"lane1.step", "lane2.step", "lane1.marks", "lane2.marks", "lane1.save", "lane2.save", "play.both"})
    FKeys.Bind(id, held);
  auto cmd = [this](const char* id, std::function<void()> f) {
    FKeys.Bind(id, [f = std::move(f)](int, Qt::KeyboardModifiers) { f(); });
  };
  cmd("loop", [this] { LoopToggle(); });
  FKeys.Bind("compare.mode", [this](int key, Qt::KeyboardModifiers m) {
    if (Compare) Compare->KeyDown(key, m);
  });
  FKeys.Bind("compare.wipe", [this](int key, Qt::KeyboardModifiers m) {
    if (Compare) Compare->KeyDown(key, m);
  });
  cmd("undo", [this] { TraBtnUndoExecute(); });
  cmd("redo", [this] { TraBtnRedoExecute(); });
  cmd("open1", [this] {
    if (TraBtnWbrd->isDown() || FOpening) return;
    TraBtnOpen1Execute();
  });
  cmd("open2", [this] {
    if (TraBtnWbrd->isDown() || FOpening || !MfPackManager1->HasVideo()) return;
    TraBtnOpen2Execute();
  });
  cmd("export", [this] {
    if (Extras) Extras->TraBtnExportExecute();
  });
  cmd("fullscreen", [this] { FullScreenToggle(); });
  cmd("help", [this] {
    if (Guide) Guide->HelpShow();
  });
  cmd("view.actual", [this] { SkImage->ViewActualPixels(); });
  cmd("view.fit", [this] {
    SkImage->ImageResize();
    if (Guide) Guide->ZoomShow();
  });
}

void TMainFrm::FullScreenToggle() {
  if (isFullScreen()) showNormal();
  else showFullScreen();
}

void TMainFrm::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) FSpaceRelease->start();
  QWidget::keyReleaseEvent(e);
}

void TMainFrm::SpaceReleased() {
  const bool play = FSpaceArmed;
  FSpaceArmed = false;
  if (play && !TraBtnWbrd->isDown()) TraBtnPlayXExecute();
}

bool TMainFrm::eventFilter(QObject* watched, QEvent* event) {
  // Space with a drag pans and Space with the wheel zooms: such a Space is not a play.
  if (FSpaceArmed && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel))
    FSpaceArmed = false;
  return QWidget::eventFilter(watched, event);
}

void TMainFrm::KeyDown(int key, Qt::KeyboardModifiers shift) {
  // The command comes from the keys held, not from the key of the event: holding V and
  // pressing anything else steps again, and Z with A steps both lanes at once.
  if (Extras && Extras->KeyDown(shift)) return;
  // Compare keys (M, Shift+M): see kCompareKeys in CompareControls.h.
  if (Compare && Compare->KeyDown(key, shift)) return;
  if (MfPackManager1 && MfPackManager1->HasVideo()) {
    if (KeyIsDown('Z')) TraMedialayout1->TraBWardKeyExecute(shift);
    else if (KeyIsDown('X')) TraMedialayout1->TraRange0KeyExecute();
    else if (KeyIsDown('C')) TraMedialayout1->TraRange1KeyExecute();
    else if (KeyIsDown('V')) TraMedialayout1->TraFWardKeyExecute(shift);
    else if (KeyIsDown('B')) RangesSave(TraMedialayout1);
  }
  if (MfPackManager2 && MfPackManager2->HasVideo()) {
    if (KeyIsDown('A')) TraMedialayout2->TraBWardKeyExecute(shift);
    else if (KeyIsDown('S')) TraMedialayout2->TraRange0KeyExecute();
    else if (KeyIsDown('D')) TraMedialayout2->TraRange1KeyExecute();
    else if (KeyIsDown('F')) TraMedialayout2->TraFWardKeyExecute(shift);
    else if (KeyIsDown('G')) RangesSave(TraMedialayout2);
  } else if (MfPackManager1 && MfPackManager1->HasVideo() && MfPackManager1->isSnapBitmaps() &&
             !MfPackManager1->isPlaying()) {
    if (KeyIsDown('A')) MfPackManager1->SnapBitmapsDrawIndex(2);
    else if (KeyIsDown('S')) MfPackManager1->SnapBitmapsDrawIndex(-1);
    else if (KeyIsDown('D')) MfPackManager1->SnapBitmapsDrawIndex(1);
    else if (KeyIsDown('F')) MfPackManager1->SnapBitmapsDrawIndex(0);
  }
}

} // namespace skm
