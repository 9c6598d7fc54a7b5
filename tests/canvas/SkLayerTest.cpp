// The annotation layer's pixels: overwrite semantics of the mask, brush bands, erasers,
// rainbow segments, and the equality of every way of producing the same layer.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstring>

#include "CanvasTestUtil.h"
#include "canvas/SkLayer.h"

namespace {

using namespace skm;

constexpr TZoomOffset kUnit{1, {0, 0}};

std::unique_ptr<TSkPath> Stroke(TStrokeStyle s, std::initializer_list<TPointF> pts) {
  return TSkPath::CreatePath(s, TPolygon(pts));
}

uint32_t Px(const TImageP1& l, int x, int y) {
  return reinterpret_cast<const uint32_t*>(l.Image().constScanLine(y))[x];
}

// A straight stroke sampled every `step` units, so a brush rests and swells.
std::unique_ptr<TSkPath> SlowLine(TStrokeStyle s, TPointF a, TPointF b, int steps) {
  TPolygon pts;
  for (int i = 0; i <= steps; ++i)
    pts.push_back({a.X + (b.X - a.X) * i / steps, a.Y + (b.Y - a.Y) * i / steps});
  return TSkPath::CreatePath(s, pts);
}

class Layer : public ::testing::Test {
protected:
  void SetUp() override { layer.BitmapSetSize(400, 400); }
  TImageP1 layer;
};

TEST_F(Layer, ClearedLayerShowsNothing) {
  EXPECT_EQ(Px(layer, 10, 10), 0u);
  EXPECT_EQ(layer.Image().format(), QImage::Format_ARGB32_Premultiplied);
}

TEST_F(Layer, SelfCrossingMarkerKeepsOneEvenAlpha) {
  // A bow tie: the two diagonals cross at (200, 200).
  auto m = Stroke({TPathKind::pkDraw, 0x880000FFu, TStrokeDash::Solid, 20},
                  {{100, 100}, {300, 300}, {300, 100}, {100, 300}});
  layer.DrawPath(kUnit, *m);
  const uint32_t expected = 0x88000088u; // blue at alpha 0x88, premultiplied
  EXPECT_EQ(Px(layer, 200, 200), expected);
  EXPECT_EQ(Px(layer, 150, 150), expected);
  EXPECT_EQ(Px(layer, 300, 200), expected);
  EXPECT_EQ(Px(layer, 200, 120), 0u);
}

TEST_F(Layer, MarkerOverPenReplacesThePen) {
  auto pen = Stroke({TPathKind::pkDraw, 0xFFFF0000u, TStrokeDash::Solid, 20}, {{50, 200}, {350, 200}});
  auto marker = Stroke({TPathKind::pkDraw, 0x880000FFu, TStrokeDash::Solid, 20}, {{200, 50}, {200, 350}});
  layer.DrawPath(kUnit, *pen);
  layer.DrawPath(kUnit, *marker);
  EXPECT_EQ(Px(layer, 100, 200), 0xFFFF0000u); // pen alone
  EXPECT_EQ(Px(layer, 200, 100), 0x88000088u); // marker alone
  EXPECT_EQ(Px(layer, 200, 200), 0x88000088u); // overlap: the pen's red is gone
}

TEST_F(Layer, BrushBandAroundItsCore) {
  const TStrokeStyle brush{TPathKind::pkBrush0, 0x88FF0000u, TStrokeDash::Solid, 40};
  // Slow (2 units a segment): the core starts at about a tenth of the thickness.
  auto b = SlowLine(brush, {100, 200}, {300, 200}, 100);
  layer.DrawPath(kUnit, *b);
  EXPECT_EQ(Px(layer, 104, 200), 0x88880000u); // core: red at the brush's alpha
  EXPECT_EQ(Px(layer, 104, 214), 0x88000000u); // band: black at the brush's alpha
  EXPECT_EQ(Px(layer, 104, 225), 0u);          // beyond the thickness

  // Over an earlier opaque green stroke the band shows green at the brush's alpha.
  TImageP1 over;
  over.BitmapSetSize(400, 400);
  auto green = Stroke({TPathKind::pkDraw, 0xFF00FF00u, TStrokeDash::Solid, 60}, {{50, 200}, {350, 200}});
  over.DrawPath(kUnit, *green);
  over.DrawPath(kUnit, *b);
  EXPECT_EQ(Px(over, 104, 214), 0x88008800u);
  EXPECT_EQ(Px(over, 104, 200), 0x88880000u);
  EXPECT_EQ(Px(over, 104, 226), 0xFF00FF00u); // green outside the brush
}

TEST_F(Layer, RainbowSegmentsCycleThroughTheTable) {
  // A baked rainbow line: 15 points, 14 segments of 20 units.
  auto line = TSkPath::CreatePathDn({TPathKind::pkLine, 0xFF000001u, TStrokeDash::Solid, 10}, 30, 200);
  line->ModPathMv(310, 200);
  line->StrokeStyleKindDraw();
  ASSERT_EQ(line->Polygon().size(), 15u);
  layer.DrawPath(kUnit, *line);
  const uint32_t table[7] = {0xFFFF00FF, 0xFFFF0000, 0xFFFF6600, 0xFFFFFF00, 0xFF00FF00, 0xFF0000FF, 0xFF6666CC};
  for (int k = 0; k < 14; ++k) EXPECT_EQ(Px(layer, 30 + 20 * k + 10, 200), table[k % 7]) << "segment " << k;
  // Translucent rainbow: the table colours at the style's alpha.
  TImageP1 t;
  t.BitmapSetSize(400, 400);
  auto tl = TSkPath::CreatePath({TPathKind::pkDraw, 0x88000001u, TStrokeDash::Solid, 10}, {{30, 100}, {110, 100}, {190, 100}});
  t.DrawPath(kUnit, *tl);
  EXPECT_EQ(Px(t, 70, 100), 0x88880088u);
  EXPECT_EQ(Px(t, 150, 100), 0x88880000u);
}

TEST_F(Layer, EraserClearsAndUndoBringsTheStrokeBack) {
  TSkPaths list;
  list.Add(Stroke({TPathKind::pkDraw, 0xFFFF0000u, TStrokeDash::Solid, 20}, {{50, 200}, {350, 200}}));
  list.Add(Stroke({TPathKind::pkDraw, kEraserColor, TStrokeDash::Solid, 25}, {{100, 100}, {100, 300}}));
  layer.DrawPathAll(kUnit, &list);
  EXPECT_EQ(Px(layer, 100, 200), 0u);
  EXPECT_EQ(Px(layer, 300, 200), 0xFFFF0000u);
  list.UndoSet();
  layer.DrawPathAll(kUnit, &list);
  EXPECT_EQ(Px(layer, 100, 200), 0xFFFF0000u);
}

TEST_F(Layer, ClicksDotsAndCommandRecords) {
  // A pen click stores two equal points: a round dot; a marker click shows nothing.
  auto pen = Stroke({TPathKind::pkDraw, 0xFFFF0000u, TStrokeDash::Solid, 20}, {{100, 100}, {100, 100}});
  auto marker = Stroke({TPathKind::pkDraw, 0x88FF0000u, TStrokeDash::Solid, 20}, {{300, 300}, {300, 300}});
  layer.DrawPath(kUnit, *pen);
  layer.DrawPath(kUnit, *marker);
  EXPECT_EQ(Px(layer, 100, 100), 0xFFFF0000u);
  EXPECT_EQ(Px(layer, 105, 100), 0xFFFF0000u);
  EXPECT_EQ(Px(layer, 300, 300), 0u);
  // Records that are not drawn: commands, hidden records, no thickness.
  auto hidden = Stroke({TPathKind::pkDraw, 0xFF00FF00u, TStrokeDash::Solid, 20}, {{0, 50}, {400, 50}});
  hidden->SetStat(TPathStat::psDeleted);
  auto fill = Stroke({TPathKind::pkFill, 0xFF00FF00u, TStrokeDash::Solid, 20}, {{0, 60}, {400, 60}});
  auto thin = Stroke({TPathKind::pkDraw, 0xFF00FF00u, TStrokeDash::Solid, 0}, {{0, 70}, {400, 70}});
  EXPECT_TRUE(layer.DrawPath(kUnit, *hidden).isEmpty());
  EXPECT_TRUE(layer.DrawPath(kUnit, *fill).isEmpty());
  EXPECT_TRUE(layer.DrawPath(kUnit, *TSkPath::CreateEraseAll()).isEmpty());
  layer.DrawPath(kUnit, *thin);
  EXPECT_EQ(Px(layer, 200, 50), 0u);
  EXPECT_EQ(Px(layer, 200, 60), 0u);
  EXPECT_EQ(Px(layer, 200, 70), 0u);
}

// Every record kind and colour class, in a crowded order, at an odd view.
// A small repeatable generator for the drawings below.
struct TRandom {
  uint32_t Seed;
  uint32_t operator()() {
    Seed = Seed * 1103515245u + 12345u;
    return (Seed >> 8) & 0xFFFF;
  }
};

TSkPaths& Busy(TSkPaths& list) {
  TRandom rnd{7};
  const TStrokeStyle styles[] = {
      {TPathKind::pkDraw, 0xFFFF3333u, TStrokeDash::Solid, 10}, {TPathKind::pkDraw, 0x883399FFu, TStrokeDash::Solid, 30},
      {TPathKind::pkBrush0, 0xFF121212u, TStrokeDash::Solid, 25}, {TPathKind::pkDraw, 0xFF000001u, TStrokeDash::Dash, 8},
      {TPathKind::pkBrush1, 0x88000001u, TStrokeDash::Solid, 20}, {TPathKind::pkDraw, kEraserColor, TStrokeDash::Solid, 25},
      {TPathKind::pkDraw, 0xFF33FF99u, TStrokeDash::DashDot, 5}};
  for (int i = 0; i < 60; ++i) {
    TPolygon pts;
    float x = rnd() % 1280, y = rnd() % 720;
    for (int k = 0; k < 30; ++k) {
      x += static_cast<float>(rnd() % 41) - 20;
      y += static_cast<float>(rnd() % 41) - 20;
      pts.push_back({x, y});
    }
    list.Add(TSkPath::CreatePath(styles[i % 7], pts));
  }
  return list;
}

bool SameBytes(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 4) != 0) return false;
  return true;
}

