/*
 * Builds the transport bar for one movie lane and turns the user's presses, drags and keys into
 * calls on TMfPackManager. The constructor makes the buttons, the track, the volume control and
 * the frame readout, and each calls back into a handler here. A handler acts on the manager,
 * updates the track and the readout, then reports through UserAction, which keeps a callback from
 * re-entering the bar. Marks A and B live in FRange0 and FRange1: they are clamped to the
 * duration, read back from the track, and reach the manager's play range through RangeApply on
 * every change. RangesOpenFromFile and RangesSaveToFile keep the marks as frame numbers in a
 * position file beside the movie, and both need the manager's frame step.
 */
#include "transport/TraMediaFMX.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <string>

#include "controls/TraBtn.h"
#include "controls/TraValue.h"
#include "media/MfPackManager.h"
#include "media/MfPackPlayer.h"
#include "platform/core/IniFile.h"
#include "transport/FrameReadout.h"

namespace skm {

const char* const kIconPlay =
    "M0.106343746185303,0 L0.893656253814697,0.5 L0.106343746185303,1 Z ";
const char* const kIconPause =
    "M0.610249698162079,0 L0.968468725681305,0 L0.968468725681305,1 L0.610249698162079,1 Z M0.0315312743186951,0 L0.389812260866165,0 L0.389812260866165,1 L0.0315312743186951,1 Z ";
const char* const kIconBWard =
    "M1,0.125 L1,0.500 L1,0.875 L0.544,0.500 Z M0.456,0.125 L0.456,0.500 L0.456,0.875 L0,0.500 Z";
const char* const kIconFWard =
    "M0.544,0.125 L1,0.500 L0.544,0.875 L0.544,0.500 Z M0,0.125 L0.456,0.500 L0,0.875 L0,0.500 Z";
const char* const kIconRateNormal =
    "M0.499,0.336 C0.500000016,0.336 0.530,0.350 0.530,0.367 L0.530,0.639 L0.530,0.639 C0.558,0.651 0.578,0.679 0.578,0.711 C0.578,0.754 0.543,0.789 0.500,0.789 C0.457,0.789 0.422,0.754 0.422,0.711 C0.422,0.680 0.440,0.653 0.466,0.641 L0.468,0.640 L0.468,0.367 C0.468,0.350 0.482,0.336 0.499,0.336 Z M0.5,0.211 C0.776,0.211 1,0.435 1,0.711 C1,0.728 0.986,0.742 0.969,0.742 C0.951,0.742 0.938,0.728 0.938,0.711 C0.938,0.470 0.741,0.273 0.5,0.273 C0.259,0.273 0.063,0.470 0.063,0.711 C0.063,0.728 0.049,0.742 0.031,0.742 C0.014,0.742 0,0.728 0,0.711 C0,0.435 0.224,0.211 0.5,0.211 Z";
const char* const kIconRateHalf =
    "M0.264,0.444 C0.272,0.444 0.280,0.447 0.286,0.453 L0.472,0.639 L0.473,0.639 C0.482,0.635 0.491,0.634 0.500,0.634 C0.543,0.634 0.578,0.669 0.578,0.712 C0.578,0.755 0.543,0.790 0.500,0.790 C0.457,0.790 0.422,0.755 0.422,0.712 C0.422,0.702 0.424,0.693 0.427,0.685 L0.428,0.682 L0.242,0.497 C0.230,0.485 0.230,0.465 0.242,0.453 C0.248,0.447 0.256,0.444 0.264,0.444 Z M0.500,0.210 C0.776,0.210 1,0.434 1,0.710 C1,0.727 0.986,0.741 0.969,0.741 C0.952,0.741 0.938,0.727 0.938,0.710 C0.938,0.469 0.741,0.272 0.500,0.272 C0.259,0.272 0.062,0.469 0.062,0.710 C0.062,0.727 0.049,0.741 0.031,0.741 C0.014,0.741 0,0.727 0,0.710 C0,0.434 0.224,0.210 0.500,0.210 Z";
const char* const kIconRateDouble =
    "M0.736,0.444 C0.744,0.444 0.752,0.447 0.758,0.453 C0.770,0.465 0.770,0.485 0.758,0.497 L0.573,0.682 L0.574,0.685 C0.577,0.693 0.578,0.702 0.578,0.711 C0.578,0.754 0.543,0.790 0.500,0.790 C0.457,0.790 0.422,0.755 0.422,0.711 C0.422,0.668 0.457,0.633 0.500,0.633 C0.510,0.633 0.519,0.635 0.527,0.638 L0.528,0.638 L0.714,0.452 C0.720,0.447 0.728,0.444 0.736,0.444 Z M0.500,0.210 C0.776,0.210 1.000,0.435 1.000,0.710 C1.000,0.728 0.986,0.742 0.969,0.742 C0.952,0.742 0.937,0.728 0.937,0.710 C0.937,0.469 0.741,0.273 0.500,0.273 C0.259,0.273 0.063,0.469 0.063,0.710 C0.063,0.728 0.048,0.742 0.031,0.742 C0.014,0.742 0,0.728 0,0.710 C0.000,0.435 0.224,0.210 0.500,0.210 Z";

namespace {

constexpr int kUnit = kControlSize;   // the kit's grid
constexpr const char* kSection = "VideoPosition";
// 33 ms is about thirty drag applications a second.
constexpr int kScrubIntervalMs = 33;  // how often a track drag applies the pointer

// a x b, or the all-ones time when it does not fit (the mark writes clamp it).
TMediaTime SatMul(uint64_t a, uint64_t b) {
  // The check divides before multiplying, so the product never wraps: with step 400,000, any frame
  // count above the maximum divided by 400,000 gives kNoPosition.
  if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) return kNoPosition;
  return a * b;
}

TMediaTime SatAdd(TMediaTime a, TMediaTime b) {
  // An overflowing sum becomes kNoPosition, which is never below a duration, so the forward button
  // then does nothing.
  return b > std::numeric_limits<uint64_t>::max() - a ? kNoPosition : a + b;
}

// A frame number of the file as a time. A negative number or one too large for the time
// gives the all-ones time, which the mark writes clamp to the duration.
TMediaTime FramesToTime(int64_t frames, TMediaTime step) {
  if (frames < 0) return kNoPosition;
  return SatMul(static_cast<uint64_t>(frames), step);
}

} // namespace

