#include "canvas/SkImage.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "annotation/SkPathStroke.h"
#include "canvas/SkView.h"
#include "platform/FMXUtils.h"

namespace skm {

namespace {

// View zoom per wheel notch, and lane 2's.
constexpr double kViewZoomIn = 1.5, kViewZoomOut = 0.6666667;
constexpr double kLaneZoomIn = 1.01, kLaneZoomOut = 0.990099;
constexpr int kWheelNotch = 120;
// A zoom shows the last picture scaled until the steps have stopped this long: longer than
// the gap between the notches of one turn of the wheel, short enough that the exact
// picture (this, then one paint) follows well within a tenth of a second.
constexpr int kSettleMs = 50;
// The view zoom stays inside these bounds: beyond them the mapping loses its precision
// (and at 0 or infinity every pointer position becomes NaN).
constexpr double kMinZoom = 1e-3, kMaxZoom = 1e3;
// Half the width of the band around the wipe divider that a press takes as grabbing it,
// and the diameter of its handle, in control pixels.
constexpr float kDividerGrab = 8;
constexpr int kDividerHandle = 24;

bool IsDrawingKind(TPathKind k) { return k >= TPathKind::pkDraw && k <= TPathKind::pkErase; }
bool IsFreehand(TPathKind k) {
  return k == TPathKind::pkDraw || k == TPathKind::pkBrush0 || k == TPathKind::pkBrush1 || k == TPathKind::pkErase;
}

} // namespace

// ---- worker ----------------------------------------------------------------------------

// Replays the layer away from the UI thread. One request is pending at a time (a newer one
// replaces it); a replay under way can be cancelled. The result waits in Done until the UI
// thread takes it.
struct TSkImage::TWorker {
  struct Request {
    QSize Size;
    QPoint Origin;
    TZoomOffset ZO;
    std::shared_ptr<const TLayerRecords> Records;
    uint64_t Version = 0;
    uint64_t Seq = 0;
    int Bands = 2; // threads to replay on
  };
  struct Result {
    std::unique_ptr<TImageP1> Layer;
    TZoomOffset ZO;
    uint64_t Version = 0;
    uint64_t Seq = 0;
  };

  // Guarded by Mu.
  std::mutex Mu;
  std::condition_variable Cv;
  std::optional<Request> Pending;
  std::optional<Result> Done;
  bool Busy = false;
  bool Stop = false;
  // Read by the replay.
  std::atomic<bool> Cancel{false};
  // Set before the thread starts, then only read.
  std::function<void()> Notify; // posts LayerTake to the UI thread
  std::thread Thread;

  void Start() { Thread = std::thread([this] { Run(); }); }
  void Shutdown() {
    {
      std::lock_guard lock(Mu);
      Stop = true;
      Pending.reset();
    }
    Cancel = true;
    Cv.notify_all();
    if (Thread.joinable()) Thread.join();
  }
  // Drops what is pending and stops the replay under way (it is for a view already left).
  void CancelNow() {
    std::lock_guard lock(Mu);
    Pending.reset();
    if (Busy) Cancel = true;
  }
  void Submit(Request r, bool cancelBusy) {
    {
      std::lock_guard lock(Mu);
      Pending = std::move(r);
      if (cancelBusy) Cancel = true;
    }
    Cv.notify_all();
  }
  // Blocks until nothing is pending or under way.
  void WaitIdle() {
    std::unique_lock lock(Mu);
    Cv.wait(lock, [this] { return Stop || (!Pending && !Busy); });
  }
  bool Idle() {
    std::lock_guard lock(Mu);
    return !Pending && !Busy && !Done;
  }
  std::optional<Result> TakeDone() {
    std::lock_guard lock(Mu);
    std::optional<Result> r = std::move(Done);
    Done.reset();
    return r;
  }
  void Run() {
#ifdef __linux__
    // Below the UI thread: a replay may take a while, the pointer must not wait for it.
    // The band threads it starts inherit this.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
    for (;;) {
      Request req;
      {
        std::unique_lock lock(Mu);
        Cv.wait(lock, [this] { return Stop || Pending.has_value(); });
        if (Stop) return;
        req = std::move(*Pending);
        Pending.reset();
        Busy = true;
        Cancel = false;
      }
      auto layer = std::make_unique<TImageP1>();
      layer->BitmapSetSize(req.Size.width(), req.Size.height());
      layer->SetOrigin(req.Origin);
      const bool complete = layer->DrawPathAll(req.ZO, *req.Records, req.Bands, &Cancel);
      {
        std::lock_guard lock(Mu);
        Busy = false;
        if (complete) Done = Result{std::move(layer), req.ZO, req.Version, req.Seq};
      }
      Cv.notify_all();
      if (complete) Notify();
    }
  }
};

struct TSkImage::TStaged {
  TWorker::Request Request;
};

// ---- construction ---------------------------------------------------------------------

TSkImage::TSkImage(QWidget* owner) : QWidget(owner), FWorker(std::make_unique<TWorker>()) {
  // Stacked lanes, view zoom 1; both lanes 1280 x 720 with a bitmap of that size.
  FV1.Bitmap = QImage(1280, 720, QImage::Format_ARGB32_Premultiplied);
  FV1.Bitmap.fill(Qt::transparent);
  FV2.Bitmap = FV1.Bitmap;
  setMouseTracking(false);
  setFocusPolicy(Qt::NoFocus);
  WatchParent();
  FRecords = std::make_shared<const TLayerRecords>();
  // Runs on the worker; the destructor joins the worker before the canvas goes.
  FWorker->Notify = [this] { QMetaObject::invokeMethod(this, [this] { LayerTake(); }, Qt::QueuedConnection); };
  FWorker->Start();
  FSettleTimer = new QTimer(this);
  FSettleTimer->setSingleShot(true);
  FSettleTimer->setInterval(kSettleMs);
  connect(FSettleTimer, &QTimer::timeout, this, [this] { Settle(); });
  FSubmitTimer = new QTimer(this);
  FSubmitTimer->setSingleShot(true);
  FSubmitTimer->setInterval(0);
  connect(FSubmitTimer, &QTimer::timeout, this, [this] { SubmitStaged(); });
}

TSkImage::~TSkImage() {
  FWorker->Shutdown();
  if (FWatchedParent) FWatchedParent->removeEventFilter(this);
}

void TSkImage::SetFillParent(bool on) {
  FFillParent = on;
  WatchParent();
}

void TSkImage::WatchParent() {
  QWidget* parent = FFillParent ? parentWidget() : nullptr;
  if (FWatchedParent != parent) {
    if (FWatchedParent) FWatchedParent->removeEventFilter(this);
    FWatchedParent = parent;
    if (parent) parent->installEventFilter(this);
  }
  if (parent && geometry() != parent->rect()) setGeometry(parent->rect());
}

bool TSkImage::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange) WatchParent();
  return QWidget::event(e);
}