// The whole replay, the banded one and one record at a time give the same bytes.
void ExpectSameInEveryReplay(TSkPaths& list, std::initializer_list<TZoomOffset> zos) {
  for (const TZoomOffset& zo : zos) {
    TImageP1 whole, banded, incremental;
    for (TImageP1* l : {&whole, &banded, &incremental}) l->BitmapSetSize(1280, 720);
    whole.DrawPathAll(zo, &list);
    ASSERT_TRUE(banded.DrawPathAll(zo, *LayerRecordsGet(&list), 3));
    for (const auto& r : list.SkList) incremental.DrawPath(zo, *r);
    EXPECT_TRUE(SameBytes(whole.Image(), banded.Image())) << zo.Zoom;
    EXPECT_TRUE(SameBytes(whole.Image(), incremental.Image())) << zo.Zoom;
  }
}

TEST(LayerReplay, IncrementalBandedAndWholeReplaysAreIdentical) {
  TSkPaths list;
  Busy(list);
  ExpectSameInEveryReplay(list, {{1, {0, 0}}, {1.37f, {-211.25f, 33.5f}}, {0.5f, {17, 180}}});
}

TEST(LayerReplay, WholePixelMovesOfTheViewMoveTheSamePixels) {
  TSkPaths list;
  Busy(list);
  const TZoomOffset a{1.37f, {-211.25f, 33.5f}};
  struct Case {
    int dx, dy;
  } cases[] = {{7, 0}, {-13, 5}, {300, -120}};
  TImageP1 ref;
  ref.BitmapSetSize(1280, 720);
  ref.DrawPathAll(a, &list);
  for (const Case& c : cases) {
    const TZoomOffset b{a.Zoom, {a.Offset.X + c.dx, a.Offset.Y + c.dy}};
    // Painted for the moved view, and painted for the first view onto a bitmap whose
    // origin follows the move: the same bytes.
    TImageP1 moved, shifted;
    moved.BitmapSetSize(1280, 720);
    moved.DrawPathAll(b, &list);
    shifted.BitmapSetSize(1280, 720);
    shifted.SetOrigin({-c.dx, -c.dy});
    shifted.DrawPathAll(a, &list);
    EXPECT_TRUE(SameBytes(moved.Image(), shifted.Image())) << c.dx << "," << c.dy;
    // And a record added to each alone still agrees.
    auto extra = Stroke({TPathKind::pkDraw, 0x8833FF99u, TStrokeDash::Dot, 12}, {{100, 100}, {700, 500}, {900, 100}});
    moved.DrawPath(b, *extra);
    shifted.DrawPath(a, *extra);
    EXPECT_TRUE(SameBytes(moved.Image(), shifted.Image())) << c.dx << "," << c.dy;
  }
}