QString PositionFileName(const QString& movie) {
  // Both separators count, and only a dot after the last one is an extension: "clips/take.mp4"
  // gives "clips/take.vpo", and "clips.v2/take" gives "clips.v2/take.vpo".
  const qsizetype slash = std::max(movie.lastIndexOf(u'/'), movie.lastIndexOf(u'\\'));
  const qsizetype dot = movie.lastIndexOf(u'.');
  if (dot > slash) return movie.left(dot) + QStringLiteral(".vpo");
  return movie + QStringLiteral(".vpo");
}

std::optional<int64_t> ParsePositionValue(std::string_view t) {
  // A "0x" prefix followed by at least one character is read as an unsigned hex value; more than
  // 16 digits overflow and are rejected.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    uint64_t v = 0;
    const char* b = t.data() + 2;
    const char* e = t.data() + t.size();
    auto [p, ec] = std::from_chars(b, e, v, 16);
    if (ec != std::errc() || p != e) return std::nullopt;
    // "0xFFFFFFFFFFFFFFFF" becomes -1, which FramesToTime turns into the all-ones time and the
    // mark writes then clamp to the duration.
    return static_cast<int64_t>(v);  // 16 hex digits are the 64-bit pattern
  }
  // One leading '+' is dropped, and a second '+' or a lone '+' is rejected; a '-' is left to
  // from_chars, so negative numbers parse.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  int64_t v = 0;
  const char* e = t.data() + t.size();
  auto [p, ec] = std::from_chars(t.data(), e, v, 10);
  // Any trailing text, spaces included, rejects the whole value, so the caller falls back to its
  // default.
  if (ec != std::errc() || p != e) return std::nullopt;
  return v;
}

// --- construction ---------------------------------------------------------------------

