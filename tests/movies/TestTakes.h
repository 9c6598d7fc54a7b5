#pragma once
// Takes cut from one generated recording, for finding the offset between two takes. The
// recording is a function of time and a seed: tones that come and go and clicks at
// irregular moments; a bright square that darts between places and rests between darts.
// A take is the stretch [Start, Start + Seconds) of it at any frame rate and sample rate,
// with noise of its own added, encoded by the `ffmpeg` program. Two takes of one seed
// show the same moment at times that differ by exactly the difference of their starts:
// a moment at time t of take A is at t + (A.Start - B.Start) in take B.
//
// Takes are made once into the test movie cache (see TestMovies.h) and reused.
//
// Threads: MakeTake may be called from several test threads (temporary names, renamed).

#include <cstdint>
#include <string>

namespace skmtest {

struct TTakeRecipe {
  uint32_t Seed = 1;          // the recording; another seed is an unrelated one
  double Start = 0;           // where the take starts in the recording, seconds (>= 0)
  double Seconds = 20;        // its length
  std::string Rate = "25";    // frame rate as ffmpeg reads it ("30000/1001")
  int Width = 160, Height = 90;
  bool Video = true;          // with pictures
  bool Audio = true;          // with sound
  int SampleRate = 48000;
  std::string AudioCodec = "aac";  // "aac", "mp3" or "pcm" (PCM goes into a QuickTime file)
  bool Silent = false;        // the sound stream holds nothing but the take's noise
  double SoundNoise = 0.02;   // amplitude (full scale 1) of white noise added to the sound
  int PictureNoise = 0;       // grey levels of noise added to each pixel
  uint32_t NoiseSeed = 0;     // the take's own noise
  // More ffmpeg output options before the file name ("-preset ultrafast").
  std::string VideoCodec = "-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p";
};

// The path of the take, made with ffmpeg on first use; empty when ffmpeg fails (the
// message is printed).
std::string MakeTake(const TTakeRecipe& recipe);

// Frames per second of a rate as ffmpeg reads it ("30000/1001" -> 29.97).
double RateValue(const std::string& rate);

} // namespace skmtest
