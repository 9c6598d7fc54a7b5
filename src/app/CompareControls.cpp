#include "app/CompareControls.h"

#include "app/Containers.h"
#include "app/FrmMain.h"
#include "app/settings/Setup.h"
#include "canvas/SkImage.h"
#include "controls/TraBtn.h"

namespace skm {

// The corner marks of the centre buttons' icons, then a picture whose left half is filled
// and whose right half is an outline, cut by a divider that reaches past it.
const char* const kIconWipe =
    "M0,0 L0.3,0 L0.3,0.07 L0.07,0.07 L0.07,0.3 L0,0.3 Z M1,0.3 L0.93,0.3 L0.93,0.07 L0.7,0.07 "
    "L0.7,0 L1,0 Z M0,0.7 L0.07,0.7 L0.07,0.93 L0.3,0.93 L0.3,1 L0,1 Z M1,1 L0.7,1 L0.7,0.93 "
    "L0.93,0.93 L0.93,0.7 L1,0.7 Z M0.2,0.28 L0.5,0.28 L0.5,0.72 L0.2,0.72 Z M0.47,0.16 L0.53,0.16 "
    "L0.53,0.84 L0.47,0.84 Z M0.53,0.28 L0.8,0.28 L0.8,0.72 L0.53,0.72 Z M0.53,0.34 L0.53,0.66 "
    "L0.74,0.66 L0.74,0.34 Z";
// The corner marks, then a delta (a triangle outline).
const char* const kIconDifference =
    "M0,0 L0.3,0 L0.3,0.07 L0.07,0.07 L0.07,0.3 L0,0.3 Z M1,0.3 L0.93,0.3 L0.93,0.07 L0.7,0.07 "
    "L0.7,0 L1,0 Z M0,0.7 L0.07,0.7 L0.07,0.93 L0.3,0.93 L0.3,1 L0,1 Z M1,1 L0.7,1 L0.7,0.93 "
    "L0.93,0.93 L0.93,0.7 L1,0.7 Z M0.5,0.2 L0.8,0.76 L0.2,0.76 Z M0.5,0.34 L0.3,0.7 L0.7,0.7 Z";

namespace {
constexpr int kUnit = kControlSize;  // the kit's grid
} // namespace

TCompareControls::TCompareControls(TMainFrm* window) : QObject(window), FWindow(window) {
  TMainFrm* w = FWindow;
  // Right of the two centre buttons: redo, undo and the whiteboard move one place right,
  // and the bar's centre grows by a button (the window by as much).
  for (TTraBtn* b : {w->TraBtnRedo, w->TraBtnUndo, w->TraBtnWbrd}) b->move(b->x() + kUnit, b->y());
  TraBtnCompare = TTraBtn::CreateParam(w->LayoutBC, QString::fromLatin1(kIconWipe), w->TraBtnCenter2->x() + kUnit, 0,
                                       w->isDark(), [this](QObject* s) { TraBtnCompareExecute(s); }, nullptr);
  w->LayoutBC->SetDesignSize({w->LayoutBC->DesignSize().width() + kUnit, w->LayoutBC->DesignSize().height()});
  w->setMinimumWidth(w->minimumWidth() + kUnit);

  // The state the last run left.
  TSkImage* c = w->SkImage;
  c->SetWipePos(gSettings.WipePos);
  c->SetWipeHorizontal(gSettings.WipeHorizontal);
  c->SetDifferenceGain(gSettings.DifferenceGain);
  const TCompareMode mode = CompareModeOf(gSettings.CompareMode);
  FChoiceDifference = mode == TCompareMode::Difference;
  c->OnCompareChange = [this] { Show(); };
  if (mode == TCompareMode::SideBySide) w->TraBtnCenter2Execute();
  else if (mode != TCompareMode::Pile) c->SetCompareMode(mode);
  Show();
}

TCompareControls::~TCompareControls() {
  if (FWindow->SkImage) FWindow->SkImage->OnCompareChange = nullptr;
}

void TCompareControls::Show() {
  TMainFrm* w = FWindow;
  const TCompareState& s = w->SkImage->Compare();
  const bool ours = s.Mode == TCompareMode::Wipe || s.Mode == TCompareMode::Difference;
  if (ours) {
    FChoiceDifference = s.Mode == TCompareMode::Difference;
    w->TraBtnCenter1->SetIsDown(false);
    w->TraBtnCenter2->SetIsDown(false);
  }
  TraBtnCompare->SetData(QString::fromLatin1(FChoiceDifference ? kIconDifference : kIconWipe));
  TraBtnCompare->SetIsDown(ours);
  // Kept as they change, so the close writes them whatever else happens at it.
  gSettings.CompareMode = static_cast<uint8_t>(s.Mode);
  gSettings.WipePos = s.WipePos;
  gSettings.WipeHorizontal = s.WipeHorizontal;
  gSettings.DifferenceGain = s.Gain;
}

void TCompareControls::TraBtnCompareExecute(QObject*) {
  TSkImage* c = FWindow->SkImage;
  const TCompareMode m = c->Compare().Mode;
  if (m == TCompareMode::Wipe) c->SetCompareMode(TCompareMode::Difference);
  else if (m == TCompareMode::Difference) c->SetCompareMode(TCompareMode::Wipe);
  else c->SetCompareMode(FChoiceDifference ? TCompareMode::Difference : TCompareMode::Wipe);
}

void TCompareControls::ModeNext() {
  TMainFrm* w = FWindow;
  const TCompareMode next = CompareModeNext(w->SkImage->Compare().Mode);
  // The centre buttons' own commands, so their look follows as when clicked.
  if (next == TCompareMode::Pile) w->TraBtnCenter1Execute();
  else if (next == TCompareMode::SideBySide) w->TraBtnCenter2Execute();
  else w->SkImage->SetCompareMode(next);
}

void TCompareControls::WipeTurn() {
  TSkImage* c = FWindow->SkImage;
  c->SetWipeHorizontal(!c->Compare().WipeHorizontal);
  if (c->Compare().Mode != TCompareMode::Wipe) c->SetCompareMode(TCompareMode::Wipe);
}

bool TCompareControls::KeyDown(int key, Qt::KeyboardModifiers shift) {
  if (key != Qt::Key_M || (shift & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return false;
  if (shift & Qt::ShiftModifier) WipeTurn();
  else ModeNext();
  return true;
}

void TCompareControls::CentreAgain() {
  TSkImage* c = FWindow->SkImage;
  const TCompareMode m = c->Compare().Mode;
  if (m == TCompareMode::Wipe || m == TCompareMode::Difference) c->ImageResize();
}

void TCompareControls::ThemeUpdate(bool isDark) { TraBtnCompare->SetIsDark(isDark); }

} // namespace skm