bool TSkImage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == FWatchedParent && e->type() == QEvent::Resize) WatchParent();
  return QWidget::eventFilter(watched, e);
}

// ---- properties -----------------------------------------------------------------------

void TSkImage::SetV2Opacity(float value) {
  const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  if (v == FV2.Opacity) return;
  FV2.Opacity = v;
  Changed();
}

void TSkImage::SetV1Filename(const QString& name) {
  if (!name.isEmpty()) FV1Filename = name;
}
void TSkImage::SetV2Filename(const QString& name) {
  if (!name.isEmpty()) FV2FileName = name;
}

void TSkImage::SetSkPaths(TSkPaths* const* variable) { FSkPaths = variable; }

void TSkImage::SetV2Visible(bool visible) {
  if (visible == FV2.Visible) return;
  FV2.Visible = visible;
  CompareStale();
  Changed();
}

// ---- compare modes ---------------------------------------------------------------------

void TSkImage::CompareStale() { FCompareBuf.Fresh = false; }

void TSkImage::CompareChanged() {
  CompareStale();
  Changed();
  if (OnCompareChange) OnCompareChange();
}

void TSkImage::SetIsPile(bool value) {
  if (!value) FCompare.Mode = TCompareMode::SideBySide;
  else if (FCompare.Mode == TCompareMode::SideBySide) FCompare.Mode = TCompareMode::Pile;
}

void TSkImage::SetCompareMode(TCompareMode mode) {
  if (mode == FCompare.Mode) return;
  const bool refit = ComparePileLayout(mode) != ComparePileLayout(FCompare.Mode);
  FCompare.Mode = mode;
  // The difference's buffers stay for the next time: a fresh one costs its page faults
  // on the first paint, a visible stall on a 1080p canvas.
  if (refit) ImageResize();
  CompareChanged();
}

void TSkImage::SetWipePos(float fraction) {
  const float f = std::isnan(fraction) ? 0.5f : std::clamp(fraction, 0.0f, 1.0f);
  if (f == FCompare.WipePos) return;
  const int before = WipeDivider();
  FCompare.WipePos = f;
  // Only the strip between the old and the new divider changes.
  if (FCompare.Mode == TCompareMode::Wipe) Changed(WipeStrip(before) | WipeStrip(WipeDivider()));
}

void TSkImage::SetWipeHorizontal(bool horizontal) {
  if (horizontal == FCompare.WipeHorizontal) return;
  FCompare.WipeHorizontal = horizontal;
  CompareChanged();
}

void TSkImage::SetDifferenceGain(int gain) {
  if (!CompareGainValid(gain) || gain == FCompare.Gain) return;
  FCompare.Gain = gain;
  CompareChanged();
}

int TSkImage::WipeDivider() const {
  const int extent = FCompare.WipeHorizontal ? height() : width();
  return static_cast<int>(std::lround(static_cast<double>(FCompare.WipePos) * std::max(extent, 0)));
}

// ---- lanes ------------------------------------------------------------------------------

void TSkImage::ImageV1Capture(const QImage& ABitmap) {
  FV1.Bitmap = ABitmap; // implicitly shared: the manager's next write detaches its copy
  CompareStale();
  Changed(FV1.Bounds.toAlignedRect());
}
void TSkImage::ImageV2Capture(const QImage& ABitmap) {
  FV2.Bitmap = ABitmap;
  CompareStale();
  Changed(FV2.Bounds.toAlignedRect());
}

void TSkImage::LaneSetSize(TSkLane& lane, float w, float h, bool right) {
  lane.MediaWidth = w;
  lane.MediaHeight = h;
  const double W = width(), H = height();
  if (isPile())
    lane.ZO = LaneFitWhole(FZOv, W, H, w, h);
  else
    lane.ZO = right ? LaneFitRight(FZOv, W, H, w, h) : LaneFitLeft(FZOv, W, H, w, h);
  if (LaneDispOf(lane)) Changed();
}