TTraMediaLayout::TTraMediaLayout(QWidget* aParent, TMfPackManager* aMfPackManager, bool aisDark,
                                 float aTransD)
    : QWidget(aParent), FMfPackManager(aMfPackManager) {
  if (aParent) {
    // Covers the parent's whole rectangle; the filter keeps it so on every resize.
    setGeometry(aParent->rect());
    aParent->installEventFilter(this);
  }
  // Three columns side by side: four button units, then the track taking the remaining width, then
  // one unit for the volume.
  LayoutB = new QWidget(this);
  LayoutB->setFixedWidth(4 * kUnit);
  LayoutT = new QWidget(this);
  LayoutS = new QWidget(this);
  LayoutS->setFixedWidth(kUnit);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(LayoutB);
  row->addWidget(LayoutT, 1);
  row->addWidget(LayoutS);

  FTransD = aTransD;
  FDuration = FRange0 = FRange1 = 0;

  // Each button is placed at x in the button column and forwards its sender to the member handler
  // given.
  auto button = [&](const QString& icon, int x, void (TTraMediaLayout::*handler)(QObject*)) {
    TTraBtn* b = TTraBtn::CreateParam(LayoutB, icon, x, 0, aisDark,
                                      [this, handler](QObject* s) { (this->*handler)(s); }, {});
    b->SetTransD(FTransD);
    return b;
  };
  TraStart = button(StartIcon(), 0, &TTraMediaLayout::TraStartExecute);
  // Runs before the rate button is made so that the button's first icon matches FMediaRate.
  RateFromQue();
  TraMRate = button(RateIcon(), kUnit, &TTraMediaLayout::TraMRateExecute);
  TraBWard = button(QString::fromLatin1(kIconBWard), 2 * kUnit, &TTraMediaLayout::TraBWardExecute);
  TraFWard = button(QString::fromLatin1(kIconFWard), 3 * kUnit, &TTraMediaLayout::TraFWardExecute);

  TraVolume = new TTraVolume(LayoutS);
  TraVolume->SetOnChange([this](float v) { TraVolumeChange(v); });
  TraVolume->SetIsDark(aisDark);
  TraVolume->SetTransD(FTransD);

  TraTrack = new TTraTrack(LayoutT);
  TraTrack->SetOnChange([this](uint64_t v, uint64_t v0, uint64_t v1) { TraTrackChange(v, v0, v1); });
  TraTrack->SetOnTrackDn([this] { TrackDown(); });
  TraTrack->SetOnTrackUp([this] { TrackUp(); });
  TraTrack->SetIsDark(aisDark);
  TraTrack->SetTransD(FTransD);
  // A scrub shows a picture per pointer move only if the drag is applied at about the
  // pace pictures can come; the targets asked for meanwhile replace each other.
  TraTrack->SetDragInterval(kScrubIntervalMs);
  // A child of the track column, so it overlays the upper half of the track and follows the
  // track's size.
  TraReadout = new TTraFrameReadout(LayoutT);

  // Last: the rate button above was made while the queued rate was still 0.
  FRateQue = 1.0f;
  // Made inside a window already on screen, the bar would stay hidden until shown.
  if (aParent && aParent->isVisible()) show();
}

// The owner argument is ignored; the bar belongs to aParent through the widget tree.
TTraMediaLayout* TTraMediaLayout::CreateParam(QWidget* /*aOwner*/, QWidget* aParent,
                                              TMfPackManager* aMfPackManager, bool aisDark,
                                              float aTransD) {
  return new TTraMediaLayout(aParent, aMfPackManager, aisDark, aTransD);
}

TTraMediaLayout::~TTraMediaLayout() = default;

bool TTraMediaLayout::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on, so the parent still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

// --- helpers --------------------------------------------------------------------------

bool TTraMediaLayout::HasVideo() const { return FMfPackManager && FMfPackManager->HasVideo(); }

QString TTraMediaLayout::StartIcon() {
  // FDisPlaying is remembered so that LayoutInfo swaps the icon only when the playing state
  // changes.
  FDisPlaying = HasVideo() && FMfPackManager->isPlaying();
  return QString::fromLatin1(FDisPlaying ? kIconPause : kIconPlay);
}

void TTraMediaLayout::RateFromQue() {
  // The comparisons are exact: only 2 and 0.5 get states of their own, and any other queued rate,
  // 0 during construction or 1, shows as normal.
  if (!HasVideo())
    FMediaRate = mrNone;
  else if (FRateQue == 2.0f)
    FMediaRate = mrDouble;
  else if (FRateQue == 0.5f)
    FMediaRate = mrHalf;
  else
    FMediaRate = mrNormal;
}

