#include "canvas/SkLayer.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "annotation/SkPathStroke.h"

namespace skm {

Qt::PenStyle PenStyleOf(TStrokeDash d) {
  switch (d) {
  case TStrokeDash::Dash: return Qt::DashLine;
  case TStrokeDash::Dot: return Qt::DotLine;
  case TStrokeDash::DashDot: return Qt::DashDotLine;
  case TStrokeDash::DashDotDot: return Qt::DashDotDotLine;
  case TStrokeDash::Solid:
  case TStrokeDash::Custom: break; // a custom pattern is never defined: drawn solid
  }
  return Qt::SolidLine;
}

namespace {

QPainterPath PathOf(const TPathData& outline) {
  QPainterPath path;
  const auto& q = outline.Points;
  if (q.empty()) return path;
  path.moveTo(q[0].X, q[0].Y);
  for (size_t i = 1; i < q.size(); ++i) path.lineTo(q[i].X, q[i].Y);
  return path;
}

// A stroke is drawn at the detail the pixels can show: a point closer than half a pixel
// to the last one kept adds nothing visible, but every point costs the stroker joins and
// the filler edges (one record of two million points took minutes and gigabytes). The
// first and last points stay, so ends and caps do not move.
void MergeClosePoints(std::vector<TPointF>& q) {
  if (q.size() < 3) return;
  constexpr float kMin2 = 0.25f; // (half a pixel) squared
  size_t kept = 0;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    const float dx = q[i].X - q[kept].X, dy = q[i].Y - q[kept].Y;
    if (!(dx * dx + dy * dy < kMin2)) q[++kept] = q[i]; // NaN points are kept, as before
  }
  const TPointF last = q.back();
  const float dx = last.X - q[kept].X, dy = last.Y - q[kept].Y;
  if (kept > 0 && dx * dx + dy * dy < kMin2) --kept; // the end replaces a point just before it
  q[++kept] = last;
  q.resize(kept + 1);
}

// A pen of width 0 would be Qt's one-pixel cosmetic pen; a stroke of no width covers
// nothing, so it is not drawn at all.
bool Drawable(float width) { return width > 0 && std::isfinite(width); }

// The device rectangle a record can touch under the view, or empty.
QRect RecordBounds(const TLayerRecord& r, const TZoomOffset& zo) {
  const double z = zo.Zoom;
  const double half = std::abs(static_cast<double>(r.Path->Style().Thickness) * z) / 2 + 2;
  const double x0 = r.MinX * z + zo.Offset.X, x1 = r.MaxX * z + zo.Offset.X;
  const double y0 = r.MinY * z + zo.Offset.Y, y1 = r.MaxY * z + zo.Offset.Y;
  const double l = std::min(x0, x1) - half, t = std::min(y0, y1) - half;
  const double rr = std::max(x0, x1) + half, b = std::max(y0, y1) + half;
  if (!(l < rr && t < b) || !std::isfinite(l) || !std::isfinite(rr) || !std::isfinite(t) || !std::isfinite(b))
    return {};
  constexpr double kLimit = 1 << 28;
  auto clampI = [&](double v) { return static_cast<int>(std::clamp(v, -kLimit, kLimit)); };
  return QRect(QPoint(clampI(std::floor(l)), clampI(std::floor(t))), QPoint(clampI(std::ceil(rr)), clampI(std::ceil(b))));
}

// The area a pen covers along a path, as a path to fill. Stroking through the path
// stroker and filling the result, rather than drawing with a pen, keeps every stroke on
// one rasterizer: Qt draws thin pens with its cosmetic stroker and flat single lines with
// its line rasterizer, and both clip before rasterizing, which moves edge pixels by a step
// between a replay in bands and one without. It also lets the mask and the colour bitmap
// share one outline. A path whose points all coincide is a dot: round for round caps,
// nothing for flat ones.
QPainterPath StrokeArea(const QPainterPath& path, const TStrokeSettings& s, float width) {
  const QRectF box = path.controlPointRect();
  if (box.width() == 0 && box.height() == 0) {
    QPainterPath dot;
    if (s.RoundCap) dot.addEllipse(box.topLeft(), width / 2.0, width / 2.0);
    return dot;
  }
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(s.RoundCap ? Qt::RoundCap : Qt::FlatCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  if (s.Dash != TStrokeDash::Solid) stroker.setDashPattern(PenStyleOf(s.Dash));
  return stroker.createStroke(path);
}

// What of an outline is stroked for a window (outline coordinates) that shows only part
// of it.
enum class TCull { Whole, Nothing, Parts };

// The runs of consecutive segments of q that come within reach of `window` (a pen of
// half-width `half`, and two pixels for the antialiased edge and the arcs' flattening),
// each a subpath of `parts`. After a zoom most of every stroke lies outside the view, and
// the stroker and the filler would still walk all of it.
//
// Stroking the runs gives exactly the pixels the whole outline gives inside the window.
// The stroker's outline of a polyline is the sum of the boundaries of one rectangle per
// segment and one join or cap per point, each within half a pen width of its point, and
// the filler counts crossings exactly (fixed point): the segments dropped, and the join
// the whole outline has where the parts have caps (at a point of a dropped segment), add
// nothing inside the window. The exceptions stroke the whole outline: a closed outline
// (Qt joins its ends instead of capping them, and an end may lie in the window), points
// Qt would drop or could not place (not finite, or huge), and dashes (their phase runs
// from the start of the outline).
TCull VisibleParts(const std::vector<TPointF>& q, const QRectF& window, double half, QPainterPath& parts) {
  if (q.size() < 3 || q.front() == q.back()) return TCull::Whole;
  const double reach = half + 2;
  const double l = window.left() - reach, r = window.right() + reach;
  const double t = window.top() - reach, b = window.bottom() + reach;
  if (!(std::isfinite(l) && std::isfinite(r) && std::isfinite(t) && std::isfinite(b))) return TCull::Whole;
  constexpr float kMaxCoord = 1e7f;
  for (const TPointF& p : q)
    if (!(std::abs(p.X) < kMaxCoord && std::abs(p.Y) < kMaxCoord)) return TCull::Whole;
  auto inReach = [&](TPointF a, TPointF c) {
    return std::max(a.X, c.X) >= l && std::min(a.X, c.X) <= r && std::max(a.Y, c.Y) >= t && std::min(a.Y, c.Y) <= b;
  };
  size_t kept = 0;
  for (size_t i = 0; i + 1 < q.size(); ++i) kept += inReach(q[i], q[i + 1]);
  if (kept == 0) return TCull::Nothing;
  if (kept + 1 == q.size()) return TCull::Whole;
  bool open = false;
  for (size_t i = 0; i + 1 < q.size(); ++i) {
    if (!inReach(q[i], q[i + 1])) {
      open = false;
      continue;
    }
    if (!open) parts.moveTo(q[i].X, q[i].Y);
    open = true;
    parts.lineTo(q[i + 1].X, q[i + 1].Y);
  }
  return TCull::Parts;
}

// Whether a segment's area (pen of half-width `half`) can reach the window. A point Qt
// would drop makes the segment start at the origin instead: kept, as anything unsure.
bool SegmentInReach(const TStrokeSegment& seg, const QRectF& window, double half) {
  constexpr float kMaxCoord = 1e7f;
  for (const TPointF& p : {seg.P, seg.Q})
    if (!(std::abs(p.X) < kMaxCoord && std::abs(p.Y) < kMaxCoord)) return true;
  const double reach = half + 2;
  return std::max(seg.P.X, seg.Q.X) >= window.left() - reach && std::min(seg.P.X, seg.Q.X) <= window.right() + reach &&
         std::max(seg.P.Y, seg.Q.Y) >= window.top() - reach && std::min(seg.P.Y, seg.Q.Y) <= window.bottom() + reach;
}

// Coverage of a long solid stroke, rasterized here rather than by Qt's stroker and filler:
// the area a round-joined pen covers is the union of one capsule per segment, so each
// segment adds its capsule to a coverage mask (the larger coverage wins where capsules
// overlap) and the mask is applied once. The cost is the pixels the pen passes over; the
// stroker's outline of a path that crosses itself thousands of times costs the filler far
// more (a two-million-point record took minutes). Coverage is the pixel centre's distance
// to the pen's edge, clamped to one pixel: Qt's own antialiasing differs from it by a
// level or two at the edge, which is why ordinary strokes keep Qt's.
class TCapsuleMask {
public:
  // rect: the device pixels that may change (the painter's clip on the bitmap).
  explicit TCapsuleMask(const QRect& rect)
      : FRect(rect), FMask(static_cast<size_t>(rect.width()) * static_cast<size_t>(rect.height()), 0),
        FTilesX((rect.width() + kTile - 1) / kTile),
        FLeft(static_cast<size_t>(FTilesX) * static_cast<size_t>((rect.height() + kTile - 1) / kTile)) {
    for (size_t i = 0; i < FLeft.size(); ++i) {
      const int tx = static_cast<int>(i % static_cast<size_t>(FTilesX)), ty = static_cast<int>(i / static_cast<size_t>(FTilesX));
      FLeft[i] = static_cast<uint8_t>((std::min(rect.width(), (tx + 1) * kTile) - tx * kTile) *
                                      (std::min(rect.height(), (ty + 1) * kTile) - ty * kTile));
    }
  }

  // One segment a-b of a pen of radius r; a flat end at a or b (a marker's cap) stops at
  // the end point instead of rounding past it. Returns the pixels looked at.
  size_t AddSegment(float ax, float ay, float bx, float by, float r, bool flatA, bool flatB) {
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return 0;
    // A pixel whose centre is half a pixel beyond the pen's edge gets nothing.
    const float reach = r + 0.5f;
    const float l = std::max(std::min(ax, bx) - reach, float(FRect.left()));
    const float rr = std::min(std::max(ax, bx) + reach, float(FRect.right() + 1));
    const float t = std::max(std::min(ay, by) - reach, float(FRect.top()));
    const float b = std::min(std::max(ay, by) + reach, float(FRect.bottom() + 1));
    if (!(l < rr && t < b)) return 0;
    const int x0 = static_cast<int>(std::floor(l)), x1 = static_cast<int>(std::ceil(rr));
    const int y0 = static_cast<int>(std::floor(t)), y1 = static_cast<int>(std::ceil(b));
    // A long scribble covers the same pixels many times over; where every tile the
    // segment can touch is already fully covered, it adds nothing.
    const int tx0 = (x0 - FRect.left()) / kTile, tx1 = (x1 - 1 - FRect.left()) / kTile;
    const int ty0 = (y0 - FRect.top()) / kTile, ty1 = (y1 - 1 - FRect.top()) / kTile;
    bool allFull = true;
    for (int ty = ty0; ty <= ty1 && allFull; ++ty)
      for (int tx = tx0; tx <= tx1 && allFull; ++tx) allFull = FLeft[static_cast<size_t>(ty) * FTilesX + tx] == 0;
    if (allFull) return 1;
    const float dx = bx - ax, dy = by - ay;
    const float len = std::sqrt(dx * dx + dy * dy);
    const float ux = len > 0 ? dx / len : 1.0f, uy = len > 0 ? dy / len : 0.0f;
    const float inner = std::max(0.0f, r - 0.5f), outer = r + 0.5f;
    const float inner2 = inner * inner, outer2 = outer * outer;
    const int w = FRect.width();
    for (int y = y0; y < y1; ++y) {
      uint8_t* row = FMask.data() + static_cast<size_t>(y - FRect.top()) * static_cast<size_t>(w);
      const float py = y + 0.5f - ay;
      // Only the pixels of this row within the pen's reach across the segment's line.
      int xs = x0, xe = x1;
      if (std::abs(uy) > 1e-3f) {
        const float p0 = (py * ux - outer) / uy, p1 = (py * ux + outer) / uy;
        xs = std::max(x0, static_cast<int>(std::floor(std::min(p0, p1) + ax - 0.5f)));
        xe = std::min(x1, static_cast<int>(std::ceil(std::max(p0, p1) + ax - 0.5f)) + 1);
      }
      for (int x = xs; x < xe; ++x) {
        const float px = x + 0.5f - ax;
        const float along = px * ux + py * uy;
        const float across = px * uy - py * ux;
        float d2;
        float endCover = 1.0f;
        if (along < 0) {
          if (flatA) {
            endCover = along + 0.5f;
            if (endCover <= 0) continue;
            d2 = across * across;
          } else {
            d2 = px * px + py * py;
          }
        } else if (along > len) {
          if (flatB) {
            endCover = len - along + 0.5f;
            if (endCover <= 0) continue;
            d2 = across * across;
          } else {
            const float qx = px - dx, qy = py - dy;
            d2 = qx * qx + qy * qy;
          }
        } else {
          d2 = across * across;
        }
        if (d2 >= outer2) continue;
        float cover = d2 <= inner2 ? 1.0f : std::min(1.0f, outer - std::sqrt(d2));
        cover *= std::min(1.0f, endCover);
        const auto level = static_cast<uint8_t>(cover * 255.0f + 0.5f);
        uint8_t& m = row[x - FRect.left()];
        if (level > m) {
          if (level == 255) --FLeft[static_cast<size_t>((y - FRect.top()) / kTile) * FTilesX + (x - FRect.left()) / kTile];
          m = level;
        }
      }
    }
    return static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0);
  }

  // Drops the points of q that lie within `tol` pixels of the chord from the last point
  // kept to a later one (spans of at most eight segments): a long stroke drawn slowly is
  // nearly straight between its points, and every segment kept costs its pixels again.
  static void DropNearlyStraight(std::vector<TPointF>& q, float tol) {
    if (q.size() < 3) return;
    constexpr size_t kSpan = 8;
    size_t kept = 0, a = 0;
    while (a + 1 < q.size()) {
      size_t b = a + 1;
      while (b + 1 < q.size() && b + 1 - a <= kSpan && Within(q, a, b + 1, tol)) ++b;
      q[++kept] = q[b];
      a = b;
    }
    q.resize(kept + 1);
  }

private:
  // Every point strictly between q[a] and q[b] no farther than tol from the chord a-b.
  static bool Within(const std::vector<TPointF>& q, size_t a, size_t b, float tol) {
    const float dx = q[b].X - q[a].X, dy = q[b].Y - q[a].Y;
    const float len2 = dx * dx + dy * dy;
    if (!(len2 > 0)) return false;
    const float limit = tol * tol * len2;
    for (size_t i = a + 1; i < b; ++i) {
      const float px = q[i].X - q[a].X, py = q[i].Y - q[a].Y;
      const float along = px * dx + py * dy;
      const float across = px * dy - py * dx;
      // On the chord's side of both ends, and close to it (NaN never is).
      if (!(along >= 0 && along <= len2 && across * across <= limit)) return false;
    }
    return true;
  }

public:

  // Puts colour `premultiplied` (an ARGB32 premultiplied pixel; for an alpha-only bitmap
  // its alpha) on `image` by coverage, replacing what lies under it as a Source fill does.
  void Apply(QImage& image, uint32_t premultiplied) const {
    const int w = FRect.width();
    for (int y = 0; y < FRect.height(); ++y) {
      const uint8_t* m = FMask.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      uchar* line = image.scanLine(FRect.top() + y);
      for (int x = 0; x < w; ++x) {
        const uint32_t c = m[x];
        if (c == 0) continue;
        if (image.format() == QImage::Format_Alpha8) {
          uchar& d = line[FRect.left() + x];
          d = static_cast<uchar>(((premultiplied >> 24) * c + d * (255 - c) + 127) / 255);
          continue;
        }
        uint32_t& d = reinterpret_cast<uint32_t*>(line)[FRect.left() + x];
        uint32_t out = 0;
        for (int sh = 0; sh < 32; sh += 8)
          out |= ((((premultiplied >> sh) & 0xFF) * c + ((d >> sh) & 0xFF) * (255 - c) + 127) / 255) << sh;
        d = out;
      }
    }
  }

private:
  static constexpr int kTile = 8;

  QRect FRect;
  std::vector<uint8_t> FMask;
  int FTilesX;
  std::vector<uint8_t> FLeft;  // per tile of kTile x kTile pixels: how many are not yet at 255
};

// The bitmap under `p` and the painter's shift onto it when a long solid stroke can be
// rasterized straight into it: a QImage we paint in our own formats, moved by no more
// than a translation.
QImage* DirectTarget(QPainter& p, QPointF& shift, QRect& rect) {
  QPaintDevice* dev = p.device();
  if (!dev || dev->devType() != QInternal::Image) return nullptr;
  auto* image = static_cast<QImage*>(dev);
  if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_Alpha8)
    return nullptr;
  const QTransform t = p.combinedTransform();
  if (t.type() > QTransform::TxTranslate) return nullptr;
  shift = QPointF(t.dx(), t.dy());
  rect = image->rect();
  if (p.hasClipping()) {
    if (p.clipRegion().rectCount() > 1) return nullptr;
    rect &= t.mapRect(p.clipBoundingRect()).toAlignedRect();
  }
  return rect.isEmpty() ? nullptr : image;
}

