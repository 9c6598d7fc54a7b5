#pragma once
// The main window: it owns everything the user works with (the comparison canvas, the
// two annotation lists, per lane a media manager and a transport bar, the bottom bar,
// the seven fly-outs, the opacity gauge and the play-both button), builds them in
// FormCreate and saves and frees them in FormDestroy, and carries out every button and
// key command.
//
// Files reach a lane from the open fly-out, from the command line (OpenArguments) and by
// drag and drop. Opening a movie waits for its first picture with the event loop
// running; while it waits, another open, a drop and the whiteboard switch are refused,
// and a close request ends the open first and then closes.
//
// Threads: UI thread only; the managers' timers and the theme watcher deliver here.
// Ownership: controls are children of the window; the lists and managers are owned here
// and freed explicitly at close, after the controls that refer to them.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/DrawingsFile.h"
#include "app/KeyTable.h"
#include "app/MainParts.h"

class QFileDialog;
class QTimer;

namespace skm {

class TThemeWatcher;
class TFrmSetup;
class TFrmAbout;
class TWindowExtras;
class TWindowGuide;
class TCompareControls;

// The open dialog's filter: the movies and pictures FileKind accepts, and all files.
QString OpenDialogFilter();

class TMainFrm : public QWidget, public TMainParts {
  Q_OBJECT
public:
  explicit TMainFrm(QWidget* parent = nullptr);
  ~TMainFrm() override;

  // --- Overlay and fly-outs ---------------------------------------------------------
  // Shows the overlay with every fly-out hidden (the caller then shows one).
  void RectangleCShow();
  // The overlay's click: hides the overlay (and with it the open fly-out).
  void RectangleCClick() override;

  // --- Commands of the buttons (sender: the clicked control) -----------------------
  void TraBtnOpensExecute(QObject* sender = nullptr);
  void TraBtnColorsExecute(QObject* sender = nullptr);
  void TraBtnThicknessesExecute(QObject* sender = nullptr);
  void TraBtnDashesExecute(QObject* sender = nullptr);
  void TraBtnKindsExecute(QObject* sender = nullptr);
  void TraBtnPensExecute(QObject* sender = nullptr);
  void TraBtnEraserExecute(QObject* sender = nullptr);
  void TraBtnEraseAllExecute(QObject* sender = nullptr);
  void TraBtnCenter1Execute(QObject* sender = nullptr);
  void TraBtnCenter2Execute(QObject* sender = nullptr);
  void TraBtnRedoExecute(QObject* sender = nullptr);
  void TraBtnUndoExecute(QObject* sender = nullptr);
  void TraBtnWbrdExecute(QObject* sender = nullptr);
  void TraBtnColorsXExecute(QObject* sender);
  void TraBtnThicknessesXExecute(QObject* sender);
  void TraBtnDashesXExecute(QObject* sender);
  void TraBtnKindsXExecute(QObject* sender);
  void TraBtnPensXExecute(QObject* sender);
  void TraBtnOpen1Execute(QObject* sender = nullptr);
  void TraBtnOpen2Execute(QObject* sender = nullptr);
  void TraBtnMenuExecute(QObject* sender = nullptr);
  void TraBtnSetupExecute(QObject* sender = nullptr);
  void TraBtnAboutExecute(QObject* sender = nullptr);
  void TraBtnPlayXExecute(QObject* sender = nullptr);

  // --- Lanes -------------------------------------------------------------------------
  // The lanes' status reports (bound as the managers' TimerInfoProc).
  void MfPackManager1Info(uint64_t currentTime, float volume, bool isPlaying);
  void MfPackManager2Info(uint64_t currentTime, float volume, bool isPlaying);
  // The play-both button's state from isPlaying1 and isPlaying2.
  void TraBtnPlayXUpdate();
  // Recomputes the transport area from the lanes and whiteboard mode.
  void LaneLayoutUpdate();
  // Opens name into lane 1 or 2 as if it had been chosen in the open dialog: refused
  // (false) while another open runs, in whiteboard mode, and for lane 2 unless lane 1
  // holds a movie. True when the lane took the file.
  bool OpenIntoLane(int lane, const QString& name);
  // The files given on the command line: the first into lane 1, the second into lane 2.
  void OpenArguments(const QStringList& files);
  // A lane is being opened (the open waits for the movie's first picture).
  bool isOpening() const { return FOpening != 0; }

