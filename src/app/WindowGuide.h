#pragma once
// What lets a newcomer find their way in the main window: a tooltip on every button (what
// it does and its key), the key help overlay (F1 or ?) drawn from the key table, a quiet
// hint in the middle of the empty window, and the zoom shown for a moment when it
// changes.
//
// The window creates this after its controls and calls the hooks below from its own
// handlers. Threads: UI thread only. Ownership: a child object of the window; its widgets
// are children of the window.

#include <QObject>
#include <QString>

class QTimer;

namespace skm {

class TMainFrm;
class TGuideOverlay;
class TGuideLabel;

class TWindowGuide : public QObject {
  Q_OBJECT
public:
  explicit TWindowGuide(TMainFrm* window);
  ~TWindowGuide() override;

  // --- hooks the window calls ---
  // First in the window's key handling: true when the key was taken here (it closed the
  // key help), and the window then does nothing else with it.
  bool KeyPress();
  // After the window's LaneLayoutUpdate: the hint shows while no lane has a file.
  void LaneLayoutUpdate();
  // After the window's resize.
  void Resize();
  // The window's theme changed.
  void ThemeUpdate(bool isDark);

  // --- commands ---
  void HelpShow();
  void HelpHide();
  bool isHelpShown() const;
  // Shows the view's zoom (lane 1's pixels per screen pixel) for a moment.
  void ZoomShow();

  // --- for tests ---
  // The key help's text, as drawn: one line per row, grouped.
  QString HelpText() const;
  bool isHintShown() const;
  QString HintText() const;
  QString ZoomShown() const; // empty when hidden

private:
  TMainFrm* FWindow;
  TGuideOverlay* FOverlay = nullptr;
  TGuideLabel* FHint = nullptr;
  TGuideLabel* FZoom = nullptr;
  QTimer* FZoomTimer = nullptr;
};

// The tooltip of every button of the window, its fly-outs and transport bars.
void ToolTipsSet(TMainFrm& window);

} // namespace skm