// Fills the area the pen covers along the outline, as far as it can reach `window`
// (outline coordinates; null: all of it). Long solid outlines are rasterized
// segment by segment (TCapsuleMask); long dashed ones go in pieces of a few thousand
// points, each overlapping the next by one point: the stroker's result for one piece
// stays small, and since every fill replaces (Source) with the same colour, the overlaps
// leave no seams. Only a dash pattern restarts at a piece's start.
void FillStroke(QPainter& p, const TPathData& outline, const TStrokeSettings& pen, float width, const QColor& c,
                const QRectF* window, const std::atomic<bool>* cancel = nullptr) {
  constexpr size_t kPiece = 4096;
  const auto& q = outline.Points;
  if (q.size() <= kPiece) {
    QPainterPath path;
    const bool solid = PenStyleOf(pen.Dash) == Qt::SolidLine;
    switch (window && solid ? VisibleParts(q, *window, width / 2.0, path) : TCull::Whole) {
    case TCull::Nothing: return;
    case TCull::Whole: path = PathOf(outline); break;
    case TCull::Parts: break;
    }
    const QPainterPath area = StrokeArea(path, pen, width);
    if (!area.isEmpty()) p.fillPath(area, c);
    return;
  }
  QPointF shift;
  QRect rect;
  if (pen.Dash == TStrokeDash::Solid) {
    if (QImage* image = DirectTarget(p, shift, rect)) {
      std::vector<TPointF> kept(q);
      TCapsuleMask::DropNearlyStraight(kept, 0.125f);
      TCapsuleMask mask(rect);
      const float r = width / 2.0f, sx = float(shift.x()), sy = float(shift.y());
      // A replay that is no longer wanted (a new view, the window closing) stops after a
      // bounded amount of work, however wide the pen.
      size_t work = 0;
      for (size_t i = 0; i + 1 < kept.size(); ++i) {
        if (work > (size_t(1) << 20)) {
          if (cancel && cancel->load(std::memory_order_relaxed)) return;
          work = 0;
        }
        work += 16 + mask.AddSegment(kept[i].X + sx, kept[i].Y + sy, kept[i + 1].X + sx, kept[i + 1].Y + sy, r, !pen.RoundCap && i == 0,
                        !pen.RoundCap && i + 2 == kept.size());
      }
      if (cancel && cancel->load(std::memory_order_relaxed)) return;
      mask.Apply(*image, qPremultiply(c.rgba()));
      return;
    }
  }
  TPathData piece;
  for (size_t at = 0; at + 1 < q.size(); at += kPiece) {
    // A replay that is no longer wanted (a new view, the window closing) stops here.
    if (cancel && cancel->load(std::memory_order_relaxed)) return;
    const size_t end = std::min(q.size(), at + kPiece + 1);
    piece.Points.assign(q.begin() + static_cast<std::ptrdiff_t>(at), q.begin() + static_cast<std::ptrdiff_t>(end));
    const QPainterPath area = StrokeArea(PathOf(piece), pen, width);
    if (!area.isEmpty()) p.fillPath(area, c);
  }
}

