#pragma once
// Writes pictures (and, optionally, sound) as an H.264 MP4 movie through libavcodec's
// x264 encoder: 4:2:0, constant quality (CRF), the index at the front of the file
// (faststart) so players start at once, AAC sound.
//
// The movie is written into a temporary file beside the output and renamed over it only
// by Finish, so a failed, cancelled or abandoned writer leaves nothing behind.
//
// Colours: pictures are converted with the BT.601 matrix in the limited range, which is
// what the program's own player (and FFmpeg's default conversion) undoes, and the movie is
// tagged so, so players that honour tags show the same colours.
//
// Threads: one thread at a time, any thread. The encoder runs threads of its own.

#include <QString>
#include <QtGlobal>
#include <memory>

class QImage;

namespace skm {

struct TMovieWriterSettings {
  int Width = 0;               // the pictures' size; an odd side is padded to even by
  int Height = 0;              // repeating the last row or column
  double Fps = 25;             // frames per second (29.97... is written as 30000/1001)
  int Crf = 18;                // 0 (lossless) .. 51
  QString Preset = QStringLiteral("medium");  // x264's speed preset
  int SampleRate = 0;          // 0: no sound
  int Channels = 0;            // 1 or 2
};

class TMovieWriter {
public:
  TMovieWriter();
  ~TMovieWriter();             // abandons an unfinished movie
  TMovieWriter(const TMovieWriter&) = delete;
  TMovieWriter& operator=(const TMovieWriter&) = delete;

  // Starts the movie for path; false with the reason in error.
  bool Open(const QString& path, const TMovieWriterSettings& settings, QString* error);
  // Appends one picture of the settings' size (any 32-bit RGB format of QImage).
  bool AddPicture(const QImage& picture, QString* error);
  // Appends sound: frames samples per channel, interleaved, at the settings' rate. Sound
  // and pictures may come in any proportion; the muxer interleaves them.
  bool AddSound(const float* interleaved, qint64 frames, QString* error);
  // Drains the encoders, writes the index and renames the movie into place.
  bool Finish(QString* error);
  // Stops and removes the temporary file (nothing when finished or never opened).
  void Abandon();

  qint64 PicturesWritten() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> d;
};

// Whether libavcodec offers the H.264 encoder the writer needs.
bool MovieWriterAvailable();

} // namespace skm