void TSkImage::ImageV1SetSize(float AWidth, float AHeight) { LaneSetSize(FV1, AWidth, AHeight, false); }
void TSkImage::ImageV2SetSize(float AWidth, float AHeight) { LaneSetSize(FV2, AWidth, AHeight, true); }

bool TSkImage::LaneDispOf(TSkLane& lane) {
  const QRectF old = lane.Bounds;
  lane.Bounds = LaneDisp(lane.ZO, FZOv, lane.MediaWidth, lane.MediaHeight);
  if (old == lane.Bounds) return false;
  CompareStale();
  return true;
}
void TSkImage::V1Disp() {
  if (LaneDispOf(FV1)) Changed();
}
void TSkImage::V2Disp() {
  if (LaneDispOf(FV2)) Changed();
}
void TSkImage::LanesDisp() {
  LaneDispOf(FV1);
  LaneDispOf(FV2);
}

void TSkImage::LanesFit() {
  const double W = width(), H = height();
  if (isPile()) {
    FV1.ZO = LaneFitWhole(FZOv, W, H, FV1.MediaWidth, FV1.MediaHeight);
    FV2.ZO = LaneFitWhole(FZOv, W, H, FV2.MediaWidth, FV2.MediaHeight);
  } else {
    FV1.ZO = LaneFitLeft(FZOv, W, H, FV1.MediaWidth, FV1.MediaHeight);
    FV2.ZO = LaneFitRight(FZOv, W, H, FV2.MediaWidth, FV2.MediaHeight);
  }
}

// ---- layout and view ------------------------------------------------------------------

void TSkImage::ImageP1CenterOne() {
  const bool changed = FCompare.Mode != TCompareMode::Pile;
  FCompare.Mode = TCompareMode::Pile;
  ImageResize();
  if (changed) CompareChanged();
}
void TSkImage::ImageP1CenterTwo() {
  const bool changed = FCompare.Mode != TCompareMode::SideBySide;
  FCompare.Mode = TCompareMode::SideBySide;
  ImageResize();
  if (changed) CompareChanged();
}

void TSkImage::ImageResize() {
  // A control of no size has no view to fit; it keeps the last one until it gets a size.
  if (width() <= 0 || height() <= 0) return;
  FZOv = ViewFit(width(), height());
  FDZO = FZOv;
  CompareStale();
  LanesFit();
  V1Disp();
  V2Disp();
  const QSize size(width(), height());
  if (FP0.size() != size) {
    FP0 = QImage(size, QImage::Format_ARGB32_Premultiplied);
    FP0.fill(Qt::transparent);
    FP0Dirty = {};
  }
  FShownValid = false;
  Changed();
  RecordsRefresh();
  LayerRequest();
}

void TSkImage::ZoomOffsetSet(const TZoomOffset& AZO) {
  FZOv = ZoomOffsetRelative(FDZO, AZO);
  LanesDisp();
  Changed();
  LayerRequest();
}

// ---- annotation layer ------------------------------------------------------------------

void TSkImage::RecordsRefresh() {
  FRecords = LayerRecordsGet(CurrentPaths());
  ++FVersion;
}

void TSkImage::ImageP1DrawPathAll() {
  RecordsRefresh();
  // The list changed: whatever is shown of the last one goes at once.
  LayerChanged(rect());
  LayerRequest();
}

void TSkImage::LayerGeometry(QSize& size, QPoint& origin, bool margin) const {
  // A margin of a quarter of the control on each side: pans within it show the layer
  // already painted, exactly.
  const int w = std::max(width(), 0), h = std::max(height(), 0);
  margin = margin && FLayerMargin;
  const int mx = margin ? w / 4 : 0, my = margin ? h / 4 : 0;
  size = QSize(w > 0 ? w + 2 * mx : 0, h > 0 ? h + 2 * my : 0);
  origin = QPoint(-mx, -my);
}

void TSkImage::ImageP1Clear() {
  // What erase-all leaves: the window of the list is empty (the owner added the record).
  FRecords = std::make_shared<const TLayerRecords>();
  ++FVersion;
  QSize size;
  QPoint origin;
  LayerGeometry(size, origin, true);
  if (QSize(FP1.Width(), FP1.Height()) != size) FP1.BitmapSetSize(size.width(), size.height());
  else FP1.Clear();
  FP1.SetOrigin(origin);
  FP1ZO = FZOv;
  FP1Version = FVersion;
  FP1Seq = ++FSeq;
  LayerChanged(rect());
}

bool TSkImage::LayerAt(const TZoomOffset& view, QPoint& at) const {
  if (FP1.Image().isNull() || view.Zoom != FP1ZO.Zoom) return false;
  TZoomOffset a, b;
  QPoint wa, wb;
  if (!LayerPlace(view, a, wa) || !LayerPlace(FP1ZO, b, wb)) return false;
  if (a.Offset.X != b.Offset.X || a.Offset.Y != b.Offset.Y) return false;
  // Same zoom and fraction: the layer moved by whole pixels is the view's layer.
  at = FP1.Origin() + (wa - wb);
  return at.x() <= 0 && at.y() <= 0 && at.x() + FP1.Width() >= width() && at.y() + FP1.Height() >= height();
}

bool TSkImage::LayerPending() const {
  QPoint at;
  return FP1Version != FVersion || !LayerAt(FZOv, at);
}

