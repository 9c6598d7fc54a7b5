/*
 * Builds a scene in one of two ways: from a live canvas, or from two pictures placed as a freshly
 * fitted canvas would place them. It then composes that scene into one image. The scale k comes
 * from the first shown lane, so that lane's picture maps 1:1 onto output pixels. The output covers
 * the union of the shown lanes' display rectangles, clipped to the canvas. Each lane's placement
 * is mapped into output pixels, and the shared compare painter and the annotation layer draw over
 * a black background. ViewExportDefaultName stands apart: it only builds a suggested PNG path.
 */
#include "canvas/ViewExport.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QRectF>
#include <cmath>

#include "canvas/SkImage.h"
#include "canvas/SkLayer.h"
#include "canvas/SkView.h"

namespace skm {
namespace {

// Coordinates that are whole numbers but for the float noise of the mappings are taken as
// whole, so a lane shown at its own size is copied pixel for pixel instead of resampled.
double Snap(double v) {
  // Example: 99.9996 snaps to 100, while 99.99 is more than 1e-3 away and stays as it is.
  const double r = std::round(v);
  return std::abs(v - r) < 1e-3 ? r : v;
}

// The lane's displayed rectangle in control units, derived from its placement, the view and its
// picture size.
QRectF LaneBounds(const TViewExportLane& lane, const TZoomOffset& view) {
  return LaneDisp(lane.ZO, view, lane.MediaWidth, lane.MediaHeight);
}

TViewExportLane LaneOf(const TSkLane& lane) {
  TViewExportLane out;
  out.Picture = lane.Bitmap;
  out.MediaWidth = lane.MediaWidth;
  out.MediaHeight = lane.MediaHeight;
  out.ZO = lane.ZO;
  out.Opacity = lane.Opacity;
  out.Visible = lane.Visible;
  return out;
}

// The placement keeps the default zoom of 0, so the lane is not Shown until a fit assigns it a
// zoom.
TViewExportLane FittedLane(const QImage& picture) {
  TViewExportLane out;
  out.Picture = picture;
  out.MediaWidth = static_cast<float>(picture.width());
  out.MediaHeight = static_cast<float>(picture.height());
  return out;
}

} // namespace

bool TViewExportLane::Shown() const {
  // A non-finite zoom (NaN or infinity) is rejected as well as zero, so unplaced or broken lanes
  // never reach the bounds arithmetic.
  return Visible && !Picture.isNull() && MediaWidth > 0 && MediaHeight > 0 && std::isfinite(ZO.Zoom) &&
         ZO.Zoom > 0;
}

TViewExportScene ViewExportSceneOf(const TSkImage& canvas) {
  TViewExportScene s;
  s.Control = QSizeF(canvas.width(), canvas.height());
  s.View = canvas.FZO();
  s.Lane1 = LaneOf(canvas.ImageV1());
  s.Lane2 = LaneOf(canvas.ImageV2());
  s.Compare = canvas.ShownCompare();
  s.Paths = canvas.CurrentPaths();
  return s;
}

TViewExportScene ViewExportSceneFitted(const QImage& lane1, const QImage& lane2, float opacity, bool pile,
                                       const TSkPaths* paths) {
  TCompareState compare;
  // Every other field of the compare state keeps its default.
  compare.Mode = pile ? TCompareMode::Pile : TCompareMode::SideBySide;
  return ViewExportSceneFitted(lane1, lane2, opacity, compare, paths);
}

TViewExportScene ViewExportSceneFitted(const QImage& lane1, const QImage& lane2, float opacity,
                                       const TCompareState& compare, const TSkPaths* paths) {
  const bool pile = ComparePileLayout(compare.Mode);
  TViewExportScene s;
  s.Lane1 = FittedLane(lane1);
  s.Lane2 = FittedLane(lane2);
  s.Lane2.Opacity = opacity;
  s.Compare = compare;
  s.Paths = paths;
  const double w1 = lane1.width(), h1 = lane1.height();
  // An empty lane 1 leaves the default canvas size and view, with both lanes unplaced; rendering
  // then takes the no-picture fallback.
  if (w1 <= 0 || h1 <= 0) return s;
  // Example: with lane 1 at 800 x 600, side by side gives a 1600 x 600 canvas and pile gives 800 x
  // 600.
  const double W = pile ? w1 : 2 * w1, H = h1;
  s.Control = QSizeF(W, H);
  s.View = ViewFit(W, H);
  if (pile) {
    s.Lane1.ZO = LaneFitWhole(s.View, W, H, w1, h1);
    if (!lane2.isNull()) s.Lane2.ZO = LaneFitWhole(s.View, W, H, lane2.width(), lane2.height());
  } else {
    s.Lane1.ZO = LaneFitLeft(s.View, W, H, w1, h1);
    if (!lane2.isNull()) s.Lane2.ZO = LaneFitRight(s.View, W, H, lane2.width(), lane2.height());
  }
  return s;
}

bool ViewExportRender(const TViewExportScene& scene, QImage& out, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const QRectF control(QPointF(0, 0), scene.Control);
  const TViewExportLane* lanes[2] = {&scene.Lane1, &scene.Lane2};
  // Pixels of the output per control unit: the first shown lane's picture at its own size;
  // without pictures, one canvas unit per pixel.
  double k = 0;
  QRectF covered;
  for (const TViewExportLane* lane : lanes) {
    if (!lane->Shown()) continue;
    const QRectF b = LaneBounds(*lane, scene.View);
    // The !(x > 0) test also rejects NaN widths and heights.
    if (!(b.width() > 0) || !(b.height() > 0)) continue;
    // Only the first usable lane sets k. Example: a media width of 1920 shown 960 control units
    // wide gives k = 2, so the output has twice the control resolution.
    if (k == 0) k = lane->MediaWidth / b.width();
    covered = covered.isNull() ? b : covered.united(b);
  }
  if (k == 0) {
    if (!(scene.View.Zoom > 0)) return fail(QStringLiteral("The canvas shows nothing."));
    k = 1.0 / scene.View.Zoom;
    // With no usable lane, the canvas area scaled by the view is exported at one canvas unit per
    // pixel.
    covered = QRectF(scene.View.Offset.X, scene.View.Offset.Y, kCanvasUnitsW * scene.View.Zoom,
                     kCanvasUnitsH * scene.View.Zoom);
  }
  const QRectF region = covered.intersected(control);
  if (!std::isfinite(k) || !(k > 0) || region.isEmpty())
    return fail(QStringLiteral("Nothing of the pictures is inside the canvas."));
  // Example: a region of 960 x 540 control units at k = 2 gives a 1920 x 1080 output.
  const double ow = std::round(region.width() * k), oh = std::round(region.height() * k);
  // The side and area caps are tested separately. 16384 x 16384 passes the side cap but exceeds
  // the 2^27 pixel cap.
  if (!(ow >= 1 && oh >= 1 && ow <= kViewExportMaxSide && oh <= kViewExportMaxSide &&
        ow * oh <= static_cast<double>(kViewExportMaxPixels)))
    return fail(QStringLiteral("The picture would be %1 x %2 pixels, more than can be saved.")
                    .arg(ow, 0, 'f', 0)
                    .arg(oh, 0, 'f', 0));
  QImage img(static_cast<int>(ow), static_cast<int>(oh), QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return fail(QStringLiteral("Not enough memory for the picture."));
  // Opaque black, so any area no lane covers looks as it does on the canvas.
  img.fill(0xFF000000u);
  // Control coordinates to output pixels.
  auto toOut = [&](const QRectF& r) {
    // Shifts by the region's origin, scales by k and snaps, so a lane that k maps 1:1 lands on
    // whole pixels and is copied rather than resampled.
    const double x0 = Snap((r.left() - region.left()) * k), y0 = Snap((r.top() - region.top()) * k);
    const double x1 = Snap((r.right() - region.left()) * k), y1 = Snap((r.bottom() - region.top()) * k);
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
  };
  {
    // The painter lives in this inner block so it has ended before the image is converted below.
    QPainter p(&img);
    TCompareLane out[2];
    for (int i = 0; i < 2; ++i) {
      out[i].Picture = &lanes[i]->Picture;
      out[i].Shown = lanes[i]->Shown();
      out[i].Opacity = lanes[i]->Opacity;
      // A lane that is not shown keeps an empty target.
      if (out[i].Shown) out[i].Target = toOut(LaneBounds(*lanes[i], scene.View));
    }
    // The screen's divider pixel (SkImage::WipeDivider), then where it lands here.
    const bool h = scene.Compare.WipeHorizontal;
    const double extent = h ? scene.Control.height() : scene.Control.width();
    const double screen = std::round(static_cast<double>(scene.Compare.WipePos) * std::max(extent, 0.0));
    // The divider is rounded to a whole screen pixel first, then mapped. Example: control width
    // 1280 and WipePos 0.5 give screen 640; with region left 320 and k = 2, the output divider is
    // 640.
    const int divider = static_cast<int>(std::lround((screen - (h ? region.top() : region.left())) * k));
    TCompareBuffers buffers;
    ComparePaintLanes(p, img.rect(), scene.Compare, out[0], out[1], divider, buffers);
    // Resets opacity so the annotation layer is drawn opaque, whatever opacity the compare
    // painting left on the painter.
    p.setOpacity(1);
    if (scene.Paths) {
      // The annotations through the same view, scaled like the pictures.
      TZoomOffset zo;
      // Composes the view with the output mapping. A canvas point c goes to control units as
      // c*Zoom + Offset, then to output pixels as (that - region origin)*k, which gives zoom
      // Zoom*k and offset (Offset - origin)*k.
      zo.Zoom = static_cast<float>(scene.View.Zoom * k);
      zo.Offset = {static_cast<float>((scene.View.Offset.X - region.left()) * k),
                   static_cast<float>((scene.View.Offset.Y - region.top()) * k)};
      TImageP1 layer;
      layer.BitmapSetSize(img.width(), img.height());
      layer.DrawPathAll(zo, scene.Paths);
      if (!layer.Image().isNull()) p.drawImage(0, 0, layer.Image());
    }
  }
  // Drops the alpha channel; the image is already fully opaque after the black fill.
  out = img.convertToFormat(QImage::Format_RGB32);
  return true;
}

QString ViewExportDefaultName(const QString& lane1File, qint64 frame, const QString& dir) {
  const QFileInfo info(lane1File);
  // Uses completeBaseName, so "a.tar.gz" gives "a.tar". Example: "/clips/a.mov" with frame 42
  // becomes "/clips/a-frame42.png".
  QString base = lane1File.isEmpty() ? QStringLiteral("sketchmark") : info.completeBaseName();
  if (base.isEmpty()) base = QStringLiteral("sketchmark");
  // Never lane 1's own name: a still image in lane 1 would be offered for overwriting.
  base += frame >= 0 ? QStringLiteral("-frame%1").arg(frame) : QStringLiteral("-view");
  QString folder = dir;
  // An explicit dir always wins. Without one and without a file, the result is the bare name.
  if (folder.isEmpty() && !lane1File.isEmpty()) folder = info.absolutePath();
  const QString name = base + QStringLiteral(".png");
  return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

} // namespace skm
