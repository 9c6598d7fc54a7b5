/*
 * Keeps the settings in force and the built-in copy as program-wide values, and moves them to and
 * from an INI file through TIniFile. Loading reads each key with the current value as its fallback
 * and clamps everything at the end. Saving clamps, loads the existing file first so unknown
 * sections survive, and moves an unparsable file aside. It then writes the known keys, some only
 * when they differ from the built-in values. ConfigDir decides where both the settings and
 * whiteboard files live.
 */
#include "app/settings/Setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <algorithm>

#include "platform/core/IniFile.h"
#include "openkind/OpenKind.h"

namespace skm {

TSettings gSettings;
TSettings gSettingsDefaults;

namespace {

QString gConfigDirOverride;

// Files move between locales: "." is always written and both "." and the user's
// separator are read.
char LocaleSeparator() {
  const QString sep = QLocale().decimalPoint();
  // Only a one-character ASCII separator fits in a char, such as ',' in a German locale; anything
  // else falls back to '.'.
  return sep.size() == 1 && sep.at(0).unicode() < 128 ? static_cast<char>(sep.at(0).unicode()) : '.';
}

template <typename T>
void ClampU(T& v, T lo, T hi) {
  // With lo not above hi, at most one of the two tests changes v.
  if (v < lo) v = lo;
  if (v > hi) v = hi;
}

} // namespace

void SettingsDefaultsKeep() { gSettingsDefaults = gSettings; }

void SettingsClamp() {
  TSettings& s = gSettings;
  // These bounds are the seconds ranges of Setup.h in TMediaTime units, at 1'000'000 per 0.1 s, so
  // 0.1..3 s becomes 1'000'000..30'000'000.
  ClampU<TMediaTime>(s.Range0FWD1, 1'000'000, 30'000'000);
  ClampU<TMediaTime>(s.Range0FWD2, 30'000'000, 90'000'000);
  ClampU<TMediaTime>(s.BtnBWardD, 1'000'000, 600'000'000);
  ClampU<TMediaTime>(s.BtnFWardD, 1'000'000, 600'000'000);
  // Being unsigned, a count read as -3 arrives huge and lands on the upper bound, e.g. 4 for
  // KeyXWard0D.
  ClampU<uint64_t>(s.KeyXWard0D, 1, 4);
  ClampU<uint64_t>(s.KeyXWard1D, 5, 9);
  ClampU<uint64_t>(s.KeyXWard3D, 10, 20);
  ClampU<int32_t>(s.Counts, 2, 40);
  const double a = s.Alpha;
  if (!(a >= 0.1)) s.Alpha = 0.1f; // NaN lands on the lower bound too
  else if (a > 4.0) s.Alpha = 4.0f;
  // 0 means the framework chooses, so it skips the clamp; 10 becomes 64 and 20000 becomes 16384.
  if (s.FrameCacheMiB != 0) ClampU<uint32_t>(s.FrameCacheMiB, 64, 16384);
  // CompareMode is unsigned, so only the top needs checking, and anything above 3 returns to
  // stacked.
  if (s.CompareMode > 3) s.CompareMode = 0;
  const double w = s.WipePos;
  if (!(w >= 0)) s.WipePos = !(w == w) ? 0.5f : 0.0f; // NaN back to the middle
  else if (w > 1) s.WipePos = 1;
  // Gains are powers of two: anything else is taken as no gain.
  if (s.DifferenceGain != 1 && s.DifferenceGain != 2 && s.DifferenceGain != 4 && s.DifferenceGain != 8)
    s.DifferenceGain = 1;
}

void SettingsLoadFrom(const QString& fileName) {
  TIniFile ini;
  ini.LoadFromFile(fileName.toStdString()); // unreadable reads as empty: defaults stay
  const char sep = LocaleSeparator();
  TSettings& s = gSettings;

  // Every read passes the current value as its fallback, so a missing key keeps what gSettings
  // already held; any Mode other than 1 or 2 becomes Auto.
  const int mode = ini.ReadInteger("Theme", "Mode", s.Mode);
  s.Mode = (mode == 1 || mode == 2) ? static_cast<uint8_t>(mode) : 0;

  auto readTime = [&](const char* sec, const char* key, TMediaTime& v) {
    // The file holds seconds as a float, read with either separator, and converted back to
    // TMediaTime.
    v = SecondsToTime(ini.ReadFloat(sec, key, TimeToSeconds(v), sep));
  };
  readTime("TraTrack", "Range0FWD1", s.Range0FWD1);
  readTime("TraTrack", "Range0FWD2", s.Range0FWD2);
  readTime("TraLayer", "BtnBWardD", s.BtnBWardD);
  readTime("TraLayer", "BtnFWardD", s.BtnFWardD);

  auto readCount = [&](const char* key, uint64_t& v) {
    // A 32-bit integer sign-extended: -3 becomes a huge unsigned count.
    v = static_cast<uint64_t>(static_cast<int64_t>(ini.ReadInteger("TraLayer", key, static_cast<int32_t>(v))));
  };
  readCount("KeyXWard0D", s.KeyXWard0D);
  readCount("KeyXWard1D", s.KeyXWard1D);
  readCount("KeyXWard3D", s.KeyXWard3D);

  // The misspelled older key is read first, so the correct key, when present, overrides it; saving
  // drops the old key.
  s.ZPPWBrdAutoSave = ini.ReadBool("Setup", "ZPPWBrdAutSave", s.ZPPWBrdAutoSave);
  s.ZPPWBrdAutoSave = ini.ReadBool("Setup", "ZPPWBrdAutoSave", s.ZPPWBrdAutoSave);
  s.VPOAutoSave = ini.ReadBool("Setup", "VPOAutoSave", s.VPOAutoSave);
  s.ZPPImgsAutoSave = ini.ReadBool("Setup", "ZPPImgsAutoSave", s.ZPPImgsAutoSave);
  s.LoopAB = ini.ReadBool("TraLayer", "LoopAB", s.LoopAB);

  s.DoSnapBitmap = ini.ReadBool("SnapBitmap", "DoSnapBitmap", s.DoSnapBitmap);
  s.Counts = ini.ReadInteger("SnapBitmap", "Counts", s.Counts);
  s.Alpha = static_cast<float>(ini.ReadFloat("SnapBitmap", "Alpha", s.Alpha, sep));
  // Negative values read as 0: the framework's choice.
  s.FrameCacheMiB = static_cast<uint32_t>(
      std::max(0, ini.ReadInteger("Setup", "FrameCacheMiB", static_cast<int32_t>(s.FrameCacheMiB))));
  // Values outside 0..3 fall back to 0, stacked.
  const int compare = ini.ReadInteger("Compare", "Mode", s.CompareMode);
  s.CompareMode = compare >= 0 && compare <= 3 ? static_cast<uint8_t>(compare) : 0;
  s.WipePos = static_cast<float>(ini.ReadFloat("Compare", "WipePos", s.WipePos, sep));
  s.WipeHorizontal = ini.ReadBool("Compare", "WipeHorizontal", s.WipeHorizontal);
  s.DifferenceGain = ini.ReadInteger("Compare", "Gain", s.DifferenceGain);
  // Clamping last puts every value taken from the file into its range, whatever the file held.
  SettingsClamp();
}

bool SettingsSaveTo(const QString& fileName, QString* error, QString* notice) {
  // Clamping before writing keeps the file from ever holding out-of-range values.
  SettingsClamp();
  TIniFile ini;
  std::string err;
  const std::string path = fileName.toStdString();
  // The existing file is loaded first so that sections and keys not written below are saved back
  // unchanged.
  const TFileRead read = ini.Load(path, &err);
  // An unreadable existing file must not be replaced by one that lost its other keys.
  if (read == TFileRead::Unreadable) {
    if (error) *error = QString::fromStdString(err);
    return false;
  }
  if (read == TFileRead::Unparsed) {
    // Not ours to judge: whatever it holds is kept under another name.
    const std::optional<std::string> aside = MoveFileAside(path, &err);
    // When the file cannot be moved aside, nothing is written and the original stays where it was.
    if (!aside) {
      if (error) *error = QString::fromStdString(err);
      return false;
    }
    if (notice)
      *notice = QStringLiteral("The settings file \"%1\" could not be read; it was kept as \"%2\" and new "
                               "settings were written.")
                    .arg(fileName, QString::fromStdString(*aside));
  }
  const TSettings& s = gSettings;
  ini.WriteInteger("Theme", "Mode", s.Mode);
  ini.WriteFloat("TraTrack", "Range0FWD1", TimeToSeconds(s.Range0FWD1));
  ini.WriteFloat("TraTrack", "Range0FWD2", TimeToSeconds(s.Range0FWD2));
  ini.WriteFloat("TraLayer", "BtnBWardD", TimeToSeconds(s.BtnBWardD));
  ini.WriteFloat("TraLayer", "BtnFWardD", TimeToSeconds(s.BtnFWardD));
  ini.WriteInteger("TraLayer", "KeyXWard0D", static_cast<int64_t>(s.KeyXWard0D));
  ini.WriteInteger("TraLayer", "KeyXWard1D", static_cast<int64_t>(s.KeyXWard1D));
  ini.WriteInteger("TraLayer", "KeyXWard3D", static_cast<int64_t>(s.KeyXWard3D));
  ini.WriteBool("Setup", "ZPPWBrdAutoSave", s.ZPPWBrdAutoSave);
  ini.WriteBool("Setup", "VPOAutoSave", s.VPOAutoSave);
  // Written only when off, so a default file stays as it always was.
  if (!s.ZPPImgsAutoSave)
    ini.WriteBool("Setup", "ZPPImgsAutoSave", false);
  else
    ini.DeleteKey("Setup", "ZPPImgsAutoSave");
  // Written only while on, so a default settings file stays as it was.
  if (s.LoopAB)
    ini.WriteBool("TraLayer", "LoopAB", true);
  else
    ini.DeleteKey("TraLayer", "LoopAB");
  ini.WriteBool("SnapBitmap", "DoSnapBitmap", s.DoSnapBitmap);
  ini.WriteInteger("SnapBitmap", "Counts", s.Counts);
  ini.WriteFloat("SnapBitmap", "Alpha", static_cast<double>(s.Alpha));
  if (s.FrameCacheMiB != 0)
    ini.WriteInteger("Setup", "FrameCacheMiB", static_cast<int64_t>(s.FrameCacheMiB));
  else
    ini.DeleteKey("Setup", "FrameCacheMiB");
  // The value lives on under ZPPWBrdAutoSave, written above.
  ini.DeleteKey("Setup", "ZPPWBrdAutSave");
  // Like the frame budget, the compare keys are written once they differ from the
  // built-in values, so a file of a user who never changed them stays as it was.
  const TSettings builtIn;
  if (s.CompareMode != builtIn.CompareMode || s.WipePos != builtIn.WipePos ||
      s.WipeHorizontal != builtIn.WipeHorizontal || s.DifferenceGain != builtIn.DifferenceGain) {
    ini.WriteInteger("Compare", "Mode", s.CompareMode);
    ini.WriteFloat("Compare", "WipePos", static_cast<double>(s.WipePos));
    ini.WriteBool("Compare", "WipeHorizontal", s.WipeHorizontal);
    ini.WriteInteger("Compare", "Gain", s.DifferenceGain);
  } else {
    for (const char* key : {"Mode", "WipePos", "WipeHorizontal", "Gain"}) ini.DeleteKey("Compare", key);
  }
  if (!ini.SaveToFile(fileName.toStdString(), &err)) {
    if (error) *error = QString::fromStdString(err);
    return false;
  }
  return true;
}

void SettingsLoad() { SettingsLoadFrom(SettingsFileName()); }

bool SettingsSave(QString* error, QString* notice) {
  // Creates ConfigDir and any missing parent folders before the file is written.
  QDir().mkpath(ConfigDir());
  return SettingsSaveTo(SettingsFileName(), error, notice);
}

QString ConfigDir() {
  // The order is the SetConfigDir override, then SKM_CONFIG_DIR, then a writable program folder,
  // then the XDG location.
  if (!gConfigDirOverride.isEmpty()) return gConfigDirOverride;
  const QString env = qEnvironmentVariable("SKM_CONFIG_DIR");
  if (!env.isEmpty()) return env;
  // Without an application object the program folder is unknown, so the search moves on to the
  // later choices.
  const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (!appDir.isEmpty() && QFileInfo(appDir).isWritable()) return appDir;
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // An unset XDG_CONFIG_HOME falls back to ~/.config.
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/sketchmark-movies");
}

void SetConfigDir(const QString& dir) { gConfigDirOverride = dir; }

QString SettingsFileName() { return ConfigDir() + QStringLiteral("/sketchmark-movies.ini"); }

QString WhiteboardFileName() { return ConfigDir() + QStringLiteral("/whiteboard_i.zpp"); }

// A thin forward to openkind's table.
const QStringList& FileKindExtensions(int kind) { return KindExtensions(kind); }

// A thin forward to openkind's KindOf.
int FileKind(const QString& fileName) { return KindOf(fileName); }

} // namespace skm
