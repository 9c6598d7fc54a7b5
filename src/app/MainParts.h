#pragma once
// The parts of the main window its helpers work with: the bars and fly-outs with their
// layouts, the buttons, the canvas with its annotation lists, the lanes' bars and media
// managers. The window (TMainFrm, FrmMain.h) is one; a helper the window creates takes a
// TMainParts*, so it needs the window's parts but not the window's header, and the
// window includes the helper's header without the two depending on each other.
//
// Threads: UI thread only. Ownership: the window creates the parts in its FormCreate and
// frees them in FormDestroy, setting these pointers to null; a helper holds none of them.

#include <array>

class QWidget;

namespace skm {

class TContainer;
class TSkImage;
class TSkPaths;
class TSkTraBtn;
class TSkTraBtnColor;
class TSkTraBtnThickness;
class TSkTraBtnDash;
class TSkTraBtnKind;
class TTraBtn;
class TTraValueF;
class TTraMediaLayout;
class TMfPackManager;

class TMainParts {
public:
  // The window itself: the parent of the dialogs, panels and shortcuts a helper makes.
  virtual QWidget* Window() = 0;
  // The overlay's click: hides the overlay (and with it the open fly-out).
  virtual void RectangleCClick() = 0;
  // The dark theme is in effect.
  virtual bool isDark() const = 0;

  // Bottom bar.
  TContainer* RectangleB = nullptr;
  TContainer* LayoutB0 = nullptr;
  TContainer* LayoutBC = nullptr; // the 13 bottom-bar buttons, and the compare button
  TContainer* LayoutBR = nullptr; // the menu button
  // Overlay and its fly-outs, each with its centred layout.
  TContainer* RectangleC = nullptr;
  TContainer* RectanglePens = nullptr;
  TContainer* LayoutPens = nullptr;
  TContainer* RectangleKinds = nullptr;
  TContainer* LayoutKinds = nullptr;
  TContainer* RectangleColors = nullptr;
  TContainer* LayoutColors = nullptr;
  TContainer* RectangleDashes = nullptr;
  TContainer* LayoutDashes = nullptr;
  TContainer* RectangleThicknesses = nullptr;
  TContainer* LayoutThicknesses = nullptr;
  TContainer* RectangleOpens = nullptr;
  TContainer* LayoutOpens = nullptr;
  TContainer* RectangleSetups = nullptr;
  TContainer* LayoutSetups = nullptr;
  // Transport area.
  TContainer* LayoutM = nullptr;
  TContainer* LayoutML = nullptr;
  TContainer* LayoutMC = nullptr;
  TContainer* LayoutM1 = nullptr;
  TContainer* LayoutM2 = nullptr;

  // Last play states reported by the lanes.
  bool isPlaying1 = false;
  bool isPlaying2 = false;
  // The canvas and the two annotation lists it is pointed at.
  TSkImage* SkImage = nullptr;
  TSkPaths* SkPathsIMGS = nullptr;
  TSkPaths* SkPathsWBRD = nullptr;
  // Bottom-bar buttons showing the current style, and their presets.
  TSkTraBtnColor* TraBtnColors = nullptr;
  std::array<TSkTraBtnColor*, 9> TraBtnColorsX{};
  TSkTraBtnThickness* TraBtnThicknesses = nullptr;
  std::array<TSkTraBtnThickness*, 8> TraBtnThicknessesX{};
  TSkTraBtnDash* TraBtnDashes = nullptr;
  std::array<TSkTraBtnDash*, 5> TraBtnDashesX{};
  TSkTraBtnKind* TraBtnKinds = nullptr;
  std::array<std::array<TSkTraBtnKind*, 8>, 2> TraBtnKindsX{};
  TTraBtn* TraBtnPens = nullptr;
  std::array<TSkTraBtn*, 10> TraBtnPensX{};
  // Icon buttons.
  TTraBtn* TraBtnOpens = nullptr;
  TTraBtn* TraBtnOpen1 = nullptr;
  TTraBtn* TraBtnOpen2 = nullptr;
  TTraBtn* TraBtnEraser = nullptr;
  TTraBtn* TraBtnEraseAll = nullptr;
  TTraBtn* TraBtnCenter1 = nullptr;
  TTraBtn* TraBtnCenter2 = nullptr;
  TTraBtn* TraBtnRedo = nullptr;
  TTraBtn* TraBtnUndo = nullptr;
  TTraBtn* TraBtnWbrd = nullptr;
  TTraBtn* TraBtnMenu = nullptr;
  TTraBtn* TraBtnSetup = nullptr;
  TTraBtn* TraBtnAbout = nullptr;
  // Transport area: lane 2's opacity, play both, the lanes' bars.
  TTraValueF* TraOpacity = nullptr;
  TTraBtn* TraBtnPlayX = nullptr;
  TTraMediaLayout* TraMedialayout1 = nullptr;
  TTraMediaLayout* TraMedialayout2 = nullptr;
  // The lanes' media managers.
  TMfPackManager* MfPackManager1 = nullptr;
  TMfPackManager* MfPackManager2 = nullptr;

protected:
  ~TMainParts() = default;
};

} // namespace skm