void TSkImage::LayerPaintHere() {
  QSize size;
  QPoint origin;
  LayerGeometry(size, origin, true);
  if (QSize(FP1.Width(), FP1.Height()) != size) FP1.BitmapSetSize(size.width(), size.height());
  FP1.SetOrigin(origin);
  FP1.DrawPathAll(FZOv, *FRecords);
  FP1ZO = FZOv;
  FP1Version = FVersion;
  FP1Seq = ++FSeq;
  // The same list under another view: the picture to put together again, but nothing an
  // approximation shows went out of date.
  FShownStale += rect();
  update();
}

void TSkImage::LayerRequest() {
  QPoint at;
  const bool exact = LayerAt(FZOv, at);
  if (FP1Version == FVersion && exact) {
    // Shown exactly; during a pan, a layer centred on the view is prepared once half of
    // the margin on one side is used up, so the pan can go on without painting.
    if (FLKind != TPathKind::pkMove || FPanRequested) return;
    const int mx = -FP1.Origin().x(), my = -FP1.Origin().y();
    const int right = at.x() + FP1.Width() - width(), bottom = at.y() + FP1.Height() - height();
    if (-at.x() > mx / 2 && -at.y() > my / 2 && right > mx / 2 && bottom > my / 2) return;
    FPanRequested = true;
  }
  if (LayerRecordsPoints(*FRecords) <= FSyncPointLimit) {
    LayerPaintHere();
    return;
  }
  // A pan asks for a layer with margins to pan on. Anything else (a zoom, a change of the
  // list, a resize) first asks for the control's size alone, which is the exact picture
  // sooner; the margins follow (MarginRequest).
  const bool pan = FLKind == TPathKind::pkMove;
  QSize size;
  QPoint origin;
  LayerGeometry(size, origin, pan);
  TWorker::Request request{size, origin, FZOv, FRecords, FVersion, ++FSeq, pan ? 1 : 2};
  if (FDeferSubmit) {
    // A zoom step: the replay under way is for a view already left; this one starts once
    // the step's picture is painted.
    FWorker->CancelNow();
    FStaged = std::make_unique<TStaged>(TStaged{std::move(request)});
    update();
    return;
  }
  FStaged.reset();
  // During a pan the replay under way is left to finish (its layer is closer than the
  // one shown), and it runs on one thread, leaving the other core to the pointer; a
  // zoom, a release or a change of the list makes it obsolete at once and uses both.
  FWorker->Submit(std::move(request), !pan);
  update();
}

void TSkImage::SubmitStaged() {
  if (!FStaged) return;
  std::unique_ptr<TStaged> staged = std::move(FStaged);
  // Asked for the list and view of its time; a newer request would have replaced it.
  FWorker->Submit(std::move(staged->Request), true);
}

void TSkImage::MarginRequest() {
  if (!FLayerMargin || FP1.Origin() != QPoint(0, 0)) return;
  QPoint at;
  if (FP1Version != FVersion || !LayerAt(FZOv, at)) return;
  QSize size;
  QPoint origin;
  LayerGeometry(size, origin, true);
  if (origin == QPoint(0, 0)) return; // too small a control for margins
  FWorker->Submit({size, origin, FZOv, FRecords, FVersion, ++FSeq, 1}, false);
}

void TSkImage::LayerTake() {
  auto done = FWorker->TakeDone();
  if (!done) return;
  FPanRequested = false;
  // Only a layer of the current list, newer than the one shown.
  if (done->Version == FVersion && done->Seq > FP1Seq) {
    FP1 = std::move(*done->Layer);
    FP1ZO = done->ZO;
    FP1Version = done->Version;
    FP1Seq = done->Seq;
    FShownStale += rect();
    update();
  }
  // A pan may have gone past this layer's margin meanwhile; otherwise an exact layer
  // without margins gets them now.
  if (FLKind == TPathKind::pkMove) LayerRequest();
  else MarginRequest();
  if (FApprox && FSettled && !LayerPending()) ApproxEnd();
}

QImage TSkImage::LayerImage() const {
  QPoint at;
  if (FP1Version != FVersion || !LayerAt(FZOv, at)) return {};
  return FP1.Image().copy(QRect(-at, size()));
}

void TSkImage::LayerWait() {
  SubmitStaged();
  // Taking a layer may ask for its margins: those are waited for as well.
  for (int i = 0; i < 3; ++i) {
    FWorker->WaitIdle();
    LayerTake();
    if (FWorker->Idle()) break;
  }
  // Superseded or never asked for: the same replay, here.
  if (LayerPending()) LayerPaintHere();
  if (FApprox) ApproxEnd();
}

// ---- the picture shown -------------------------------------------------------------------

void TSkImage::Changed(const QRect& r) {
  FLanesStale += r;
  LayerChanged(r);
}

void TSkImage::LayerChanged(const QRect& r) {
  FShownStale += r;
  if (FApprox) ApproxEnd();
  update(r);
}

void TSkImage::ApproxBegin() {
  if (FApprox) return; // the burst goes on from the same picture
  // Only a picture of what is current, whole, and with the layer of the current list.
  if (!FShownValid || FShown.isNull() || FP1Version != FVersion) return;
  if (FShownZO.Zoom != FZOv.Zoom || FShownZO.Offset.X != FZOv.Offset.X || FShownZO.Offset.Y != FZOv.Offset.Y) return;
  // Parts changed since the last paint (a layer taken, a frame) are put together first.
  ComposeShown();
  FApprox = true;
}

void TSkImage::ApproxEnd() {
  FApprox = false;
  FSettled = false;
  FSettleTimer->stop();
  FShownValid = false;
  SubmitStaged();
  update();
}

