#pragma once
// TMfPackPlayer: the playback session of one lane. It opens a movie by path, routes
// every selected stream to the framework's audio or video renderer and runs the media
// session toward one desired state (TDesiredState): playing or paused, the rate, and a
// pending seek target. Requests change the desired state and never replace each other;
// the player sends one command at a time and, when it completes, the next one that
// brings the session toward what is wanted. After every change of what is shown the
// player publishes the position and the picture (TPublishedState) and tells its owner,
// which queues the delivery on its own thread: nothing polls.
//
// Threads: the lane's owner calls every public operation from the UI thread. The
// framework calls Invoke on the session's event thread; the event handling, the
// completions, the commands they send and the publication run there (so does taking the
// picture, which may convert it). The player's re-entrant lock orders the two; GetState,
// HasVideo and the capability bits are read without it. Two waits block: the close wait
// in ShutDown (at most 2000 ms) and WaitFirstPicture, neither dispatching events.
//
// Ownership: always held by std::shared_ptr (Create). While an event request is
// outstanding the session holds a reference too, so a callback never reaches a
// destroyed player; the last holder to let go destroys it, on whichever thread.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/core/MediaTime.h"
#include "platform/mediafw/MediaFoundation.h"

class QImage;

namespace skm {

// Commands of the state machine (one byte).
enum class TCommand : uint8_t {
  CmdNone = 0,
  CmdStop = 1,
  CmdStart = 2,
  CmdStartPlayBack = 3,
  CmdPause = 4,
  CmdSeek = 5,
  CmdClosing = 6,
  CmdOpenPending = 7,
  CmdClosed = 8,
  CmdReady = 9,
};

// What GetState reports (one byte). The numbers are the ones the state has always had;
// 4 and 5 are unused.
enum class TPlayerState : uint8_t {
  Closed = 0,
  Ready = 1,
  OpenPending = 2,
  Started = 3,
  Paused = 6,
  Stopped = 7,
  Closing = 8,
};

// What the owner wants of the lane; requests change it without replacing each other: a
// start or pause sets playing, an absolute seek replaces the pending target, a relative
// step adds to it. The player brings the session to it one command at a time.
struct TDesiredState {
  bool playing = false;
  float rate = 1.0f;
  bool hasSeek = false;    // a target not yet sent to the session
  TMediaTime seek = 0;
};

// What the player last published for the lane's owner: where the lane is and the picture
// it shows there. Written on the session's event thread, read on any thread (Published).
struct TPublishedState {
  TMediaTime position = kNoPosition;  // the picture's position (a target's, once landed)
  std::shared_ptr<const mf::VideoFrame> frame;  // the picture shown; may be empty
  bool playing = false;   // the lane is asked to play
  bool settled = false;   // nothing is under way or wanted beyond what is shown
  uint64_t seq = 0;       // grows with every publication
};

// The player's lock: re-entrant for the owning thread.
class TCritSec {
public:
  // Enters; re-entrant for the owning thread.
  void Lock() { m_pCriticalSection.lock(); }
  // Leaves once.
  void Unlock() { m_pCriticalSection.unlock(); }

private:
  std::recursive_mutex m_pCriticalSection;
};

// Holds a TCritSec for its scope.
class TAutoLock {
public:
  // Locks crit until destruction.
  explicit TAutoLock(TCritSec& crit) : m_pCriticalSection(crit) { m_pCriticalSection.Lock(); }
  ~TAutoLock() { m_pCriticalSection.Unlock(); }
  TAutoLock(const TAutoLock&) = delete;
  TAutoLock& operator=(const TAutoLock&) = delete;

private:
  TCritSec& m_pCriticalSection;
};

class TMfPackPlayer final : public mf::IAsyncCallback,
                            public std::enable_shared_from_this<TMfPackPlayer> {
  struct TCloseEvent;
  struct TPrivateTag {};

public:
  using HRESULT = mf::HRESULT;

  // Starts the framework and makes an empty player; nullptr (after a message) when the
  // framework cannot be started. fw: the framework to use (the default one if empty).
  // nullptr when the framework cannot start; why, when given, receives the words for the
  // user (this layer shows no messages: the window does).
  static std::shared_ptr<TMfPackPlayer> Create(std::shared_ptr<mf::IMediaFramework> fw = {},
                                               QString* why = nullptr);
  TMfPackPlayer(TPrivateTag, std::shared_ptr<mf::IMediaFramework> fw);
  ~TMfPackPlayer() override;
  TMfPackPlayer(const TMfPackPlayer&) = delete;
  TMfPackPlayer& operator=(const TMfPackPlayer&) = delete;

  // --- the session ---
  // Opens a movie; 0 or positive on success. A failure is shown as a message. The movie
  // then comes to rest paused on its first frame by itself (WaitFirstPicture).
  HRESULT OpenURL(const QString& sURL);
  // CmdStart and CmdStartPlayBack ask to play, CmdPause to pause, CmdStop stops the
  // session at once; CmdNone and CmdSeek: 0; anything else: E_NOTIMPL.
  HRESULT SendPlayerCommand(TCommand cmd);
  // Closes the session and the close-wait event; 0 when there was nothing to close.
  HRESULT ShutDown();
  // The state of the session after the commands sent to it, read without the lock.
  TPlayerState GetState() const { return m_State.load(); }
  // The video renderer is up.
  bool HasVideo() const;
  // Waits (blocking, no events dispatched) until the opened movie has published its first
  // picture, has come to rest without one, or has failed; at most ms. True with a picture.
  bool WaitFirstPicture(int ms);
  // Puts the renderer's current frame into bit (Format_ARGB32_Premultiplied, sharing the
  // renderer's pixels without a copy): 0; 1 with bit unchanged when there is none.
  HRESULT TakeSnapShot(QImage& bit);
  // Sets every channel to value clamped to 0..1, then reads channel 0 back.
  void SetVolume(float value);
  // Channel 0's volume (the last value read when there is no audio).
  float GetVolume();
  // Reads the duration from the source into dur and Duration.
  HRESULT GetInitialDuration(TMediaTime& dur);

  // --- the desired state ---
  // Asks to play or to pause (the lane's own flag; nothing else changes).
  void SetPlaying(bool play);
  // The lane is asked to play.
  bool isPlaying();
  // Asks for a position (clamped to LastFrameTime); the lane keeps playing or resting.
  void SetCurrentTime(TMediaTime position);
  // Asks to rest paused at position: one request, sent as one command.
  void PauseAt(TMediaTime position);
  // Adds frames (negative: back) to the position asked for last, else to the position,
  // clamped to 0 and LastFrameTime, and asks to rest there: held keys add up.
  void StepFrames(int64_t frames);
  // The position: the target asked for or under way, else the clock; all ones without a
  // clock.
  TMediaTime CurrentTime();
  // The range playing keeps to: it rests exactly at end (clamped to LastFrameTime) or,
  // with loop, goes on from start. end 0 clears it.
  void SetPlayRange(TMediaTime start, TMediaTime end, bool loop);
  // Nothing under way in the session and nothing asked for beyond it.
  bool Settled();
  // The last publication (see TPublishedState).
  TPublishedState Published() const;
  // Called on the session's event thread after every publication; the callee must not
  // call back into the player (queue the work instead). Clearing it waits for a call
  // under way, so after SetOnPublished({}) returns no call is running or will come.
  void SetOnPublished(std::function<void()> fn);

  // --- properties ---
  // Duration of the open movie; 0 when none.
  TMediaTime Duration() const;
  // The start of the last whole frame: where a step or seek past the end rests.
  TMediaTime LastFrameTime() const;
  // The session can seek in this movie.
  bool CanSeek() const;
  // The session can play forward at other rates.
  bool CanFastForward() const { return (m_Caps.load() & mf::MFSESSIONCAP_RATE_FORWARD) != 0; }
  // The rate requested last.
  float Rate();
  // Requests a rate; the result is dropped.
  void SetRate(float aRate) { SetMovieRate(aRate); }
  // Requests a rate, applied at once whether playing or not: false without rate control,
  // for 0, and for reverse rates (sessions play forward only).
  bool SetMovieRate(float aRate);
  // Frame size, frame rate and frame duration of the open movie (Step is never 0).
  uint32_t Width() const { return m_pWidth; }
  uint32_t Height() const { return m_pHeight; }
  double Fps() const { return m_pfps; }
  TMediaTime Step() const { return m_pstp; }
  // The open movie's path; empty when none.
  QString FileName() const;
  // ShutDown; then, unless empty, OpenURL(value) and on success the name is value. False
  // when the movie could not be opened; LastError() then says why, in the user's words.
  bool SetFileName(const QString& value);
  // Why the last SetFileName opened nothing (empty after a success or a close). UI thread.
  QString LastError() const { return FLastError; }
  // Budget of the frames a session keeps, in MiB (0: the framework's default, from the
  // machine's memory); used by the sessions opened from then on.
  uint32_t FrameCacheMiB() const { return FFrameCacheMiB; }
  void SetFrameCacheMiB(uint32_t value) { FFrameCacheMiB = value; }

  // A command is waiting for its completion event (0 or 1).
  uint8_t PendingKind();
  // What is asked for beyond the command under way: CmdSeek for a target, CmdStart or
  // CmdPause for a play state the session does not have, else CmdNone.
  TCommand RequestedCommand();
  // kWaitTimeout (258, see MfPackPlayer.cpp) when a close wait ran out, else 0.
  uint32_t WaitResult() const { return m_dWaitResult; }

  // mf::IAsyncCallback: one session event, on the session's event thread.
  HRESULT Invoke(const mf::AsyncResult& result) override;

  // Frame facts from a frame rate: fps = num / den, step = trunc(den x 10^7 / num);
  // false (values untouched) when the rate gives no positive step.
  static bool StepFromRate(uint32_t num, uint32_t den, double& fps, TMediaTime& step);
  // The step used until a movie says otherwise: one frame at 25 per second.
  static constexpr TMediaTime kDefaultStep = 400'000;

private:
  void ResetMembers();
  HRESULT MakeCloseEvent();
  HRESULT NewSession();
  HRESULT EndSession(bool wait = true);
  // why, when given, receives the resolver's account of a failure.
  HRESULT MakeSource(const QString& sURL, std::shared_ptr<mf::IMediaSource>& source,
                     std::string* why = nullptr);
  // Frame size and rate from the source the session will play (read, not opened again).
  HRESULT ReadMediaInfo(const std::shared_ptr<mf::IMediaSource>& source);
  HRESULT BuildTopology(const std::shared_ptr<mf::IMediaSource>& source,
                        const std::shared_ptr<mf::IPresentationDescriptor>& pd,
                        std::shared_ptr<mf::Topology>& topology);
  HRESULT AddStreamBranch(const std::shared_ptr<mf::Topology>& topology,
                          const std::shared_ptr<mf::IMediaSource>& source,
                          const std::shared_ptr<mf::IPresentationDescriptor>& pd, uint32_t index);
  HRESULT DispatchEvent(const mf::MediaEvent& event);
  HRESULT ShowFirstFrame();
  std::shared_ptr<mf::IMediaSession> Session();
  std::shared_ptr<mf::IVideoDisplayControl> VideoDisplay() const;
  void SetVideoDisplay(std::shared_ptr<mf::IVideoDisplayControl> display);
  void SignalClose();
  void FirstPictureDone();

  // The desired state against the session (all under m_critsec).
  // Sends the next command that brings the session toward the desired state, unless one
  // is under way (its completion calls this again).
  void Reconcile();
  TMediaTime ClampTarget(TMediaTime t) const;
  TMediaTime PositionLocked();
  // A command sent to the session has completed (whatever its status).
  void CommandDone();
  // Takes the picture for the lane as it is now and publishes it with pos (the clock's
  // when none), then tells the owner. Event thread only.
  void Publish(std::optional<int64_t> pos);
  void SendPlayRange();

  std::shared_ptr<mf::IMediaFramework> m_pFramework;
  uint32_t FFrameCacheMiB = 0;  // UI thread only
  bool m_bStarted = false;  // Startup succeeded, so destruction owes a Shutdown

  // Private fields. Unless noted, guarded by m_critsec.
  std::atomic<uint32_t> m_dWaitResult{0};
  QString FFileName;
  QString FLastError;  // UI thread only
  std::atomic<TMediaTime> m_hnsDuration{0};
  TDesiredState m_Desired;
  uint32_t m_inflight = 0;                 // commands sent and not completed
  uint32_t m_restsUnpublished = 0;         // rests the session came to, picture not out yet
  TMediaTime m_inflightSeek = kNoPosition;  // the target of the command under way
  bool m_actualPlaying = false;            // the play state the commands sent leave
  bool m_closing = false;                  // the session is closing: nothing more is sent
  struct {
    TMediaTime start = 0, end = 0;
    bool loop = false;
  } m_Range;
  std::atomic<TPlayerState> m_State{TPlayerState::Closed};  // also read without the lock
  std::shared_ptr<TCloseEvent> FhCloseEvent;  // guarded by m_closeLock
  mutable std::mutex m_closeLock;
  mutable TCritSec m_critsec;
  std::shared_ptr<mf::IPresentationClock> m_pClock;
  std::atomic<uint32_t> m_Caps{0};  // read and written without the lock
  std::shared_ptr<mf::IRateControl> m_pRate;
  std::shared_ptr<mf::IRateSupport> m_pRateSupport;
  uint32_t m_pWidth = 0;  // written by OpenURL before the session starts
  uint32_t m_pHeight = 0;
  double m_pfps = 0;
  TMediaTime m_pstp = kDefaultStep;

  // Publication: written on the event thread under m_pubLock.
  mutable std::mutex m_pubLock;
  TPublishedState m_Published;
  // The owner's notification; called under m_notifyLock so clearing it waits for a call.
  std::mutex m_notifyLock;
  std::function<void()> m_OnPublished;
  // The first picture of an open (WaitFirstPicture), under m_firstLock.
  std::mutex m_firstLock;
  std::condition_variable m_firstCv;
  bool m_firstDone = false;

protected:
  std::shared_ptr<mf::IMediaSession> m_pSession;
  std::shared_ptr<mf::IMediaSource> m_pSource;
  std::shared_ptr<mf::IVideoDisplayControl> m_pVideoDisplay;  // guarded by m_displayLock
  mutable std::mutex m_displayLock;

public:
  std::atomic<float> m_fVolume{0.0f};     // last volume read back; written on both threads
};

// The signed decimal form of a result code, as messages show it.
QString ResultCodeText(mf::HRESULT hr);

// What a failed open tells the user: what is wrong in words (the framework's account
// why, else the meaning of hr), the code after it in brackets.
QString OpenFailureText(const QString& fileName, mf::HRESULT hr, const std::string& why);

} // namespace skm
