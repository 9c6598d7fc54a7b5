/*
 * Adds extra controls to the main window: a lane-link toggle with its offset readout, lane sync,
 * and buttons to export the view and a movie, plus a Ctrl+Shift+E shortcut. The constructor places
 * them on the window's layouts, and public methods keep them in step with the lanes. LaneChanging
 * and LaneOpened bracket a change of lanes, LaneLayoutUpdate follows whether play-both shows, and
 * KeyDown handles Alt+A and Alt+F nudges. FRestorePending carries a request from LaneOpened to the
 * next LaneLayoutUpdate that shows both lanes, where a saved link offset is restored. Both exports
 * start from ViewExportSceneOf: a still is rendered and written at once, while a movie becomes a
 * job for TMovieExportPanel.
 */
#include "app/WindowExtras.h"

#include <QShortcut>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include "app/Containers.h"
#include "app/MainParts.h"
#include "app/LaneLink.h"
#include "app/MovieExportPanel.h"
#include "app/LaneSync.h"
#include "app/settings/Setup.h"
#include "canvas/SkImage.h"
#include "canvas/ViewExport.h"
#include "controls/TraBtn.h"
#include "media/MfPackManager.h"
#include "platform/FMXUtils.h"
#include "app/dialogs/MessageService.h"
#include "platform/core/IniFile.h"
#include "openkind/OpenKind.h"
#include "transport/TraMediaFMX.h"