// The area of one segment of a segmented stroke (brush core, rainbow): its own width,
// the stroke's caps and dash.
QPainterPath SegmentArea(const TStrokeSegment& seg, const TStrokeSettings& pen) {
  QPainterPath segment;
  segment.moveTo(seg.P.X, seg.P.Y);
  segment.lineTo(seg.Q.X, seg.Q.Y);
  return StrokeArea(segment, pen, seg.Thickness);
}

// Paints one record onto the layer (premultiplied ARGB: the colour bitmap premultiplied
// by the mask) through `layer`, a painter on it already clipped to `clip` (bitmap
// coordinates) and moved by `shift`; `bits`/`bpl` are the same bitmap's pixels.
//
// A record stroked whole (pens, markers, erasers) covers the same area on the mask and
// the colour bitmap, so it is one fill with its colour and alpha replacing what lies
// under it (Source): exactly the colour premultiplied by the new mask level. Brushes
// (full-width band on the mask, thinner core on the colour bitmap) and rainbow strokes
// (one outline on the mask, separate segments on the colour bitmap) are rasterized into
// two coverage bitmaps and applied pixel by pixel: the band changes only the alpha, the
// core only the colour.
void PaintRecord(QPainter& layer, uchar* bits, qsizetype bpl, const QRect& clip, QPoint shift,
                 const TLayerRecord& rec, const TZoomOffset& local, const std::atomic<bool>* cancel = nullptr) {
  const TSkPath& r = *rec.Path;
  TPathData outline;
  r.PathDataGet1(local, outline);
  if (outline.Points.empty()) return;
  MergeClosePoints(outline.Points);
  const TStrokeStyle& s = r.Style();
  // The live-layer plan gives the straight colours the colour bitmap keeps (an eraser
  // record is pkDraw here, never pkErase).
  const TStrokePlan plan = StrokePlanGet(s, local.Zoom, TStrokeTarget::Live, outline);
  if (plan.Whole) {
    const QRectF window(clip.translated(-shift));
    if (Drawable(plan.Pen.Thickness))
      FillStroke(layer, outline, plan.Pen, plan.Pen.Thickness, QColor::fromRgba(s.Color), &window, cancel);
    return;
  }
  const QRect region = RecordBounds(rec, local).translated(shift) & clip;
  if (region.isEmpty()) return;
  const QRectF window(region.translated(-shift));
  QImage band(region.size(), QImage::Format_Alpha8);
  QImage core(region.size(), QImage::Format_ARGB32_Premultiplied);
  if (band.isNull() || core.isNull()) return;
  // Zeroed directly: QImage::fill may hand large images to Qt's thread pool, which this
  // code (itself on a worker) has no use for.
  std::memset(band.bits(), 0, static_cast<size_t>(band.sizeInBytes()));
  std::memset(core.bits(), 0, static_cast<size_t>(core.sizeInBytes()));
  {
    QPainter pb(&band), pc(&core);
    for (QPainter* p : {&pb, &pc}) {
      p->setRenderHint(QPainter::Antialiasing);
      p->setCompositionMode(QPainter::CompositionMode_Source);
      p->translate(shift - region.topLeft());
    }
    if (Drawable(plan.Pen.Thickness))
      FillStroke(pb, outline, plan.Pen, plan.Pen.Thickness, QColor(0, 0, 0, 255), &window);
    for (const TStrokeSegment& seg : plan.Segments) {
      if (!Drawable(seg.Thickness) || !SegmentInReach(seg, window, seg.Thickness / 2.0)) continue;
      const QPainterPath area = SegmentArea(seg, plan.Pen);
      if (!area.isEmpty()) pc.fillPath(area, QColor::fromRgba(seg.Color | 0xFF000000u));
    }
  }
  const uint32_t alpha = ColorAlpha(s.Color);
  for (int y = 0; y < region.height(); ++y) {
    auto* d = reinterpret_cast<uint32_t*>(bits + (region.top() + y) * bpl) + region.left();
    const uint8_t* m = band.constScanLine(y);
    const auto* c = reinterpret_cast<const uint32_t*>(core.constScanLine(y));
    for (int x = 0; x < region.width(); ++x) {
      const uint32_t cm = m[x], cc = c[x] >> 24;
      if (cm == 0 && cc == 0) continue;
      const uint32_t px = d[x];
      const uint32_t oldA = px >> 24;
      const uint32_t a = (alpha * cm + oldA * (255 - cm) + 127) / 255;
      auto channel = [&](int sh) {
        // The colour underneath unpremultiplied (an empty pixel's is black), the core's
        // colour over it by coverage, then premultiplied by the new alpha.
        const uint32_t old = oldA ? std::min<uint32_t>(255, (((px >> sh) & 0xFF) * 255 + oldA / 2) / oldA) : 0;
        const uint32_t straight = std::min<uint32_t>(255, ((c[x] >> sh) & 0xFF) + (old * (255 - cc) + 127) / 255);
        return std::min((straight * a + 127) / 255, a) << sh;
      };
      d[x] = (a << 24) | channel(16) | channel(8) | channel(0);
    }
  }
}