  // --- Theme -------------------------------------------------------------------------
  // Applies the theme in effect to the window and every control.
  void ThemeUpdate();
  // The style resource and the bar and fly-out colours of the theme in effect.
  void StyleUpdate();
  bool isDark() const override { return FisDark; }
  QWidget* Window() override { return this; }

  // The error of the last settings write at close, empty when it succeeded.
  QString LastSettingsError() const { return FSettingsError; }

  // The parts (bars, fly-outs, buttons, canvas, managers) are TMainParts's members.

  // Linked lanes and the view export.
  TWindowExtras* Extras = nullptr;
  // Tooltips, key help, the empty window's hint, the zoom shown.
  TWindowGuide* Guide = nullptr;
  // The handlers bound to the key table's rows.
  const TKeyBindings& KeyBindings() const { return FKeys; }
  // Wipe and difference: the third centre button, M and Shift+M, their settings.
  TCompareControls* Compare = nullptr;

  // Replaces the open dialog (tests): returns the chosen file or empty for cancel.
  std::function<QString(const QString& folder)> OpenDialogHook;
  // The open dialog's folder for this run (the folder of the last file chosen).
  QString OpenDialogFolder() const { return FOpenFolder; }

protected:
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

private:
  void FormCreate();
  void FormDestroy();
  void FormResize();
  void KeyDown(int key, Qt::KeyboardModifiers shift);
  // Binds the key table's rows to the window's commands.
  void KeysBind();
  void FullScreenToggle();
  // L: playing loops between the marks in every lane, or stops looping.
  void LoopToggle();
  // Space went up without a drag or a wheel turn since it went down: play or pause.
  void SpaceReleased();
  void LayoutMPlace();
  void WhiteboardLeave(int k1);
  // The open dialog, then MediaOpen; the returned name is empty when nothing opened.
  QString MediaOpenDialog(int lane);
  QString MediaOpen(const QString& name, int lane);
  // Writes the bar's marks into its movie's position file; a failure is told to the user.
  bool RangesSave(TTraMediaLayout* bar);
  void CentreAgain();
  // Lane 1 got another file: the drawings over the pictures are kept beside the old one
  // and those kept beside the new one come back.
  void DrawingsSwitch(const QString& oldLane1, const QString& newLane1);
  // Saves the drawings over the pictures beside lane 1's file; says so when it fails.
  void DrawingsKeep(const QString& lane1);
  // Gives the transport bars the settings in force.
  void SettingsPassDown();
  void ThemeControls();

  bool FisDark = true;
  bool FDestroyed = false;
  int FOpening = 0;             // opens in progress (0 or 1)
  bool FCloseRequested = false; // a close arrived while a lane was opening
  TDrawingsStamp FDrawingsStamp; // the drawings file of lane 1 as last read or written
  bool FSpaceArmed = false;     // Space is down and nothing used it for a gesture yet
  // A held key's auto-repeat can reach us as releases each followed at once by a press:
  // a Space release acts only if no press follows within this timer.
  QTimer* FSpaceRelease = nullptr;
  bool FBoardShown = false;     // the whiteboard is lane 1's picture: its frames wait
  // How the whiteboard file was found at start (a TFileRead): one that could not be read
  // or parsed is not written over at close without the user's word.
  int FWhiteboardRead = 0;
  void WhiteboardSave();
  QString FSettingsError;
  QString FOpenFolder;
  TKeyBindings FKeys;
  TThemeWatcher* FThemeWatcher = nullptr;
  TFrmSetup* FFrmSetup = nullptr;
  TFrmAbout* FFrmAbout = nullptr;
};

} // namespace skm
