#pragma once
// The main window's compare modes beyond stacking and side by side: the third centre
// button of the bottom bar (right of the two centre buttons; it shows the wipe or the
// difference, whichever was chosen last, and is down while one of them is the mode), the
// keys M (stacked, side by side, wipe, difference, stacked) and Shift+M (the wipe's
// divider turns between vertical and horizontal), and the "Compare" settings (mode,
// divider, orientation, gain), restored at start and kept up to date as they change.
// The divider's drag and the gain on Shift with the wheel are the canvas's own.
//
// The window creates this at the end of its creation and calls the hooks below from its
// own handlers; the two centre buttons stay the window's.
//
// Threads: UI thread only. Ownership: a child object of the window; its button is a child
// of the bottom bar's centre layout.

#include <QObject>
#include <QString>

namespace skm {

class TMainFrm;
class TTraBtn;

// Icons (SVG path data in the unit square), in the centre buttons' style.
extern const char* const kIconWipe;       // corner marks around a picture cut by a divider
extern const char* const kIconDifference; // corner marks around a delta

// The compare keys, for the window's key table: M, and M with Shift.
struct TCompareKey {
  const char* Keys;
  const char* Action;
};
inline constexpr TCompareKey kCompareKeys[] = {
    {"M", "compare mode: stacked, side by side, wipe, difference"},
    {"Shift+M", "wipe divider vertical / horizontal"},
    {"Shift+wheel", "difference gain 1, 2, 4, 8 (in difference mode)"},
};

class TCompareControls : public QObject {
  Q_OBJECT
public:
  explicit TCompareControls(TMainFrm* window);
  ~TCompareControls() override;

  // --- hooks the window calls ---
  // From the window's key handling; true when the key was taken here.
  bool KeyDown(int key, Qt::KeyboardModifiers shift);
  // After a file was opened: wipe and difference refit like the centre buttons do.
  void CentreAgain();
  void ThemeUpdate(bool isDark);

  // --- commands ---
  // The third button: enters the choice it shows; within wipe or difference it switches
  // to the other one.
  void TraBtnCompareExecute(QObject* sender = nullptr);
  // M: the next mode. Shift+M: the divider turns (into wipe mode when not in it).
  void ModeNext();
  void WipeTurn();

  TTraBtn* TraBtnCompare = nullptr;

private:
  // Buttons and settings from the canvas's state.
  void Show();

  TMainFrm* FWindow;
  bool FChoiceDifference = false; // what the third button offers
};

} // namespace skm