namespace skm {

// Vector path handed to TTraBtn::CreateParam as the link button's icon.
const char* const kIconLink =
    "M0.182,0.606 L0.366,0.422 C0.424,0.364 0.519,0.364 0.578,0.422 C0.636,0.481 0.636,0.576 0.578,0.634 "
    "L0.394,0.818 C0.335,0.877 0.240,0.877 0.182,0.818 C0.123,0.760 0.123,0.665 0.182,0.606 Z "
    "M0.228,0.652 C0.195,0.685 0.195,0.739 0.228,0.772 C0.261,0.805 0.315,0.805 0.348,0.772 L0.532,0.588 "
    "C0.565,0.555 0.565,0.501 0.532,0.468 C0.499,0.435 0.445,0.435 0.412,0.468 L0.228,0.652 Z "
    "M0.422,0.366 L0.606,0.182 C0.665,0.123 0.760,0.123 0.818,0.182 C0.877,0.240 0.877,0.335 0.818,0.394 "
    "L0.634,0.578 C0.576,0.636 0.481,0.636 0.422,0.578 C0.364,0.519 0.364,0.424 0.422,0.366 Z "
    "M0.468,0.412 C0.435,0.445 0.435,0.499 0.468,0.532 C0.501,0.565 0.555,0.565 0.588,0.532 L0.772,0.348 "
    "C0.805,0.315 0.805,0.261 0.772,0.228 C0.739,0.195 0.685,0.195 0.652,0.228 L0.468,0.412 Z";
// Icon path of the view-export button.
const char* const kIconExport =
    "M0.06,0.18 L0.94,0.18 L0.94,0.82 L0.06,0.82 Z M0.12,0.24 L0.12,0.76 L0.88,0.76 L0.88,0.24 Z "
    "M0.16,0.72 L0.38,0.42 L0.52,0.60 L0.62,0.50 L0.84,0.72 Z "
    "M0.680,0.290 C0.719,0.290 0.750,0.321 0.750,0.360 C0.750,0.399 0.719,0.430 0.680,0.430 "
    "C0.641,0.430 0.610,0.399 0.610,0.360 C0.610,0.321 0.641,0.290 0.680,0.290 Z";

// Icon path of the movie-export button.
const char* const kIconExportMovie =
    "M0.08,0.16 L0.92,0.16 L0.92,0.84 L0.08,0.84 Z "
    "M0.14,0.22 L0.14,0.30 L0.22,0.30 L0.22,0.22 Z M0.14,0.40 L0.14,0.48 L0.22,0.48 L0.22,0.40 Z "
    "M0.14,0.52 L0.14,0.60 L0.22,0.60 L0.22,0.52 Z M0.14,0.70 L0.14,0.78 L0.22,0.78 L0.22,0.70 Z "
    "M0.78,0.22 L0.78,0.30 L0.86,0.30 L0.86,0.22 Z M0.78,0.40 L0.78,0.48 L0.86,0.48 L0.86,0.40 Z "
    "M0.78,0.52 L0.78,0.60 L0.86,0.60 L0.86,0.52 Z M0.78,0.70 L0.78,0.78 L0.86,0.78 L0.86,0.70 Z "
    "M0.28,0.22 L0.28,0.78 L0.72,0.78 L0.72,0.22 Z M0.42,0.36 L0.62,0.50 L0.42,0.64 Z";

namespace {
constexpr float kTransportTransD = 0.2f;  // the transport area's idle opacity
constexpr int kUnit = kControlSize;  // the kit's grid
} // namespace

// The link's offset under its toggle: white with a dark outline, like the frame readouts,
// and like them at an opacity well above the transport area's idle one.
class TLinkOffsetLabel : public QWidget {
public:
  // Mouse events pass through to the controls below, and the background stays unpainted so only
  // the outlined text shows.
  explicit TLinkOffsetLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }
  // Repaints only when the text really changes.
  void SetText(const QString& t) {
    if (t == FText) return;
    FText = t;
    update();
  }
  QString Text() const { return FText; }

protected:
  // The text becomes a path, centred horizontally by its advance, with its baseline at (height +
  // ascent - descent) / 2; height 30, ascent 13 and descent 3 give a baseline at 20, so the glyphs
  // span 7 to 23 around the middle at 15. The path is stroked with a 3-pixel dark pen and then
  // filled white on top, which leaves about 1.5 pixels of outline showing outside the letters.
  void paintEvent(QPaintEvent*) override {
    if (FText.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.9);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    const QFontMetricsF fm(font);
    QPainterPath path;
    path.addText(QPointF((width() - fm.horizontalAdvance(FText)) / 2, (height() + fm.ascent() - fm.descent()) / 2),
                 font, FText);
    p.setPen(QPen(QColor(0, 0, 0, 200), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(path);
  }

private:
  QString FText;
};

// Parented to the window's widget, so Qt deletes it with the window. Link must exist before
// TLaneSync, which takes it, and every control must exist before the final LaneLayoutUpdate.
TWindowExtras::TWindowExtras(TMainParts* window) : QObject(window->Window()), FWindow(window) {
  TMainParts* w = FWindow;
  Link = new TLaneLink(w->TraMedialayout1, w->TraMedialayout2, this);
  // Any change in the link redraws the toggle and the offset label together.
  Link->OnChange = [this] { LinkShow(); };
  Link->OnSaveError = [](const QString& error) {
    ShowError(QStringLiteral("The link offset could not be saved beside lane 2's movie. Check that its "
                             "folder can be written to.\n(%1)")
                  .arg(error));
  };

  // Right of play-both in the transport area's left column; the transport area is dark.
  TraBtnLink = TTraBtn::CreateParam(w->LayoutML, QString::fromLatin1(kIconLink), 2 * kUnit, 30, true,
                                    [this](QObject* s) { TraBtnLinkExecute(s); }, nullptr);
  TraBtnLink->SetTransD(kTransportTransD);
  TraBtnLink->hide();
  FLinkOffset = new TLinkOffsetLabel(w->LayoutML);
  // Placed in the column of the link button, at x = 2 units.
  FLinkOffset->setGeometry(2 * kUnit, 90, kUnit, 30);
  FLinkOffset->hide();
  Sync = new TLaneSync(w, Link, this);

  // Beside setup and about in the menu fly-out.
  TraBtnExport = TTraBtn::CreateParam(w->LayoutSetups, QString::fromLatin1(kIconExport), 2 * kUnit, 0,
                                      w->isDark(), [this](QObject* s) { TraBtnExportExecute(s); }, nullptr);
  TraBtnExportMovie = TTraBtn::CreateParam(w->LayoutSetups, QString::fromLatin1(kIconExportMovie), 3 * kUnit, 0,
                                           w->isDark(), [this](QObject* s) { TraBtnExportMovieExecute(s); },
                                           nullptr);
  // Widened to four units so the buttons at 2 and 3 units fit. The fly-out is then realigned, and
  // its parent as well when that parent is a TContainer.
  w->LayoutSetups->SetDesignSize({4 * kUnit, kUnit});
  w->LayoutSetups->Realign();
  if (auto* parent = qobject_cast<TContainer*>(w->LayoutSetups->parentWidget())) parent->Realign();

  // Ctrl+E comes through the window's key table ("export"); the movie export's key is a
  // shortcut of its own, listed in the table's help ("export.movie").
  auto* movieShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+E")), w->Window());
  // Fires whenever the main window is active, whichever child has focus.
  movieShortcut->setContext(Qt::WindowShortcut);
  connect(movieShortcut, &QShortcut::activated, this, [this] { TraBtnExportMovieExecute(); });
  MovieExport = new TMovieExportPanel(w->Window());
  // Sets the link controls' first visibility from the lanes as they are now.
  LaneLayoutUpdate();
}

TWindowExtras::~TWindowExtras() = default;

// --- the link --------------------------------------------------------------------------

void TWindowExtras::LaneLayoutUpdate() {
  TMainParts* w = FWindow;
  if (!w->TraBtnPlayX || !w->LayoutML) return;
  // Linking needs a movie in each lane: exactly where play-both shows.
  const bool shown = !w->TraBtnPlayX->isHidden();
  TraBtnLink->setVisible(shown);
  Sync->LayoutUpdate(shown, 3 * kUnit);
  // A link never outlives the second movie: once play-both hides, the link is dropped.
  if (!shown && Link->isLinked()) Link->Drop();
  // A saved offset links the lanes again once both movies are in place (the window
  // shows both lanes only after the second open has returned).
  if (shown && FRestorePending) {
    FRestorePending = false;
    Link->LinkRestore();
  }
  if (shown && !w->LayoutML->isHidden()) {
    w->LayoutML->SetDesignSize({4 * kUnit, 2 * kUnit});
    w->LayoutM->Realign();
    w->LayoutMC->Realign();
  }
  LinkShow();
}

// The text is emptied when unlinked, so the label would paint nothing even if shown; it is visible
// only while linked and while its toggle shows.
void TWindowExtras::LinkShow() {
  TraBtnLink->SetIsDown(Link->isLinked());
  FLinkOffset->SetText(Link->isLinked() ? LinkOffsetText(Link->Offset()) : QString());
  FLinkOffset->setVisible(Link->isLinked() && !TraBtnLink->isHidden());
}

QWidget* TWindowExtras::LinkOffset() const { return FLinkOffset; }
QString TWindowExtras::OffsetShown() const { return FLinkOffset->Text(); }

void TWindowExtras::TraBtnLinkExecute(QObject*) {
  if (Link->isLinked())
    Link->Unlink();
  else
    Link->Link();
}

// Acts only while the lanes are linked and Alt is held. A is tested before F, so with both keys
// down the nudge is -1. True tells the caller the key was used.
bool TWindowExtras::KeyDown(Qt::KeyboardModifiers shift) {
  if (!Link->isLinked() || !(shift & Qt::AltModifier)) return false;
  if (KeyIsDown('A')) {
    Link->Nudge(-1);
    return true;
  }
  if (KeyIsDown('F')) {
    Link->Nudge(1);
    return true;
  }
  return false;
}

// Clearing FRestorePending stops a restore requested for the old lanes from linking the new ones.
void TWindowExtras::LaneChanging() {
  Sync->Cancel();
  FRestorePending = false;
  Link->Drop();
}

// If play-both is still hidden, the request waits for a later LaneLayoutUpdate that shows both
// lanes.
void TWindowExtras::LaneOpened() {
  // Both movies open again: a saved offset links them as they were.
  FRestorePending = true;
  LaneLayoutUpdate();
}

void TWindowExtras::ThemeUpdate(bool isDark) {
  TraBtnExport->SetIsDark(isDark);
  TraBtnExportMovie->SetIsDark(isDark);
}

// --- the export ------------------------------------------------------------------------

QString TWindowExtras::ExportDefaultName() const {
  TMainParts* w = FWindow;
  const QString lane1 = w->SkImage->V1Filename();
  qint64 frame = -1;
  if (FileKind(lane1) == kOpenMovie && w->MfPackManager1 && w->MfPackManager1->HasVideo()) {
    const TMediaTime step = w->MfPackManager1->MediaSTEP();
    const TMediaTime t = w->MfPackManager1->CurrentTime();
    if (step != 0 && t != kNoPosition) frame = static_cast<qint64>(t / step);
  }
  return ViewExportDefaultName(FileKind(lane1) == kOpenNothing ? QString() : lane1, frame,
                               FileKind(lane1) == kOpenNothing ? QDir::homePath() : QString());
}

void TWindowExtras::TraBtnExportExecute(QObject*) {
  TMainParts* w = FWindow;
  w->RectangleCClick();
  const QString suggested = ExportDefaultName();
  // SaveDialogHook, when set, replaces the file dialog; an empty answer cancels.
  const QString file = SaveDialogHook ? SaveDialogHook(suggested)
                                      : QFileDialog::getSaveFileName(w->Window(), QStringLiteral("Export the view"), suggested,
                                                                     QStringLiteral("PNG pictures (*.png)"));
  if (file.isEmpty()) return;
  // Only a name with no suffix gets ".png"; ExportViewTo always encodes PNG, so "view.jpg" holds
  // PNG data.
  ExportViewTo(QFileInfo(file).suffix().isEmpty() ? file + QStringLiteral(".png") : file);
}

// Returns true only when the file was written; every failure shows an error first.
bool TWindowExtras::ExportViewTo(const QString& file) {
  TMainParts* w = FWindow;
  TViewExportScene scene = ViewExportSceneOf(*w->SkImage);
  // In whiteboard mode lane 1 is the board itself; otherwise a lane without a file has
  // only the canvas's blank start picture, which is not part of what is compared.
  if (!w->TraBtnWbrd->isDown() && FileKind(w->SkImage->V1Filename()) == kOpenNothing) scene.Lane1.Visible = false;
  if (FileKind(w->SkImage->V2Filename()) == kOpenNothing) scene.Lane2.Visible = false;
  QImage picture;
  QString error;
  if (!ViewExportRender(scene, picture, &error)) {
    ShowError(QStringLiteral("The view could not be drawn for the export. Try again with a smaller zoom or "
                             "fewer lanes.\n(%1)")
                  .arg(error));
    return false;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  std::string werr;
  // When encoding fails, werr is still empty, so the message shows empty brackets.
  if (!picture.save(&buffer, "PNG") ||
      !WriteFileAtomically(file.toStdString(), std::string_view(bytes.constData(), bytes.size()), &werr)) {
    ShowError(QStringLiteral("The view could not be saved as \"%1\". Choose a folder that can be written "
                             "to.\n(%2)")
                    .arg(file, QString::fromStdString(werr)));
    return false;
  }
  return true;
}

// --- the movie export ------------------------------------------------------------------

void TWindowExtras::TraBtnExportMovieExecute(QObject*) {
  TMainParts* w = FWindow;
  w->RectangleCClick();
  if (MovieExport->Running()) {
    ShowMessage(QStringLiteral("A movie is being exported already."));
    return;
  }
  TMfPackManager* m1 = w->MfPackManager1;
  const QString lane1 = w->SkImage->V1Filename();
  if (FileKind(lane1) != kOpenMovie || !m1 || !m1->HasVideo() || m1->MediaSTEP() == 0) {
    ShowMessage(QStringLiteral("A movie export needs a movie in lane 1."));
    return;
  }
  const TMediaTime step = m1->MediaSTEP();
  const TTraMediaLayout* bar = w->TraMedialayout1;
  const qint64 from = static_cast<qint64>(bar->Range0() / step);
  // Mark B at the end of the movie names the frame that starts before it.
  const qint64 last = bar->Duration() > 0 ? static_cast<qint64>((bar->Duration() - 1) / step) : 0;
  const qint64 to = std::min(static_cast<qint64>(bar->Range1() / step), last);
  const QString suggested = MovieExportDefaultName(lane1, from, std::max(from, to));
  const QString file = SaveDialogHook ? SaveDialogHook(suggested)
                                      : QFileDialog::getSaveFileName(w->Window(), QStringLiteral("Export the range as a movie"),
                                                                     suggested, QStringLiteral("MP4 movies (*.mp4)"));
  if (file.isEmpty()) return;
  ExportMovieTo(QFileInfo(file).suffix().isEmpty() ? file + QStringLiteral(".mp4") : file);
}

// Repeats the checks of the button, because this can be called on its own. It also refuses while
// the whiteboard is down, and takes lane 1's file from the pack manager rather than the canvas.
bool TWindowExtras::ExportMovieTo(const QString& file) {
  TMainParts* w = FWindow;
  if (MovieExport->Running()) return false;
  if (w->TraBtnWbrd->isDown()) {
    ShowMessage(QStringLiteral("Leave the whiteboard to export the movies."));
    return false;
  }
  TMfPackManager* m1 = w->MfPackManager1;
  const QString lane1 = m1 ? m1->FileName() : QString();
  const TMediaTime step = m1 ? m1->MediaSTEP() : 0;
  if (lane1.isEmpty() || step == 0 || FileKind(w->SkImage->V1Filename()) != kOpenMovie) {
    ShowMessage(QStringLiteral("A movie export needs a movie in lane 1."));
    return false;
  }
  TMovieExportJob job;
  job.Lane1 = lane1;
  job.From = static_cast<qint64>(w->TraMedialayout1->Range0() / step);
  job.To = static_cast<qint64>(w->TraMedialayout1->Range1() / step);
  // An unlinked export runs the lanes with no offset.
  job.Offset = Link->isLinked() ? Link->Offset() : 0;
  // The canvas as it is now: its view, the lanes' places, the way they are drawn together;
  // each frame only brings its pictures.
  TViewExportScene scene = ViewExportSceneOf(*w->SkImage);
  // A second movie goes in as a file, a still as the picture the canvas holds now, and anything
  // else hides lane 2.
  const int kind2 = FileKind(w->SkImage->V2Filename());
  if (kind2 == kOpenMovie && w->MfPackManager2 && w->MfPackManager2->HasVideo())
    job.Lane2 = w->MfPackManager2->FileName();
  else if (kind2 == kOpenStill)
    job.Still = scene.Lane2.Picture;
  else
    scene.Lane2.Visible = false;
  if (const TSkPaths* paths = w->SkImage->CurrentPaths()) {
    job.Annotations = paths->SaveToText();
    job.AnnotationsEnd = paths->SkEnd;
  }
  // The annotations travel in the job as text, so the copied scene keeps no pointer to the
  // canvas's paths.
  scene.Paths = nullptr;
  // The scene is captured by value, and each frame gets a copy with only the two lane pictures
  // replaced.
  job.SceneFor = [scene](const QImage& l1, const QImage& l2) {
    TViewExportScene s = scene;
    s.Lane1.Picture = l1;
    s.Lane2.Picture = l2;
    return s;
  };
  job.Output = file;
  return MovieExport->Start(std::move(job));
}

// True lets the window close. While an export runs, the user is asked with No as the default, and
// a yes cancels the job and waits for it to end before the close goes on.
bool TWindowExtras::CloseRequest() {
  if (!MovieExport->Running()) return true;
  if (!ConfirmDefaultNo(QStringLiteral("A movie is being exported. Stop the export and close?"))) return false;
  MovieExport->CancelAndWait();
  return true;
}

} // namespace skm