QString TTraMediaLayout::RateIcon() const {
  switch (FMediaRate) {
    case mrHalf: return QString::fromLatin1(kIconRateHalf);
    case mrDouble: return QString::fromLatin1(kIconRateDouble);
    default: return QString::fromLatin1(kIconRateNormal);
  }
}

void TTraMediaLayout::Seek(TMediaTime t) {
  // The readout takes the position the manager reports after the seek, not t, so it shows where
  // the lane actually is.
  FMfPackManager->SetCurrentTime(t);
  ReadoutUpdate(Position());
}

void TTraMediaLayout::UserAction(TTraUserAction a, TMediaTime t) {
  // A call made while another is running is dropped, so a callback that drives the bar itself does
  // not report again.
  if (!OnUserAction || FisInAction) return;
  const QPointer<TTraMediaLayout> self(this);
  FisInAction = true;
  const auto fn = OnUserAction;  // the callback may replace it
  fn(a, t);
  // If the callback deleted the bar, self is null and the destroyed object's flag is left alone.
  if (self) FisInAction = false;
}

void TTraMediaLayout::FollowSeek(TMediaTime t, bool pause) {
  if (!HasVideo()) return;
  // A target past the last frame rests on the last frame's time. No user action is reported here,
  // unlike in the button handlers.
  const TMediaTime to = std::min(t, FMfPackManager->LastFrameTime());
  if (pause)
    FMfPackManager->MediaPauseAt(to);
  else
    FMfPackManager->SetCurrentTime(to);
  TraTrack->SetValue(to);
  ReadoutUpdate(to);
}

void TTraMediaLayout::ReadoutUpdate(TMediaTime t) {
  if (!TraReadout) return;
  // Without video the step is 0 and the position is kNoPosition, which leaves the readout empty.
  const TMediaTime step = HasVideo() ? FMfPackManager->MediaSTEP() : 0;
  TraReadout->SetMarks(FRange0, FRange1, FisMarkDrag);
  TraReadout->SetPosition(step ? t : kNoPosition, step, FDuration);
}

TMediaTime TTraMediaLayout::Position() const { return FMfPackManager->CurrentTime(); }

TMediaTime TTraMediaLayout::RangeEnd() const {
  // Without video the end is B itself; with video, B is cut back to the last frame's time, so
  // resting on the last frame counts as the end even when B is the duration.
  const TMediaTime last = HasVideo() ? FMfPackManager->LastFrameTime() : FRange1;
  return std::min(FRange1, last);
}

void TTraMediaLayout::RangeApply() {
  if (!FMfPackManager) return;
  // A follow range, when set, replaces the marks for playing, while the marks themselves are kept.
  if (FFollowRange)
    FMfPackManager->SetPlayRange(FFollowRange->first, FFollowRange->second, FLoop);
  else if (FRange1 > FRange0)
    FMfPackManager->SetPlayRange(FRange0, FRange1, FLoop);
  else
    // Mark B not after mark A: there is nothing between them to keep to; playing from A
    // goes on to the end of the movie and rests on its last frame.
    FMfPackManager->SetPlayRange(FRange0, FDuration, FLoop);
  if (OnRangeChange) OnRangeChange();
}

// --- properties -----------------------------------------------------------------------

bool TTraMediaLayout::isDark() const { return TraStart->isDark(); }

void TTraMediaLayout::SetIsDark(bool value) {
  // Only TraStart's state decides whether anything changes; all six controls then get the value.
  if (value == TraStart->isDark()) return;
  for (TTraBtnBase* c : std::initializer_list<TTraBtnBase*>{TraStart, TraMRate, TraBWard, TraFWard,
                                                            TraVolume, TraTrack})
    c->SetIsDark(value);
}

void TTraMediaLayout::SetDuration(TMediaTime a) {
  // A new duration resets the marks to the whole movie, A at 0 and B at the duration, and applies
  // that range.
  FDuration = a;
  TraTrack->SetMax(a);
  FRange0 = 0;
  FRange1 = a;
  RangeApply();
  ReadoutUpdate(HasVideo() ? Position() : kNoPosition);
}

