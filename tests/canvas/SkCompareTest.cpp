// The compare modes: the difference arithmetic, the screen against the export in every
// mode, the wipe divider's drag and the difference gain on the wheel.
#include <QPainter>
#include <cmath>

#include "CanvasTestUtil.h"
#include "canvas/SkCompare.h"
#include "canvas/SkView.h"
#include "canvas/ViewExport.h"

namespace {

using namespace skm;

// A picture whose every pixel differs from its neighbours, so a shifted or resampled
// copy shows.
QImage Pattern(int w, int h, int seed) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb((x * 7 + seed * 31) & 255, (y * 5 + x * 3 + seed) & 255, ((x ^ y) * 3 + seed * 7) & 255));
  return img;
}

// The largest channel difference between a and b outside the rectangles skipped.
int MaxDiff(const QImage& a0, const QImage& b0, std::initializer_list<QRect> skip = {}) {
  const QImage a = a0.convertToFormat(QImage::Format_RGB32), b = b0.convertToFormat(QImage::Format_RGB32);
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      bool skipped = false;
      for (const QRect& r : skip) skipped = skipped || r.contains(x, y);
      if (skipped) continue;
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

TEST(CompareDifference, ChannelsGainCoverageAndClamp) {
  // One row: both lanes, both at gain 8 clamping, only lane 1, only lane 2, neither.
  QImage a(5, 1, QImage::Format_ARGB32_Premultiplied), b(5, 1, QImage::Format_ARGB32_Premultiplied);
  const uint32_t pa[] = {0xFF102030u, 0xFF000000u, 0xFF8040C0u, 0x00000000u, 0x00000000u};
  const uint32_t pb[] = {0xFF201008u, 0xFF204060u, 0x00000000u, 0xFFFC8044u, 0x00000000u};
  for (int x = 0; x < 5; ++x) {
    a.setPixel(x, 0, pa[x]);
    b.setPixel(x, 0, pb[x]);
  }
  struct Row {
    int gain;
    uint32_t expected[5];
  } rows[] = {
      {1, {0xFF101028u, 0xFF204060u, 0xFF201030u, 0xFF3F2011u, 0xFF000000u}},
      {2, {0xFF202050u, 0xFF4080C0u, 0xFF201030u, 0xFF3F2011u, 0xFF000000u}},
      {8, {0xFF8080FFu, 0xFFFFFFFFu, 0xFF201030u, 0xFF3F2011u, 0xFF000000u}},
  };
  for (const Row& r : rows) {
    QImage out;
    CompareDifference(a, b, r.gain, out);
    ASSERT_EQ(out.size(), a.size());
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out.pixel(x, 0), r.expected[x]) << "gain " << r.gain << " pixel " << x;
  }
  // Long rows take the vector path: the same numbers, at every gain, and a row where lane
  // 2 stops short is done again pixel by pixel.
  QImage wa(1001, 2, QImage::Format_ARGB32_Premultiplied), wb(1001, 2, QImage::Format_ARGB32_Premultiplied);
  wa.fill(0xFF102030u);
  wb.fill(0xFF201008u);
  for (int x = 600; x < 1001; ++x) wb.setPixel(x, 1, 0);
  const uint32_t both[] = {0xFF101028u, 0xFF202050u, 0xFF4040A0u, 0xFF8080FFu};
  for (int g = 0; g < 4; ++g) {
    QImage out;
    CompareDifference(wa, wb, 1 << g, out);
    for (int x : {0, 3, 4, 599, 1000}) EXPECT_EQ(out.pixel(x, 0), both[g]) << "gain " << (1 << g) << " x " << x;
    EXPECT_EQ(out.pixel(599, 1), both[g]);
    EXPECT_EQ(out.pixel(600, 1), 0xFF04080Cu); // lane 1 alone, a quarter
    EXPECT_EQ(out.pixel(1000, 1), 0xFF04080Cu);
  }
}

TEST(CompareModes, CycleAndGainSteps) {
  EXPECT_EQ(CompareModeNext(TCompareMode::Pile), TCompareMode::SideBySide);
  EXPECT_EQ(CompareModeNext(TCompareMode::SideBySide), TCompareMode::Wipe);
  EXPECT_EQ(CompareModeNext(TCompareMode::Wipe), TCompareMode::Difference);
  EXPECT_EQ(CompareModeNext(TCompareMode::Difference), TCompareMode::Pile);
  EXPECT_EQ(CompareModeOf(7), TCompareMode::Pile);
  EXPECT_EQ(CompareGainStep(1, 1), 2);
  EXPECT_EQ(CompareGainStep(8, 1), 8);
  EXPECT_EQ(CompareGainStep(1, -1), 1);
  EXPECT_EQ(CompareGainStep(3, 1), 1); // an unknown gain starts again at 1
}