void TSkImage::Settle() {
  FSettled = true;
  SubmitStaged();
  if (!FApprox) return;
  if (!LayerPending()) {
    ApproxEnd();
    return;
  }
  // The layer's replay is under way or waiting to be taken (LayerTake ends the
  // approximation); if neither, it is asked for again.
  if (FWorker->Idle()) LayerRequest();
}

bool TSkImage::PanShift(const TZoomOffset& before) {
  // Stacked and side by side only: a wipe's divider and the difference stay where they
  // are on the screen while the pictures move.
  const TCompareMode mode = ShownCompare().Mode;
  if (mode != TCompareMode::Pile && mode != TCompareMode::SideBySide) return false;
  if (FApprox || !FShownValid || FShown.isNull() || !FShownStale.isEmpty() || !FLanesStale.isEmpty() ||
      FShown.devicePixelRatio() != 1 || FLanes.size() != FShown.size())
    return false;
  if (FShownZO.Zoom != before.Zoom || FShownZO.Offset.X != before.Offset.X || FShownZO.Offset.Y != before.Offset.Y ||
      FZOv.Zoom != before.Zoom)
    return false;
  const double fx = static_cast<double>(FZOv.Offset.X) - before.Offset.X;
  const double fy = static_cast<double>(FZOv.Offset.Y) - before.Offset.Y;
  const int w = FShown.width(), h = FShown.height();
  if (fx != std::round(fx) || fy != std::round(fy) || std::abs(fx) >= w || std::abs(fy) >= h) return false;
  const int dx = static_cast<int>(fx), dy = static_cast<int>(fy);
  // Pixel (x, y) takes what was at (x - dx, y - dy); rows in the order that reads each
  // one before it is overwritten.
  const int from = std::max(0, -dx), to = std::max(0, dx);
  const size_t n = static_cast<size_t>(w - std::abs(dx)) * 4;
  for (QImage* img : {&FShown, &FLanes}) {
    const qsizetype bpl = img->bytesPerLine();
    uchar* bits = img->bits();
    if (dy >= 0)
      for (int y = h - 1; y >= dy; --y) std::memmove(bits + y * bpl + to * 4, bits + (y - dy) * bpl + from * 4, n);
    else
      for (int y = 0; y < h + dy; ++y) std::memmove(bits + y * bpl + to * 4, bits + (y - dy) * bpl + from * 4, n);
  }
  // What came into view is put together at the paint.
  FShownStale = FLanesStale = QRegion(rect()) - QRegion(rect().translated(dx, dy));
  FShownZO = FZOv;
  FShownShifted = true;
  return true;
}

void TSkImage::ComposeShown() {
  const qreal dpr = devicePixelRatioF();
  const QSize px = (QSizeF(size()) * dpr).toSize();
  if (FShown.size() != px || FShown.devicePixelRatio() != dpr || FLanes.size() != px) {
    FShown = QImage(px, QImage::Format_ARGB32_Premultiplied);
    FShown.setDevicePixelRatio(dpr);
    FLanes = FShown.copy();
    FLanesStale = rect();
  }
  const QRegion lanes = FLanesStale & rect();
  const QRegion todo = (FShownStale | lanes) & rect();
  FLanesStale = {};
  FShownStale = {};
  if (FShown.isNull() || todo.isEmpty()) return;
  if (todo == QRegion(rect())) FShownShifted = false;
  if (!lanes.isEmpty()) {
    // The lanes apart, so a change of the layer alone puts together the very lane pixels
    // of the last time (a scaled picture painted under another clip may round otherwise).
    QPainter q(&FLanes);
    q.setClipRegion(lanes);
    q.setCompositionMode(QPainter::CompositionMode_Source);
    q.fillRect(rect(), Qt::transparent);
    q.setCompositionMode(QPainter::CompositionMode_SourceOver);
    auto lane = [](const TSkLane& l) {
      TCompareLane c;
      c.Picture = &l.Bitmap;
      c.Target = l.Bounds;
      c.Opacity = l.Opacity;
      c.Shown = l.Visible && !l.Bitmap.isNull() && !l.Bounds.isEmpty();
      return c;
    };
    // The opacity acts only when stacked (ComparePaintLanes).
    const TCompareLane l1 = lane(FV1), l2 = lane(FV2);
    ComparePaintLanes(q, rect(), ShownCompare(), l1, l2, WipeDivider(), FCompareBuf);
  }
  QPainter p(&FShown);
  p.setClipRegion(todo);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPointF(0, 0), FLanes);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setOpacity(1);
  const QImage& layer = FP1.Image();
  const QRect used = FP1.Used();
  QPoint at;
  if (layer.isNull() || used.isEmpty()) {
    // Nothing drawn: nothing to blend.
  } else if (LayerAt(FZOv, at)) {
    // Exact for the view; of an older list only until its replay arrives (in place).
    p.drawImage(at + used.topLeft(), layer, used);
  } else if (FP1Version == FVersion && FP1ZO.Zoom != 0) {
    // The last layer of this list moved and scaled to the view until the replay for it
    // arrives. A layer of another list is not shown moved or scaled.
    const double k = static_cast<double>(FZOv.Zoom) / FP1ZO.Zoom;
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.translate(FZOv.Offset.X - FP1ZO.Offset.X * k, FZOv.Offset.Y - FP1ZO.Offset.Y * k);
    p.scale(k, k);
    p.drawImage(FP1.Origin() + used.topLeft(), layer, used);
  }
  FShownZO = FZOv;
}