void TTraMediaLayout::SetTransD(float value) {
  if (value == FTransD) return;
  FTransD = value;
  for (TTraBtnBase* c : std::initializer_list<TTraBtnBase*>{TraStart, TraMRate, TraBWard, TraFWard,
                                                            TraVolume, TraTrack})
    c->SetTransD(value);
}

void TTraMediaLayout::SetRateQue(float x) {
  // The icon follows the new rate even without video, but the manager gets the rate only when
  // there is video.
  if (x == FRateQue) return;
  FRateQue = x;
  RateFromQue();
  TraMRate->SetData(RateIcon());
  if (HasVideo()) FMfPackManager->SetRate(x);
}

void TTraMediaLayout::SetRange0(TMediaTime a) {
  // The clamped time goes to the track: the track stores the all-ones time as 0.
  FRange0 = std::min(FDuration, a);
  TraTrack->SetValue0(FRange0);
  // Read back so that FRange0 holds exactly what the track shows.
  FRange0 = TraTrack->Value0();
  if (TraReadout) TraReadout->SetMarks(FRange0, FRange1, FisMarkDrag);
  RangeApply();
}

void TTraMediaLayout::SetRange1(TMediaTime a) {
  // kNoPosition, the value FramesToTime gives for a bad frame, is clamped here to the duration.
  FRange1 = std::min(FDuration, a);
  TraTrack->SetValue1(FRange1);
  FRange1 = TraTrack->Value1();
  if (TraReadout) TraReadout->SetMarks(FRange0, FRange1, FisMarkDrag);
  RangeApply();
}

void TTraMediaLayout::SetLoop(bool value) {
  FLoop = value;
  if (TraReadout) TraReadout->SetLoop(value);
  RangeApply();
}

void TTraMediaLayout::SetFollowRange(std::optional<std::pair<TMediaTime, TMediaTime>> range) {
  FFollowRange = range;
  RangeApply();
}

// --- status ---------------------------------------------------------------------------

void TTraMediaLayout::LayoutInfo(TMediaTime CurrentTime, float Volume, bool isPlaying) {
  // The track, readout and volume follow every status call; the start icon changes only with the
  // playing state.
  TraTrack->SetValue(CurrentTime);
  ReadoutUpdate(CurrentTime);
  TraVolume->SetValue(Volume);
  if (isPlaying != FDisPlaying) {
    TraStart->SetData(QString::fromLatin1(isPlaying ? kIconPause : kIconPlay));
    FDisPlaying = isPlaying;
  }
}

// --- buttons --------------------------------------------------------------------------

void TTraMediaLayout::TraStartExecute(QObject*) {
  if (!HasVideo()) return;
  TMfPackManager* m = FMfPackManager;
  if (m->isPlaying()) {
    // At rest exactly where the clock is now: the position reported is the one shown.
    const TMediaTime t = Position();
    // Pausing at the reported position makes the lane rest exactly where the bar says it is.
    m->MediaPauseAt(t);
    UserAction(TTraUserAction::Pause, t);
    return;
  }
  const TMediaTime t = Position();
  // From mark A when outside the range, or resting on its end.
  if (t < FRange0 || t >= RangeEnd()) Seek(FRange0);
  m->SetRate(FRateQue);
  m->MediaStart();
  // Reports the position after starting, which is A when the seek above ran.
  UserAction(TTraUserAction::Start, Position());
}

void TTraMediaLayout::TraMRateExecute(QObject*) {
  if (!HasVideo()) return;
  // FMediaRate is brought back in line with FRateQue before the cycle: half to normal, normal to
  // double, double to half.
  RateFromQue();
  float rate = 0.0f;
  switch (FMediaRate) {
    case mrHalf: FMediaRate = mrNormal; rate = 1.0f; break;
    case mrNormal: FMediaRate = mrDouble; rate = 2.0f; break;
    case mrDouble: FMediaRate = mrHalf; rate = 0.5f; break;
    case mrNone: break;
  }
  TraMRate->SetData(RateIcon());
  // With no rate to cycle, only the icon is refreshed.
  if (rate == 0.0f) return;
  FRateQue = rate;
  FMfPackManager->SetRate(rate);
  UserAction(TTraUserAction::Rate, Position());
}

