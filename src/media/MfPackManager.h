#pragma once
// TMfPackManager: the per-lane front of the playback engine. It owns one playback
// session at a time, opens movies by file name (returning only once the picture can be
// shown), delivers each picture and status the player publishes, and keeps the frame
// splitter's ring of the last frames shown. Nothing polls: the player tells the manager
// after each publication and the manager delivers it on the UI thread.
//
// Threads: UI thread only. The player's notification (on the session's event thread)
// only queues one delivery at a time on the manager's thread. Ownership: the manager owns
// its player and SnapBitmap; the QImage passed to TimerViewProc stays the manager's
// (receivers copy what they keep, which for a QImage is a cheap shared copy).

#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/MediaTime.h"

namespace skm {

class TMfPackPlayer;

class TMfPackManager : public QObject {
  Q_OBJECT
public:
  // The frame event: the lane's current picture (the manager's SnapBitmap).
  using TTimerViewProc = std::function<void(const QImage& bitmap)>;
  // The status event, with every publication: position, volume (not clamped) and
  // whether the lane is asked to play.
  using TTimerInfoProc = std::function<void(TMediaTime crrentTime, float volume, bool isPlaying)>;

  // How long an open waits for the picture before it gives up.
  static constexpr int kOpenWaitMs = 10'000;
  // The limit in force (tests shorten it).
  int OpenWaitMs = kOpenWaitMs;

  explicit TMfPackManager(QObject* parent = nullptr);
  ~TMfPackManager() override;

  // The open movie's path; empty when none.
  QString FileName() const;
  // Opens a movie on a new player (empty: closes). Returns once the picture can be shown
  // (true), or with FileName empty and false when it cannot; why, when given, then
  // receives the words for the user (this layer shows no messages: the window does).
  bool SetFileName(const QString& value, QString* why = nullptr);
  // Position; all ones when nothing is open.
  TMediaTime CurrentTime() const;
  // Seeks; the lane keeps playing or resting. Positions past the last frame rest on it.
  void SetCurrentTime(TMediaTime value);
  // Rests paused at value (one request).
  void MediaPauseAt(TMediaTime value);
  // Steps by frames (negative: back) from the position asked for last and rests there.
  void MediaStep(int64_t frames);
  // The range playing keeps to: it rests exactly on end or, with loop, goes on from start.
  void SetPlayRange(TMediaTime start, TMediaTime end, bool loop);
  // The start of the last whole frame (0 when nothing is open).
  TMediaTime LastFrameTime() const;
  // Nothing is under way in the lane and nothing asked for beyond what it shows.
  bool Settled() const;
  // Duration of the open movie; 0 when none.
  TMediaTime Duration() const;
  // The rate requested last.
  float Rate() const;
  // Requests a rate (ignored where the player cannot play it).
  void SetRate(float value);
  // The lane is asked to play (true from the moment a start is asked for).
  bool isPlaying() const;
  // Frame size, frame rate and frame duration of the open movie.
  uint32_t MediaWidth() const;
  uint32_t MediaHeight() const;
  double MediaFPS() const;
  TMediaTime MediaSTEP() const;
  // The video renderer is up.
  bool HasVideo() const;
  // Volume clamped to 0..1; writing clamps too.
  float Volume() const;
  void SetVolume(float value);
  // The frame splitter is on; writing true again applies a changed ring size.
  bool isSnapBitmaps() const { return FisSnapBitmaps; }
  void SetIsSnapBitmaps(bool value);
  // The frame splitter's settings, given by the owner: how many frames the ring keeps
  // (clamped to 2..40; applied when the splitter is next switched on, or on again) and the
  // blending weight shared out among the older frames (clamped to 0.1..4, NaN to 0.1;
  // used from the next composite on).
  static constexpr int32_t kSnapCountsDefault = 16;
  static constexpr float kSnapAlphaDefault = 2.0f;
  int32_t SnapCounts() const { return FSnapCounts; }
  void SetSnapCounts(int32_t value);
  float SnapAlpha() const { return FSnapAlpha; }
  void SetSnapAlpha(float value);
  // Budget of the frames the lane's session keeps around the playhead, in MiB, given by
  // the owner (0: the framework's default, 1 GiB on machines with 8 GiB of memory or
  // more, 256 MiB below); used from the next movie opened on.
  static constexpr uint32_t kFrameCacheMiBDefault = 0;
  uint32_t FrameCacheMiB() const { return FFrameCacheMiB; }
  void SetFrameCacheMiB(uint32_t value);

