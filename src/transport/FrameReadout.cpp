/*
 * Turns a lane position into readout text and paints it as a cached, outlined picture. The free
 * functions format a time counted in 100-nanosecond units, and a frame step, into the time string
 * and "frame / frames". SetPosition, SetMarks and SetLoop store their figures and call TextUpdate,
 * which rebuilds the text; only when the text changed does it drop the cached picture and repaint
 * the old and new rectangles. paintEvent then draws the picture once for the current device pixel
 * ratio and keeps it until the text or the ratio changes.
 */
#include "transport/FrameReadout.h"

#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace skm {

namespace {
constexpr int kTextPx = 15;    // text height in logical pixels
constexpr int kMarginPx = 6;   // from the track's right end
constexpr int kOutlinePx = 2;  // room for the outline around the glyphs (logical pixels)

// Built the same way for every measure and draw, so Picture and PictureRect get the same metrics
// and the picture fits the rectangle that is repainted.
QFont ReadoutFont() {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(kTextPx);
  return font;
}

// The coverage grown by about one and a half pixels: the full 3 x 3 neighbourhood, and
// half of what lies two pixels away straight across.
std::vector<uint8_t> Grow(const std::vector<uint8_t>& a, int w, int h) {
  std::vector<uint8_t> out(a.size(), 0);
  // Pixels outside the image count as uncovered, so the outline is cut at the image edge; the
  // kOutlinePx padding keeps the glyphs far enough from it.
  auto at = [&](int x, int y) -> int { return x < 0 || y < 0 || x >= w || y >= h ? 0 : a[size_t(y) * w + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int m = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) m = std::max(m, at(x + dx, y + dy));
      // Example: a pixel two to the left of a fully covered one (255), with nothing nearer, gets
      // 127, a softer edge than the 255 of a direct neighbour.
      const int far = std::max({at(x - 2, y), at(x + 2, y), at(x, y - 2), at(x, y + 2)}) / 2;
      out[size_t(y) * w + x] = static_cast<uint8_t>(std::max(m, far));
    }
  return out;
}
} // namespace

QString FrameReadoutTime(TMediaTime t) {
  if (t == kNoPosition) return QStringLiteral("--:--.---");
  // Example: 411,330,000 gives ms 41,133, s 41, m 0 and h 0, so "00:41.133"; 37,234,560,000 gives
  // 3,723,456 ms, h 1 and m 2, so "1:02:03.456".
  const TMediaTime ms = t / 10'000;
  const TMediaTime s = ms / 1000, h = s / 3600, m = (s / 60) % 60;
  const QString tail = QStringLiteral("%1.%2")
                           .arg(s % 60, 2, 10, QLatin1Char('0'))
                           .arg(ms % 1000, 3, 10, QLatin1Char('0'));
  // Hours appear only when non-zero and are not padded; minutes are always two digits.
  if (h > 0) return QStringLiteral("%1:%2:").arg(h).arg(m, 2, 10, QLatin1Char('0')) + tail;
  return QStringLiteral("%1:").arg(m, 2, 10, QLatin1Char('0')) + tail;
}

qint64 FrameReadoutIndex(TMediaTime t, TMediaTime step) {
  if (t == kNoPosition || step == 0) return -1;
  return static_cast<qint64>(t / step);
}

QString FrameReadoutFrames(TMediaTime t, TMediaTime step, TMediaTime duration) {
  // Example: step 400,000 (40 ms, 25 frames a second) and duration 2,000,000,000 give 5000 frames;
  // t 493,600,000 gives frame 1234.
  const qint64 total = step == 0 ? 0 : static_cast<qint64>(duration / step);
  const qint64 n = FrameReadoutIndex(t, step);
  return (n < 0 ? QStringLiteral("-") : QString::number(n)) + QStringLiteral(" / ") + QString::number(total);
}

TTraFrameReadout::TTraFrameReadout(QWidget* parent) : QWidget(parent) {
  // Mouse transparency lets presses reach the track's marks, and the translucent background keeps
  // everything outside the glyphs see-through.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(0, 0, parent->width(), parent->height() / 2);
  }
  // Put above the parent's other children; eventFilter raises it again on every resize.
  raise();
}

bool TTraFrameReadout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(0, 0, parentWidget()->width(), parentWidget()->height() / 2);
    raise();
  }
  // The event is passed on, not consumed, so the parent still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void TTraFrameReadout::SetPosition(TMediaTime t, TMediaTime step, TMediaTime duration) {
  FTime = t;
  FStep = step;
  FDuration = duration;
  TextUpdate();
}

