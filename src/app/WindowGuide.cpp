/*
 * Drives the main window's aids for newcomers: the key help overlay, the hint in the middle of an
 * empty window, the zoom label shown for a moment, and the tooltips of the window's buttons.
 * TWindowGuide owns three widgets parented to the window: a TGuideOverlay, a plain TGuideLabel for
 * the hint and a boxed one for the zoom. It also owns a single-shot timer that hides the zoom
 * label again. The window's hooks drive them: Resize lays all three out above the bottom bar,
 * LaneLayoutUpdate shows or hides the hint, ThemeUpdate recolours, and the canvas's zoom callback
 * calls ZoomShow. The drawn help and HelpText walk the same column table and key table, so both
 * list the rows in the same order.
 */
#include "app/WindowGuide.h"
#include "app/LaneSync.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "app/CompareControls.h"
#include "app/Containers.h"
#include "app/FrmMain.h"
#include "app/KeyTable.h"
#include "app/WindowExtras.h"
#include "app/settings/Setup.h"
#include "canvas/SkImage.h"
#include "canvas/SkTraBtn.h"
#include "controls/TraBtn.h"
#include "controls/TraValue.h"
#include "platform/FMXUtils.h"
#include "openkind/OpenKind.h"
#include "transport/TraMediaFMX.h"

namespace skm {

namespace {

// Height of the strip at the window's bottom that the overlay, hint and zoom leave free; Resize
// subtracts it, so a 600-pixel-tall window gives them 540.
constexpr int kBottomBar = 60;
// How long the zoom label stays up; each zoom change restarts the single-shot timer, so a run of
// changes keeps it shown until 1.2 s after the last one.
constexpr int kZoomShownMs = 1200;

// A theme's four colours: panel fill, main text, secondary text and panel border.
struct TColours {
  QColor Panel, Text, Dim, Edge;
};

// Both panel fills have alpha 250, so a trace of what lies beneath shows through.
TColours ColoursOf(bool dark) {
  if (dark) return {QColor(32, 32, 32, 250), QColor(255, 255, 255), QColor(190, 190, 190), QColor(90, 90, 90)};
  return {QColor(250, 250, 250, 250), QColor(0, 0, 0), QColor(80, 80, 80), QColor(200, 200, 200)};
}

// Sizes are in pixels, matching the fixed pixel offsets the overlay lays its text out with.
QFont GuideFont(int px, bool bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

// The key help's columns: which groups each one lists.
const std::vector<std::vector<TKeyGroup>>& Columns() {
  // Each inner list is one column, drawn left to right, and the groups within it are drawn top to
  // bottom; Rows and HelpText both read this table, so a group added here appears in both.
  static const std::vector<std::vector<TKeyGroup>> columns = {
      {TKeyGroup::Lanes, TKeyGroup::Marks}, {TKeyGroup::View}, {TKeyGroup::Drawing, TKeyGroup::Files}};
  return columns;
}

} // namespace

// The key help: a panel over the canvas; any click closes it (keys close it through the
// window's key handling).
class TGuideOverlay : public QWidget {
public:
  // No system background: paintEvent covers the whole rect itself, starting with a translucent
  // black veil.
  explicit TGuideOverlay(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }
  bool Dark = true;
  std::function<void()> OnClose;

protected:
  // Accepting the press keeps it from reaching the canvas below; the close then goes through
  // OnClose, which the guide sets to HelpHide.
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (OnClose) OnClose();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const TColours c = ColoursOf(Dark);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
    // As tall as its rows need (measured first), never taller than the canvas.
    QRectF panel = QRectF(rect()).adjusted(24, 20, -24, -16);
    // A first pass of Rows only measures and returns the lowest row's bottom, and 16 more gives a
    // bottom margin; for example, a panel top at 20 and rows ending at 500 need a height of 496.
    const double needed = Rows(p, panel, c, false) - panel.top() + 16;
    // The panel only shrinks; when the rows need more than that, it keeps the height the widget
    // gives it.
    if (needed < panel.height()) panel.setHeight(needed);
    p.setPen(QPen(c.Edge, 1));
    p.setBrush(c.Panel);
    p.drawRoundedRect(panel, 8, 8);