class CompareCanvas : public skmtest::CanvasWindowTest {
protected:
  // Lane 1 fills a canvas of its own size pixel for pixel; lane 2 is a square still,
  // fitted into the middle, so some of the canvas has lane 1 alone.
  void Lanes(QSize canvasSize, QSize lane1, QSize lane2) {
    window->resize(canvasSize);
    canvas->setGeometry(QRect(QPoint(0, 0), canvasSize));
    canvas->ImageV1SetSize(lane1.width(), lane1.height());
    canvas->ImageV2SetSize(lane2.width(), lane2.height());
    canvas->ImageV1Capture(Pattern(lane1.width(), lane1.height(), 1));
    canvas->ImageV2Capture(Pattern(lane2.width(), lane2.height(), 2));
    canvas->ImageResize();
    canvas->LayerWait();
  }
  QImage Screen() { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  QImage Exported() {
    QImage out;
    QString error;
    EXPECT_TRUE(ViewExportRender(ViewExportSceneOf(*canvas), out, &error)) << error.toStdString();
    return out;
  }
};

TEST_F(CompareCanvas, TheScreenShowsWhatTheExportWritesInEveryMode) {
  struct Row {
    const char* what;
    TCompareMode mode;
    QSize canvas, lane1;
    bool horizontal;
  } rows[] = {
      {"stacked", TCompareMode::Pile, {640, 360}, {640, 360}, false},
      {"side by side", TCompareMode::SideBySide, {640, 180}, {320, 180}, false},
      {"wipe", TCompareMode::Wipe, {640, 360}, {640, 360}, false},
      {"wipe, horizontal", TCompareMode::Wipe, {640, 360}, {640, 360}, true},
      {"difference", TCompareMode::Difference, {640, 360}, {640, 360}, false},
  };
  for (const Row& r : rows) {
    canvas->SetCompareMode(r.mode);
    canvas->SetWipeHorizontal(r.horizontal);
    canvas->SetWipePos(0.3f);
    canvas->SetDifferenceGain(2);
    // Low, so a side by side that still dimmed lane 2 would show it.
    canvas->SetV2Opacity(0.2f);
    Lanes(r.canvas, r.lane1, r.mode == TCompareMode::SideBySide ? QSize(320, 180) : QSize(300, 300));
    const QImage screen = Screen(), exported = Exported();
    ASSERT_EQ(exported.size(), r.canvas) << r.what;
    // The divider and the legend are the screen's alone.
    const int d = canvas->WipeDivider();
    const QRect divider = r.mode != TCompareMode::Wipe ? QRect()
                          : r.horizontal              ? QRect(0, d - 14, r.canvas.width(), 28)
                                                      : QRect(d - 14, 0, 28, r.canvas.height());
    const QRect legend = r.mode == TCompareMode::Difference ? QRect(0, 0, 220, 50) : QRect();
    EXPECT_LE(MaxDiff(screen, exported, {divider, legend}), 1) << r.what;
    // Outside the divider's band the screen has nothing of its line; inside it, it has.
    if (r.mode == TCompareMode::Wipe) {
      EXPECT_GT(MaxDiff(screen, exported), 40) << r.what;
    }
  }
  // The modes' own pixels, read in the export: side by side lane 2 is at full opacity.
  canvas->SetCompareMode(TCompareMode::SideBySide);
  Lanes({640, 180}, {320, 180}, {320, 180});
  EXPECT_LE(MaxDiff(Exported().copy(320, 0, 320, 180), Pattern(320, 180, 2)), 1);
  // The wipe: lane 1 left of the divider at 0.3 of 640 (192), lane 2 (fitted into the
  // middle 360 x 360, from x = 140) right of it.
  canvas->SetCompareMode(TCompareMode::Wipe);
  canvas->SetWipeHorizontal(false);
  Lanes({640, 360}, {640, 360}, {360, 360});
  const QImage wipe = Exported();
  EXPECT_EQ(MaxDiff(wipe.copy(0, 0, 192, 360), Pattern(640, 360, 1).copy(0, 0, 192, 360)), 0);
  EXPECT_EQ(MaxDiff(wipe.copy(192, 0, 308, 360), Pattern(360, 360, 2).copy(52, 0, 308, 360)), 0);
  EXPECT_EQ(MaxDiff(wipe.copy(500, 0, 140, 360), Pattern(640, 360, 1).copy(500, 0, 140, 360)), 0);
  // The difference where lane 1 alone has a picture: a quarter of its levels.
  canvas->SetCompareMode(TCompareMode::Difference);
  Lanes({640, 360}, {640, 360}, {360, 360});
  const QImage diff = Exported();
  const QRgb l1 = Pattern(640, 360, 1).pixel(20, 200);
  EXPECT_EQ(diff.pixel(20, 200), qRgb(qRed(l1) / 4, qGreen(l1) / 4, qBlue(l1) / 4));
}

TEST_F(CompareCanvas, TheDividerIsDraggedWithoutDrawingOrPanning) {
  canvas->SetStrokeStyle({TPathKind::pkDraw, 0xFFFF3333u, TStrokeDash::Solid, 10});
  canvas->SetCompareMode(TCompareMode::Wipe);
  canvas->SetWipePos(0.5f);
  int changes = 0;
  canvas->OnCompareChange = [&] { ++changes; };
  const TZoomOffset view = canvas->FZO();
  ASSERT_EQ(canvas->WipeDivider(), 640);
  Drag({{644, 300}, {700, 310}, {900, 320}, {960, 330}});
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(canvas->FZO().Offset.X, view.Offset.X);
  EXPECT_FLOAT_EQ(canvas->Compare().WipePos, 960.0f / 1280);
  EXPECT_EQ(changes, 1); // once, at the release
  // Away from the divider the pen draws as ever.
  Drag({{200, 300}, {300, 300}});
  EXPECT_EQ(list.Count(), 1);
  // Horizontal: the divider is a row, dragged up and down; past the edge it stops at it.
  canvas->SetWipeHorizontal(true);
  ASSERT_EQ(canvas->WipeDivider(), 540);
  Drag({{100, 536}, {100, 800}, {100, 5000}});
  EXPECT_FLOAT_EQ(canvas->Compare().WipePos, 1.0f);
  EXPECT_EQ(list.Count(), 1);
  // With lane 2 hidden (the whiteboard) there is no divider to grab: the pen draws there.
  canvas->SetWipePos(0.5f);
  canvas->SetV2Visible(false);
  EXPECT_EQ(canvas->ShownCompare().Mode, TCompareMode::Pile);
  Drag({{100, 360}, {300, 360}});
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(CompareCanvas, ShiftWheelStepsTheGainInDifferenceOnly) {
  const float zoom = canvas->FZO().Zoom;
  canvas->SetCompareMode(TCompareMode::Difference);
  struct Step {
    int delta;
    int gain;
  } steps[] = {{120, 2}, {120, 4}, {120, 8}, {120, 8}, {-120, 4}};
  for (const Step& s : steps) {
    Wheel({300, 300}, s.delta, Qt::ShiftModifier);
    EXPECT_EQ(canvas->Compare().Gain, s.gain);
  }
  EXPECT_EQ(canvas->FZO().Zoom, zoom);
  // The plain wheel still zooms; stacked, Shift with the wheel zooms too.
  Wheel({300, 300}, 120);
  EXPECT_GT(canvas->FZO().Zoom, zoom);
  canvas->SetCompareMode(TCompareMode::Pile);
  const float z2 = canvas->FZO().Zoom;
  Wheel({300, 300}, 120, Qt::ShiftModifier);
  EXPECT_GT(canvas->FZO().Zoom, z2);
  EXPECT_EQ(canvas->Compare().Gain, 4);
}

TEST_F(CompareCanvas, ModesOfThePileLayoutKeepTheViewAndSideBySideRefits) {
  canvas->ImageV2SetSize(1280, 720);
  Wheel({300, 300}, 120);
  const TZoomOffset zoomed = canvas->FZO();
  canvas->SetCompareMode(TCompareMode::Wipe);
  canvas->SetCompareMode(TCompareMode::Difference);
  EXPECT_EQ(canvas->FZO().Zoom, zoomed.Zoom);
  EXPECT_TRUE(canvas->isPile());
  canvas->SetCompareMode(TCompareMode::SideBySide);
  EXPECT_FALSE(canvas->isPile());
  EXPECT_EQ(canvas->ImageV2().Bounds, QRectF(640, 180, 640, 360));
  canvas->SetCompareMode(TCompareMode::Wipe);
  EXPECT_EQ(canvas->ImageV2().Bounds, QRectF(0, 0, 1280, 720));
}

} // namespace