void TTraFrameReadout::SetMarks(TMediaTime range0, TMediaTime range1, bool markDrag) {
  FRange0 = range0;
  FRange1 = range1;
  FMarkDrag = markDrag;
  TextUpdate();
}

void TTraFrameReadout::SetLoop(bool loop) {
  FLoop = loop;
  TextUpdate();
}

void TTraFrameReadout::TextUpdate() {
  QString text;
  // Without a step or a duration the text stays empty, which PictureRect and paintEvent treat as
  // nothing to draw.
  if (FStep != 0 && FDuration != 0) {
    if (FLoop) text = QStringLiteral("LOOP A-B   ");
    if (FMarkDrag)
      text = QStringLiteral("A %1   B %2   ")
                 .arg(FrameReadoutIndex(FRange0, FStep))
                 .arg(FrameReadoutIndex(FRange1, FStep));
    text += FrameReadoutFrames(FTime, FStep, FDuration) + QStringLiteral("   ") + FrameReadoutTime(FTime);
  }
  // Unchanged text returns before any repaint, so a call that lands on the same frame costs
  // nothing.
  if (text == FText) return;
  FText = text;
  // Clearing the picture makes the next paintEvent draw the new text.
  FPicture = QImage();
  // What the old text covered and what the new one will: the rest of the track stays.
  update(FPictureRect | PictureRect());
}

QImage TTraFrameReadout::Picture(const QString& text, qreal dpr) {
  // The negated test also rejects a NaN ratio.
  if (text.isEmpty() || !(dpr > 0)) return {};
  const QFont font = ReadoutFont();
  const QFontMetricsF fm(font);
  // The text's advance and line height are rounded up, with the outline pad added on each side,
  // then scaled to device pixels.
  const QSizeF logical(std::ceil(fm.horizontalAdvance(text)) + 2 * kOutlinePx, std::ceil(fm.height()) + 2 * kOutlinePx);
  const QSize px = (logical * dpr).toSize();
  QImage glyphs(px, QImage::Format_ARGB32_Premultiplied);
  if (glyphs.isNull()) return {};
  glyphs.fill(Qt::transparent);
  {
    QPainter p(&glyphs);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Scaling lays the text out in logical pixels but rasterises it at device resolution; the
    // baseline sits one ascent below the pad.
    p.scale(dpr, dpr);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QPointF(kOutlinePx, kOutlinePx + fm.ascent()), text);
  }
  const int w = px.width(), h = px.height();
  // Only the alpha of the white glyphs is kept, as coverage from 0 to 255.
  std::vector<uint8_t> cover(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(glyphs.constScanLine(y));
    for (int x = 0; x < w; ++x) cover[size_t(y) * w + x] = static_cast<uint8_t>(qAlpha(row[x]));
  }
  const std::vector<uint8_t> outline = Grow(cover, w, h);
  // The dark outline (black at 200 of 255) under the white glyphs.
  QImage out(px, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int g = cover[size_t(y) * w + x];
      const int o = outline[size_t(y) * w + x] * 200 / 255;
      // White glyph over the outline, premultiplied: colour g, alpha g + o (1 - g).
      const int a = g + (o * (255 - g) + 127) / 255;
      row[x] = qRgba(g, g, g, a);
    }
  }
  // The ratio lets drawImage place the picture at its logical size, and it lets paintEvent tell
  // which screen scale the picture was drawn for.
  out.setDevicePixelRatio(dpr);
  return out;
}

QRect TTraFrameReadout::PictureRect() const {
  if (FText.isEmpty()) return {};
  const QFontMetricsF fm(ReadoutFont());
  const int w = static_cast<int>(std::ceil(fm.horizontalAdvance(FText))) + 2 * kOutlinePx;
  const int h = static_cast<int>(std::ceil(fm.height())) + 2 * kOutlinePx;
  // Right-aligned a margin from the end, centred on the widget's height.
  const int x = width() - kMarginPx - (w - kOutlinePx);
  const int y = (height() - h) / 2;
  return QRect(x, y, w, h);
}

void TTraFrameReadout::paintEvent(QPaintEvent*) {
  // Stored before the early return, so TextUpdate repaints what was last covered even after the
  // text became empty.
  FPictureRect = PictureRect();
  if (FText.isEmpty()) return;
  const qreal dpr = devicePixelRatioF();
  // Rebuilt when the ratio differs, as when the window moves to a screen with another scale.
  if (FPicture.isNull() || FPicture.devicePixelRatio() != dpr) FPicture = Picture(FText, dpr);
  if (FPicture.isNull()) return;
  QPainter p(this);
  p.setOpacity(kOpacity);
  p.drawImage(FPictureRect.topLeft(), FPicture);
}

} // namespace skm