  // Start when paused, stopped or opening.
  void MediaStart();
  // Pause when playing; the splitter composes at the next frame.
  void MediaPause();
  // Toggle between the two.
  void MediaStartPause();
  // Stops the timers and shuts the player down.
  void MediaClose();
  // Seeks forward by aTime, not past Duration.
  void MediaForward(TMediaTime aTime);
  // Seeks back by aTime, not before 0.
  void MediaBackward(TMediaTime aTime);
  // Takes the current picture again and delivers it.
  void MediaBitmapGet();
  // Delivers what the player published last, if not delivered yet: the picture (when it
  // changed) to TimerViewProc, the status to TimerInfoProc. Queued by the player's
  // notification; tests call it directly.
  void Deliver();
  // Walks the splitter's singled-out frame: -1 older, 1 newer, 0 none, else the oldest.
  void SnapBitmapsDrawIndex(int32_t aIndex);

  // Assigned by the owner after construction.
  TTimerViewProc TimerViewProc;
  TTimerInfoProc TimerInfoProc;

  // Read access for the lane's owner and the tests.
  const QImage& Snapshot() const { return SnapBitmap; }
  const std::vector<QImage>& Ring() const { return SnapBitmaps; }
  int32_t RingIndex() const { return SnapBitmapsIndex; }
  int32_t RingCurrent() const { return SnapBitmapsCurrent; }
  bool RingDrawQueued() const { return isSnapBitmapsDrawing; }
  // The player in use (tests drive edge cases through it).
  TMfPackPlayer* Player() const { return FMfPackPlayer.get(); }
  // A non-owning handle on the player in use (tests check that a dropped one is freed).
  std::weak_ptr<TMfPackPlayer> PlayerRef() const { return FMfPackPlayer; }

  // Deliveries made so far (tests wait for them).
  uint64_t Deliveries() const { return FDeliveries; }

signals:
  // After each delivery: the lane rests paused with nothing under way at position.
  void Rested(TMediaTime position);

private:
  void RecreatePlayer();
  void DropPlayer();
  void Listen();
  // The queued delivery Listen asks for.
  Q_INVOKABLE void DeliverQueued();

  // Frame splitter ring.
  void RingCreate();
  void RingFree();
  void RingResize();
  void RingClear();
  void RingPush();
  int32_t RingNext(int32_t i) const;
  int32_t RingPrev(int32_t i) const;
  void SnapCompose();

  uint64_t FDeliveredSeq = 0;       // the publication delivered last
  uint64_t FDeliveries = 0;
  std::shared_ptr<const void> FLastFrame;  // the picture delivered last
  bool FDelivering = false;         // a delivery is running (receivers may open a box)
  bool isOpening = false;           // a FileName write is waiting for the picture
  std::shared_ptr<TMfPackPlayer> FMfPackPlayer;
  QString FStartFailure;  // why no player could be made (the framework would not start)
  // One delivery queued at a time, however many publications come meanwhile.
  std::shared_ptr<std::atomic<bool>> FQueued = std::make_shared<std::atomic<bool>>(false);
  QImage SnapBitmap;                // last frame; target of the composite
  bool FisSnapBitmaps = false;
  int32_t FSnapCounts = kSnapCountsDefault;
  float FSnapAlpha = kSnapAlphaDefault;
  uint32_t FFrameCacheMiB = kFrameCacheMiBDefault;
  int32_t SnapBitmapsIndex = 0;     // ring slot written next
  int32_t SnapBitmapsCurrent = 0;   // ring slot shown opaque
  bool isDoSnapBitmapsDraw = false; // compose at the next delivered frame
  bool isSnapBitmapsDrawing = false;// a composite is drawn or queued
  std::vector<QImage> SnapBitmaps;  // the ring
  // Guards queued compositions against a manager freed before they run.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace skm
