#pragma once
// The export of a comparison as a movie: lane 1's frames from -- to, lane 2 following at
// a frame offset (each clamped to its own movie) or a still picture, composed frame by
// frame exactly as the view export composes one picture (ViewExport.h), the annotations
// over them, and lane 1's sound of the same stretch, written as an H.264 MP4
// (MovieWriter.h). Lane 1's frame N + k is frame k of the movie, at lane 1's frame rate.
//
// The headless form, for scripts and tests:
//
//   sketchmark-movies --export-movie LANE1 [LANE2] [--from N] [--to M] [--offset K]
//       [--opacity X] [--side-by-side] [--annotations FILE.zpp] [--crf Q] [--no-sound]
//       --output OUT.mp4
//
// Threads: RunMovieExport on any one thread (the window runs it on a worker thread); the
// command line functions on the main thread with a QGuiApplication present.

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <string>

#include "canvas/SkCompare.h"
#include "canvas/ViewExport.h"

namespace skm {

// One export.
struct TMovieExportJob {
  QString Lane1;               // lane 1's movie
  QString Lane2;               // lane 2's movie; empty: Still (or nothing when that is null)
  QImage Still;                // lane 2's picture when it is not a movie
  qint64 From = 0;             // lane 1's frames, both included; clamped to the movie
  qint64 To = -1;              // -1: the last frame
  qint64 Offset = 0;           // lane 2's frame = lane 1's frame + Offset
  // The scene for a frame's pictures: where each lane lies, how they are drawn together,
  // the annotations (the list as text, SceneFor's Paths is set to it). Called once with
  // the first pictures; later frames only replace the pictures.
  std::function<TViewExportScene(const QImage& lane1, const QImage& lane2)> SceneFor;
  std::string Annotations;     // TSkPaths::SaveToText; empty: none
  qint64 AnnotationsEnd = -2;  // the list's undo window ends here (SkEnd); -2: all of it
  int Crf = 18;
  QString Preset = QStringLiteral("medium");
  bool Sound = true;
  QString Output;
};

struct TMovieExportResult {
  bool Ok = false;
  bool Cancelled = false;
  QString Error;               // why it failed
  qint64 Frames = 0;           // frames written
};

// Runs the export. progress(done, total) follows every frame; a set cancel stops it
// before the next frame. A failed or cancelled export leaves no file behind.
TMovieExportResult RunMovieExport(const TMovieExportJob& job,
                                  const std::function<void(qint64 done, qint64 total)>& progress = {},
                                  const std::atomic<bool>* cancel = nullptr);

// "12 / 300 frames, 0:14 left" (the time once a few frames give a pace).
QString MovieExportProgressText(qint64 done, qint64 total, double secondsSoFar);

// The suggested name: lane 1's file name without its extension, "-A-B.mp4" with the
// frames, beside lane 1's file.
QString MovieExportDefaultName(const QString& lane1File, qint64 from, qint64 to);

// --- the command line ---------------------------------------------------------------

struct TMovieExportOptions {
  QString Lane1;
  QString Lane2;
  qint64 From = -1;            // -1: mark A of lane 1's position file, else 0
  qint64 To = -1;              // -1: mark B of lane 1's position file, else the last frame
  bool HasOffset = false;      // false: lane 2's saved link offset, else 0
  qint64 Offset = 0;
  float Opacity = 0.5f;
  bool SideBySide = false;     // the same as Compare.Mode == SideBySide
  TCompareState Compare;       // stacked unless a mode is given
  QString Annotations;
  int Crf = 18;
  bool Sound = true;
  QString Output;
};

bool IsMovieExportCommand(int argc, char** argv);
// False after a message for a bad command line (exit code 2).
bool MovieExportParse(int argc, char** argv, TMovieExportOptions& o);
// The exit code: 0 written, 1 a failure told on stderr.
int RunMovieExportCommand(const TMovieExportOptions& o);
int MovieExportMain(int argc, char** argv);

} // namespace skm
