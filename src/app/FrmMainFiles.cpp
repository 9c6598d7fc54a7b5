// Files into lanes: the open fly-out and its dialog, the command line, drag and drop.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "annotation/SkPath.h"
#include "app/Containers.h"
#include "app/DrawingsFile.h"
#include "app/FrmMain.h"
#include "app/WindowExtras.h"
#include "app/settings/Setup.h"
#include "canvas/SkImage.h"
#include "controls/TraBtn.h"
#include "imagefiles/FMXBitmapEx.h"
#include "media/MfPackManager.h"
#include "app/dialogs/MessageService.h"
#include "openkind/OpenKind.h"
#include "transport/TraMediaFMX.h"

namespace skm {

namespace {

// Marks an open in progress for its whole duration, however it ends; once it has ended,
// atEnd runs (a close that was asked for meanwhile is carried out then).
class TOpeningScope {
public:
  TOpeningScope(int& counter, std::function<void()> atEnd) : FCounter(counter), FAtEnd(std::move(atEnd)) {
    ++FCounter;
  }
  ~TOpeningScope() {
    if (--FCounter == 0 && FAtEnd) FAtEnd();
  }
  TOpeningScope(const TOpeningScope&) = delete;
  TOpeningScope& operator=(const TOpeningScope&) = delete;

private:
  int& FCounter;
  std::function<void()> FAtEnd;
};

// Why a file gave no picture: the file itself, else what the reader said.
QString WhyNot(const QString& name, const std::string& readerWhy) {
  const QString problem = FileProblem(name);
  if (!problem.isEmpty()) return QStringLiteral("\n") + problem;
  if (!readerWhy.empty()) return QStringLiteral("\n") + QString::fromStdString(readerWhy);
  return QStringLiteral("\nIts content is not a picture this program reads, or it is damaged.");
}

} // namespace

QString OpenDialogFilter() {
  QStringList patterns;
  for (int kind : {kOpenMovie, kOpenStill})
    for (const QString& ext : FileKindExtensions(kind)) patterns << QLatin1Char('*') + ext;
  return QStringLiteral("Movies and pictures (%1);;All files (*)").arg(patterns.join(QLatin1Char(' ')));
}

void TMainFrm::TraBtnOpen1Execute(QObject*) {
  const QString old = SkImage->V1Filename();
  const QString name = MediaOpenDialog(1);
  if (!SkImage || FCloseRequested) return; // closed meanwhile (see OpenIntoLane)
  if (!name.isEmpty()) DrawingsSwitch(old, name);
  SkImage->SetV1Filename(name);
  LaneLayoutUpdate();
}

void TMainFrm::TraBtnOpen2Execute(QObject*) {
  const QString name = MediaOpenDialog(2);
  if (!SkImage || FCloseRequested) return;
  SkImage->SetV2Filename(name);
  LaneLayoutUpdate();
}

QString TMainFrm::MediaOpenDialog(int lane) {
  RectangleC->hide();
  if (FOpening) return {};
  QString chosen;
  if (OpenDialogHook) {
    chosen = OpenDialogHook(FOpenFolder);
  } else {
    // The folder of the last file chosen, for this run.
    chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), FOpenFolder, OpenDialogFilter());
  }
  if (chosen.isEmpty() || FDestroyed) return {};
  FOpenFolder = QFileInfo(chosen).absolutePath();
  return MediaOpen(chosen, lane);
}

bool TMainFrm::RangesSave(TTraMediaLayout* bar) {
  QString why;
  const bool saved = bar->RangesSaveToFile(&why);
  if (!why.isEmpty()) ShowMessage(why);
  return saved;
}