// A view that shows part of the drawing draws only what can reach it; inside the view
// the pixels must be those of a replay that draws everything. The reference is the same
// view painted one record at a time onto a bitmap large enough to hold all of the
// drawing, cut to the view.
TSkPaths& NearTheEdges(TSkPaths& list) {
  TRandom rnd{11};
  const TStrokeStyle styles[] = {
      {TPathKind::pkDraw, 0xFFFF3333u, TStrokeDash::Solid, 9},   {TPathKind::pkDraw, 0x883399FFu, TStrokeDash::Solid, 28},
      {TPathKind::pkBrush0, 0xFF121212u, TStrokeDash::Solid, 22}, {TPathKind::pkDraw, 0xFF000001u, TStrokeDash::Solid, 7},
      {TPathKind::pkDraw, 0xFF33FF99u, TStrokeDash::DashDot, 6},  {TPathKind::pkDraw, kEraserColor, TStrokeDash::Solid, 18},
      {TPathKind::pkBrush1, 0x88000001u, TStrokeDash::Solid, 16}, {TPathKind::pkDraw, 0x88FF9933u, TStrokeDash::Solid, 2}};
  // Wandering strokes of small steps, as a hand draws them, over 240 x 160 units.
  for (int i = 0; i < 40; ++i) {
    TPolygon pts;
    float x = 40 + rnd() % 240, y = 30 + rnd() % 160;
    double dir = (rnd() % 628) / 100.0;
    for (int k = 0; k < 60; ++k) {
      dir += ((rnd() % 200) - 100) / 400.0;
      x += static_cast<float>(5 * std::cos(dir));
      y += static_cast<float>(5 * std::sin(dir));
      pts.push_back({x, y});
    }
    list.Add(TSkPath::CreatePath(styles[i % 8], pts));
  }
  // A wide marker closed on itself around the middle (Qt joins the ends of a closed
  // outline), a wide pen that runs out of every view and back, and one along y = 100
  // with its points far apart.
  TPolygon ring;
  for (int k = 0; k <= 24; ++k) ring.push_back({160 + 50 * std::cos(k * 0.2618f), 110 + 40 * std::sin(k * 0.2618f)});
  ring.back() = ring.front();
  list.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0x8800AAFFu, TStrokeDash::Solid, 30}, ring));
  list.Add(Stroke({TPathKind::pkDraw, 0xFFAA00FFu, TStrokeDash::Solid, 40},
                  {{20, 20}, {300, 25}, {305, 200}, {25, 205}, {30, 40}, {160, 110}, {162, 111}, {290, 30}}));
  list.Add(Stroke({TPathKind::pkDraw, 0xFF0000FFu, TStrokeDash::Solid, 12}, {{0, 100}, {150, 100}, {151, 100}, {320, 100}}));
  return list;
}