void TTraMediaLayout::TraBWardExecute(QObject*) {
  if (!HasVideo()) return;
  // With mark A set, the button jumps to A; otherwise it steps back BtnBWardD, and only when the
  // position lies beyond that distance, so it never goes below 0.
  if (FRange0 > 0) {
    Seek(FRange0);
    TraTrack->SetValue(FRange0);
    UserAction(TTraUserAction::Seek, FRange0);
    return;
  }
  const TMediaTime t = Position();
  if (t == kNoPosition) return;
  if (t > FLayer.BtnBWardD) {
    Seek(t - FLayer.BtnBWardD);
    TraTrack->SetValue(t - FLayer.BtnBWardD);
    UserAction(TTraUserAction::Seek, t - FLayer.BtnBWardD);
  }
}

void TTraMediaLayout::TraFWardExecute(QObject*) {
  if (!HasVideo()) return;
  // With B before the end, the button jumps to B; otherwise it steps forward BtnFWardD, only while
  // the target stays below the manager's duration.
  if (FRange1 < FDuration) {
    Seek(FRange1);
    TraTrack->SetValue(FRange1);
    UserAction(TTraUserAction::Seek, FRange1);
    return;
  }
  const TMediaTime t = Position();
  const TMediaTime d = FMfPackManager->Duration();
  if (t == kNoPosition) return;
  const TMediaTime to = SatAdd(t, FLayer.BtnFWardD);
  if (to < d) {
    Seek(to);
    TraTrack->SetValue(to);
    UserAction(TTraUserAction::Seek, to);
  }
}

// --- volume and track -----------------------------------------------------------------

void TTraMediaLayout::TraVolumeChange(float Volume) {
  if (!HasVideo()) return;
  FMfPackManager->SetVolume(Volume);
}

void TTraMediaLayout::TraTrackChange(uint64_t CurrentTime, uint64_t aRange0, uint64_t aRange1) {
  if (!HasVideo()) return;
  // A press that moves a mark shows the marks' frames until its release.
  const bool marksMoved = aRange0 != FRange0 || aRange1 != FRange1;
  if (FisTracking && marksMoved) FisMarkDrag = true;
  FRange0 = aRange0;
  FRange1 = aRange1;
  // The play range is reapplied only when a mark moved, not on a plain scrub.
  if (marksMoved) RangeApply();
  // The press paused the lane; each target replaces the one before, so a drag lands on
  // where the pointer is, paused.
  Seek(CurrentTime);
  UserAction(TTraUserAction::Seek, CurrentTime);
}

void TTraMediaLayout::TrackDown() {
  if (!HasVideo()) return;
  TMfPackManager* m = FMfPackManager;
  FisTracking = true;
  // The volume and the playing state are saved before muting and pausing, so the scrub is silent
  // and TrackUp can restore both.
  FVolume = m->Volume();
  m->SetVolume(0.0f);
  FisPlaying = m->isPlaying();
  if (FisPlaying) m->MediaPause();
  UserAction(TTraUserAction::TrackDown, Position());
}

void TTraMediaLayout::TrackUp() {
  // Only the release of a press this bar acted on restores anything.
  if (!FisTracking) return;
  FisTracking = false;
  // The drag flag is cleared before the video check, so the readout drops the marks even if the
  // video went away during the press.
  if (FisMarkDrag) {
    FisMarkDrag = false;
    if (TraReadout) TraReadout->SetMarks(FRange0, FRange1, false);
  }
  if (!HasVideo()) return;
  TMfPackManager* m = FMfPackManager;
  m->SetVolume(FVolume);
  if (FisPlaying) m->MediaStart();
  UserAction(TTraUserAction::TrackUp, Position());
}

// --- keys -----------------------------------------------------------------------------

uint64_t TTraMediaLayout::KeyStep(Qt::KeyboardModifiers AShift) const {
  // Shift wins when both modifiers are held; with neither, the plain step applies.
  if (AShift & Qt::ShiftModifier) return FLayer.KeyXWard3D;
  if (AShift & Qt::ControlModifier) return FLayer.KeyXWard0D;
  return FLayer.KeyXWard1D;
}