QString TMainFrm::MediaOpen(const QString& name, int lane) {
  if (FOpening || FDestroyed) return {};
  // A close that arrived at any point of the open (its waits, a message it shows) was
  // refused while the open was on the stack; it is carried out once the open has unwound.
  TOpeningScope scope(FOpening, [this] {
    if (FCloseRequested && !FDestroyed) QTimer::singleShot(0, this, [this] { close(); });
  });
  TMfPackManager* manager = lane == 1 ? MfPackManager1 : MfPackManager2;
  TTraMediaLayout* bar = lane == 1 ? TraMedialayout1 : TraMedialayout2;
  auto size = [this, lane](int w, int h) {
    if (lane == 1) SkImage->ImageV1SetSize(w, h);
    else SkImage->ImageV2SetSize(w, h);
  };
  auto picture = [this, lane](const QImage& b) {
    if (lane == 1) SkImage->ImageV1Capture(b);
    else SkImage->ImageV2Capture(b);
  };

  QString result;
  const int k = FileKind(name);
  if (k == kOpenStill) {
    std::string why;
    result = OpenStillImage(name, size, picture, &why);
    // Silence here would leave the user guessing which of two files was wrong.
    if (result.isEmpty()) ShowMessage(QStringLiteral("The picture could not be opened; the lane stays as it was. Check that the "
                                               "file is there and opens in a picture viewer, or choose another.\n") + name +
                  WhyNot(name, why));
  } else if (k == kOpenMovie) {
    if (gSettings.VPOAutoSave) RangesSave(bar);
    const QString oldName = manager->FileName();
    const TMediaTime oldTime = manager->CurrentTime();
    if (Extras) Extras->LaneChanging();
    QString why;
    manager->SetFileName(name, &why); // waits for the first picture, without the event loop
    if (!why.isEmpty()) ShowMessage(why);
    if (FCloseRequested || FDestroyed) return {}; // closed while the message was up
    if (!manager->FileName().isEmpty()) {
      size(static_cast<int>(manager->MediaWidth()), static_cast<int>(manager->MediaHeight()));
      bar->SetDuration(manager->Duration());
      bar->SetRateQue(1.0f);
      bar->RangesOpenFromFile();
      result = name;
      if (Extras) Extras->LaneOpened();
      // A damaged file plays as far as it can be decoded; the user hears of it once.
      const QString early = MovieEndsEarly(name, manager->MediaSTEP());
      if (!early.isEmpty())
        ShowMessage(QStringLiteral("\"%1\" is damaged: %2. Only the frames before it can be shown.").arg(name, early));
    } else if (!oldName.isEmpty()) {
      // The user has been told why; the lane goes back to the movie it held, where it was.
      manager->SetFileName(oldName, &why);
      if (!why.isEmpty()) ShowMessage(why);
      if (FCloseRequested || FDestroyed) return {};
      if (!manager->FileName().isEmpty()) {
        if (oldTime != kNoPosition) manager->SetCurrentTime(oldTime);
        // Its marks are the bar's still; the new session needs them again.
        bar->RangeApply();
        // The link the lane had comes back with its movie.
        if (Extras) Extras->LaneOpened();
      }
    }
  } else {
    // What the file is not, in words (missing, a folder, not a movie or picture, ...).
    const TOpenDecision d = DecideOpen(name);
    ShowMessage(QStringLiteral("This file cannot be opened; the lane stays as it was. Choose a movie or a "
                                "picture.\n") + name +
                (d.reason.isEmpty() ? QString() : QStringLiteral("\n") + d.reason));
  }
  CentreAgain();
  return result;
}

bool TMainFrm::OpenIntoLane(int lane, const QString& name) {
  if (FOpening || FDestroyed || FCloseRequested || TraBtnWbrd->isDown()) return false;
  if (lane == 2 && !MfPackManager1->HasVideo()) return false;
  const QString abs = QFileInfo(name).absoluteFilePath();
  const QString old = SkImage->V1Filename();
  const QString opened = MediaOpen(abs, lane);
  // Closed during the open: the drawings stay those of the file lane 1 held, and the
  // close keeps them beside it; the new file's drawings are neither read nor replaced.
  if (!SkImage || FCloseRequested) return false;
  if (lane == 1 && !opened.isEmpty()) DrawingsSwitch(old, opened);
  if (lane == 1) SkImage->SetV1Filename(opened);
  else SkImage->SetV2Filename(opened);
  LaneLayoutUpdate();
  return !opened.isEmpty();
}