// ---- live layer ------------------------------------------------------------------------

void TSkImage::ImageP0DrawPath() {
  if (FP0.isNull()) return;
  QRect dirty = FP0Dirty;
  {
    QPainter clear(&FP0);
    clear.setCompositionMode(QPainter::CompositionMode_Clear);
    if (!FP0Dirty.isEmpty()) clear.fillRect(FP0Dirty, Qt::transparent);
  }
  FP0Dirty = {};
  if (!FPath) {
    update(dirty);
    return;
  }
  TPathData outline;
  FPath->PathDataGet0(FZOv, outline);
  const TStrokeStyle& s = FPath->Style();
  const TStrokePlan plan = StrokePlanGet(s, FZOv.Zoom, TStrokeTarget::Live, outline);
  if (!outline.Points.empty()) {
    float l = outline.Points[0].X, r = l, t = outline.Points[0].Y, b = t;
    for (const TPointF& p : outline.Points) {
      l = std::min(l, p.X);
      r = std::max(r, p.X);
      t = std::min(t, p.Y);
      b = std::max(b, p.Y);
    }
    const float half = std::abs(plan.Pen.Thickness) / 2 + 2;
    if (std::isfinite(l) && std::isfinite(r) && std::isfinite(t) && std::isfinite(b) && std::isfinite(half))
      FP0Dirty = QRectF(QPointF(l - half, t - half), QPointF(r + half, b + half)).toAlignedRect() & FP0.rect();
    QPainter p(&FP0);
    p.setRenderHint(QPainter::Antialiasing);
    PaintPlan(p, plan, outline);
  }
  update(dirty | FP0Dirty);
}

// ---- pointer ---------------------------------------------------------------------------

TPointF TSkImage::ToCanvas(float X, float Y) const { return ControlToCanvas(FZOv, X, Y); }

void TSkImage::ImageP0MouseDown(Qt::MouseButton, Qt::KeyboardModifiers Shift, float X, float Y) {
  // A second button pressed during a gesture does not start another one.
  if (FLKind != TPathKind::pkNone || FWipeDrag) return;
  if (ShownCompare().Mode == TCompareMode::Wipe && !KeyIsDown(vk::Space)) {
    const float along = FCompare.WipeHorizontal ? Y : X;
    if (std::abs(along - WipeDivider()) <= kDividerGrab) {
      FWipeDrag = true;
      return;
    }
  }
  TStrokeStyle copy = FStroke;
  if (KeyIsDown(vk::Space)) {
    FLKind = (Shift & Qt::ShiftModifier) ? TPathKind::pkMoveV2 : TPathKind::pkMove;
  } else if (copy.Kind == TPathKind::pkDraw) {
    // Ctrl+Shift as well as Alt: many window managers take Alt+drag for moving windows.
    const bool ctrlShift = (Shift & Qt::ControlModifier) && (Shift & Qt::ShiftModifier);
    if (ctrlShift) FLKind = TPathKind::pkOval;
    else if (Shift & Qt::ShiftModifier) FLKind = TPathKind::pkLine;
    else if (Shift & Qt::ControlModifier) FLKind = TPathKind::pkRect;
    else if (Shift & Qt::AltModifier) FLKind = TPathKind::pkOval;
    else FLKind = TPathKind::pkDraw;
    copy.Kind = FLKind;
  } else {
    FLKind = (copy.Kind >= TPathKind::pkLine && copy.Kind <= TPathKind::pkErase) ? copy.Kind : TPathKind::pkNone;
  }
  if (IsDrawingKind(FLKind)) {
    const TPointF p = ToCanvas(X, Y);
    FPath = TSkPath::CreatePathDn(copy, p.X, p.Y);
  } else if (FLKind == TPathKind::pkMove) {
    P0Point = {X, Y};
    MOffset = FZOv.Offset;
  } else if (FLKind == TPathKind::pkMoveV2) {
    P0Point = {X, Y};
    MOffset = FV2.ZO.Offset;
  }
}

void TSkImage::ImageP0MouseMove(Qt::KeyboardModifiers, float X, float Y) {
  if (FWipeDrag) {
    const double extent = FCompare.WipeHorizontal ? height() : width();
    if (extent > 0) SetWipePos(static_cast<float>((FCompare.WipeHorizontal ? Y : X) / extent));
    return;
  }
  if (IsDrawingKind(FLKind) && FPath) {
    const TPointF p = ToCanvas(X, Y);
    if (IsFreehand(FLKind)) FPath->AddPathMv(p.X, p.Y);
    else FPath->ModPathMv(p.X, p.Y);
    ImageP0DrawPath();
  } else if (FLKind == TPathKind::pkMove) {
    const TZoomOffset before = FZOv;
    FZOv.Offset = {MOffset.X - P0Point.X + X, MOffset.Y - P0Point.Y + Y};
    LanesDisp();
    if (!PanShift(before)) Changed();
    LayerRequest();
    update();
  } else if (FLKind == TPathKind::pkMoveV2) {
    FV2.ZO.Offset = {MOffset.X - P0Point.X + X, MOffset.Y - P0Point.Y + Y};
    V2Disp();
  }
}