void TTraMediaLayout::TraBWardKeyExecute(Qt::KeyboardModifiers AShift) { KeyStepRun(true, AShift); }
void TTraMediaLayout::TraFWardKeyExecute(Qt::KeyboardModifiers AShift) { KeyStepRun(false, AShift); }

void TTraMediaLayout::KeyStepRun(bool back, Qt::KeyboardModifiers AShift) {
  if (!HasVideo()) return;
  // Clamped to INT64_MAX so that negating it for a back step still fits an int64_t.
  const uint64_t n = std::min<uint64_t>(KeyStep(AShift), uint64_t(INT64_MAX));
  FMfPackManager->MediaStep(back ? -static_cast<int64_t>(n) : static_cast<int64_t>(n));
  // The track and readout take the position after the step, whatever the manager made of the
  // count.
  const TMediaTime to = Position();
  if (to == kNoPosition) return;
  TraTrack->SetValue(to);
  ReadoutUpdate(to);
  UserAction(TTraUserAction::Seek, to);
}

void TTraMediaLayout::TraRange0KeyExecute() { RangeKey(false); }
void TTraMediaLayout::TraRange1KeyExecute() { RangeKey(true); }

void TTraMediaLayout::RangeKey(bool markB) {
  if (!HasVideo()) return;
  const TMediaTime t = Position();
  if (t == kNoPosition) return;  // no clock: there is no position to mark
  // The lane rests exactly where the mark goes.
  if (FMfPackManager->isPlaying()) FMfPackManager->MediaPauseAt(t);
  if (markB)
    SetRange1(t);
  else
    SetRange0(t);
}

bool TTraMediaLayout::SettlePending() const { return FMfPackManager && !FMfPackManager->Settled(); }

// --- the position file ----------------------------------------------------------------

void TTraMediaLayout::RangesOpenFromFile() {
  if (!FMfPackManager) return;
  const QString movie = FMfPackManager->FileName();
  // The marks are left untouched unless the movie is a file on disk and the frame step is known.
  if (movie.isEmpty() || !QFileInfo(movie).isFile()) return;
  const TMediaTime step = FMfPackManager->MediaSTEP();
  if (step == 0) return;
  TIniFile ini;
  ini.LoadFromFile(PositionFileName(movie).toStdString());  // unreadable reads as empty
  auto value = [&](const char* key, int64_t def) {
    const std::optional<std::string> text = ini.Read(kSection, key);
    // A missing key gives the default, and so does a value that does not parse.
    if (!text) return def;
    return ParsePositionValue(*text).value_or(def);
  };
  SetRange0(FramesToTime(value("Start", 0), step));
  // Example: duration 2,000,000,000 and step 400,000 give a default End of 5000 frames; a stored
  // "480" gives 192,000,000, and a count past the duration is clamped by SetRange1.
  SetRange1(FramesToTime(value("End", static_cast<int64_t>(FDuration / step)), step));
}

bool TTraMediaLayout::RangesSaveToFile(QString* why) {
  if (!FMfPackManager) return false;
  const QString movie = FMfPackManager->FileName();
  if (movie.isEmpty() || !QFileInfo(movie).isFile()) return false;
  const TMediaTime step = FMfPackManager->MediaSTEP();
  if (step == 0) return false;
  const QString file = PositionFileName(movie);
  const std::string path = file.toStdString();
  std::string error;
  TIniFile ini;
  // A file that is there but cannot be read is not replaced: the user's other sections in
  // it would be lost.
  bool ok = ini.LoadFromFile(path, &error);
  if (ok) {
    // Stored as frame numbers rounded down: B at 192,100,000 with step 400,000 is saved as 480 and
    // read back as 192,000,000.
    ini.WriteInteger(kSection, "Start", static_cast<int64_t>(FRange0 / step));
    ini.WriteInteger(kSection, "End", static_cast<int64_t>(FRange1 / step));
    ok = ini.SaveToFile(path, &error);
  }
  // why, when given, names the position file and carries the load or save error.
  if (!ok && why)
    *why = QStringLiteral("The range marks could not be saved to \"%1\".\n%2").arg(file, QString::fromStdString(error));
  return ok;
}

} // namespace skm