void SetUpPainter(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  // Source: the new pixel replaces the old one where the stroke covers it fully, and
  // edges blend by coverage; an alpha-0 eraser therefore clears.
  p.setCompositionMode(QPainter::CompositionMode_Source);
}

} // namespace

bool LayerPlace(const TZoomOffset& view, TZoomOffset& local, QPoint& whole) {
  constexpr double kLimit = 1 << 28;
  const double fx = std::floor(static_cast<double>(view.Offset.X));
  const double fy = std::floor(static_cast<double>(view.Offset.Y));
  if (!(std::abs(fx) < kLimit && std::abs(fy) < kLimit) || !std::isfinite(view.Zoom)) return false;
  local.Zoom = view.Zoom;
  // A float minus its whole part is exact.
  local.Offset = {view.Offset.X - static_cast<float>(fx), view.Offset.Y - static_cast<float>(fy)};
  whole = QPoint(static_cast<int>(fx), static_cast<int>(fy));
  return true;
}

void PaintPlan(QPainter& p, const TStrokePlan& plan, const TPathData& outline) {
  if (outline.Points.empty()) return;
  if (plan.Whole) {
    if (!Drawable(plan.Pen.Thickness)) return;
    const QPainterPath area = StrokeArea(PathOf(outline), plan.Pen, plan.Pen.Thickness);
    if (!area.isEmpty()) p.fillPath(area, QColor::fromRgba(plan.Pen.Color));
    return;
  }
  for (const TStrokeSegment& seg : plan.Segments) {
    if (!Drawable(seg.Thickness)) continue;
    const QPainterPath area = SegmentArea(seg, plan.Pen);
    if (!area.isEmpty()) p.fillPath(area, QColor::fromRgba(seg.Color));
  }
}

