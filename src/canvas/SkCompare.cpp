#include "canvas/SkCompare.h"

#include <algorithm>
#include <cmath>

namespace skm {

namespace {

constexpr double kSharpFromScale = 2.0;

int GainShift(int gain) {
  switch (gain) {
  case 2: return 1;
  case 4: return 2;
  case 8: return 3;
  default: return 0;
  }
}

// Draws the lane into its target: copied pixel for pixel when the target is the
// picture's own size on whole pixels, else stretched.
void DrawLane(QPainter& p, const TCompareLane& lane, const QRectF& target) {
  const QImage& pic = *lane.Picture;
  const bool own = target.width() == pic.width() && target.height() == pic.height() &&
                   target.left() == std::round(target.left()) && target.top() == std::round(target.top());
  if (own) {
    p.drawImage(target.topLeft().toPoint(), pic);
    return;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform, CompareSmooth(pic, target));
  p.drawImage(target, pic);
}

bool Drawable(const TCompareLane& lane) {
  return lane.Shown && lane.Picture && !lane.Picture->isNull() && !lane.Target.isEmpty();
}

// The whole pixels a target rectangle covers.
QRect InnerRect(const QRectF& t) {
  return QRect(QPoint(static_cast<int>(std::ceil(t.left())), static_cast<int>(std::ceil(t.top()))),
               QPoint(static_cast<int>(std::floor(t.right())) - 1, static_cast<int>(std::floor(t.bottom())) - 1));
}

// The lane alone into buf (area-sized): its pixels where it lies, transparent elsewhere.
void LaneInto(QImage& buf, const QRect& area, const TCompareLane& lane) {
  if (buf.size() != area.size() || buf.format() != QImage::Format_ARGB32_Premultiplied)
    buf = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
  if (buf.isNull()) return;
  QPainter q(&buf);
  q.setCompositionMode(QPainter::CompositionMode_Source);
  if (!Drawable(lane)) {
    q.fillRect(buf.rect(), Qt::transparent);
    return;
  }
  const QRectF t = lane.Target.translated(-area.left(), -area.top());
  // Only what the picture leaves uncovered needs clearing (most often nothing, or the
  // bars beside a picture of another shape).
  if (!InnerRect(t).contains(buf.rect())) q.fillRect(buf.rect(), Qt::transparent);
  DrawLane(q, lane, t);
}

} // namespace

TCompareMode CompareModeNext(TCompareMode m) {
  return CompareModeOf((static_cast<int>(m) + 1) % 4);
}

TCompareMode CompareModeOf(int value) {
  switch (value) {
  case 1: return TCompareMode::SideBySide;
  case 2: return TCompareMode::Wipe;
  case 3: return TCompareMode::Difference;
  default: return TCompareMode::Pile;
  }
}

bool CompareGainValid(int gain) { return gain == 1 || gain == 2 || gain == 4 || gain == 8; }

int CompareGainStep(int gain, int dir) {
  if (!CompareGainValid(gain)) return 1;
  if (dir > 0) return std::min(8, gain * 2);
  if (dir < 0) return std::max(1, gain / 2);
  return gain;
}

bool CompareSmooth(const QImage& picture, const QRectF& target) {
  return picture.width() <= 0 || target.width() / picture.width() < kSharpFromScale;
}

void CompareDifference(const QImage& a, const QImage& b, int gain, QImage& out) {
  if (a.size() != b.size() || a.isNull()) {
    out = QImage();
    return;
  }
  if (out.size() != a.size() || out.format() != QImage::Format_RGB32) out = QImage(a.size(), QImage::Format_RGB32);
  if (out.isNull()) return;
  const int shift = GainShift(gain);
  const uint8_t limit = static_cast<uint8_t>(255 >> shift);
  const int w = a.width();
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
    auto* po = reinterpret_cast<uint32_t*>(out.scanLine(y));
    uint32_t both = 0xFFFFFFFFu;
    for (int x = 0; x < w; ++x) both &= pa[x] & pb[x];
    if ((both >> 24) == 255u) {
      // Both lanes everywhere on the row: byte by byte, which the compiler turns into
      // vector code (the alpha bytes give 0 and are set afterwards).
      const auto* ba = reinterpret_cast<const uint8_t*>(pa);
      const auto* bb = reinterpret_cast<const uint8_t*>(pb);
      auto* bo = reinterpret_cast<uint8_t*>(po);
      for (int i = 0; i < 4 * w; ++i) {
        const uint8_t u = ba[i], v = bb[i];
        const uint8_t d = static_cast<uint8_t>(std::max(u, v) - std::min(u, v));
        bo[i] = d > limit ? uint8_t(255) : static_cast<uint8_t>(d << shift);
      }
      for (int x = 0; x < w; ++x) po[x] |= 0xFF000000u;
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const uint32_t u = pa[x], v = pb[x];
      const uint32_t ua = u >> 24, va = v >> 24;
      if (ua && va) {
        uint32_t r = 0xFF000000u;
        for (int s = 0; s < 24; s += 8) {
          const int cu = (u >> s) & 255, cv = (v >> s) & 255;
          const int d = std::abs(cu - cv) << shift;
          r |= static_cast<uint32_t>(std::min(d, 255)) << s;
        }
        po[x] = r;
      } else if (ua) {
        po[x] = 0xFF000000u | ((u >> 2) & 0x3F3F3Fu);
      } else if (va) {
        po[x] = 0xFF000000u | ((v >> 2) & 0x3F3F3Fu);
      } else {
        po[x] = 0xFF000000u;
      }
    }
  }
}

