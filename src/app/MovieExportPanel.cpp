/*
 * Shows a movie export running on a worker thread as a rounded dark bar over the top of the
 * window. Start resets the shared atomics and launches the worker, which writes its progress and
 * finally its result. A 100 ms timer on the UI thread reads them in Tick; once FFinished is set,
 * Finished joins the thread, shows the outcome and calls OnFinished. Cancel sets the flag the
 * export reads between frames, and the destructor cancels and joins.
 */
#include "app/MovieExportPanel.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/dialogs/MessageService.h"

namespace skm {

// Watches the window's resize events to keep the panel centred, and starts hidden until an export
// begins.
TMovieExportPanel::TMovieExportPanel(QWidget* window) : QWidget(window) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  auto* row = new QHBoxLayout;
  FLabel = new QLabel(this);
  FLabel->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
  FCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  FCancelButton->setFocusPolicy(Qt::NoFocus);
  row->addWidget(FLabel, 1);
  row->addWidget(FCancelButton);
  FBar = new QProgressBar(this);
  FBar->setTextVisible(false);
  FBar->setFixedHeight(8);
  column->addLayout(row);
  column->addWidget(FBar);
  connect(FCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
  FTimer = new QTimer(this);
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
  FHide = new QTimer(this);
  FHide->setSingleShot(true);
  // The delayed hide is skipped when another export has started in the meantime.
  connect(FHide, &QTimer::timeout, this, [this] {
    if (!Running()) hide();
  });
  window->installEventFilter(this);
  hide();
}

TMovieExportPanel::~TMovieExportPanel() { CancelAndWait(); }

bool TMovieExportPanel::Start(TMovieExportJob job) {
  if (Running()) return false;
  // A finished worker must be joined before FThread is assigned again, because assigning to a
  // joinable std::thread ends the program.
  if (FThread.joinable()) FThread.join();
  FDone = 0;
  FTotal = 0;
  FCancel = false;
  FFinished = false;
  FResult = {};
  FName = QFileInfo(job.Output).fileName();
  FStart = std::chrono::steady_clock::now();
  FHide->stop();
  FCancelButton->setEnabled(true);
  FCancelButton->show();
  // A 0..0 range shows a busy bar until Tick sees a total.
  FBar->setRange(0, 0);
  FLabel->setText(QStringLiteral("Exporting %1").arg(FName));
  Place();
  show();
  raise();
  FThread = std::thread([this, job = std::move(job)] {
    TMovieExportResult r = RunMovieExport(
        job,
        [this](qint64 done, qint64 total) {
          FTotal = total;
          FDone = done;
        },
        &FCancel);
    // The result is stored before FFinished is set, so the UI thread only reads it after the
    // store.
    FResult = std::move(r);
    FFinished = true;
  });
  FTimer->start();
  return true;
}

void TMovieExportPanel::Cancel() {
  if (!Running()) return;
  FCancel = true;
  FCancelButton->setEnabled(false);
  FLabel->setText(QStringLiteral("Cancelling the export of %1").arg(FName));
}

void TMovieExportPanel::CancelAndWait() {
  FCancel = true;
  if (FThread.joinable()) FThread.join();
  FTimer->stop();
}

QString TMovieExportPanel::Text() const { return FLabel->text(); }

void TMovieExportPanel::Tick() {
  if (FFinished.load()) {
    Finished();
    return;
  }
  // While cancelling, the cancel text stays instead of being overwritten by progress.
  if (FCancel.load()) return;
  const qint64 done = FDone.load(), total = FTotal.load();
  if (total <= 0) return;
  // Values are capped at 2^30 to fit the bar's int range.
  FBar->setRange(0, static_cast<int>(std::min<qint64>(total, 1 << 30)));
  FBar->setValue(static_cast<int>(std::min<qint64>(done, 1 << 30)));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  FLabel->setText(QStringLiteral("Exporting %1: %2").arg(FName, MovieExportProgressText(done, total, s)));
}

void TMovieExportPanel::Finished() {
  FTimer->stop();
  // Joining before copying FResult ensures the worker has finished writing it.
  if (FThread.joinable()) FThread.join();
  const TMovieExportResult r = FResult;
  FCancelButton->hide();
  if (r.Ok) {
    FBar->setRange(0, 1);
    FBar->setValue(1);
    FLabel->setText(QStringLiteral("Exported %1 (%2 frames)").arg(FName).arg(r.Frames));
    FHide->start(4000);
  } else {
    hide();
    ShowMessage(r.Cancelled ? QStringLiteral("The movie export was cancelled; nothing was written.")
                            : QStringLiteral("The movie could not be exported.\n") + r.Error);
  }
  if (OnFinished) OnFinished(r);
}

void TMovieExportPanel::Place() {
  QWidget* w = parentWidget();
  if (!w) return;
  const int width = std::min(520, w->width() - 20);
  setGeometry((w->width() - width) / 2, 12, width, 64);
}

bool TMovieExportPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) Place();
  return false;
}

void TMovieExportPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 20, 20, 220));
  p.drawRoundedRect(rect(), 8, 8);
}

} // namespace skm
