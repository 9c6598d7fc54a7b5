// The picture a wheel zoom shows: the last picture scaled at once, then the exact one by
// itself once the steps stop; and a change of what is shown (a stroke, an undo, a frame)
// made during or after a burst never shows the scaled picture of before it.
//
// Every replay goes to the worker (sync limit 0), as with a long list, so the layer of the
// new view arrives late and the approximate picture is really what is shown meanwhile.
#include <QPainter>

#include "CanvasTestUtil.h"
#include "canvas/SkCompare.h"

namespace {

using namespace skm;

// Lane 1's frame: no green anywhere, and every pixel differs from its neighbours, so a
// scaled or shifted copy shows.
QImage Frame(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7) & 255, 0, ((x ^ y) * 3) & 255));
  return img;
}

constexpr uint32_t kGreen = 0xFF00FF00u;

class ZoomPicture : public skmtest::CanvasWindowTest {
protected:
  void SetUp() override {
    CanvasWindowTest::SetUp();
    canvas->ImageV1SetSize(1280, 720);
    canvas->ImageV1Capture(Frame(1280, 720));
    // Strokes without green: the green ones below are the only green on the canvas.
    const uint32_t colours[] = {0xFFFF0000u, 0x880000FFu, 0xFFFF00FFu};
    for (int i = 0; i < 30; ++i)
      list.Add(TSkPath::CreatePath({TPathKind::pkDraw, colours[i % 3], TStrokeDash::Solid, 6.0f + i % 4 * 6},
                                   {{40.0f * i, 50}, {40.0f * i + 90, 300}, {1200 - 30.0f * i, 690}}));
    canvas->ImageP1DrawPathAll();
    canvas->LayerWait();
    canvas->SetSyncPointLimit(0);
    QApplication::processEvents();
  }
  // What the window shows of the canvas, as painted now.
  QImage Shown() const { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The exact picture of the current view put together here: lane 1 as the compare mode
  // paints it, under a full replay of the list's window.
  QImage Exact() const {
    QImage out(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    TCompareLane l1, l2;
    l1.Picture = &canvas->ImageV1().Bitmap;
    l1.Target = canvas->ImageV1().Bounds;
    l1.Shown = true;
    l2.Picture = &canvas->ImageV2().Bitmap;
    l2.Target = canvas->ImageV2().Bounds;
    l2.Opacity = canvas->V2Opacity();
    l2.Shown = true;
    TCompareBuffers buffers;
    ComparePaintLanes(p, out.rect(), canvas->ShownCompare(), l1, l2, canvas->WipeDivider(), buffers);
    TImageP1 layer;
    layer.BitmapSetSize(out.width(), out.height());
    layer.DrawPathAll(canvas->FZO(), &list);
    p.drawImage(0, 0, layer.Image());
    p.end();
    return out.convertToFormat(QImage::Format_RGB32);
  }
  // A burst of wheel steps into the picture (it stays covered by lane 1) without waiting.
  void Burst() {
    for (int d : {120, 120, -120, 120}) Wheel({520, 330}, d);
    QApplication::sendPostedEvents();
  }
  // Runs the event loop, as the window does, until the picture is exact.
  bool Settles() {
    return QTest::qWaitFor([&] { return !canvas->PictureApproximate() && !canvas->LayerPending(); }, 20000);
  }
};

int GreenPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qGreen(img.pixel(x, y)) > 0;
  return n;
}

TEST_F(ZoomPicture, BurstEndsOnTheExactPictureByItself) {
  const QImage before = Shown();
  EXPECT_EQ(before, Exact());
  Burst();
  // The burst's first pictures are the last picture scaled, not the exact one.
  ASSERT_TRUE(canvas->PictureApproximate());
  EXPECT_NE(Shown(), Exact());
  ASSERT_TRUE(Settles());
  EXPECT_EQ(Shown(), Exact());
  // A second burst starts from the exact picture of the first and ends exact as well.
  Wheel({520, 330}, -120);
  Wheel({300, 500}, 120);
  ASSERT_TRUE(Settles());
  EXPECT_EQ(Shown(), Exact());
}

// A pan moves the picture kept from the last paint and puts together what comes into
// view; lane 1 scaled (after a zoom) may round otherwise when moved, so the release puts
// all of it together again.
TEST_F(ZoomPicture, PanEndsOnTheExactPicture) {
  Wheel({520, 330}, 120);
  ASSERT_TRUE(Settles());
  ASSERT_EQ(Shown(), Exact());
  Key(Qt::Key_Space, true);
  Press({600, 400});
  for (int i = 1; i <= 8; ++i) {
    Move({600 - 23 * i, 400 + 11 * i});
    QApplication::sendPostedEvents();
  }
  Release({416, 488});
  Key(Qt::Key_Space, false);
  ASSERT_TRUE(Settles());
  EXPECT_EQ(Shown(), Exact());
}

// A change of what is shown, during a burst (the scaled picture on the screen) or after it:
// the next picture already has it, and the exact one follows. An undo may lag by the
// replay: until then the layer of before is shown where it was painted for this very view
// (exactly the picture before the undo), or not at all, but never scaled.
TEST_F(ZoomPicture, ChangesDuringOrAfterABurstNeverShowTheScaledPictureOfBefore) {
  struct Case {
    const char* name;
    bool settled; // made after the exact picture came, else during the burst
    bool greenAfter; // whether the change leaves green on the canvas
  };
  const Case cases[] = {{"stroke during", false, true}, {"stroke after", true, true},
                        {"undo during", false, false},  {"undo after", true, false},
                        {"frame during", false, true},  {"frame after", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    canvas->ImageResize();
    canvas->ImageV1Capture(Frame(1280, 720));
    canvas->LayerWait();
    if (name.rfind("undo", 0) == 0) {
      // The stroke to undo, drawn before the burst: green in the scaled picture.
      list.Add(TSkPath::CreatePath({TPathKind::pkDraw, kGreen, TStrokeDash::Solid, 30}, {{300, 200}, {900, 500}}));
      canvas->ImageP1DrawPathAll();
      canvas->LayerWait();
      QApplication::processEvents();
      ASSERT_GT(GreenPixels(Shown()), 0);
    } else {
      ASSERT_EQ(GreenPixels(Shown()), 0);
    }
    Burst();
    ASSERT_TRUE(canvas->PictureApproximate());
    if (c.settled) {
      ASSERT_TRUE(Settles());
      // And the layer's margins for panning painted, as when the user has paused.
      canvas->LayerWait();
    }
    const int strokes = list.SkEnd + 1;
    const QImage exactBefore = Exact();
    if (name.rfind("stroke", 0) == 0) {
      canvas->SetStrokeStyle({TPathKind::pkDraw, kGreen, TStrokeDash::Solid, 30});
      Drag({{400, 300}, {500, 350}, {700, 360}});
      ASSERT_EQ(list.SkEnd + 1, strokes + 1);
    } else if (name.rfind("undo", 0) == 0) {
      list.UndoSet();
      canvas->ImageP1DrawPathAll();
    } else {
      QImage green(1280, 720, QImage::Format_ARGB32_Premultiplied);
      green.fill(kGreen);
      canvas->ImageV1Capture(green);
    }
    EXPECT_FALSE(canvas->PictureApproximate());
    const QImage now = Shown();
    if (c.greenAfter) EXPECT_GT(GreenPixels(now), 0);
    else EXPECT_TRUE(GreenPixels(now) == 0 || now == exactBefore);
    ASSERT_TRUE(Settles());
    EXPECT_EQ(GreenPixels(Shown()) > 0, c.greenAfter);
    EXPECT_EQ(Shown(), Exact());
    // Back to the fixture's 30 strokes for the next case (its Add drops the redo tail).
    while (list.SkEnd >= 30) list.UndoSet();
    canvas->ImageP1DrawPathAll();
  }
}

} // namespace