void ComparePaintLanes(QPainter& p, const QRect& area, const TCompareState& state, const TCompareLane& lane1,
                       const TCompareLane& lane2, int divider, TCompareBuffers& buffers) {
  if (area.isEmpty()) return;
  p.save();
  p.setOpacity(1);
  switch (state.Mode) {
  case TCompareMode::Pile:
  case TCompareMode::SideBySide:
    for (const TCompareLane* lane : {&lane1, &lane2}) {
      if (!Drawable(*lane)) continue;
      const float opacity = state.Mode == TCompareMode::Pile && lane == &lane2 ? lane->Opacity : 1.0f;
      if (opacity <= 0) continue;
      p.setOpacity(std::min(1.0f, opacity));
      DrawLane(p, *lane, lane->Target);
    }
    break;
  case TCompareMode::Wipe: {
    QRect before = area, after = area;
    if (state.WipeHorizontal) {
      const int d = std::clamp(divider, area.top(), area.bottom() + 1);
      before.setBottom(d - 1);
      after.setTop(d);
    } else {
      const int d = std::clamp(divider, area.left(), area.right() + 1);
      before.setRight(d - 1);
      after.setLeft(d);
    }
    // Each side is stacking at full opacity with its own lane on top: where that lane has
    // no picture (a picture of another shape), the other one shows, as when stacked.
    const QRect clip = p.hasClipping() ? p.clipBoundingRect().toAlignedRect() : area;
    struct Side {
      const TCompareLane* Top;
      const TCompareLane* Under;
      QRect Part;
    };
    for (const Side& side : {Side{&lane1, &lane2, before}, Side{&lane2, &lane1, after}}) {
      const QRect r = side.Part & clip;
      if (r.isEmpty()) continue;
      p.save();
      p.setClipRect(r, Qt::IntersectClip);
      const bool topCovers = Drawable(*side.Top) && side.Top->Picture->hasAlphaChannel() == false &&
                             InnerRect(side.Top->Target).contains(r);
      if (!topCovers && Drawable(*side.Under)) DrawLane(p, *side.Under, side.Under->Target);
      if (Drawable(*side.Top)) DrawLane(p, *side.Top, side.Top->Target);
      p.restore();
    }
    break;
  }
  case TCompareMode::Difference:
    if (!buffers.Fresh || buffers.Out.size() != area.size()) {
      LaneInto(buffers.A, area, lane1);
      LaneInto(buffers.B, area, lane2);
      CompareDifference(buffers.A, buffers.B, state.Gain, buffers.Out);
      buffers.Fresh = true;
    }
    if (!buffers.Out.isNull()) p.drawImage(area.topLeft(), buffers.Out);
    break;
  }
  p.restore();
}

} // namespace skm
