// The real main window with 1080p H.264 movies (run on an X display, e.g. under Xvfb):
//
// 1. First picture: from handing the file to the window (as the command line does) to the
//    end of the first paint of the canvas showing the movie's picture, against the
//    libavcodec floor measured in the same run: open, decode the first frame, convert it
//    to BGRA. Reported as the ratio of medians, and with one 10 ms frame poll taken off.
// 2. Playback: two 1080p30 lanes stacked at 50 % opacity, both playing for 20 s: pictures
//    delivered and painted per lane per second, frames skipped (index gaps), and the CPU
//    time per second of the program against mpv drawing the same two files side by side
//    (--lavfi-complex hstack, X11 output) for the same time.
// 3. A held back-step key (Ctrl+Z) the way a user holds it: a hold, a move elsewhere,
//    another hold, the key repeating every 40 ms (X's usual rate) on a 1080p movie with a
//    group of pictures of 250, each move landing in a group whose predecessor nothing has
//    decoded. Per hold: frames per second of holding, frames never shown, and how late
//    each step's picture came (from its repeat to its picture delivered to the canvas).
//
// Usage: skm_window_bench [runs=7] [seconds=20] [parts=first,play,hold]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "app/FrmMain.h"
#include "app/settings/Setup.h"
#include "canvas/SkImage.h"
#include "controls/TraValue.h"
#include "media/MfPackManager.h"
#include "platform/FMXUtils.h"
#include "app/dialogs/MessageService.h"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.back() - v.front();
}

double CpuSeconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The floor: open, decode the first video frame, convert it to BGRA.
double FloorFirstPicture(const std::string& path) {
  const auto t0 = Clock::now();
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(fmt, nullptr);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[si]->codecpar);
  dec->thread_count = 0;
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  while (!got && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == si && avcodec_send_packet(dec, pkt) >= 0)
      got = avcodec_receive_frame(dec, frame) == 0;
    av_packet_unref(pkt);
  }
  if (!got) {
    avcodec_send_packet(dec, nullptr);
    got = avcodec_receive_frame(dec, frame) == 0;
  }
  std::vector<uint8_t> bgra(size_t(frame->width) * frame->height * 4);
  SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  uint8_t* dst[1] = {bgra.data()};
  int stride[1] = {frame->width * 4};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
  const double ms = Ms(Clock::now() - t0);
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return got ? ms : -1;
}

class TQuiet final : public skm::TMessageService {
public:
  void ShowMessage(const QString& t) override { std::fprintf(stderr, "message: %s\n", qPrintable(t)); }
  bool Confirm(const QString&) override { return false; }
};

// Ends with the first paint of the canvas after lane 1 got its picture.
class TPaintWatch : public QObject {
public:
  bool Armed = false;
  Clock::time_point Painted{};
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++Paints;
      if (Armed && Painted == Clock::time_point{}) Painted = Clock::now(); // paint runs after this filter
    }
    return false;
  }
};

struct TFirstPicture {
  double Opened = 0, Captured = 0, Painted = 0; // ms from handing over the file
};

TFirstPicture AppFirstPicture(const QString& movie) {
  skm::TMainFrm w;
  w.resize(1280, 780);
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "the window was not shown in time\n");
  QTest::qWait(200);
  TPaintWatch watch;
  w.SkImage->installEventFilter(&watch);
  auto orig = w.MfPackManager1->TimerViewProc;
  Clock::time_point captured{};
  w.MfPackManager1->TimerViewProc = [&](const QImage& b) {
    orig(b);
    if (!watch.Armed) captured = Clock::now();
    watch.Armed = true;
  };
  const auto t0 = Clock::now();
  w.OpenArguments({movie});
  const auto opened = Clock::now();
  QElapsedTimer guard;
  guard.start();
  while (watch.Painted == Clock::time_point{} && guard.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  // The paint event handler itself: count until it has run.
  QCoreApplication::processEvents();
  TFirstPicture r{Ms(opened - t0), Ms(captured - t0), Ms(watch.Painted - t0)};
  w.close();
  return r;
}

struct TLaneCount {
  int Delivered = 0, Skipped = 0;
  int64_t Last = -1;
};

