/*
 * Checks how settings are read and written. SettingsLoadFrom reads an ini file into the global
 * gSettings, clamping or rejecting out-of-range values, and SettingsSaveTo writes gSettings back
 * with CRLF lines while keeping sections and keys it does not know. Each fixture test starts from
 * a fresh TSettings, writes its input to a file in a new temporary folder, then loads or saves and
 * inspects either gSettings or the file's bytes. Some keys are written only when they differ from
 * the built-in values, so both directions are checked for them. FileKind is checked last, as a
 * table of names.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>

#include "TestSupport.h"
#include "app/settings/Setup.h"
#include "openkind/OpenKind.h"

using namespace skm;

namespace {

// A null array writes nothing, giving only a path whose file does not yet exist; a string literal
// converts to a non-null array and is written out.
QString TempIni(const QByteArray& bytes) {
  const QString path = QString::fromStdString(skmtest::MakeTempDir()) + "/s.ini";
  if (!bytes.isNull()) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  return path;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// Each test starts from the built-in values.
class Settings : public ::testing::Test {
protected:
  // Resetting gSettings before SettingsDefaultsKeep matters because DefaultsCopyIsTheBuiltInValues
  // expects gSettingsDefaults to keep the built-in 5 after a load has set 7.
  void SetUp() override {
    gSettings = TSettings{};
    SettingsDefaultsKeep();
  }
};

} // namespace

// At the built-in values the file has five sections, each ending in a blank line. Times are
// written in seconds (Range0FWD1=1 is the built-in 10'000'000), and the Compare section,
// FrameCacheMiB and ZPPImgsAutoSave are absent because they are at their defaults.
TEST_F(Settings, DefaultFileBytes) {
  const QString path = TempIni(QByteArray());
  QString err;
  ASSERT_TRUE(SettingsSaveTo(path, &err)) << err.toStdString();
  EXPECT_EQ(ReadAll(path).toStdString(),
            "\xEF\xBB\xBF"
            "[Theme]\r\nMode=0\r\n\r\n"
            "[TraTrack]\r\nRange0FWD1=1\r\nRange0FWD2=3\r\n\r\n"
            "[TraLayer]\r\nBtnBWardD=10\r\nBtnFWardD=30\r\nKeyXWard0D=1\r\nKeyXWard1D=5\r\nKeyXWard3D=10\r\n\r\n"
            "[Setup]\r\nZPPWBrdAutoSave=0\r\nVPOAutoSave=0\r\n\r\n"
            "[SnapBitmap]\r\nDoSnapBitmap=0\r\nCounts=16\r\nAlpha=2\r\n\r\n");
}

TEST_F(Settings, LoadEdgeCases) {
  struct Row {
    const char* text;
    std::function<bool()> check;
    const char* what;
  };
  // The rows show that times are stored in units where one second is 10'000'000, read to a tenth
  // of a second. For example, Range0FWD2=12 becomes 90'000'000 and leaves Range0FWD1 at its
  // built-in 10'000'000. Negative times wrap and clamp to the top, 600'000'000, while negative
  // Counts, read as signed, clamp to the bottom, 2.
  const Row rows[] = {
      {"[TraTrack]\nRange0FWD1=1.25\n", [] { return gSettings.Range0FWD1 == 12'000'000; }, "1.25 reads as 1.2 s"},
      {"[TraTrack]\nRange0FWD1=0.05\n", [] { return gSettings.Range0FWD1 == 1'000'000; }, "0.05 clamps to 0.1 s"},
      {"[TraTrack]\nRange0FWD2=12\n",
       [] { return gSettings.Range0FWD2 == 90'000'000 && gSettings.Range0FWD1 == 10'000'000; }, "12 clamps to 9 s"},
      {"[TraTrack]\nRange0FWD2=1\n", [] { return gSettings.Range0FWD2 == 30'000'000; }, "1 clamps to 3 s"},
      {"[TraLayer]\nBtnBWardD=-1\n", [] { return gSettings.BtnBWardD == 600'000'000; }, "negative time wraps, clamps high"},
      {"[TraLayer]\nKeyXWard1D=-3\n", [] { return gSettings.KeyXWard1D == 9; }, "-3 frames unsigned clamps to 9"},
      {"[SnapBitmap]\nCounts=-3\n", [] { return gSettings.Counts == 2; }, "-3 counts signed clamps to 2"},
      {"[SnapBitmap]\nCounts=100\n", [] { return gSettings.Counts == 40; }, "100 counts clamps to 40"},
      {"[Theme]\nMode=7\n", [] { return gSettings.Mode == 0; }, "mode 7 is auto"},
      {"[Theme]\nMode=2\n", [] { return gSettings.Mode == 2; }, "mode 2 stays"},
      {"[Setup]\nZPPWBrdAutSave=1\n", [] { return gSettings.ZPPWBrdAutoSave; }, "old key turns auto-save on"},
      {"[Setup]\nZPPWBrdAutSave=1\nZPPWBrdAutoSave=0\n", [] { return !gSettings.ZPPWBrdAutoSave; }, "new key wins"},
      {"[setup]\nvpoautosave=5\n", [] { return gSettings.VPOAutoSave; }, "any case, non-zero is true"},
      {"[TraLayer]\nBtnFWardD=abc\n", [] { return gSettings.BtnFWardD == 300'000'000; }, "bad number keeps value"},
      {"[SnapBitmap]\nAlpha=0.3\n", [] { return gSettings.Alpha == 0.3f; }, "alpha as float"},
      {"[SnapBitmap]\nAlpha=9\n", [] { return gSettings.Alpha == 4.0f; }, "alpha clamps to 4"},
      {"[SnapBitmap]\nAlpha=0.01\n", [] { return gSettings.Alpha == 0.1f; }, "alpha clamps to 0.1"},
      {"\xEF\xBB\xBF[TraLayer]\r\nKeyXWard3D=0x10\r\n", [] { return gSettings.KeyXWard3D == 16; }, "hex integer"},
      {"[Setup]\nFrameCacheMiB=512\n", [] { return gSettings.FrameCacheMiB == 512; }, "frame budget read"},
      {"[Setup]\nFrameCacheMiB=10\n", [] { return gSettings.FrameCacheMiB == 64; }, "frame budget clamps to 64"},
      {"[Setup]\nFrameCacheMiB=99999\n", [] { return gSettings.FrameCacheMiB == 16384; }, "frame budget clamps high"},
      {"[Setup]\nFrameCacheMiB=-5\n", [] { return gSettings.FrameCacheMiB == 0; }, "negative budget is automatic"},
      {"[Setup]\nZPPImgsAutoSave=0\n", [] { return !gSettings.ZPPImgsAutoSave; }, "drawings beside lane 1 off"},
      {"[Setup]\n", [] { return gSettings.ZPPImgsAutoSave; }, "drawings beside lane 1 on by default"},
      {"[Compare]\nMode=2\nWipePos=0.25\nWipeHorizontal=1\nGain=4\n",
       [] {
         // Gains 4 and 8 are kept, while 3 and 16 fall back to 1 in the later rows.
         return gSettings.CompareMode == 2 && gSettings.WipePos == 0.25f && gSettings.WipeHorizontal &&
                gSettings.DifferenceGain == 4;
       },
       "compare keys read"},
      {"[Compare]\nMode=9\n", [] { return gSettings.CompareMode == 0; }, "unknown compare mode is stacked"},
      {"[Compare]\nMode=-1\n", [] { return gSettings.CompareMode == 0; }, "negative compare mode is stacked"},
      {"[Compare]\nWipePos=3\n", [] { return gSettings.WipePos == 1.0f; }, "divider clamps to 1"},
      {"[Compare]\nWipePos=-0.5\n", [] { return gSettings.WipePos == 0.0f; }, "divider clamps to 0"},
      {"[Compare]\nWipePos=nan\n", [] { return gSettings.WipePos == 0.5f; }, "divider NaN is the middle"},
      {"[Compare]\nGain=3\n", [] { return gSettings.DifferenceGain == 1; }, "gain 3 is no gain"},
      {"[Compare]\nGain=16\n", [] { return gSettings.DifferenceGain == 1; }, "gain 16 is no gain"},
  };
  for (const Row& r : rows) {
    // Each row is reset again so that a value left by an earlier row cannot make a later check
    // pass.
    gSettings = TSettings{};
    SettingsLoadFrom(TempIni(r.text));
    EXPECT_TRUE(r.check()) << r.what;
  }
}

// The misspelt key ZPPWBrdAutSave is read, then dropped on save in favour of ZPPWBrdAutoSave. An
// unknown section and an unknown key inside a known section are both written back unchanged.
TEST_F(Settings, OldKeyIsReplacedAndUnknownKeysSurvive) {
  const QString path = TempIni("[Extra]\r\nMine=yes\r\n\r\n[Setup]\r\nZPPWBrdAutSave=1\r\nOther=3\r\n\r\n");
  SettingsLoadFrom(path);
  ASSERT_TRUE(gSettings.ZPPWBrdAutoSave);
  // The error argument is optional here.
  ASSERT_TRUE(SettingsSaveTo(path));
  const QByteArray text = ReadAll(path);
  EXPECT_TRUE(text.contains("[Extra]\r\nMine=yes\r\n\r\n"));
  EXPECT_TRUE(text.contains("Other=3\r\n"));
  EXPECT_TRUE(text.contains("ZPPWBrdAutoSave=1\r\n"));
  EXPECT_FALSE(text.contains("ZPPWBrdAutSave"));
}

// 0 means an automatic budget (negative input also becomes 0), so the key is removed from the file
// once the budget is 0.
TEST_F(Settings, FrameBudgetIsWrittenOnlyWhenGiven) {
  const QString path = TempIni("[Setup]\r\nFrameCacheMiB=512\r\n\r\n");
  SettingsLoadFrom(path);
  ASSERT_TRUE(SettingsSaveTo(path));
  EXPECT_TRUE(ReadAll(path).contains("FrameCacheMiB=512\r\n"));
  gSettings.FrameCacheMiB = 0;
  ASSERT_TRUE(SettingsSaveTo(path));
  EXPECT_FALSE(ReadAll(path).contains("FrameCacheMiB"));
}

// The switch defaults to on, so only the off state is stored, and loading that file restores it.
TEST_F(Settings, DrawingsSwitchIsWrittenOnlyWhenOff) {
  const QString path = TempIni(QByteArray());
  gSettings.ZPPImgsAutoSave = false;
  ASSERT_TRUE(SettingsSaveTo(path));
  EXPECT_TRUE(ReadAll(path).contains("ZPPImgsAutoSave=0\r\n"));
  gSettings = TSettings{};
  SettingsLoadFrom(path);
  EXPECT_FALSE(gSettings.ZPPImgsAutoSave);
  gSettings.ZPPImgsAutoSave = true;
  ASSERT_TRUE(SettingsSaveTo(path));
  EXPECT_FALSE(ReadAll(path).contains("ZPPImgsAutoSave"));
}

// 0.3f is written as its exact float value, 0.300000011920929, so reading it back gives the same
// float. SecondsToTime(1.25) is saved as 1.2 and reads back as 12'000'000.
TEST_F(Settings, AlphaWrittenWithFullPrecisionAndTimesRoundTrip) {
  const QString path = TempIni(QByteArray());
  gSettings.Alpha = 0.3f;
  gSettings.Range0FWD1 = SecondsToTime(1.25);
  ASSERT_TRUE(SettingsSaveTo(path));
  const QByteArray text = ReadAll(path);
  EXPECT_TRUE(text.contains("Alpha=0.300000011920929\r\n"));
  EXPECT_TRUE(text.contains("Range0FWD1=1.2\r\n"));
  gSettings = TSettings{};
  SettingsLoadFrom(path);
  EXPECT_EQ(gSettings.Alpha, 0.3f);
  EXPECT_EQ(gSettings.Range0FWD1, 12'000'000u);
}

// Under a German default locale both the comma in 1,5 and the point in 2.5 are accepted on load,
// but saving still writes a point.
TEST_F(Settings, ReadsTheLocaleSeparatorToo) {
  const QLocale old;
  QLocale::setDefault(QLocale(QLocale::German));
  SettingsLoadFrom(TempIni("[SnapBitmap]\nAlpha=1,5\n[TraLayer]\nBtnBWardD=2.5\n"));
  EXPECT_EQ(gSettings.Alpha, 1.5f);
  EXPECT_EQ(gSettings.BtnBWardD, 25'000'000u);
  const QString path = TempIni(QByteArray());
  ASSERT_TRUE(SettingsSaveTo(path));
  EXPECT_TRUE(ReadAll(path).contains("Alpha=1.5\r\n")); // always written with "."
  QLocale::setDefault(old);
}

// Changed compare values round-trip, including WipeHorizontal staying false. Saving defaults again
// removes the section's keys from a file that already held them.
TEST_F(Settings, CompareKeysAreWrittenOnceChangedAndRoundTrip) {
  const QString path = TempIni(QByteArray());
  ASSERT_TRUE(SettingsSaveTo(path));
  EXPECT_FALSE(ReadAll(path).contains("[Compare]"));
  gSettings.CompareMode = 3;
  gSettings.WipePos = 0.7f;
  gSettings.DifferenceGain = 8;
  ASSERT_TRUE(SettingsSaveTo(path));
  gSettings = TSettings{};
  SettingsLoadFrom(path);
  EXPECT_EQ(gSettings.CompareMode, 3);
  EXPECT_EQ(gSettings.WipePos, 0.7f);
  EXPECT_FALSE(gSettings.WipeHorizontal);
  EXPECT_EQ(gSettings.DifferenceGain, 8);
  // Back to the built-in values: the keys go again.
  gSettings = TSettings{};
  ASSERT_TRUE(SettingsSaveTo(path));
  EXPECT_FALSE(ReadAll(path).contains("Gain="));
}

TEST_F(Settings, DefaultsCopyIsTheBuiltInValues) {
  SettingsLoadFrom(TempIni("[TraLayer]\nKeyXWard1D=7\n"));
  EXPECT_EQ(gSettings.KeyXWard1D, 7u);
  EXPECT_EQ(gSettingsDefaults.KeyXWard1D, 5u);
}

// A missing file leaves Counts at its built-in 16, and a save into a missing folder returns false
// with a non-empty message.
TEST_F(Settings, MissingFileKeepsDefaultsAndFailedSaveIsReported) {
  SettingsLoadFrom("/nonexistent/folder/s.ini");
  EXPECT_EQ(gSettings.Counts, 16);
  QString err;
  EXPECT_FALSE(SettingsSaveTo("/nonexistent/folder/s.ini", &err));
  EXPECT_FALSE(err.isEmpty());
}

// Only the extension of the final name part counts, in any case. So "dir.mp4/file" and "x.png.txt"
// open nothing, ".png" is a still, and tga is not listed as openable.
TEST(FileKind, Table) {
  struct Row {
    const char* name;
    int kind;
  };
  const Row rows[] = {
      {"", kOpenNothing},         {"noext", kOpenNothing},        {"x.png.txt", kOpenNothing},
      {"dir.mp4/file", kOpenNothing}, {"x.tga", kOpenNothing},    {"x.TGA", kOpenNothing},
      {"a.jpg", kOpenStill},      {"A.JPG", kOpenStill},          {"x.jpeg", kOpenStill},
      {"x.png", kOpenStill},      {"x.bmp", kOpenStill},          {"x.psd", kOpenStill},
      {"x.hdr", kOpenStill},      {".png", kOpenStill},           {"x.mp4", kOpenMovie},
      {"x.MP4", kOpenMovie},      {"/a/b.c/movie.mp4", kOpenMovie},
  };
  for (const Row& r : rows) EXPECT_EQ(FileKind(r.name), r.kind) << r.name;
  // Every container FFmpeg reads that people keep movies in, in any case.
  for (const char* e : {"mov", "m4v", "mkv", "webm", "avi", "mpg", "mpeg", "ts", "mts", "m2ts", "wmv",
                        "flv", "ogv", "3gp"}) {
    // Each extension is tried three ways: all lower case, the whole path upper-cased, and with
    // only its first letter capitalised.
    const QString lower = QStringLiteral("/films/clip.") + e;
    EXPECT_EQ(FileKind(lower), kOpenMovie) << e;
    EXPECT_EQ(FileKind(lower.toUpper()), kOpenMovie) << e;
    const QString capital = QStringLiteral("clip.") + QString(e).left(1).toUpper() + QString(e).mid(1);
    EXPECT_EQ(FileKind(capital), kOpenMovie) << e;
  }
}
