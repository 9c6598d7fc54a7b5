#pragma once
// TTraMediaLayout: the transport bar of one lane. A strip with play/pause, the rate gauge,
// step back and step forward, the volume control and the time track with range marks A
// and B. It turns presses, drags and the lane's keys into calls on the lane's media
// manager, keeps the lane's marked range and its position file (".vpo" beside the movie),
// and holds the rate applied whenever the lane starts.
//
// Every action changes the lane's desired state (play or pause, rate, a seek target or a
// step added to it) and returns at once; the player brings the lane there and the bar
// follows what the manager delivers. Playing keeps to the marked range: the lane rests
// exactly on mark B, or loops back to mark A (SetLoop). Nothing here waits or polls.
//
// Threads: UI thread only.
//
// Ownership: the bar is a QWidget owned by its parent and owns its six controls and three
// inner containers. It never owns the manager; the owner destroys the bar before the
// manager. Settings values come from the owner (SetLayerSettings); the bar reads no
// settings of its own.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "media/MfPackManager.h"
#include "platform/core/MediaTime.h"
#include "platform/core/TraLayerSettings.h"  // TTraLayerSettings, the "TraLayer" values the bar acts on

namespace skm {

class TTraBtn;
class TTraVolume;
class TTraTrack;
class TTraFrameReadout;

// What the user just did to a lane through its bar (reported to OnUserAction).
enum class TTraUserAction : uint8_t {
  Start,     // started playing
  Pause,     // asked a playing lane to pause
  Rate,      // chose another rate (RateQue)
  Seek,      // a step button, a key step or a track move sent the lane to a time
  TrackDown, // a press on the track began (the lane is paused and silent)
  TrackUp,   // the press ended (volume and play state restored)
};

// The rate the rate button shows.
enum TMediaRate : uint8_t { mrNone = 0, mrHalf = 1, mrNormal = 2, mrDouble = 3 };

// Icons of the bar (SVG path data in the unit square).
extern const char* const kIconPlay;
extern const char* const kIconPause;
extern const char* const kIconBWard;
extern const char* const kIconFWard;
extern const char* const kIconRateNormal;
extern const char* const kIconRateHalf;
extern const char* const kIconRateDouble;

// The position file of a movie: the text after the last dot of the file name (not of a
// folder name) replaced by "vpo"; a file name without a dot gets ".vpo" appended.
QString PositionFileName(const QString& movie);
// A value of the position file: more than two characters starting with "0x" (either case)
// are hexadecimal, anything else a decimal integer with an optional sign; nothing when it
// does not parse.
std::optional<int64_t> ParsePositionValue(std::string_view text);

class TTraMediaLayout : public QWidget {
  Q_OBJECT
public:
  // Builds the bar inside aParent, filling it: the four buttons in a 240-wide strip at the
  // left, the volume control in a 60-wide strip at the right, the track in between.
  TTraMediaLayout(QWidget* aParent, TMfPackManager* aMfPackManager, bool aisDark, float aTransD);
  // The same, in the kit's creation style. Qt's parent owns a widget, so aParent owns the
  // bar; aOwner (the window) is accepted for symmetry with the other controls.
  static TTraMediaLayout* CreateParam(QWidget* aOwner, QWidget* aParent, TMfPackManager* aMfPackManager,
                                      bool aisDark, float aTransD);
  ~TTraMediaLayout() override;

  // --- the parts (public, as the owner and tests reach them) ---
  // The lane's manager, not owned; reads as null once the manager is gone, so a bar that
  // outlives its manager does nothing.
  QPointer<TMfPackManager> FMfPackManager;
  QWidget* LayoutB = nullptr;               // button strip, left
  QWidget* LayoutT = nullptr;               // track area, middle
  QWidget* LayoutS = nullptr;               // volume strip, right
  TTraBtn* TraStart = nullptr;              // play/pause
  TTraBtn* TraMRate = nullptr;              // rate gauge
  TTraBtn* TraBWard = nullptr;              // step back
  TTraBtn* TraFWard = nullptr;              // step forward
  TTraVolume* TraVolume = nullptr;          // volume
  TTraTrack* TraTrack = nullptr;            // time track with marks A and B
  TTraFrameReadout* TraReadout = nullptr;   // frame number and time over the track

  // --- properties ---
  // White foreground (dark surroundings); writing sets all six controls.
  bool isDark() const;
  void SetIsDark(bool value);
  // The movie's duration; writing sets the track's Max and resets the marks to 0 and it.
  TMediaTime Duration() const { return FDuration; }
  void SetDuration(TMediaTime a);
  // Idle opacity of the six controls.
  float TransD() const { return FTransD; }
  void SetTransD(float value);
  // The rate the lane plays at: 0.5, 1.0 or 2.0 (applied at once, playing or not).
  float RateQue() const { return FRateQue; }
  void SetRateQue(float x);
  // Range marks A and B; writes are clamped to the duration and move the track's marks
  // (not while the track is pressed). They are never reordered.
  TMediaTime Range0() const { return FRange0; }
  void SetRange0(TMediaTime a);
  TMediaTime Range1() const { return FRange1; }
  void SetRange1(TMediaTime a);
  // Playing loops between the marks instead of resting on mark B; shown in the readout.
  bool Loop() const { return FLoop; }
  void SetLoop(bool value);
  // Another range for playing to keep to than the marks (the lane link's, mapped from
  // the other lane); none: the marks again.
  void SetFollowRange(std::optional<std::pair<TMediaTime, TMediaTime>> range);
  // Gives the range playing keeps to (the marks, or the follow range) to the lane; done on
  // every change, and by the owner when the lane's movie was opened anew.
  void RangeApply();
  // Where playing from inside the range rests: mark B, but never past the last frame.
  TMediaTime RangeEnd() const;
  // The "TraLayer" values in use.
  const TTraLayerSettings& LayerSettings() const { return FLayer; }
  void SetLayerSettings(const TTraLayerSettings& s) { FLayer = s; }
  // The rate the rate button shows, and the play state the play/pause icon shows.
  TMediaRate MediaRate() const { return FMediaRate; }
  bool DisPlaying() const { return FDisPlaying; }

