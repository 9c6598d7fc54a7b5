#pragma once
// The user's preferences: program-wide variables named after their keys in the settings
// file, read once when the main window is created and written once when it closes.
//
// Threads: UI thread only; the variables are plain values read directly where needed.

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/core/MediaTime.h"
#include "platform/core/TraLayerSettings.h"

namespace skm {

// All settings; `gSettings` holds the values in force, `gSettingsDefaults` the built-in
// ones (the setup dialog's Default button restores those, never the file's).
struct TSettings {
  uint8_t Mode = 0;                        // "Theme": 0 Auto, 1 Light, 2 Dark
  TMediaTime Range0FWD1 = 10'000'000;      // "TraTrack": mark A back with Ctrl (0.1..3 s)
  TMediaTime Range0FWD2 = 30'000'000;      // "TraTrack": mark A back with Shift (3..9 s)
  // "TraLayer": the transport bar's steps, built-in values from their home in
  // platform/core/TraLayerSettings.h.
  TMediaTime BtnBWardD = kTraLayerDefaults.BtnBWardD;  // step-back button (0.1..60 s)
  TMediaTime BtnFWardD = kTraLayerDefaults.BtnFWardD;  // step-forward button (0.1..60 s)
  uint64_t KeyXWard0D = kTraLayerDefaults.KeyXWard0D;  // frames per key step with Ctrl (1..4)
  uint64_t KeyXWard1D = kTraLayerDefaults.KeyXWard1D;  // frames per plain key step (5..9)
  uint64_t KeyXWard3D = kTraLayerDefaults.KeyXWard3D;  // frames per key step with Shift (10..20)
  bool LoopAB = false;                     // "TraLayer": playing loops between marks A and B (L)
  bool ZPPWBrdAutoSave = false;            // "Setup": whiteboard file loaded at start, saved at close
  bool VPOAutoSave = false;                // "Setup": range marks saved automatically
  bool ZPPImgsAutoSave = true;             // "Setup": drawings over the pictures kept beside lane 1's
                                           // file; only in the file when off
  bool DoSnapBitmap = false;               // "SnapBitmap": frame splitter of lane 1 on
  int32_t Counts = 16;                     // "SnapBitmap": frames the splitter keeps (2..40)
  float Alpha = 2.0f;                      // "SnapBitmap": splitter blending weight (0.1..4)
  // "Setup": MiB of frames each lane keeps around its playhead (64..16384); 0, the default,
  // leaves it to the media framework (by the machine's memory). Only in the file, written
  // when not 0.
  uint32_t FrameCacheMiB = 0;
  // "Compare": how the lanes are compared, kept from one run to the next.
  uint8_t CompareMode = 0;                 // "Mode": 0 stacked, 1 side by side, 2 wipe, 3 difference
  float WipePos = 0.5f;                    // "WipePos": the wipe divider across the canvas (0..1)
  bool WipeHorizontal = false;             // "WipeHorizontal": a horizontal divider, lane 1 above
  int32_t DifferenceGain = 1;              // "Gain": the difference's gain (1, 2, 4 or 8)
};

extern TSettings gSettings;
extern TSettings gSettingsDefaults;

// Copies the variables into the defaults copy; runs once at program initialisation.
void SettingsDefaultsKeep();
// Clamps every variable into its range (64-bit values unsigned, Counts signed, Alpha in double).
void SettingsClamp();
// Reads the settings file into the variables (missing file or bad values keep the
// current ones), then clamps.
void SettingsLoad();
// Clamps, then rewrites the settings file keeping unknown sections and keys. False with
// a message when the file cannot be written or could not be read (it then stays as it
// was). A file that reads but is not settings text (binary, UTF-16, no sections) is
// moved aside first, never lost: notice then names both files.
bool SettingsSave(QString* error = nullptr, QString* notice = nullptr);
// Same, on an explicit file (the tests and SettingsLoad/Save use these).
void SettingsLoadFrom(const QString& fileName);
bool SettingsSaveTo(const QString& fileName, QString* error = nullptr, QString* notice = nullptr);

// The folder the settings and whiteboard files live in: the override (SetConfigDir, or
// the environment variable SKM_CONFIG_DIR) if given; else the program's folder when it
// is writable (a portable install); else $XDG_CONFIG_HOME/sketchmark-movies.
QString ConfigDir();
// Overrides the folder (the --config-dir option). Empty restores the default rule.
void SetConfigDir(const QString& dir);
// ConfigDir() + "/sketchmark-movies.ini".
QString SettingsFileName();
// ConfigDir() + "/whiteboard_i.zpp": the whiteboard's annotation file, loaded and saved by
// the main window and deleted by the setup dialog.
QString WhiteboardFileName();

// A TOpenKind (kOpenNothing, kOpenStill or kOpenMovie of openkind/OpenKind.h): by
// the extension, and by the content when the extension does not say (KindOf there).
int FileKind(const QString& fileName);
// The extensions (lower case, with the dot) of kOpenStill or kOpenMovie; empty for any
// other kind.
const QStringList& FileKindExtensions(int kind);

} // namespace skm
