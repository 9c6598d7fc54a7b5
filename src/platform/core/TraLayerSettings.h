#pragma once
// The transport bar's step settings ("TraLayer" in the settings file) and their built-in
// values. Their one home: the bar (transport/) acts on them and the preferences
// (app/settings/) read, write and restore them, and this is the lowest layer both may
// include, so neither copies the other's numbers.
//
// Threads: plain values; any.

#include <cstdint>

#include "platform/core/MediaTime.h"

namespace skm {

struct TTraLayerSettings {
  TMediaTime BtnBWardD = 100'000'000; // step-back button: 10 s
  TMediaTime BtnFWardD = 300'000'000; // step-forward button: 30 s
  uint64_t KeyXWard0D = 1;            // frames per key step with Ctrl held
  uint64_t KeyXWard1D = 5;            // frames per key step without Shift or Ctrl
  uint64_t KeyXWard3D = 10;           // frames per key step with Shift held
};

// The built-in values.
inline constexpr TTraLayerSettings kTraLayerDefaults{};

} // namespace skm