TEST(LayerReplay, AViewOfPartOfTheDrawingShowsWhatTheWholeShowsThere) {
  TSkPaths list;
  NearTheEdges(list);
  constexpr int W = 320, H = 180;
  const struct {
    const char* what;
    TZoomOffset view;
  } cases[] = {
      {"whole drawing inside", {1, {0, 0}}},
      {"zoomed out, fractional offset", {0.61f, {13.25f, 7.75f}}},
      {"zoomed in on the middle", {4, {-480.5f, -300.25f}}},
      {"zoomed in on the ring's closing point", {5.5f, {-1050, -460}}},
      {"zoomed in on the top-left corner", {3.3f, {-40.125f, -35.5f}}},
      {"zoomed in, the wide pen along the top edge", {6, {-900, -52}}},
      {"zoomed in far, a few strokes' edges", {12.7f, {-2011.6f, -1205.3f}}},
      {"past the drawing's right end", {2, {-560, -60}}},
      {"nothing in view", {3, {-2000, -2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The drawing under the view, in control pixels, with room for the widest pen.
    const float z = c.view.Zoom;
    const int x0 = std::min(0, static_cast<int>(std::floor(c.view.Offset.X - 60 * z)));
    const int y0 = std::min(0, static_cast<int>(std::floor(c.view.Offset.Y - 60 * z)));
    const int x1 = std::max(W, static_cast<int>(std::ceil(c.view.Offset.X + 380 * z)));
    const int y1 = std::max(H, static_cast<int>(std::ceil(c.view.Offset.Y + 280 * z)));
    TImageP1 all;
    all.BitmapSetSize(x1 - x0, y1 - y0);
    all.SetOrigin({x0, y0});
    for (const auto& r : list.SkList) all.DrawPath(c.view, *r);
    const QImage expected = all.Image().copy(QRect(-x0, -y0, W, H));
    for (int bands : {1, 3}) {
      TImageP1 view;
      view.BitmapSetSize(W, H);
      ASSERT_TRUE(view.DrawPathAll(c.view, *LayerRecordsGet(&list), bands));
      EXPECT_TRUE(SameBytes(expected, view.Image())) << bands << " bands";
    }
    TImageP1 incremental;
    incremental.BitmapSetSize(W, H);
    for (const auto& r : list.SkList) incremental.DrawPath(c.view, *r);
    EXPECT_TRUE(SameBytes(expected, incremental.Image())) << "one record at a time";
  }
}

TEST(LayerReplay, ReplayShowsOnlyTheUndoWindow) {
  TSkPaths list;
  list.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0xFFFF0000u, TStrokeDash::Solid, 20}, {{10, 10}, {100, 10}}));
  list.Add(TSkPath::CreateEraseAll());
  list.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0xFF0000FFu, TStrokeDash::Solid, 20}, {{10, 50}, {100, 50}}));
  TImageP1 l;
  l.BitmapSetSize(200, 100);
  l.DrawPathAll(kUnit, &list);
  EXPECT_EQ(Px(l, 50, 10), 0u);
  EXPECT_EQ(Px(l, 50, 50), 0xFF0000FFu);
  list.UndoSet();
  list.UndoSet();
  l.DrawPathAll(kUnit, &list);
  EXPECT_EQ(Px(l, 50, 10), 0xFFFF0000u);
  EXPECT_EQ(Px(l, 50, 50), 0u);
}