void TSkImage::ImageP0MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, float X, float Y) {
  if (FWipeDrag) {
    ImageP0MouseMove({}, X, Y);
    FWipeDrag = false;
    if (OnCompareChange) OnCompareChange();
    return;
  }
  const TPathKind kind = FLKind;
  FLKind = TPathKind::pkNone;
  if (kind == TPathKind::pkMove) {
    // The pan is over: unless the layer shown covers the final view, the replay for it
    // replaces whatever is under way.
    FPanRequested = false;
    if (LayerPending()) LayerRequest();
    // The picture moved during the pan is put together exactly once more.
    if (FShownShifted) Changed();
    return;
  }
  if (!IsDrawingKind(kind) || !FPath) return;
  std::unique_ptr<TSkPath> rec = std::move(FPath);
  const TPointF p = ToCanvas(X, Y);
  if (kind >= TPathKind::pkLine && kind <= TPathKind::pkLineAr1) {
    rec->ModPathMv(p.X, p.Y);
    rec->StrokeStyleKindDraw();
  } else {
    rec->AddPathMv(p.X, p.Y);
    if (kind == TPathKind::pkErase) rec->SetStrokeStyleKind(TPathKind::pkDraw);
  }
  ImageP0DrawPath(); // FPath is gone: this clears the live layer
  TSkPaths* list = CurrentPaths();
  if (!list) return; // nowhere to keep it: the record is dropped
  const TSkPath& added = *rec;
  list->Add(std::move(rec));
  // The new record is the last of the window: painting it alone onto a layer of the list
  // before it gives the replay's layer, for that layer's own view.
  const bool onto = FP1Version == FVersion && !FP1.Image().isNull();
  auto records = std::make_shared<TLayerRecords>(*FRecords);
  if (IsDrawnRecord(added) && !added.Polygon().empty())
    records->push_back(std::make_shared<const TLayerRecord>(LayerRecordMake(added)));
  FRecords = std::move(records);
  ++FVersion;
  QRect dirty;
  if (onto) {
    dirty = FP1.DrawPath(FP1ZO, added);
    FP1Version = FVersion;
  }
  QPoint at;
  if (onto && LayerAt(FZOv, at)) {
    // Painted for the layer's own view, which is this view moved by whole pixels. A
    // record that paints nothing leaves the picture as it is.
    // DrawPath's rectangle is in the layer's pixels, whose top-left lies at `at`.
    if (!dirty.isEmpty()) LayerChanged(dirty.translated(at));
    MarginRequest(); // a margin layer under way was for the list before this stroke
    return;
  }
  // A zoom's layer still on its way: the layer shown (scaled) has the stroke already, the
  // replay for this view follows.
  LayerChanged(rect());
  LayerRequest();
}

void TSkImage::ImageP0MouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, float X, float Y) {
  if (FLKind != TPathKind::pkNone || FWipeDrag) return;
  if (WheelDelta == 0) return; // a horizontal tilt says nothing about zooming
  if (ShownCompare().Mode == TCompareMode::Difference && (Shift & Qt::ShiftModifier) && !KeyIsDown(vk::Space)) {
    SetDifferenceGain(CompareGainStep(FCompare.Gain, WheelDelta));
    return;
  }
  if ((Shift & Qt::ShiftModifier) && KeyIsDown(vk::Space)) {
    const double a = WheelDelta > 0 ? kLaneZoomIn : kLaneZoomOut;
    const TPointF P{static_cast<float>(FV2.Bounds.width() * FV2.ZO.Zoom / 2),
                    static_cast<float>(FV2.Bounds.height() * FV2.ZO.Zoom / 2)};
    ZoomAt(FV2.ZO, a, P);
    V2Disp();
    return;
  }
  const double a = WheelDelta > 0 ? kViewZoomIn : kViewZoomOut;
  const double next = static_cast<double>(FZOv.Zoom) * a;
  if (!(next >= kMinZoom && next <= kMaxZoom)) return;
  ViewZoomStep(a, {X, Y});
}

void TSkImage::ViewZoomStep(double a, TPointF at) {
  // The picture of the view left, scaled, is this step's first picture (when there is one
  // of what is current); the exact one follows when the steps stop.
  ApproxBegin();
  ZoomAt(FZOv, a, at);
  LanesDisp();
  if (FApprox) {
    FDeferSubmit = true;
    LayerRequest();
    FDeferSubmit = false;
    FSettled = false;
    FSettleTimer->start();
    update();
  } else {
    Changed();
    LayerRequest();
  }
  if (OnZoomChange) OnZoomChange();
}

double TSkImage::V1PixelScale() const {
  if (!(FV1.MediaWidth > 0)) return 0;
  return FV1.Bounds.width() / FV1.MediaWidth;
}

bool TSkImage::ViewActualPixels() {
  const double scale = V1PixelScale();
  if (!(scale > 0)) return false;
  const double a = 1.0 / scale;
  const double next = static_cast<double>(FZOv.Zoom) * a;
  if (!(next >= kMinZoom && next <= kMaxZoom)) return false;
  ViewZoomStep(a, {static_cast<float>(width() / 2.0), static_cast<float>(height() / 2.0)});
  return true;
}

// ---- Qt events ------------------------------------------------------------------------

void TSkImage::resizeEvent(QResizeEvent*) { ImageResize(); }

