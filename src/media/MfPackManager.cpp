#include "media/MfPackManager.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "media/MfPackPlayer.h"
#include "media/SnapCompose.h"
#include "platform/mediafw/MediaFoundation.h"

namespace skm {

TMfPackManager::TMfPackManager(QObject* parent) : QObject(parent) {
  FMfPackPlayer = TMfPackPlayer::Create({}, &FStartFailure);
}

TMfPackManager::~TMfPackManager() {
  *FAlive = false;
  if (FisSnapBitmaps) RingFree();
  DropPlayer();
}

// --- player lifetime ------------------------------------------------------------------

void TMfPackManager::DropPlayer() {
  if (!FMfPackPlayer) return;
  // No notification reaches this manager once this returns; a delivery already queued
  // finds another player (or none) and delivers nothing stale.
  FMfPackPlayer->SetOnPublished({});
  FMfPackPlayer->ShutDown();
  // The framework may still hold its own reference until its last callback returns.
  FMfPackPlayer.reset();
}

void TMfPackManager::RecreatePlayer() {
  if (FMfPackPlayer && !FMfPackPlayer->FileName().isEmpty()) DropPlayer();
  FMfPackPlayer = TMfPackPlayer::Create({}, &FStartFailure);
  if (FMfPackPlayer) FMfPackPlayer->SetFrameCacheMiB(FFrameCacheMiB);
  FDeliveredSeq = 0;
  FLastFrame.reset();
}

void TMfPackManager::Listen() {
  // Runs on the session's event thread: it only queues, and only one delivery at a time.
  // Queuing a call on a QObject is safe from any thread; the manager clears this callback
  // (waiting for a call under way) before it goes, and Qt drops calls queued for a deleted
  // object.
  // The call is queued by name and carries nothing: what it delivers is read under the
  // player's lock (Qt's queue is invisible to ThreadSanitizer, a lock is not).
  const std::shared_ptr<std::atomic<bool>> queued = FQueued;
  FMfPackPlayer->SetOnPublished([this, queued] {
    if (queued->exchange(true)) return;
    QMetaObject::invokeMethod(this, "DeliverQueued", Qt::QueuedConnection);
  });
}

void TMfPackManager::DeliverQueued() {
  FQueued->store(false);
  Deliver();
}

void TMfPackManager::SetFrameCacheMiB(uint32_t value) {
  FFrameCacheMiB = value;
  if (FMfPackPlayer) FMfPackPlayer->SetFrameCacheMiB(value);
}

QString TMfPackManager::FileName() const {
  return FMfPackPlayer ? FMfPackPlayer->FileName() : QString();
}

bool TMfPackManager::SetFileName(const QString& value, QString* why) {
  auto fail = [why](const QString& text) {
    if (why) *why = text;
    return false;
  };
  if (why) why->clear();
  // A write from inside a call of our own open (a callback of it) would open a second
  // player under the first.
  if (isOpening) return false;
  RecreatePlayer();
  if (!FMfPackPlayer) return fail(FStartFailure);
  Listen();
  // The open shows no box and runs no event loop, so nothing can free this manager
  // meanwhile.
  isOpening = true;
  const bool opened = FMfPackPlayer->SetFileName(value);
  isOpening = false;
  if (!opened) return fail(FMfPackPlayer->LastError());
  if (FMfPackPlayer->FileName().isEmpty()) return true;  // closed

  // The player comes to rest on the first picture on its own threads; nothing here needs
  // the event loop meanwhile.
  if (!FMfPackPlayer->WaitFirstPicture(OpenWaitMs)) {
    // Nothing could be shown: leave the lane empty rather than waiting for ever.
    FMfPackPlayer->SetOnPublished({});
    FMfPackPlayer->SetFileName(QString());
    return fail(QStringLiteral("The movie has no picture that can be shown: ") + value +
                QStringLiteral("\nIt may hold sound only, or its pictures cannot be decoded; open a movie "
                               "with pictures instead."));
  }
  Deliver();
  return true;
}

// --- pass-through properties ----------------------------------------------------------

TMediaTime TMfPackManager::CurrentTime() const {
  return FMfPackPlayer ? FMfPackPlayer->CurrentTime() : kNoPosition;
}
void TMfPackManager::SetCurrentTime(TMediaTime value) {
  if (FMfPackPlayer) FMfPackPlayer->SetCurrentTime(value);
}
void TMfPackManager::MediaPauseAt(TMediaTime value) {
  if (isOpening || !HasVideo()) return;
  const bool wasPlaying = isPlaying();
  FMfPackPlayer->PauseAt(value);
  if (wasPlaying && FisSnapBitmaps) isDoSnapBitmapsDraw = true;
}
void TMfPackManager::MediaStep(int64_t frames) {
  if (isOpening || !HasVideo()) return;
  const bool wasPlaying = isPlaying();
  FMfPackPlayer->StepFrames(frames);
  if (wasPlaying && FisSnapBitmaps) isDoSnapBitmapsDraw = true;
}
void TMfPackManager::SetPlayRange(TMediaTime start, TMediaTime end, bool loop) {
  if (FMfPackPlayer) FMfPackPlayer->SetPlayRange(start, end, loop);
}
TMediaTime TMfPackManager::LastFrameTime() const { return FMfPackPlayer ? FMfPackPlayer->LastFrameTime() : 0; }
bool TMfPackManager::Settled() const { return !FMfPackPlayer || FMfPackPlayer->Settled(); }
TMediaTime TMfPackManager::Duration() const { return FMfPackPlayer ? FMfPackPlayer->Duration() : 0; }
float TMfPackManager::Rate() const { return FMfPackPlayer ? FMfPackPlayer->Rate() : 1.0f; }
void TMfPackManager::SetRate(float value) {
  if (FMfPackPlayer) FMfPackPlayer->SetRate(value);
}
bool TMfPackManager::isPlaying() const { return FMfPackPlayer && FMfPackPlayer->isPlaying(); }
uint32_t TMfPackManager::MediaWidth() const { return FMfPackPlayer ? FMfPackPlayer->Width() : 0; }
uint32_t TMfPackManager::MediaHeight() const { return FMfPackPlayer ? FMfPackPlayer->Height() : 0; }
double TMfPackManager::MediaFPS() const { return FMfPackPlayer ? FMfPackPlayer->Fps() : 0.0; }
TMediaTime TMfPackManager::MediaSTEP() const { return FMfPackPlayer ? FMfPackPlayer->Step() : 0; }
bool TMfPackManager::HasVideo() const { return FMfPackPlayer && FMfPackPlayer->HasVideo(); }

float TMfPackManager::Volume() const {
  if (!FMfPackPlayer) return 0.0f;
  const float v = FMfPackPlayer->GetVolume();
  return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
}

void TMfPackManager::SetVolume(float value) {
  if (!FMfPackPlayer) return;
  FMfPackPlayer->SetVolume(value > 1.0f ? 1.0f : (value < 0.0f ? 0.0f : value));
}

// --- delivery -------------------------------------------------------------------------

void TMfPackManager::Deliver() {
  // A receiver that opens a box would let the next delivery run inside this one.
  if (FDelivering || !FMfPackPlayer || isOpening) return;
  const TPublishedState st = FMfPackPlayer->Published();
  if (st.seq == FDeliveredSeq) return;
  FDeliveredSeq = st.seq;
  FDelivering = true;
  const std::weak_ptr<bool> alive = FAlive;
  bool show = false;
  if (st.frame && st.frame != FLastFrame) {
    FLastFrame = st.frame;
    const mf::VideoFrame& f = *st.frame;
    if (f.width > 0 && f.height > 0 && f.pixels && f.stride / 4 >= f.width) {
      // The frame is immutable opaque BGRA: the image borrows its pixels and keeps it alive.
      auto* keep = new std::shared_ptr<const mf::VideoFrame>(st.frame);
      SnapBitmap = QImage(f.pixels, f.width, f.height, f.stride, QImage::Format_ARGB32_Premultiplied,
                          [](void* p) { delete static_cast<std::shared_ptr<const mf::VideoFrame>*>(p); },
                          keep);
      if (FisSnapBitmaps) RingPush();
      show = true;
    }
  }
  // The splitter blends once the pause has landed on its picture.
  if (FisSnapBitmaps && isDoSnapBitmapsDraw && st.settled && !st.playing && !isSnapBitmapsDrawing &&
      !SnapBitmap.isNull()) {
    isDoSnapBitmapsDraw = false;
    isSnapBitmapsDrawing = true;
    SnapBitmapsCurrent = SnapBitmapsIndex;
    SnapCompose();
    isSnapBitmapsDrawing = false;
    show = true;
  }
  ++FDeliveries;
  if (show && TimerViewProc) TimerViewProc(SnapBitmap);
  if (alive.expired()) return;
  if (TimerInfoProc && FMfPackPlayer)
    TimerInfoProc(FMfPackPlayer->CurrentTime(), FMfPackPlayer->GetVolume(), st.playing);
  if (alive.expired()) return;
  FDelivering = false;
  if (st.settled && !st.playing && FMfPackPlayer && FMfPackPlayer->Settled()) emit Rested(st.position);
}

// --- commands -------------------------------------------------------------------------

void TMfPackManager::MediaStart() {
  if (isOpening || !HasVideo() || isPlaying()) return;
  if (FisSnapBitmaps) RingClear();
  FMfPackPlayer->SetPlaying(true);
}

void TMfPackManager::MediaPause() {
  if (isOpening || !HasVideo() || !isPlaying()) return;
  FMfPackPlayer->SetPlaying(false);
  if (FisSnapBitmaps) isDoSnapBitmapsDraw = true;
}

void TMfPackManager::MediaStartPause() {
  if (isOpening || !HasVideo()) return;
  if (isPlaying())
    MediaPause();
  else
    MediaStart();
}

void TMfPackManager::MediaForward(TMediaTime aTime) {
  if (isOpening || !HasVideo()) return;
  const TMediaTime cur = CurrentTime();
  const TMediaTime dur = Duration();
  // Saturating: a huge step must not wrap round to the start.
  const TMediaTime target = (cur > dur || aTime > dur - cur) ? dur : cur + aTime;
  SetCurrentTime(target);
}

void TMfPackManager::MediaBackward(TMediaTime aTime) {
  if (isOpening || !HasVideo()) return;
  const TMediaTime cur = CurrentTime();
  SetCurrentTime(cur > aTime ? cur - aTime : 0);
}

void TMfPackManager::MediaBitmapGet() {
  if (!FMfPackPlayer) return;
  FMfPackPlayer->TakeSnapShot(SnapBitmap);
  if (SnapBitmap.width() != 0 && TimerViewProc) TimerViewProc(SnapBitmap);
}

void TMfPackManager::MediaClose() {
  if (isOpening) return;
  if (FMfPackPlayer) {
    FMfPackPlayer->SetOnPublished({});
    FMfPackPlayer->SetFileName(QString());
  }
  FLastFrame.reset();
}

// --- frame splitter -------------------------------------------------------------------

void TMfPackManager::SetIsSnapBitmaps(bool value) {
  const bool old = FisSnapBitmaps;
  FisSnapBitmaps = value;
  if (value != old) {
    if (value)
      RingCreate();
    else
      RingFree();
  } else if (value) {
    RingResize();
  }
}

void TMfPackManager::SetSnapCounts(int32_t value) { FSnapCounts = std::clamp<int32_t>(value, 2, 40); }

void TMfPackManager::SetSnapAlpha(float value) {
  if (!(value >= 0.1f))
    FSnapAlpha = 0.1f;
  else
    FSnapAlpha = std::min(value, 4.0f);
}

void TMfPackManager::RingCreate() {
  SnapBitmaps.assign(static_cast<size_t>(FSnapCounts), QImage());
  SnapBitmapsIndex = 0;
  SnapBitmapsCurrent = 0;
}

void TMfPackManager::RingFree() {
  SnapBitmaps.clear();
  SnapBitmapsIndex = 0;
  SnapBitmapsCurrent = 0;
}

void TMfPackManager::RingResize() {
  if (static_cast<int32_t>(SnapBitmaps.size()) == FSnapCounts) return;
  RingCreate();
}

void TMfPackManager::RingClear() {
  SnapBitmapsIndex = 0;
  SnapBitmapsCurrent = 0;
  for (QImage& slot : SnapBitmaps) slot = QImage();
}

void TMfPackManager::RingPush() {
  if (SnapBitmaps.empty()) return;
  // Frames are immutable once taken: the slot shares the pixels rather than copying
  // them; the composite writes into SnapBitmap, which then detaches on its own.
  SnapBitmaps[static_cast<size_t>(SnapBitmapsIndex)] = SnapBitmap;
  SnapBitmapsIndex = RingNext(SnapBitmapsIndex);
}

int32_t TMfPackManager::RingNext(int32_t i) const {
  const int32_t n = static_cast<int32_t>(SnapBitmaps.size());
  return (i + 1 >= n) ? 0 : i + 1;
}

int32_t TMfPackManager::RingPrev(int32_t i) const {
  const int32_t n = static_cast<int32_t>(SnapBitmaps.size());
  return (i <= 0) ? n - 1 : i - 1;
}

void TMfPackManager::SnapCompose() {
  const int32_t n = static_cast<int32_t>(SnapBitmaps.size());
  if (n < 2 || SnapBitmap.isNull()) return;
  const float a = static_cast<float>(static_cast<double>(FSnapAlpha) / (n - 1));
  // A fresh target: SnapBitmap may share its pixels with the newest ring slot.
  QImage target(SnapBitmap.size(), QImage::Format_ARGB32_Premultiplied);
  ComposeRing(target, SnapBitmaps, SnapBitmapsCurrent, SnapBitmapsIndex, a);
  SnapBitmap = std::move(target);
}

void TMfPackManager::SnapBitmapsDrawIndex(int32_t aIndex) {
  if (isSnapBitmapsDrawing || SnapBitmaps.empty()) return;
  switch (aIndex) {
    case -1: {
      const int32_t p = RingPrev(SnapBitmapsCurrent);
      if (p != SnapBitmapsIndex) SnapBitmapsCurrent = p;
      break;
    }
    case 1:
      if (SnapBitmapsCurrent != SnapBitmapsIndex) SnapBitmapsCurrent = RingNext(SnapBitmapsCurrent);
      break;
    case 0:
      SnapBitmapsCurrent = SnapBitmapsIndex;
      break;
    default:
      SnapBitmapsCurrent = RingNext(SnapBitmapsIndex);
      break;
  }
  isSnapBitmapsDrawing = true;
  const std::weak_ptr<bool> alive = FAlive;
  QMetaObject::invokeMethod(
      this,
      [this, alive] {
        if (alive.expired()) return;
        SnapCompose();
        if (SnapBitmap.width() != 0 && TimerViewProc) TimerViewProc(SnapBitmap);
        isSnapBitmapsDrawing = false;
      },
      Qt::QueuedConnection);
}

} // namespace skm
