// One annotation record of two million points (a 36 MB file), drawn as --export-view
// draws it (the whole layer at 1280 x 720, one thread) and as the window does, then the
// window's canvas destroyed while its drawing thread replays the record. Beside it, the
// same layer drawn with 1000 ordinary strokes of 200 points (the peer: what a busy
// whiteboard costs), as a ratio.
//
//   skm_bench_huge_stroke [dense|wide] [FILE.zpp]
//
// dense: a scribble with a point every 0.25 canvas units (a pen held down a long time,
// most points closer than half a pixel); wide: a point every 4 units (the path crosses
// the canvas thousands of times). Each run is one shape, so that the peak memory
// (maximum resident set, from getrusage) is that shape's. With FILE.zpp the record is
// also written there, to be opened in the window beside a movie of the same name.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

#include "annotation/SkPath.h"
#include "canvas/SkImage.h"
#include "canvas/SkLayer.h"

using namespace skm;

namespace {

long PeakMiB() {
  rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

TPolygon Scribble(size_t points, float step, uint32_t seed = 7) {
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  TPolygon pts;
  pts.reserve(points);
  float x = 640, y = 360;
  double dir = 0, turn = 0;
  for (size_t k = 0; k < points; ++k) {
    turn = std::clamp(turn + ((rnd() % 200) - 100) / 4000.0, -0.05, 0.05);
    dir += turn;
    x += static_cast<float>(step * std::cos(dir));
    y += static_cast<float>(step * std::sin(dir));
    if (x < 0 || x > 1280) dir = 3.14159 - dir;
    if (y < 0 || y > 720) dir = -dir;
    x = std::clamp(x, 0.0f, 1280.0f);
    y = std::clamp(y, 0.0f, 720.0f);
    pts.push_back({x, y});
  }
  return pts;
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool wide = argc > 1 && std::strcmp(argv[1], "wide") == 0;
  const float step = wide ? 4.0f : 0.25f;

  TSkPaths peer;
  for (int i = 0; i < 1000; ++i)
    peer.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0xFFFF3333u, TStrokeDash::Solid, 10}, Scribble(200, 4, i + 1)));
  TSkPaths huge;
  huge.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0xFF3399FFu, TStrokeDash::Solid, 6}, Scribble(2'000'000, step)));
  const long baseMiB = PeakMiB();
  std::printf("one stroke of 2,000,000 points, a point every %.2f units; layer 1280 x 720\n", step);
  std::printf("  file size: %zu bytes\n", huge.SaveToText().size());
  if (argc > 2) {
    std::string why;
    if (!huge.SaveToFile(argv[2], &why)) std::printf("  not written: %s\n", why.c_str());
  }

  TZoomOffset zo;
  zo.Zoom = 1;
  auto draw = [&](const TSkPaths& list) {
    TImageP1 layer;
    layer.BitmapSetSize(1280, 720);
    const auto recs = LayerRecordsGet(&list);
    QElapsedTimer t;
    t.start();
    layer.DrawPathAll(zo, *recs, 1);
    return t.nsecsElapsed() / 1e6;
  };
  const double peerMs = draw(peer);
  const double hugeMs = draw(huge);
  std::printf("  1000 strokes of 200 points (peer): %9.1f ms\n", peerMs);
  std::printf("  the huge stroke:                   %9.1f ms   %6.2f x peer\n", hugeMs, hugeMs / peerMs);
  std::printf("  peak memory: %ld MiB (%ld MiB before drawing, the points themselves included)\n", PeakMiB(),
              baseMiB);

  // The window: the canvas replays on its thread; closing destroys the canvas.
  TSkPaths* list = &huge;
  auto* canvas = new TSkImage(nullptr);
  canvas->resize(1920, 1080);
  canvas->SetSkPaths(&list);
  canvas->show();
  QTest::qWait(50);
  canvas->ImageP1DrawPathAll();
  QTest::qWait(1000);  // the replay is under way
  QElapsedTimer t;
  t.start();
  delete canvas;
  std::printf("  canvas destroyed during its replay: %.1f ms\n", t.nsecsElapsed() / 1e6);
  return 0;
}
