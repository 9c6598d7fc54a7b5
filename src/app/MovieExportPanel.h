#pragma once
// The window's movie export under way: runs a TMovieExportJob on a worker thread and
// shows, over the top of the window, what it has done ("Exporting swing-120-480.mp4:
// 12 / 300 frames, 0:14 left"), a progress bar and a Cancel button. The window stays
// responsive meanwhile. A failure or a cancel is told through the message service; a
// finished export shows its file name for a few seconds.
//
// Threads: UI thread; the job runs on a thread of its own, which reports through atomics
// the panel reads on a timer. Ownership: a child widget of the window; destroying it
// cancels a running export and waits for its thread.

#include <QString>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/MovieExport.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace skm {

class TMovieExportPanel : public QWidget {
  Q_OBJECT
public:
  explicit TMovieExportPanel(QWidget* window);
  ~TMovieExportPanel() override;

  // Starts job (nothing when one is running: false).
  bool Start(TMovieExportJob job);
  bool Running() const { return FThread.joinable() && !FFinished.load(); }
  // Asks the running export to stop; it ends (and removes its file) at the next frame.
  void Cancel();
  // Cancels and waits for the worker (the window is closing).
  void CancelAndWait();

  // The text shown and the progress (for tests).
  QString Text() const;
  qint64 Done() const { return FDone.load(); }
  // After each export ends, with its result (tests; the message has been given).
  std::function<void(const TMovieExportResult&)> OnFinished;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void Tick();
  void Finished();
  void Place();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QLabel* FLabel = nullptr;
  QProgressBar* FBar = nullptr;
  QPushButton* FCancelButton = nullptr;
  QTimer* FTimer = nullptr;
  QTimer* FHide = nullptr;
  std::thread FThread;
  std::atomic<qint64> FDone{0};
  std::atomic<qint64> FTotal{0};
  std::atomic<bool> FCancel{false};
  std::atomic<bool> FFinished{false};
  TMovieExportResult FResult;   // written by the worker before FFinished is set
  QString FName;
  std::chrono::steady_clock::time_point FStart;
};

} // namespace skm
