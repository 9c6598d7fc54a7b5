#pragma once
// The sync button beside the link toggle (and Ctrl+L): finds how far lane 2's movie is
// ahead of lane 1's by their sound, else their motion, and links the lanes at that
// offset. It compares the marked ranges of a lane whose marks are set, else its whole
// movie. While it searches, the line above the buttons shows how far it is ("finding
// 40 %"); the button again, or Esc, cancels. Then the line shows the answer ("+25 f, by
// sound, sure"), or "no clear match" and a message says why.
//
// Threads: UI thread, except the search itself, which runs on a thread of its own (and
// decodes on two); its progress and its end come back to the UI thread as queued calls.
// Ownership: a child of the window's extras; the button and the line are children of
// the transport area's left column. The destructor cancels a search and waits for it.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <mutex>

#include "media/OffsetFinder.h"

class QShortcut;

namespace skm {

class TMainParts;
class TLaneLink;
class TTraBtn;
class TSyncLine;

// The sync button's icon: two arrows, one each way, set against each other.
extern const char* const kIconSync;

class TLaneSync : public QObject {
  Q_OBJECT
public:
  TLaneSync(TMainParts* window, TLaneLink* link, QObject* parent);
  ~TLaneSync() override;

  // The button shows where the link toggle shows; x is its place in the left column.
  void LayoutUpdate(bool shown, int x);
  // Starts a search, or cancels the one running.
  void TraBtnSyncExecute(QObject* sender = nullptr);
  // Cancels a running search (a lane's movie is being replaced); nothing is linked.
  void Cancel();
  bool isRunning() const { return FThread.joinable(); }
  // The line above the buttons ("finding 40 %", "+25 f, by sound, sure"; empty when idle).
  QString StatusShown() const;

  TTraBtn* TraBtnSync = nullptr;
  // Replaces the finder (tests); called on the search thread.
  std::function<TOffsetResult(const TOffsetRequest&, const TOffsetProgress&)> FinderHook;
  // After a search ended, on the UI thread, with its result (tests).
  std::function<void(const TOffsetResult&)> OnDone;

private:
  TOffsetRequest Request() const;
  void Progress(double done);
  void Done(const TOffsetResult& r);
  void Show(const QString& text, int clearAfterMs = 0);

  TMainParts* FWindow;
  TLaneLink* FLink;
  TSyncLine* FLine = nullptr;
  QShortcut* FEsc = nullptr;  // enabled while a search runs
  std::thread FThread;
  // Set by the UI thread, read by the search's progress callback.
  std::shared_ptr<std::atomic<bool>> FCancel;
  int FRun = 0;  // counts searches, so a late report of a cancelled one is ignored
  // What the search's thread hands over, under FReportLock; the queued calls that pick it
  // up carry nothing themselves (Qt's queue is invisible to ThreadSanitizer, a lock is not).
  std::mutex FReportLock;
  double FReportDone = 0;
  int FReportRun = -1;
  std::optional<TOffsetResult> FReportResult;
  Q_INVOKABLE void ProgressReported();
  Q_INVOKABLE void DoneReported();
};

} // namespace skm