bool IsDrawnRecord(const TSkPath& r) {
  if (r.Stat() != TPathStat::psDisplay) return false;
  const TPathKind k = r.StrokeStyleKind();
  return k == TPathKind::pkDraw || k == TPathKind::pkBrush0 || k == TPathKind::pkBrush1;
}

TLayerRecord LayerRecordMake(const TSkPath& r) {
  TLayerRecord out;
  out.Path = TSkPath::CreatePath(r.Style(), r.Polygon());
  // Identity x M is M exactly, so the copy's outline is the original's to the bit.
  if (!(r.M() == TMatrix::Identity())) out.Path->MAdd(r.M());
  // Bounds of the points after the record's own transform.
  bool first = true;
  for (const TPointF& p0 : r.Polygon()) {
    const TPointF p = r.M().Map(p0);
    if (first) {
      out.MinX = out.MaxX = p.X;
      out.MinY = out.MaxY = p.Y;
      first = false;
    } else {
      out.MinX = std::min(out.MinX, p.X);
      out.MaxX = std::max(out.MaxX, p.X);
      out.MinY = std::min(out.MinY, p.Y);
      out.MaxY = std::max(out.MaxY, p.Y);
    }
  }
  // Arrow wings and the like are points of the polygon already; thickness is added later.
  return out;
}

