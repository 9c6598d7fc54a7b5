/*
 * Runs the lane offset search on a worker thread and applies its answer on the UI thread.
 * TraBtnSyncExecute (from the button or Ctrl+L) builds a request from the lanes' files and marks.
 * It then starts the thread with a fresh cancel flag and a new run number. The thread leaves
 * progress and its result under FReportLock and posts queued calls to ProgressReported and
 * DoneReported, which drop any report whose run is no longer FRun. Done or Cancel joins the
 * thread, so isRunning turns false before another search can start. Done links the lanes through
 * TLaneLink and shows the answer on the TSyncLine.
 */
#include "app/LaneSync.h"

#include <QFont>
#include <QFontMetricsF>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include "app/Containers.h"
#include "app/MainParts.h"
#include "app/LaneLink.h"
#include "controls/TraBtn.h"
#include "media/MfPackManager.h"
#include "app/dialogs/MessageService.h"
#include "transport/TraMediaFMX.h"

namespace skm {

const char* const kIconSync =
    "M0.10,0.30 L0.64,0.30 L0.64,0.18 L0.90,0.35 L0.64,0.52 L0.64,0.40 L0.10,0.40 Z "
    "M0.90,0.60 L0.36,0.60 L0.36,0.48 L0.10,0.65 L0.36,0.82 L0.36,0.70 L0.90,0.70 Z";

namespace {
constexpr float kTransportTransD = 0.2f;  // the transport area's idle opacity
constexpr int kUnit = kControlSize;  // the kit's grid
constexpr int kLineWidth = 3 * kUnit;     // over play-both, the link toggle and sync
// The answer stays on the line for 12 s before its timer clears it.
constexpr int kResultShownMs = 12000;
} // namespace

// The line above the buttons: white with a dark outline like the link's offset, so it
// reads over any picture.
class TSyncLine : public QWidget {
public:
  // The line ignores the mouse so clicks fall through to what lies beneath it; a single-shot timer
  // empties the text.
  explicit TSyncLine(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    FClear.setSingleShot(true);
    QObject::connect(&FClear, &QTimer::timeout, this, [this] { SetText({}); });
  }
  // Each call stops a pending clear, so new text without a delay stays until replaced. With a
  // delay the timer restarts even when the text is unchanged, and only a change repaints.
  void SetText(const QString& t, int clearAfterMs = 0) {
    FClear.stop();
    if (clearAfterMs > 0) FClear.start(clearAfterMs);
    if (t == FText) return;
    FText = t;
    update();
  }
  QString Text() const { return FText; }

protected:
  // The text is elided to the width less 4 px and centred, but never starts left of 2 px. The 3 px
  // dark stroke is drawn before the white fill, so only the outer half of the outline shows around
  // the glyphs.
  void paintEvent(QPaintEvent*) override {
    if (FText.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.9);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    const QFontMetricsF fm(font);
    const QString text = fm.elidedText(FText, Qt::ElideRight, width() - 4);
    QPainterPath path;
    path.addText(QPointF(std::max(2.0, (width() - fm.horizontalAdvance(text)) / 2),
                         (height() + fm.ascent() - fm.descent()) / 2),
                 font, text);
    p.setPen(QPen(QColor(0, 0, 0, 200), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(path);
  }

private:
  QString FText;
  QTimer FClear;
};

// The button and the line start hidden; LayoutUpdate shows them. Esc stays disabled here and is
// enabled only while a search runs.
TLaneSync::TLaneSync(TMainParts* window, TLaneLink* link, QObject* parent)
    : QObject(parent), FWindow(window), FLink(link) {
  TraBtnSync = TTraBtn::CreateParam(window->LayoutML, QString::fromLatin1(kIconSync), 3 * kUnit, 30, true,
                                    [this](QObject* s) { TraBtnSyncExecute(s); }, nullptr);
  TraBtnSync->SetTransD(kTransportTransD);
  TraBtnSync->hide();
  FLine = new TSyncLine(window->LayoutML);
  FLine->setGeometry(kUnit, 0, kLineWidth, 30);
  FLine->hide();

  auto* key = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), window->Window());
  key->setContext(Qt::WindowShortcut);
  connect(key, &QShortcut::activated, this, [this] { TraBtnSyncExecute(); });
  // Esc is taken only while a search runs; otherwise it stays with whoever wants it.
  FEsc = new QShortcut(QKeySequence(Qt::Key_Escape), window->Window());
  FEsc->setContext(Qt::WindowShortcut);
  FEsc->setEnabled(false);
  connect(FEsc, &QShortcut::activated, this, [this] { Cancel(); });
}

// The thread's callbacks use this, and destroying a joinable std::thread calls std::terminate, so
// the flag is set first and then the thread is joined. The wait lasts until the finder next calls
// its progress callback.
TLaneSync::~TLaneSync() {
  if (FCancel) FCancel->store(true);
  if (FThread.joinable()) FThread.join();
}

// The line runs from kUnit to the sync button's x, but is never narrower than kLineWidth; hiding
// the button ends a running search.
void TLaneSync::LayoutUpdate(bool shown, int x) {
  TraBtnSync->move(x, 30);
  TraBtnSync->setVisible(shown);
  FLine->setGeometry(kUnit, 0, std::max(kLineWidth, x), 30);  // from play-both to sync
  FLine->setVisible(shown);
  if (!shown && isRunning()) Cancel();
}

QString TLaneSync::StatusShown() const { return FLine->Text(); }

void TLaneSync::Show(const QString& text, int clearAfterMs) { FLine->SetText(text, clearAfterMs); }

// A lane's marks are used only when the duration is known, B lies after A and the marks are
// narrower than the whole movie. Times are divided by 1e7, so a mark at 50,000,000 becomes 5.0;
// otherwise From and To keep the request's defaults.
TOffsetRequest TLaneSync::Request() const {
  TOffsetRequest q;
  q.Lane1 = FWindow->MfPackManager1->FileName().toStdString();
  q.Lane2 = FWindow->MfPackManager2->FileName().toStdString();
  // A lane whose marks are set compares what lies between them.
  auto range = [](const TTraMediaLayout* bar, double& from, double& to) {
    const TMediaTime a = bar->Range0(), b = bar->Range1(), d = bar->Duration();
    if (d == 0 || b <= a || (a == 0 && b >= d)) return;
    from = double(a) / 1e7;
    to = double(b) / 1e7;
  };
  range(FWindow->TraMedialayout1, q.From1, q.To1);
  range(FWindow->TraMedialayout2, q.From2, q.To2);
  return q;
}

// A second press while running cancels instead. Without two movies, the line is shown for 4 s even
// if the layout had it hidden.
void TLaneSync::TraBtnSyncExecute(QObject*) {
  if (isRunning()) {
    Cancel();
    return;
  }
  if (!FLink->CanLink()) {
    Show(QStringLiteral("sync needs a movie in each lane"), 4000);
    FLine->show();
    return;
  }
  const TOffsetRequest q = Request();
  // Each run gets its own flag, and the thread holds its own shared_ptr, so a later search
  // replacing FCancel does not touch a finished thread's flag.
  FCancel = std::make_shared<std::atomic<bool>>(false);
  const int run = ++FRun;
  Show(QStringLiteral("finding 0 %  (Esc cancels)"));
  TraBtnSync->SetIsDown(true);
  FEsc->setEnabled(true);
  auto finder = FinderHook ? FinderHook : [](const TOffsetRequest& r, const TOffsetProgress& p) {
    return FindOffset(r, p);
  };
  FThread = std::thread([this, q, run, finder, cancel = FCancel] {
    // Returning false asks the finder to stop. Only the latest progress is kept, so several queued
    // calls may read the same value.
    const TOffsetResult r = finder(q, [this, run, cancel](double done) {
      if (cancel->load()) return false;
      {
        std::lock_guard g(FReportLock);
        FReportRun = run;
        FReportDone = done;
      }
      QMetaObject::invokeMethod(this, "ProgressReported", Qt::QueuedConnection);
      return !cancel->load();
    });
    {
      std::lock_guard g(FReportLock);
      FReportRun = run;
      FReportResult = r;
    }
    QMetaObject::invokeMethod(this, "DoneReported", Qt::QueuedConnection);
  });
}

// A report from a cancelled or older run carries a different run number and is ignored.
void TLaneSync::ProgressReported() {
  double done;
  int run;
  {
    std::lock_guard g(FReportLock);
    done = FReportDone;
    run = FReportRun;
  }
  if (run == FRun) Progress(done);
}

// The result is moved out and reset, so a second queued call finds nothing and does not call Done
// twice.
void TLaneSync::DoneReported() {
  std::optional<TOffsetResult> r;
  int run;
  {
    std::lock_guard g(FReportLock);
    r = std::move(FReportResult);
    FReportResult.reset();
    run = FReportRun;
  }
  if (r && run == FRun) Done(*r);
}

// done 0.4 shows "finding 40 %"; nothing is shown once the thread has been joined.
void TLaneSync::Progress(double done) {
  if (!isRunning()) return;
  Show(QStringLiteral("finding %1 %  (Esc cancels)").arg(qRound(done * 100)));
}

// join blocks the UI until the finder next checks the flag. Bumping FRun makes every report still
// queued stale.
void TLaneSync::Cancel() {
  if (!isRunning()) return;
  FCancel->store(true);
  FThread.join();
  ++FRun;  // whatever the search still posted is stale now
  TraBtnSync->SetIsDown(false);
  FEsc->setEnabled(false);
  Show(QStringLiteral("cancelled"), 3000);
}

// The thread has posted its result and is ending, so the join here is brief; it must happen before
// another search can start.
void TLaneSync::Done(const TOffsetResult& r) {
  if (FThread.joinable()) FThread.join();
  TraBtnSync->SetIsDown(false);
  FEsc->setEnabled(false);
  switch (r.Status) {
    case TOffsetResult::Found: {
      // Lane 2 would be before its first frame: lane 1 moves on instead, so the pair shown
      // is one the offset names.
      // A link in place ends first: moving lane 1 must not drag lane 2 along at the old offset.
      if (FLink->isLinked()) FLink->Drop();
      // Example: lane 1 at frame 10 and Frames = -25 gives 10 - 25 < 0, so lane 1 seeks to frame
      // 25 and lane 2 can rest at frame 0.
      TTraMediaLayout* bar1 = FWindow->TraMedialayout1;
      const int64_t f1 = TLaneLink::FrameOf(bar1, FWindow->MfPackManager1->CurrentTime());
      if (FLink->CanLink() && f1 + r.Frames < 0) bar1->FollowSeek(TLaneLink::TimeOf(bar1, -r.Frames), true);
      // LinkAt fails if a lane lost its movie meanwhile; the failure text then stays, and OnDone
      // still runs after the switch.
      if (!FLink->LinkAt(r.Frames, true)) {
        Show(QStringLiteral("the lanes cannot be linked"), kResultShownMs);
        break;
      }
      Show(QStringLiteral("%1, by %2, %3")
               .arg(LinkOffsetText(r.Frames), QString::fromLatin1(OffsetMethodName(r.Method)),
                    QString::fromLatin1(ConfidenceWord(r.Confidence))),
           kResultShownMs);
      break;
    }
    // The finder's Reason follows the fixed sentence in the message.
    case TOffsetResult::NoClearMatch:
      Show(QStringLiteral("no clear match"), kResultShownMs);
      ShowMessage(QStringLiteral("The lanes were not linked: the two movies do not match clearly.\n") +
                  QString::fromStdString(r.Reason));
      break;
    case TOffsetResult::Cancelled:
      Show(QStringLiteral("cancelled"), 3000);
      break;
    case TOffsetResult::Failed:
      Show(QStringLiteral("sync failed"), kResultShownMs);
      ShowMessage(QStringLiteral("The offset between the lanes could not be found.\n") +
                  QString::fromStdString(r.Reason));
      break;
  }
  // OnDone runs for every result that reaches Done, the failed ones included.
  if (OnDone) OnDone(r);
}

} // namespace skm