    p.setPen(c.Text);
    p.setFont(GuideFont(18, true));
    p.drawText(panel.adjusted(20, 12, -20, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Keys and pointer"));
    p.setFont(GuideFont(12));
    p.setPen(c.Dim);
    p.drawText(panel.adjusted(20, 16, -20, 0), Qt::AlignRight | Qt::AlignTop,
               QStringLiteral("any key or click closes this"));
    // The second pass paints with the same layout code, so the painted rows match the measured
    // height.
    Rows(p, panel, c, true);
  }

private:
  // Lays out (and with draw, paints) the groups in their columns; the lowest row's bottom.
  static double Rows(QPainter& p, const QRectF& panel, const TColours& c, bool draw) {
    const int n = static_cast<int>(Columns().size());
    // Columns share the width left after 20 px inner margins on each side and 24 px gaps; for
    // example, a 1000-wide panel with 3 columns gives (1000 − 40 − 48) / 3 = 304, and keys get
    // min(150, 127.68) = 127.68.
    const double colW = (panel.width() - 40 - 24.0 * (n - 1)) / n;
    const double keysW = std::min(150.0, colW * 0.42);
    const QFont head = GuideFont(14, true), keys = GuideFont(12, true), words = GuideFont(12);
    // Starting at the panel's top means an empty table still returns a bottom inside the panel.
    double bottom = panel.top();
    for (int i = 0; i < n; ++i) {
      const double x = panel.left() + 20 + i * (colW + 24);
      // Every column's rows start 48 below the panel's top, under the title line.
      double y = panel.top() + 48;
      for (TKeyGroup g : Columns()[i]) {
        p.setFont(head);
        p.setPen(c.Text);
        // The title is painted only in the drawing pass, but y advances the same in both passes,
        // so measuring and drawing agree.
        if (draw) p.drawText(QRectF(x, y, colW, 20), Qt::AlignLeft | Qt::AlignVCenter, KeyGroupTitle(g));
        y += 24;
        // The whole key table is scanned for each group, so rows keep the table's order within
        // their group.
        for (const TKeyRow& row : KeyTable()) {
          if (row.Group != g) continue;
          const QString k = QString::fromUtf8(row.Keys), h = QString::fromUtf8(row.Help);
          p.setFont(words);
          // Each text is measured in its own font inside a 1000-pixel-tall box, so word wrap
          // decides its height; the keys' box is 8 px narrower than their column, which leaves a
          // gap before the help.
          const QRectF hr = p.boundingRect(QRectF(x + keysW, y, colW - keysW, 1000),
                                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, h);
          p.setFont(keys);
          const QRectF kr = p.boundingRect(QRectF(x, y, keysW - 8, 1000),
                                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, k);
          if (draw) {
            p.setPen(c.Text);
            p.drawText(kr, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, k);
            p.setFont(words);
            p.setPen(c.Dim);
            p.drawText(hr, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, h);
          }
          // The taller of the two wrapped texts sets the row's height, plus 5 px between rows.
          y += std::max(hr.height(), kr.height()) + 5;
        }
        // Extra space between one group's last row and the next group's title.
        y += 10;
      }
      // The lowest column sets the returned bottom.
      bottom = std::max(bottom, y);
    }
    return bottom;
  }
};

// A line of text in a rounded box (the zoom), or quiet text alone (the hint).
class TGuideLabel : public QWidget {
public:
  TGuideLabel(QWidget* parent, bool boxed) : QWidget(parent), FBoxed(boxed) {
    // Mouse events pass through, so the hint and zoom never take clicks from the canvas below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }
  QString Text;
  bool Dark = true;

protected:
  void paintEvent(QPaintEvent*) override {
    // Empty text paints nothing, which leaves the label invisible even while it is shown.
    if (Text.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (FBoxed) {
      const TColours c = ColoursOf(true); // over the pictures, like the transport area
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 160));
      p.drawRoundedRect(QRectF(rect()), 8, 8);
      p.setPen(c.Text);
      p.setFont(GuideFont(20, true));
      p.drawText(rect(), Qt::AlignCenter, Text);
      return;
    }
    // The empty window is black in both themes: a grey that stays quiet there.
    p.setPen(QColor(150, 150, 150));
    p.setFont(GuideFont(16));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, Text);
  }

private:
  bool FBoxed;
};

// The widgets are created before ThemeUpdate, Resize and LaneLayoutUpdate run at the end, since
// all three touch them.
TWindowGuide::TWindowGuide(TMainFrm* window) : QObject(window), FWindow(window) {
  FHint = new TGuideLabel(window, false);
  FHint->Text = QStringLiteral("Open a movie or a picture \u2014 drop it here, or Ctrl+O; F1 for keys");
  // Stacked under RectangleB, so that widget paints over the hint.
  FHint->stackUnder(window->RectangleB);
  FZoom = new TGuideLabel(window, true);
  FZoom->hide();
  FZoomTimer = new QTimer(this);
  FZoomTimer->setSingleShot(true);
  // The timeout only hides the label; its text stays set.
  connect(FZoomTimer, &QTimer::timeout, this, [this] { FZoom->hide(); });
  FOverlay = new TGuideOverlay(window);
  FOverlay->OnClose = [this] { HelpHide(); };
  FOverlay->hide();
  // Takes over the canvas's zoom callback; the destructor clears it again, so the canvas does not
  // call into a destroyed guide.
  window->SkImage->OnZoomChange = [this] { ZoomShow(); };
  ThemeUpdate(window->isDark());
  Resize();
  LaneLayoutUpdate();
}

TWindowGuide::~TWindowGuide() {
  // Cleared only while the canvas still exists.
  if (FWindow->SkImage) FWindow->SkImage->OnZoomChange = nullptr;
}

// While the help shows, any key closes it and is used up here; otherwise the key passes on to the
// window.
bool TWindowGuide::KeyPress() {
  if (!isHelpShown()) return false;
  HelpHide();
  return true;
}

void TWindowGuide::LaneLayoutUpdate() {
  // The hint shows only while both lanes' file names give kOpenNothing and the whiteboard button
  // is not down; for example, with the whiteboard on and empty lanes, it hides.
  const bool empty = FileKind(FWindow->SkImage->V1Filename()) == kOpenNothing &&
                     FileKind(FWindow->SkImage->V2Filename()) == kOpenNothing && !FWindow->TraBtnWbrd->isDown();
  FHint->setVisible(empty);
}

void TWindowGuide::Resize() {
  // A window shorter than the bottom bar gives a height of 0 rather than a negative one.
  const int w = FWindow->width(), h = std::max(0, FWindow->height() - kBottomBar);
  FOverlay->setGeometry(0, 0, w, h);
  // An 80-pixel band centred in the free height with 40 px side margins; for example, an 800×600
  // window gives a band at (40, 230), 720 wide.
  FHint->setGeometry(40, h / 2 - 40, std::max(0, w - 80), 80);
  // A 140×44 box centred across the top; for an 800-wide window it starts at x 330, 24 px down.
  FZoom->setGeometry(w / 2 - 70, 24, 140, 44);
}

// Only the overlay and hint take Dark; the boxed zoom label paints with the dark colours in both
// themes.
void TWindowGuide::ThemeUpdate(bool isDark) {
  FOverlay->Dark = isDark;
  FOverlay->update();
  FHint->Dark = isDark;
  FHint->update();
}

void TWindowGuide::HelpShow() {
  FWindow->RectangleCClick();
  // The overlay is fitted to the window's present size before it shows.
  Resize();
  FOverlay->show();
  FOverlay->raise();
  // Focus returns to the window, so the next key goes through the window's key handling and
  // reaches KeyPress, which closes the help.
  FWindow->setFocus();
}

void TWindowGuide::HelpHide() { FOverlay->hide(); }
// isHidden reports the overlay's own shown state, whether or not the window itself is on screen.
bool TWindowGuide::isHelpShown() const { return !FOverlay->isHidden(); }

void TWindowGuide::ZoomShow() {
  const double scale = FWindow->SkImage->V1PixelScale();
  // The negated test also rejects NaN; a zero or negative scale shows nothing.
  if (!(scale > 0)) return;
  // Rounded to whole percent; for example, a scale of 2.337 shows "234 %".
  FZoom->Text = QStringLiteral("%1 %").arg(std::lround(scale * 100));
  FZoom->show();
  FZoom->raise();
  FZoom->update();
  // Restarts the countdown each time, so the label hides 1.2 s after the last change.
  FZoomTimer->start(kZoomShownMs);
}

// Flattens the overlay's columns into one list in the same column and group order: each group's
// title, then its rows, each indented two spaces with two spaces between keys and help.
QString TWindowGuide::HelpText() const {
  QStringList lines;
  for (const auto& column : Columns())
    for (TKeyGroup g : column) {
      lines << KeyGroupTitle(g);
      for (const TKeyRow& row : KeyTable())
        if (row.Group == g) lines << QStringLiteral("  %1  %2").arg(QString::fromUtf8(row.Keys), QString::fromUtf8(row.Help));
    }
  return lines.join(QLatin1Char('\n'));
}

bool TWindowGuide::isHintShown() const { return !FHint->isHidden(); }
QString TWindowGuide::HintText() const { return FHint->Text; }
// Empty while the label is hidden, even though Text still holds the last zoom.
QString TWindowGuide::ZoomShown() const { return FZoom->isHidden() ? QString() : FZoom->Text; }

// --- Tooltips ---------------------------------------------------------------------------

void ToolTipsSet(TMainFrm& w) {
  // Buttons that are null are skipped, so the rest still get their tips.
  auto tip = [](QWidget* b, const char* text) {
    if (b) b->setToolTip(QString::fromUtf8(text));
  };
  tip(w.TraBtnOpens, "Open a movie or a picture (Ctrl+O lane 1, Ctrl+Shift+O lane 2)");
  tip(w.TraBtnColors, "Pen colour");
  tip(w.TraBtnThicknesses, "Pen thickness");
  tip(w.TraBtnDashes, "Line style: solid, dashed, dotted");
  tip(w.TraBtnKinds, "What the pen draws: free hand, line, arrows, rectangle, oval, brush");
  tip(w.TraBtnPens, "Pen presets: colour and thickness at once");
  tip(w.TraBtnEraser, "Eraser: drag over a drawing to remove it");
  tip(w.TraBtnEraseAll, "Erase all drawings (Backspace undoes it)");
  tip(w.TraBtnCenter1, "Stack the lanes and fit the view (0 fits again, 1 shows 100 %)");
  tip(w.TraBtnCenter2, "Lanes side by side, fitted (0 fits again, 1 shows 100 %)");
  tip(w.TraBtnUndo, "Undo the last drawing (Backspace)");
  tip(w.TraBtnRedo, "Redo (Shift+Backspace)");
  tip(w.TraBtnWbrd, "Whiteboard: draw on a blank board, kept in its own file");
  tip(w.TraBtnMenu, "Setup, export and about");
  tip(w.TraBtnOpen1, "Open into lane 1 (Ctrl+O)");
  tip(w.TraBtnOpen2, "Open into lane 2, beside a movie in lane 1 (Ctrl+Shift+O)");
  tip(w.TraBtnSetup, "Setup: steps, auto-save, frame splitter, theme");
  tip(w.TraBtnAbout, "About this program");
  tip(w.TraOpacity, "Lane 2's opacity: drag up or down");
  tip(w.TraBtnPlayX, "Play or pause both lanes");
  for (auto* b : w.TraBtnColorsX) tip(b, "Use this colour");
  for (auto* b : w.TraBtnThicknessesX) tip(b, "Use this thickness");
  for (auto* b : w.TraBtnDashesX) tip(b, "Use this line style");
  for (auto& row : w.TraBtnKindsX)
    for (auto* b : row) tip(b, "Draw this kind of stroke");
  for (auto* b : w.TraBtnPensX) tip(b, "Use this pen: colour, thickness and style");
  // The compare controls and the extras are set only when the window has them.
  if (w.Compare)
    tip(w.Compare->TraBtnCompare, "Wipe or difference: compare the lanes across a divider or by what differs "
                                  "(M: the next compare mode)");
  if (w.Extras) {
    tip(w.Extras->TraBtnLink, "Link the lanes at their present frame offset (Alt+A / Alt+F move it)");
    tip(w.Extras->TraBtnExport, "Export the view as a PNG picture (Ctrl+E)");
    tip(w.Extras->TraBtnExportMovie, "Export lane 1's marked range as a movie (Ctrl+Shift+E)");
    if (w.Extras->Sync)
      tip(w.Extras->Sync->TraBtnSync, "Find the offset between the takes by their sound or motion and link them "
                                      "(Ctrl+L, Esc cancels)");
  }
  // The two lanes' bars share their other tips; only these three texts differ, by the keys they
  // name.
  struct TLaneTips {
    TTraMediaLayout* Bar;
    const char* Back;
    const char* Forward;
    const char* Track;
  };
  for (const TLaneTips& t :
       {TLaneTips{w.TraMedialayout1, "Step back (Z: 5 frames, Ctrl+Z 1, Shift+Z 10)",
                  "Step forward (V: 5 frames, Ctrl+V 1, Shift+V 10)",
                  "Position: drag to move; marks A and B (X / C set them, B saves them)"},
        TLaneTips{w.TraMedialayout2, "Step back (A: 5 frames, Ctrl+A 1, Shift+A 10)",
                  "Step forward (F: 5 frames, Ctrl+F 1, Shift+F 10)",
                  "Position: drag to move; marks A and B (S / D set them, G saves them)"}}) {
    // A lane without a transport bar gets no tips.
    if (!t.Bar) continue;
    tip(t.Bar->TraStart, "Play or pause");
    tip(t.Bar->TraMRate, "Playback speed: drag up or down");
    tip(t.Bar->TraBWard, t.Back);
    tip(t.Bar->TraFWard, t.Forward);
    tip(t.Bar->TraVolume, "Volume: drag up or down");
    tip(t.Bar->TraTrack, t.Track);
  }
}

} // namespace skm
