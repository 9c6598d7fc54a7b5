#pragma once
// What the offset finder compares, decoded straight from a movie file without a session:
// its sound as mono samples at a low rate, and its pictures' motion (how much each small
// grey frame differs from the one before).
//
// Times are seconds of the movie's presentation, the same time 0 as the sessions' (the
// first video frame, else the first audio sample), so a time found here is a frame the
// viewer shows: frame = time / Step of the movie's frame rate (RateNum / RateDen).
//
// Threads: any thread; each call owns its FFmpeg objects and shares nothing, so two movies
// decode side by side on two threads. The progress callback runs on the calling thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skm::mf {

// Called every few hundred milliseconds of the movie decoded with the fraction done
// (0 to 1); returning false stops the decoding (the call answers Cancelled).
using TSignalProgress = std::function<bool(double done)>;

enum class TSignalStatus {
  Ok,         // the signal is filled
  NoStream,   // the movie has no stream of that kind
  Failed,     // the file cannot be read or decoded (error says why)
  Cancelled,  // the progress callback asked to stop
};

// The stretch of the movie to decode, in seconds; To < 0 means to its end.
struct TSignalRange {
  double From = 0;
  double To = -1;
};

// What a movie's timing is, for turning times into the viewer's frames.
struct TMovieTiming {
  bool HasVideo = false;
  bool HasSound = false;
  uint32_t RateNum = 25, RateDen = 1;  // the frame rate the viewer counts frames by
  double Duration = 0;                 // seconds, 0 when unknown
};

struct TSoundSignal {
  int Rate = 0;                // samples per second
  double Start = 0;            // movie time of Samples[0]
  std::vector<float> Samples;  // the channels mixed to one, full scale 1
};

struct TMotionSignal {
  std::vector<double> Times;  // movie time of each frame decoded, in order
  // Motion[i]: mean absolute difference of frame i's grey pixels (0 to 255) from frame
  // i - 1's; Motion[0] is 0.
  std::vector<float> Motion;
};

// Probes the movie's streams and frame rate; false with a message when it cannot be read.
bool ProbeTiming(const std::string& path, TMovieTiming& out, std::string* error);

// Decodes the best sound stream of range, mixed to mono at rate samples per second.
TSignalStatus DecodeSound(const std::string& path, int rate, TSignalRange range, TSoundSignal& out,
                          std::string* error, const TSignalProgress& progress = {});

// Decodes the best video stream of range as grey pictures width pixels wide (the height
// follows the display aspect) and measures the motion between consecutive frames.
TSignalStatus DecodeMotion(const std::string& path, int width, TSignalRange range, TMotionSignal& out,
                           std::string* error, const TSignalProgress& progress = {});

} // namespace skm::mf
