#pragma once
// How the canvas puts the two lanes' pictures together, in one place for the screen and
// the export, so both show the same pixels:
//
// - stacked: lane 2 over lane 1 at lane 2's opacity;
// - side by side: each lane in its half, both at full opacity (the opacity is for looking
//   through lane 2 at lane 1, which it does not cover there);
// - wipe: lane 1 before a divider (left of it, or above it when horizontal), lane 2 after
//   it, both at full opacity and placed as when stacked (where one lane has no picture,
//   the other shows on its side too, as when stacked);
// - difference: |lane 1 - lane 2| per colour channel times a gain (1, 2, 4 or 8),
//   clamped; where only one lane has a picture, that picture at a quarter of its levels;
//   black where neither has one.
//
// The divider lies on a whole pixel of the target, so a wipe is a crop of each picture
// and matches a crop made by any other tool.
//
// Threads: any; the functions touch only what they are given.

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <cstdint>

namespace skm {

enum class TCompareMode : uint8_t { Pile = 0, SideBySide = 1, Wipe = 2, Difference = 3 };

// The mode after `m` in the order stacked, side by side, wipe, difference, stacked.
TCompareMode CompareModeNext(TCompareMode m);
// The mode of a stored number; anything unknown is stacked.
TCompareMode CompareModeOf(int value);
// Every mode but side by side places both lanes over the whole canvas.
inline bool ComparePileLayout(TCompareMode m) { return m != TCompareMode::SideBySide; }
// The gains offered: 1, 2, 4 and 8.
bool CompareGainValid(int gain);
// The next gain up (dir > 0) or down, staying within 1..8.
int CompareGainStep(int gain, int dir);

// The comparison settings the canvas keeps beside its layout.
struct TCompareState {
  TCompareMode Mode = TCompareMode::Pile;
  float WipePos = 0.5f;        // the divider across the canvas, 0..1
  bool WipeHorizontal = false; // false: a vertical divider, lane 1 on the left
  int Gain = 1;                // difference gain: 1, 2, 4 or 8
};

// One lane as it is painted: its picture stretched into Target (target pixels).
struct TCompareLane {
  const QImage* Picture = nullptr;
  QRectF Target;
  float Opacity = 1; // acts only when stacked
  bool Shown = false;
};

// Scratch pictures for the difference, kept by the caller between paints. While Fresh,
// Out is taken as the difference of the lanes as they are (a repaint of part of the
// canvas, such as a stroke being drawn, does not compose it again); the owner clears
// Fresh whenever a picture, a placement, the size or the gain changes.
struct TCompareBuffers {
  QImage A, B, Out;
  bool Fresh = false;
};

// Whether a lane drawn into target is drawn with smooth scaling: below a magnification of
// 2; from there on single pixels are shown sharp, where users compare them.
bool CompareSmooth(const QImage& picture, const QRectF& target);

// Paints both lanes by state's mode into the painter's area `area` (target pixels, the
// painter untransformed), the divider at `divider` (a target pixel column, or row when
// horizontal). The difference covers the whole area (black where no lane is); the other
// modes paint only where the lanes are.
void ComparePaintLanes(QPainter& p, const QRect& area, const TCompareState& state, const TCompareLane& lane1,
                       const TCompareLane& lane2, int divider, TCompareBuffers& buffers);

// The difference of two pictures of one size (premultiplied ARGB32 or RGB32, alpha telling
// where a lane has a picture) into out (RGB32, same size).
void CompareDifference(const QImage& a, const QImage& b, int gain, QImage& out);

} // namespace skm