void TSkImage::mousePressEvent(QMouseEvent* e) {
  ImageP0MouseDown(e->button(), e->modifiers(), static_cast<float>(e->position().x()),
                   static_cast<float>(e->position().y()));
}
void TSkImage::mouseMoveEvent(QMouseEvent* e) {
  ImageP0MouseMove(e->modifiers(), static_cast<float>(e->position().x()), static_cast<float>(e->position().y()));
}
void TSkImage::mouseReleaseEvent(QMouseEvent* e) {
  // The gesture ends with the last button held.
  if (e->buttons() != Qt::NoButton) return;
  ImageP0MouseUp(e->button(), e->modifiers(), static_cast<float>(e->position().x()),
                 static_cast<float>(e->position().y()));
}
void TSkImage::wheelEvent(QWheelEvent* e) {
  // Whole notches only, so a high-resolution wheel zooms as much per turn as a plain one.
  // Shift turns some mice's wheel into a horizontal one.
  const int dy = e->angleDelta().y() != 0 ? e->angleDelta().y()
                 : (e->modifiers() & Qt::ShiftModifier) ? e->angleDelta().x() : 0;
  if (dy == 0) return;
  if (FLKind != TPathKind::pkNone || FWipeDrag) return;
  FWheelRest += dy;
  while (std::abs(FWheelRest) >= kWheelNotch) {
    const int step = FWheelRest > 0 ? kWheelNotch : -kWheelNotch;
    FWheelRest -= step;
    ImageP0MouseWheel(e->modifiers(), step, static_cast<float>(e->position().x()),
                      static_cast<float>(e->position().y()));
  }
  // Accepted: a parent scrolling on the same turn would move the canvas under the zoom.
  e->accept();
}

void TSkImage::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setClipRegion(e->region());
  if (FApprox) {
    // The picture of the view the burst began at, moved and scaled to this one: one
    // scaled copy, nearest pixel (what is not covered after a zoom out stays empty).
    const double k = static_cast<double>(FZOv.Zoom) / FShownZO.Zoom;
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.translate(FZOv.Offset.X - FShownZO.Offset.X * k, FZOv.Offset.Y - FShownZO.Offset.Y * k);
    p.scale(k, k);
    p.drawImage(QPointF(0, 0), FShown);
    p.restore();
  } else {
    // Put together what changed (every change marks its part stale), or all of it for
    // another view, then shown; an expose alone only copies.
    const bool sameView = FShownZO.Zoom == FZOv.Zoom && FShownZO.Offset.X == FZOv.Offset.X &&
                          FShownZO.Offset.Y == FZOv.Offset.Y;
    if (!FShownValid || !sameView) FLanesStale = FShownStale = rect();
    ComposeShown();
    FShownValid = !FShown.isNull();
    FShownStale = {};
    p.drawImage(QPointF(0, 0), FShown);
  }
  if (!FP0.isNull() && !FP0Dirty.isEmpty()) p.drawImage(FP0Dirty.topLeft(), FP0, FP0Dirty);
  PaintCompareChrome(p);
  // A zoom step's replay once its picture is on the screen (after this paint and the
  // window's flush), so the replay's threads do not take the processor in between.
  if (FStaged) FSubmitTimer->start();
}

QRect TSkImage::WipeStrip(int d) const {
  const int half = kDividerHandle / 2 + 2;
  return FCompare.WipeHorizontal ? QRect(0, d - half, width(), 2 * half) : QRect(d - half, 0, 2 * half, height());
}

TCompareState TSkImage::ShownCompare() const {
  TCompareState s = FCompare;
  if (!FV2.Visible && ComparePileLayout(s.Mode)) s.Mode = TCompareMode::Pile;
  return s;
}

void TSkImage::PaintCompareChrome(QPainter& p) {
  const TCompareMode mode = ShownCompare().Mode;
  if (mode == TCompareMode::Wipe) {
    // A thin light line with a dark edge, so it shows over light and dark pictures, and a
    // round handle in its middle.
    // Whole pixels: rectangles, which cost far less than a stroked line along the canvas.
    const int d = WipeDivider();
    const bool h = FCompare.WipeHorizontal;
    p.fillRect(h ? QRect(0, d - 2, width(), 3) : QRect(d - 2, 0, 3, height()), QColor(0, 0, 0, 160));
    p.fillRect(h ? QRect(0, d - 1, width(), 1) : QRect(d - 1, 0, 1, height()), QColor(255, 255, 255, 230));
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = h ? QPointF(width() / 2.0, d) : QPointF(d, height() / 2.0);
    const double r = kDividerHandle / 2.0;
    p.setPen(QPen(QColor(0, 0, 0, 160), 2));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawEllipse(c, r, r);
    // Two small arrows in the handle point the ways it moves.
    QPainterPath arrows;
    const double a = r * 0.45, b = r * 0.25;
    if (h) {
      arrows.addPolygon(QPolygonF({c + QPointF(0, -a - b), c + QPointF(-b, -b), c + QPointF(b, -b)}));
      arrows.addPolygon(QPolygonF({c + QPointF(0, a + b), c + QPointF(-b, b), c + QPointF(b, b)}));
    } else {
      arrows.addPolygon(QPolygonF({c + QPointF(-a - b, 0), c + QPointF(-b, -b), c + QPointF(-b, b)}));
      arrows.addPolygon(QPolygonF({c + QPointF(a + b, 0), c + QPointF(b, -b), c + QPointF(b, b)}));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawPath(arrows);
  } else if (mode == TCompareMode::Difference) {
    const QString text = QStringLiteral("Difference \u00D7%1").arg(FCompare.Gain);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    const QFontMetrics fm(font);
    const QRect box(8, 8, fm.horizontalAdvance(text) + 16, fm.height() + 8);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(box, 4, 4);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255, 230));
    p.drawText(box, Qt::AlignCenter, text);
  }
}

} // namespace skm
