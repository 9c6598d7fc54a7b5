#pragma once
// Headless commands for users and scripts: write the frame the viewer would show at a
// frame number to an image file, or print a movie's frame facts.
//
// Threads: call from the main thread with a QCoreApplication present (no event loop
// needs to run). Messages go to stderr, the facts to stdout; each returns the process
// exit code (0 on success).

#include <QString>
#include <QtGlobal>
#include <memory>

class QImage;

namespace skm {

class TMfPackPlayer;

// The frames of one movie, one after another, each taken exactly as GrabMovieFrame takes
// it (the same session, seek and picture) but with the movie opened once. The session
// keeps a small frame budget: an export reads forward and needs no history.
//
// Threads: one thread at a time, any thread. The reasons of failures, a failed open's
// included, are in the functions' error texts.
class TMovieFrames {
public:
  TMovieFrames();
  ~TMovieFrames();
  TMovieFrames(const TMovieFrames&) = delete;
  TMovieFrames& operator=(const TMovieFrames&) = delete;

  // Opens movie; false with the reason in error.
  bool Open(const QString& movie, QString* error);
  // The movie's facts once open.
  int Width() const;
  int Height() const;
  double Fps() const;          // 0 when the movie names none
  qint64 Step() const;         // 100 ns units per frame
  qint64 Count() const;        // frames, as --frame-info counts them
  // Frame `frame` (0 .. Count() - 1); false with the reason in error.
  bool Frame(qint64 frame, QImage& image, QString* error);
  void Close();

private:
  std::shared_ptr<TMfPackPlayer> FPlayer;
  qint64 FAt = -1;             // the frame the session rests on
};

// Opens movie and takes frame `frame` (its time is frame x Step) exactly as the viewer
// shows it. 0 on success with the picture in image; otherwise 1 after a message on stderr.
int GrabMovieFrame(const QString& movie, qint64 frame, QImage& image);

// Opens movie, seeks to frame x Step and writes that frame to out (format by its
// extension, PNG for ".png"), through a temporary file and a rename.
int RunExportFrame(const QString& movie, qint64 frame, const QString& out);

// Prints width, height, frame rate, step, duration and the number of frames of movie.
int RunFrameInfo(const QString& movie);

} // namespace skm