void TMainFrm::OpenArguments(const QStringList& files) {
  if (files.isEmpty()) return;
  const bool first = OpenIntoLane(1, files[0]);
  if (files.size() < 2 || FDestroyed) return;
  if (!MfPackManager1->HasVideo()) {
    // As in the open fly-out: a second lane is compared against a movie in the first.
    if (first)
      ShowMessage(QStringLiteral("The second file was not opened: lane 2 takes a file only beside a movie in "
                          "lane 1. Open a movie into lane 1 first.\n") +
                  files[1]);
    return;
  }
  // Lane 2's first picture is asked for once more after both opens have settled: a
  // picture that reached the canvas while lane 1's open was still unwinding was seen
  // blank until the next key.
  if (OpenIntoLane(2, files[1]) && MfPackManager2->HasVideo()) MfPackManager2->MediaBitmapGet();
}

// --- Drawings kept beside lane 1's file -------------------------------------------------

void TMainFrm::DrawingsKeep(const QString& lane1) {
  if (lane1.isEmpty() || !gSettings.ZPPImgsAutoSave) return;
  QString why;
  if (DrawingsSave(*SkPathsIMGS, lane1, &why, &FDrawingsStamp)) return;
  QTextStream(stderr) << "Sketchmark Movies: the drawings could not be saved: " << why << "\n";
  ShowError(QStringLiteral("The drawings over the pictures could not be saved beside lane 1's file. Check that "
                           "its folder can be written to; the drawings of this session are lost at close.\n%1\n(%2)")
                .arg(DrawingsFileName(lane1), why));
}

void TMainFrm::DrawingsSwitch(const QString& oldLane1, const QString& newLane1) {
  if (!gSettings.ZPPImgsAutoSave) return;
  DrawingsKeep(oldLane1);
  // Drawings made before lane 1 had a file stay, unless the new file brings its own.
  if (oldLane1.isEmpty() && DrawingsToKeep(*SkPathsIMGS) && !QFileInfo::exists(DrawingsFileName(newLane1))) return;
  QString why;
  if (!DrawingsLoad(*SkPathsIMGS, newLane1, &why, &FDrawingsStamp))
    ShowMessage(QStringLiteral("The drawings kept beside this file could not be read; the file opens without "
                               "them. Check the drawings file before drawing again, or it will be replaced:\n%1\n(%2)")
                    .arg(DrawingsFileName(newLane1), why));
  if (SkImage->CurrentPaths() == SkPathsIMGS) SkImage->ImageP1DrawPathAll();
}

// --- Drag and drop ----------------------------------------------------------------------

static QStringList LocalFiles(const QMimeData* mime) {
  QStringList files;
  if (!mime || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

void TMainFrm::dragEnterEvent(QDragEnterEvent* e) {
  if (!LocalFiles(e->mimeData()).isEmpty() && !FOpening && !TraBtnWbrd->isDown()) e->acceptProposedAction();
  else e->ignore();
}

void TMainFrm::dragMoveEvent(QDragMoveEvent* e) {
  if (!LocalFiles(e->mimeData()).isEmpty() && !FOpening && !TraBtnWbrd->isDown()) e->acceptProposedAction();
  else e->ignore();
}

void TMainFrm::dropEvent(QDropEvent* e) {
  const QStringList files = LocalFiles(e->mimeData());
  if (files.isEmpty() || FOpening || TraBtnWbrd->isDown()) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  // The drag's source waits for the drop to return: open after it.
  const bool right = e->position().x() >= width() / 2.0;
  QTimer::singleShot(0, this, [this, files, right] {
    if (files.size() >= 2) {
      OpenArguments(files.mid(0, 2));
      return;
    }
    // The right half is lane 2 when lane 2 can take a file (a movie in lane 1).
    OpenIntoLane(right && MfPackManager1->HasVideo() ? 2 : 1, files[0]);
  });
}

} // namespace skm
