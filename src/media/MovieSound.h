#pragma once
// The sound of a stretch of a movie, read piece by piece beside exported pictures. Times
// are those of the player: 100 ns units, 0 at the movie's first video frame (the video
// stream's start), so the sound lines up with the frames shown there.
//
// Threads: one thread at a time, any thread.

#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

namespace skm {

class TMovieSoundReader {
public:
  TMovieSoundReader();
  ~TMovieSoundReader();
  TMovieSoundReader(const TMovieSoundReader&) = delete;
  TMovieSoundReader& operator=(const TMovieSoundReader&) = delete;

  // Opens the stretch from .. to of movie's sound. True with Rate() 0 for a movie without
  // sound; false with the reason in error when its sound cannot be read.
  bool Open(const QString& movie, qint64 from, qint64 to, QString* error);
  int Rate() const;            // samples per second (a rate AAC cannot carry becomes 48 kHz)
  int Channels() const;        // 1 or 2 (more are mixed down to two)
  // Samples per channel in the stretch: exactly its length at Rate().
  qint64 Total() const;
  // Appends the stretch's samples (interleaved) up to sample `end` per channel, from where
  // the last call stopped. What the movie lacks there (before its sound starts, after it
  // ends, in a gap) is silence, so the pieces always add up to Total().
  bool ReadTo(qint64 end, std::vector<float>& out, QString* error);

private:
  struct TImpl;
  std::unique_ptr<TImpl> d;
};

} // namespace skm