// Records of many thousand points are rasterized segment by segment rather than through
// Qt's stroker (a record of millions of points took minutes). They must still look like
// what Qt draws for short ones, keep a marker's one even alpha where it crosses itself and
// its flat ends, and be the same in every kind of replay.
TPolygon Spiral(size_t points, float cx, float cy) {
  TPolygon pts;
  for (size_t k = 0; k < points; ++k) {
    const double a = k * 0.02, r = 40 + 0.02 * k;
    pts.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + 0.5 * r * std::sin(a))});
  }
  return pts;
}

TEST(LongRecord, DrawnAsQtDrawsAShortOne) {
  const TPolygon pts = Spiral(6000, 640, 360);
  const struct {
    const char* what;
    TStrokeStyle style;
  } cases[] = {
      {"opaque pen, round caps", {TPathKind::pkDraw, 0xFFFF3333u, TStrokeDash::Solid, 6}},
      {"marker, flat caps", {TPathKind::pkDraw, 0x8833AAFFu, TStrokeDash::Solid, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TImageP1 ours;
    ours.BitmapSetSize(1280, 720);
    auto rec = TSkPath::CreatePath(c.style, pts);
    ours.DrawPath(kUnit, *rec);
    // Qt's own: the same outline stroked and filled in pieces small enough for its stroker.
    QImage qt(1280, 720, QImage::Format_ARGB32_Premultiplied);
    qt.fill(Qt::transparent);
    {
      QPainter p(&qt);
      p.setRenderHint(QPainter::Antialiasing);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      QPainterPathStroker stroker;
      stroker.setWidth(c.style.Thickness);
      stroker.setCapStyle(ColorAlpha(c.style.Color) == 255 ? Qt::RoundCap : Qt::FlatCap);
      stroker.setJoinStyle(Qt::RoundJoin);
      for (size_t at = 0; at + 1 < pts.size(); at += 1000) {
        QPainterPath path;
        path.moveTo(pts[at].X, pts[at].Y);
        for (size_t i = at + 1; i < std::min(pts.size(), at + 1001); ++i) path.lineTo(pts[i].X, pts[i].Y);
        p.fillPath(stroker.createStroke(path), QColor::fromRgba(c.style.Color));
      }
    }
    long covered = 0, far = 0, sum = 0;
    for (int y = 0; y < 720; ++y)
      for (int x = 0; x < 1280; ++x) {
        const int a = qAlpha(Px(ours, x, y)), b = qAlpha(reinterpret_cast<const uint32_t*>(qt.constScanLine(y))[x]);
        if (a == 0 && b == 0) continue;
        ++covered;
        sum += std::abs(a - b);
        if (std::abs(a - b) > 96) ++far;
        // Inside, one even colour: never more than the record's own alpha.
        EXPECT_LE(a, int(ColorAlpha(c.style.Color))) << x << "," << y;
      }
    ASSERT_GT(covered, 10000);
    EXPECT_LT(double(sum) / covered, 4.0);        // edges differ by a level or two
    EXPECT_LT(double(far) / covered, 0.005);      // and almost never by much
  }
  // The flat end of a marker stops at its last point.
  TImageP1 l;
  l.BitmapSetSize(1280, 720);
  TPolygon line;
  for (int i = 0; i <= 5000; ++i) line.push_back({100 + i * 0.2f, 300});  // ends at x = 1100
  l.DrawPath(kUnit, *TSkPath::CreatePath({TPathKind::pkDraw, 0x8833AAFFu, TStrokeDash::Solid, 14}, line));
  EXPECT_EQ(Px(l, 600, 300), qPremultiply(0x8833AAFFu));
  EXPECT_EQ(Px(l, 1098, 300), qPremultiply(0x8833AAFFu));
  EXPECT_EQ(Px(l, 1102, 300), 0u);
  EXPECT_EQ(Px(l, 97, 300), 0u);
}

TEST(LongRecord, SameInEveryReplay) {
  TSkPaths list;
  Busy(list);
  list.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0xFF3399FFu, TStrokeDash::Solid, 6}, Spiral(9000, 600, 380)));
  list.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0x88FFAA00u, TStrokeDash::Solid, 20}, Spiral(7000, 700, 300)));
  list.Add(TSkPath::CreatePath({TPathKind::pkBrush0, 0x88FF0000u, TStrokeDash::Solid, 40}, Spiral(8000, 500, 400)));
  ExpectSameInEveryReplay(list, {{1, {0, 0}}, {1.37f, {-211.25f, 33.5f}}});
}

TEST(LayerReplay, CancelledReplayReportsIt) {
  TSkPaths list;
  Busy(list);
  TImageP1 l;
  l.BitmapSetSize(1280, 720);
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(l.DrawPathAll(kUnit, *LayerRecordsGet(&list), 2, &cancel));
}

} // namespace
