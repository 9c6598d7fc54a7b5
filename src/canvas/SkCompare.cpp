#include "canvas/SkCompare.h"

#include <algorithm>
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Whether the lane's picture is the area pixel for pixel, in a format the difference reads.
bool CoversExactly(const TCompareLane& lane, const QRect& area) {
  if (!Drawable(lane)) return false;
  const QImage& pic = *lane.Picture;
  const QImage::Format f = pic.format();
  return (f == QImage::Format_ARGB32_Premultiplied || f == QImage::Format_RGB32) && pic.size() == area.size() &&
         lane.Target == QRectF(area);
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
  const int w = a.width();
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
    auto* po = reinterpret_cast<uint32_t*>(out.scanLine(y));
    // First as if both lanes covered the whole row, which they mostly do; the row is done
    // again pixel by pixel when one of them does not.
    uint32_t both = 0xFFFFFFFFu;
    int x = 0;
#ifdef __SSE2__
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i all = _mm_set1_epi32(-1);
    for (; x + 4 <= w; x += 4) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + x));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + x));
      all = _mm_and_si128(all, _mm_and_si128(u, v));
      __m128i d = _mm_sub_epi8(_mm_max_epu8(u, v), _mm_min_epu8(u, v));
      for (int k = 0; k < shift; ++k) d = _mm_adds_epu8(d, d); // times two, clamped
      _mm_storeu_si128(reinterpret_cast<__m128i*>(po + x), _mm_or_si128(d, opaque));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    both = lanes[0] & lanes[1] & lanes[2] & lanes[3];
#endif
    for (; x < w; ++x) {
      const uint32_t u = pa[x], v = pb[x];
      both &= u & v;
      uint32_t r = 0xFF000000u;
      for (int s = 0; s < 24; s += 8) {
        const int d = std::abs(static_cast<int>((u >> s) & 255) - static_cast<int>((v >> s) & 255)) << shift;
        r |= static_cast<uint32_t>(std::min(d, 255)) << s;
      }
      po[x] = r;
    }
    if ((both >> 24) == 255u) continue;
    for (x = 0; x < w; ++x) {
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
      // Pictures are taken as opaque here (movie frames are): where the top one covers
      // the side, the other one is not drawn under it.
      const bool topCovers = Drawable(*side.Top) && InnerRect(side.Top->Target).contains(r);
      if (!topCovers && Drawable(*side.Under)) DrawLane(p, *side.Under, side.Under->Target);
      // Covering, the picture is copied rather than blended over what is there.
      if (topCovers) p.setCompositionMode(QPainter::CompositionMode_Source);
      if (Drawable(*side.Top)) DrawLane(p, *side.Top, side.Top->Target);
      p.restore();
    }
    break;
  }
  case TCompareMode::Difference:
    if (!buffers.Fresh || buffers.Out.size() != area.size()) {
      // A picture lying exactly over the area is compared as it is, without a copy.
      const QImage* a = CoversExactly(lane1, area) ? lane1.Picture : (LaneInto(buffers.A, area, lane1), &buffers.A);
      const QImage* b = CoversExactly(lane2, area) ? lane2.Picture : (LaneInto(buffers.B, area, lane2), &buffers.B);
      CompareDifference(*a, *b, state.Gain, buffers.Out);
      buffers.Fresh = true;
    }
    if (!buffers.Out.isNull()) p.drawImage(area.topLeft(), buffers.Out);
    break;
  }
  p.restore();
}

} // namespace skm