size_t LayerRecordsPoints(const TLayerRecords& records) {
  size_t n = 0;
  for (const auto& r : records) n += r->Path->Polygon().size();
  return n;
}

std::shared_ptr<const TLayerRecords> LayerRecordsGet(const TSkPaths* APwPaths) {
  auto out = std::make_shared<TLayerRecords>();
  if (!APwPaths) return out;
  const int32_t start = std::max(APwPaths->SkStart, 0);
  const int32_t end = std::min(APwPaths->SkEnd, APwPaths->Count() - 1);
  for (int32_t i = start; i <= end; ++i) {
    const TSkPath* r = APwPaths->SkList[static_cast<size_t>(i)].get();
    if (r && IsDrawnRecord(*r) && !r->Polygon().empty())
      out->push_back(std::make_shared<const TLayerRecord>(LayerRecordMake(*r)));
  }
  return out;
}

void TImageP1::BitmapSetSize(int AWidth, int AHeight) {
  const int w = std::max(AWidth, 0), h = std::max(AHeight, 0);
  FImage = (w > 0 && h > 0) ? QImage(w, h, QImage::Format_ARGB32_Premultiplied) : QImage();
  // A size Qt cannot allocate gives a null image: the layer then shows nothing.
  Clear();
}

void TImageP1::Clear() {
  if (!FImage.isNull()) std::memset(FImage.bits(), 0, static_cast<size_t>(FImage.sizeInBytes()));
  FUsed = {};
}