  // --- status from the manager's deliveries ---
  // Moves the track, the readout and the volume control, and follows the play state with
  // the icon.
  void LayoutInfo(TMediaTime CurrentTime, float Volume, bool isPlaying);

  // --- the controls' handlers (also callable by the owner) ---
  // Pauses a playing lane; otherwise starts it inside the marked range (from mark A when
  // outside) at the queued rate.
  void TraStartExecute(QObject* Sender = nullptr);
  // Cycles the rate 1.0 -> 2.0 -> 0.5 -> 1.0; a playing lane changes at once.
  void TraMRateExecute(QObject* Sender = nullptr);
  // To mark A when set, else back by BtnBWardD (nothing when that would cross 0).
  void TraBWardExecute(QObject* Sender = nullptr);
  // To mark B when before the end, else on by BtnFWardD (nothing past the duration).
  void TraFWardExecute(QObject* Sender = nullptr);
  void TraVolumeChange(float Volume);
  void TraTrackChange(uint64_t CurrentTime, uint64_t aRange0, uint64_t aRange1);
  // A press on the track: silence and pause while scrubbing.
  void TrackDown();
  // The release: volume and play state of before the press come back.
  void TrackUp();

  // --- keyboard operations (called by the main window) ---
  // Steps back or forward by whole frames: Shift KeyXWard3D, else Ctrl KeyXWard0D, else
  // KeyXWard1D. Adds to a step still under way; ignores the marks; clamps at 0 and the
  // last frame; a playing lane rests at the step's frame.
  void TraBWardKeyExecute(Qt::KeyboardModifiers AShift);
  void TraFWardKeyExecute(Qt::KeyboardModifiers AShift);
  // Sets mark A or B at the current position (pausing a playing lane first).
  void TraRange0KeyExecute();
  void TraRange1KeyExecute();

  // --- the position file ---
  // Reads the marks of the open movie's position file; nothing when the movie file is gone.
  void RangesOpenFromFile();
  // Writes the marks into the open movie's position file, keeping its other sections and
  // keys. True when written. A write that fails leaves the file and the marks as they were
  // and returns false with the words for the user in why; nothing is written (and why
  // stays empty) without a movie or when the movie file is gone.
  bool RangesSaveToFile(QString* why = nullptr);

  // --- following another lane (the owner's lane link) ---
  // Called after each user action on this lane, with the time the lane was sent to (Seek)
  // or its position (the others). Not called for what the owner does through the bar's
  // methods while this callback runs; the callback may call into either bar.
  std::function<void(TTraUserAction, TMediaTime)> OnUserAction;
  // Called after the marks, the loop or the duration changed (the lane link maps them).
  std::function<void()> OnRangeChange;
  // Sends the lane to t (clamped to the last frame) as a step does, moving the track and
  // the readout. With pause, the lane rests at t (one request); otherwise it keeps playing
  // or resting. Nothing without video.
  void FollowSeek(TMediaTime t, bool pause = false);
  // Between a press on the track this bar acted on and its release.
  bool isTracking() const { return FisTracking; }

  // Frames per key step for the modifiers held.
  uint64_t KeyStep(Qt::KeyboardModifiers AShift) const;
  // The lane has not yet landed where it was asked to be (for tests and the benchmark).
  bool SettlePending() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool HasVideo() const;
  QString StartIcon();
  void RateFromQue();
  QString RateIcon() const;
  void KeyStepRun(bool back, Qt::KeyboardModifiers AShift);
  void RangeKey(bool markB);
  // Sends the lane to t and shows t in the readout.
  void Seek(TMediaTime t);
  // The lane's position: the target asked for or under way, else its clock.
  TMediaTime Position() const;

  // Tells OnUserAction, unless it is already running.
  void UserAction(TTraUserAction a, TMediaTime t);
  bool FisInAction = false;
  // Shows t (the lane's position, or the target of a seek under way) in the readout.
  void ReadoutUpdate(TMediaTime t);

  bool FisPlaying = false;    // play state when a track press began
  bool FisMarkDrag = false;   // a press on the track has moved a mark
  bool FDisPlaying = false;   // play state the play/pause icon shows
  bool FisTracking = false;   // between an accepted TrackDown and its TrackUp
  bool FLoop = false;
  std::optional<std::pair<TMediaTime, TMediaTime>> FFollowRange;
  float FVolume = 1.0f;       // volume when a track press began
  float FTransD = 0.5f;
  TMediaTime FRange0 = 0;
  TMediaTime FRange1 = 0;
  TMediaTime FDuration = 0;
  float FRateQue = 0.0f;
  TMediaRate FMediaRate = mrNone;
  TTraLayerSettings FLayer;
};

} // namespace skm