void Playback(const QString& m1, const QString& m2, int seconds) {
  skm::TMainFrm w;
  w.resize(1280, 780);
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "the window was not shown in time\n");
  w.OpenArguments({m1, m2});
  w.SkImage->ImageV2OpacityChange(0.5f);
  w.TraOpacity->SetValue(0.5f);
  TLaneCount lanes[2];
  TPaintWatch paints;
  w.SkImage->installEventFilter(&paints);
  skm::TMfPackManager* managers[2] = {w.MfPackManager1, w.MfPackManager2};
  for (int i = 0; i < 2; ++i) {
    auto orig = managers[i]->TimerViewProc;
    managers[i]->TimerViewProc = [&, i, orig](const QImage& b) {
      orig(b);
      TLaneCount& c = lanes[i];
      const uint64_t step = managers[i]->MediaSTEP();
      const int64_t index = step ? int64_t(managers[i]->CurrentTime() / step) : -1;
      if (c.Last >= 0 && index > c.Last + 1) c.Skipped += int(index - c.Last - 1);
      c.Last = index;
      ++c.Delivered;
    };
  }
  QTest::qWait(300);
  const double cpu0 = CpuSeconds();
  const int paints0 = paints.Paints;
  w.TraBtnPlayXExecute();
  QTest::qWait(seconds * 1000);
  const double cpu = CpuSeconds() - cpu0;
  const int painted = paints.Paints - paints0;
  w.close();
  for (int i = 0; i < 2; ++i)
    std::printf("lane %d: %.1f pictures/s delivered, %d frames skipped\n", i + 1,
                double(lanes[i].Delivered) / seconds, lanes[i].Skipped);
  std::printf("canvas paints: %.1f/s\n", double(painted) / seconds);
  std::printf("program CPU: %.2f s per second of playback\n", cpu / seconds);
}