QRect TImageP1::DrawPath(const TZoomOffset& AZO, const TSkPath& APwPath) {
  if (FImage.isNull() || !IsDrawnRecord(APwPath) || APwPath.Polygon().empty()) return {};
  TZoomOffset local;
  QPoint whole;
  if (!LayerPlace(AZO, local, whole)) return {};
  const QPoint shift = whole - FOrigin;
  const TLayerRecord rec = LayerRecordMake(APwPath);
  const QRect dirty = RecordBounds(rec, local).translated(shift) & FImage.rect();
  if (dirty.isEmpty()) return {};
  uchar* bits = FImage.bits();
  QImage view(bits, FImage.width(), FImage.height(), FImage.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&view);
  SetUpPainter(p);
  p.translate(shift);
  PaintRecord(p, bits, FImage.bytesPerLine(), FImage.rect(), shift, rec, local);
  FUsed |= dirty;
  return dirty;
}

bool TImageP1::DrawPathAll(const TZoomOffset& AZO, const TLayerRecords& records, int bands,
                           const std::atomic<bool>* cancel) {
  if (FImage.isNull()) return true;
  Clear();
  TZoomOffset local;
  QPoint whole;
  if (!LayerPlace(AZO, local, whole)) return true;
  const QPoint shift = whole - FOrigin;
  const int w = FImage.width(), h = FImage.height();
  bands = std::clamp(bands, 1, std::max(1, h));
  // Every band paints through its own QImage over the same pixels (a paint device takes
  // one painter at a time), clipped to its rows; the rows never overlap.
  uchar* bits = FImage.bits();
  const qsizetype bpl = FImage.bytesPerLine();
  std::vector<QRect> bounds(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    bounds[i] = RecordBounds(*records[i], local).translated(shift);
    FUsed |= bounds[i] & FImage.rect();
  }
  std::atomic<bool> stopped{false};
  auto band = [&](int k) {
    const int y0 = h * k / bands, y1 = h * (k + 1) / bands;
    const QRect clip(0, y0, w, y1 - y0);
    if (clip.isEmpty()) return;
    QImage view(bits, w, h, bpl, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&view);
    SetUpPainter(p);
    p.setClipRect(clip);
    p.translate(shift);
    for (size_t i = 0; i < records.size(); ++i) {
      if (cancel && cancel->load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      if (!bounds[i].intersects(clip)) continue;
      PaintRecord(p, bits, bpl, clip, shift, *records[i], local, cancel);
      if (cancel && cancel->load(std::memory_order_relaxed)) {
        stopped = true;  // the record may be half drawn: the layer is not complete
        return;
      }
    }
  };
  std::vector<std::thread> helpers;
  for (int k = 1; k < bands; ++k) helpers.emplace_back(band, k);
  band(0);
  for (auto& t : helpers) t.join();
  return !stopped;
}

void TImageP1::DrawPathAll(const TZoomOffset& AZO, const TSkPaths* APwPaths) {
  DrawPathAll(AZO, *LayerRecordsGet(APwPaths));
}

} // namespace skm