// Presses and releases as X delivers a held key: one press, then release/press pairs
// marked as repeats, then the last release; spontaneous, as the window system's are.
void SendKey(QWidget* to, bool press, bool repeat) {
  QTest::simulateEvent(to, press, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"), repeat, 0);
}

void HeldSteps(const QString& movie) {
  skm::TMainFrm w;
  w.resize(1280, 780);
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "the window was not shown in time\n");
  w.OpenArguments({movie});
  skm::TMfPackManager* m = w.MfPackManager1;
  const uint64_t step = m->MediaSTEP();
  if (!step) return;
  struct TShown { Clock::time_point at; int64_t index; };
  std::vector<TShown> shown;
  auto orig = m->TimerViewProc;
  m->TimerViewProc = [&](const QImage& b) {
    orig(b);
    shown.push_back({Clock::now(), int64_t(m->CurrentTime() / step)});
  };
  struct THold { int from, steps; };
  const int frames = int(m->Duration() / step);
  const THold holds[] = {{std::min(frames - 1, 400), 60}, {std::min(frames - 1, 260), 80},
                         {std::min(frames - 1, 510), 80}};
  std::vector<double> allLate;
  int allMissing = 0;
  for (const THold& h : holds) {
    // The move: a seek, as a click on the track makes it; once its picture is there, the
    // hold starts 300 ms later (a key's first repeat comes that long after its press).
    shown.clear();
    m->SetCurrentTime(uint64_t(h.from) * step);
    QElapsedTimer landing;
    landing.start();
    while ((shown.empty() || shown.back().index != h.from) && landing.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QTest::qWait(300);
    shown.clear();
    std::vector<Clock::time_point> presses;
    QWidget* target = &w;
    const auto start = Clock::now();
    auto due = start;
    for (int i = 0; i < h.steps; ++i) {
      if (i > 0) SendKey(target, false, true);
      presses.push_back(Clock::now());
      SendKey(target, true, i > 0);
      due += std::chrono::milliseconds(40);
      // Wait in the event loop, as the program does between two repeats (no spinning: a
      // busy loop here would take a core from the program's own threads).
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count());
      if (left > 0) {
        QEventLoop loop;
        QTimer::singleShot(left, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
      }
    }
    SendKey(target, false, false);
    const auto endHold = Clock::now();
    QTest::qWait(500);
    // Step i asks for from - 1 - i; its picture is the first delivered at or below it.
    std::vector<double> late;
    for (int i = 0; i < int(presses.size()); ++i) {
      const int64_t want = h.from - 1 - i;
      double ms = -1;
      for (const TShown& s : shown)
        if (s.index <= want && s.at >= presses[size_t(i)]) { ms = Ms(s.at - presses[size_t(i)]); break; }
      late.push_back(ms < 0 ? Ms(Clock::now() - presses[size_t(i)]) : ms);
    }
    std::vector<int64_t> seen;
    for (const TShown& s : shown) seen.push_back(s.index);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    int missing = 0;
    for (int64_t k = h.from - h.steps; k < h.from; ++k)
      if (!std::binary_search(seen.begin(), seen.end(), k)) ++missing;
    const double secs = std::chrono::duration<double>(endHold - start).count();
    const auto over = std::count_if(late.begin(), late.end(), [](double v) { return v > 100.0; });
    std::printf("hold from %d, %d repeats: %.1f frames shown/s of holding, %d never shown, ends on %lld; "
                "picture late median %.1f worst %.1f ms, %ld over 100 ms\n",
                h.from, h.steps, double(seen.size()) / secs, missing,
                shown.empty() ? -1LL : (long long)shown.back().index, Median(late),
                *std::max_element(late.begin(), late.end()), long(over));
    allLate.insert(allLate.end(), late.begin(), late.end());
    allMissing += missing;
  }
  std::printf("held steps: worst picture late %.1f ms, %d frames never shown (goal: none over 100 ms, "
              "none missing)\n",
              *std::max_element(allLate.begin(), allLate.end()), allMissing);
  w.close();
}

double MpvCpuPerSecond(const std::string& m1, const std::string& m2, int seconds) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string len = "--length=" + std::to_string(seconds);
    const std::string ext = "--external-file=" + m2;
    execlp("mpv", "mpv", "--no-config", "--really-quiet", "--no-audio", "--vo=x11", "--hwdec=no",
           "--lavfi-complex=[vid1][vid2]hstack[vo]", len.c_str(), ext.c_str(), m1.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  rusage u{};
  const auto t0 = Clock::now();
  wait4(pid, &status, 0, &u);
  const double wall = Ms(Clock::now() - t0) / 1000.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  return cpu / std::max(1.0, wall);
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string parts = argc > 3 ? argv[3] : "first,play,hold";
  auto want = [&](const char* p) { return parts.find(p) != std::string::npos; };
  QApplication app(argc, argv);
  TQuiet quiet;
  skm::SetMessageService(&quiet);
  skm::KeyHookInstall();  // the held-key table, as the program's start installs it
  skm::SetConfigDir(QDir::tempPath() + "/skm-window-bench");
  QDir().mkpath(skm::ConfigDir());

  // Two 1080p30 H.264 movies (a test pattern, and the same pattern turned upside down).
  const std::string dir = (QDir::tempPath() + "/skm-window-bench").toStdString();
  auto make = [&](const std::string& name, const std::string& filter, int secs = 0, const char* rate = "30",
                  int gop = 60) {
    const std::string path = dir + "/" + name;
    if (QFile::exists(QString::fromStdString(path))) return path;
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=" + std::string(rate) +
                            " -t " + std::to_string(secs ? secs : seconds + 3) + " -vf " + filter +
                            " -c:v libx264 -preset veryfast -g " + std::to_string(gop) + " -bf 2 -pix_fmt yuv420p " +
                            path + ".tmp.mp4 && mv " + path + ".tmp.mp4 " + path;
    return std::system(cmd.c_str()) == 0 ? path : std::string();
  };
  const std::string movie = make("lane1-" + std::to_string(seconds) + ".mp4", "null");
  const std::string movie2 = make("lane2-" + std::to_string(seconds) + ".mp4", "vflip");
  if (movie.empty() || movie2.empty()) return 1;

  if (want("hold")) {
    // Noise makes every frame cost what a camera's does to decode.
    const std::string held = make("held-gop250.mp4", "noise=alls=3:allf=t", 21, "30000/1001", 250);
    if (held.empty()) return 1;
    for (int i = 0; i < std::max(1, runs / 2); ++i) HeldSteps(QString::fromStdString(held));
  }
  std::vector<double> floor, appMs, openMs, captureMs;
  for (int i = 0; i < runs && want("first"); ++i) {
    floor.push_back(FloorFirstPicture(movie));
    const TFirstPicture t = AppFirstPicture(QString::fromStdString(movie));
    appMs.push_back(t.Painted);
    openMs.push_back(t.Opened);
    captureMs.push_back(t.Captured);
  }
  if (want("first")) {
    std::printf("first picture, medians: open returned %.1f ms, picture delivered %.1f ms, painted %.1f ms\n",
                Median(openMs), Median(captureMs), Median(appMs));
    const double f = Median(floor), a = Median(appMs);
    std::printf("first picture: program %.1f ms (spread %.1f), floor %.1f ms (spread %.1f)\n", a, Spread(appMs), f,
                Spread(floor));
    std::printf("ratio %.2f; with one 10 ms frame poll taken off %.2f (goal <= 1.5)\n", a / f, (a - 10) / f);
  }
  if (!want("play")) return 0;

  Playback(QString::fromStdString(movie), QString::fromStdString(movie2), seconds);
  const double mpv = MpvCpuPerSecond(movie, movie2, seconds);
  if (mpv > 0) std::printf("mpv CPU: %.2f s per second (hstack, x11 output)\n", mpv);
  else std::printf("mpv did not run\n");
  return 0;
}
