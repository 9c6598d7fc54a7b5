/*
 * Tests TIniFile and the file helpers beside it. LoadFromText parses text and ToText writes it
 * back. Typed reads return their default when a value is absent or unreadable. SaveToFile writes a
 * temporary and replaces the file, and Load classifies what it found on disk. Written text starts
 * with a byte-order mark and uses CRLF with an empty line after each section, while loading also
 * accepts LF, bare CR and no mark. Tests that use the disk work in fresh temporary folders, and
 * two of them fork: one to drop root privileges, one to hold a file lock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/core/IniFile.h"

using skm::TIniFile;

namespace {

// Reads in binary mode so CR bytes compare exactly as written; a file that cannot be opened gives
// an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

} // namespace

TEST(IniFile, WritesBomCrLfAndEmptyLineAfterEverySection) {
  TIniFile ini;
  ini.WriteInteger("A", "x", 1);
  ini.WriteString("B", "y", "two");
  EXPECT_EQ(ini.ToText(), "\xEF\xBB\xBF[A]\r\nx=1\r\n\r\n[B]\r\ny=two\r\n\r\n");
}

// Lookups ignore case. A write through a differently cased name updates the loaded entry and keeps
// its first spelling, "Theme" and "Mode".
TEST(IniFile, NamesMatchWithoutCaseAndKeepFirstSpelling) {
  TIniFile ini;
  ini.LoadFromText("[Theme]\nMode=2\n");
  EXPECT_EQ(ini.ReadInteger("THEME", "mode", 0), 2);
  ini.WriteInteger("theme", "MODE", 1);
  EXPECT_EQ(ini.ToText(), "\xEF\xBB\xBF[Theme]\r\nMode=1\r\n\r\n");
}

// An existing key is replaced where it stands. A new key goes at the end of its section, after the
// comment line. Sections the code never names are kept unchanged.
TEST(IniFile, UnknownSectionsAndKeysStayInPlace) {
  TIniFile ini;
  ini.LoadFromText("\xEF\xBB\xBF[Other]\r\nkeep=me\r\n\r\n[Theme]\r\nColour=red\r\nMode=0\r\n; note\r\n\r\n");
  ini.WriteInteger("Theme", "Mode", 2);
  ini.WriteInteger("Theme", "New", 5);
  EXPECT_EQ(ini.ToText(),
            "\xEF\xBB\xBF[Other]\r\nkeep=me\r\n\r\n[Theme]\r\nColour=red\r\nMode=2\r\n; note\r\nNew=5\r\n\r\n");
}

// One stored string is read both as an integer and as a float. Integers accept decimal, 0x, 0X and
// $ hex. 0xFFFFFFFF wraps to -1 as 32 bits, while a decimal too large for 32 bits gives the
// default 77. Floats accept '.' or the passed ',' plus exponents, but no hex, nan or inf. Both
// trim spaces and allow a single '+'.
TEST(IniFile, ValueParsingTable) {
  struct Row {
    const char* value;
    int32_t asInt;    // default 77
    double asFloat;   // default -1, locale separator ','
  };
  const Row rows[] = {
      {"12", 12, 12},         {"-3", -3, -3},          {"0x1F", 31, -1},      {"0XFF", 255, -1},
      {"$10", 16, -1},        {"0xFFFFFFFF", -1, -1},  {"abc", 77, -1},       {"", 77, -1},
      {" 7 ", 7, 7},          {"1.25", 77, 1.25},      {"1,25", 77, 1.25},    {"2e1", 77, 20},
      {"99999999999", 77, 99999999999.0}, {"0x", 77, -1}, {"nan", 77, -1},    {"inf", 77, -1},
      {"1.5.2", 77, -1},      {"+4", 4, 4},            {"++1", 77, -1},       {"+-2", 77, -1},
      {"+.5", 77, 0.5},
  };
  for (const Row& r : rows) {
    TIniFile ini;
    ini.WriteString("S", "k", r.value);
    EXPECT_EQ(ini.ReadInteger("S", "k", 77), r.asInt) << "'" << r.value << "'";
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "k", -1, ','), r.asFloat) << "'" << r.value << "'";
  }
  TIniFile ini;
  EXPECT_EQ(ini.ReadInteger("missing", "k", 5), 5);
  EXPECT_TRUE(ini.ReadBool("missing", "k", true));
}

// 0.3f widened to double keeps the float's error, and that error shows within the 15 significant
// digits written.
TEST(IniFile, FloatsAreWrittenInShortestGeneralForm) {
  EXPECT_EQ(skm::FormatIniFloat(1.0), "1");
  EXPECT_EQ(skm::FormatIniFloat(0.1), "0.1");
  EXPECT_EQ(skm::FormatIniFloat(1.2), "1.2");
  EXPECT_EQ(skm::FormatIniFloat(static_cast<double>(0.3f)), "0.300000011920929");
}

// A bare CR ends a line too. A blank line inside a section does not end it, so j=4 still belongs
// to C, and the last line needs no terminator.
TEST(IniFile, ReadsLfFilesWithoutBomAndCrOnly) {
  TIniFile ini;
  ini.LoadFromText("[A]\nk=1\n[B]\rk=2\r[C]\r\nk=3\r\n\r\nj=4");
  EXPECT_EQ(ini.ReadInteger("A", "k", 0), 1);
  EXPECT_EQ(ini.ReadInteger("B", "k", 0), 2);
  EXPECT_EQ(ini.ReadInteger("C", "k", 0), 3);
  EXPECT_EQ(ini.ReadInteger("C", "j", 0), 4);
}

// Deletes match names without case. Erasing T leaves S alone in the output.
TEST(IniFile, DeleteKeyAndEraseSection) {
  TIniFile ini;
  ini.LoadFromText("[S]\na=1\nb=2\nc=3\n[T]\nx=1\n");
  ini.DeleteKey("s", "B");
  EXPECT_FALSE(ini.ValueExists("S", "b"));
  EXPECT_EQ(ini.ReadInteger("S", "c", 0), 3);
  ini.EraseSection("t");
  EXPECT_FALSE(ini.SectionExists("T"));
  EXPECT_EQ(ini.ToText(), "\xEF\xBB\xBF[S]\r\na=1\r\nc=3\r\n\r\n");
}

// Exactly one entry left in the folder shows that no temporary file from the save remains.
TEST(IniFile, SaveReplacesAtomicallyAndRoundTrips) {
  const std::string dir = skmtest::MakeTempDir();
  const std::string path = dir + "/a.ini";
  TIniFile ini;
  ini.WriteString("S", "k", "v");
  std::string err;
  ASSERT_TRUE(ini.SaveToFile(path, &err)) << err;
  TIniFile back;
  ASSERT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(back.ToText(), ini.ToText());
  // No temporary file is left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

// In both failing paths SaveToFile returns false with a message. The read-only case also checks
// that the old bytes stay untouched.
TEST(IniFile, FailedSaveReportsAndKeepsOldFile) {
  // A path below a regular file cannot be written by anyone.
  {
    const std::string dir = skmtest::MakeTempDir();
    WriteAll(dir + "/file", "x");
    TIniFile ini;
    std::string err;
    EXPECT_FALSE(ini.SaveToFile(dir + "/file/sub.ini", &err));
    EXPECT_FALSE(err.empty());
  }
  // A read-only folder. Root ignores folder permissions, so as root the save runs in a
  // child process that has given up its privileges.
  char tmpl[] = "/tmp/skm-ro-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/keep.ini";
  WriteAll(path, "[Old]\r\nk=1\r\n");
  ::chmod(path.c_str(), 0644);
  ::chmod(dir.c_str(), 0555);
  // Returns a code usable as a child's exit status: 1 if the save wrongly succeeded, 2 if the
  // message does not name the file.
  auto attempt = [&]() -> int {
    TIniFile ini;
    ini.WriteString("New", "k", "2");
    std::string err;
    if (ini.SaveToFile(path, &err)) return 1;                      // must fail
    if (err.find("keep.ini") == std::string::npos) return 2;      // and say where
    return 0;
  };
  int result = 0;
  // As root, a child switches to group and user 65534 before the attempt. Status 3 means it could
  // not drop privileges and 4 means it did not exit normally.
  if (::geteuid() == 0) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(attempt());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 4;
  } else {
    result = attempt();
  }
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadAll(path), "[Old]\r\nk=1\r\n");
  std::filesystem::remove_all(dir);
}

// A missing file loads as success with no sections. A folder cannot be read, so the load fails
// with a message.
TEST(IniFile, MissingFileIsEmptyAndUnreadableIsAnError) {
  TIniFile ini;
  EXPECT_TRUE(ini.LoadFromFile("/nonexistent/dir/x.ini"));
  EXPECT_TRUE(ini.Sections().empty());
  std::string err;
  EXPECT_FALSE(ini.LoadFromFile(skmtest::MakeTempDir(), &err)); // a folder
  EXPECT_FALSE(err.empty());
}

// Load returns one of four outcomes, and LoadFromFile is true only for Loaded. Binary bytes,
// UTF-16, a key before any section or the Latin-1 bytes give Unparsed. In those cases the message
// names the file and no sections remain.
TEST(IniFile, LoadTellsMissingLoadedUnreadableAndUnparsed) {
  using skm::TFileRead;
  const std::string dir = skmtest::MakeTempDir();
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += char(i);
  struct Case {
    const char* name;
    std::string bytes;
    TFileRead read;
  } cases[] = {
      {"empty", "", TFileRead::Loaded},
      {"blank lines and a comment", "\r\n; mine\r\n\r\n", TFileRead::Loaded},
      {"sections", "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\r\n", TFileRead::Loaded},
      {"binary", binary, TFileRead::Unparsed},
      {"UTF-16 with its mark", std::string("\xFF\xFE[\0A\0]\0", 8), TFileRead::Unparsed},
      {"no section", "Mode=2\r\n", TFileRead::Unparsed},
      {"Latin-1 bytes", "[A]\r\nk=\xE9t\xE9\r\n", TFileRead::Unparsed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir + "/f.ini", c.bytes);
    TIniFile ini;
    std::string err;
    EXPECT_EQ(ini.Load(dir + "/f.ini", &err), c.read);
    EXPECT_EQ(ini.LoadFromFile(dir + "/f.ini"), c.read == TFileRead::Loaded);
    if (c.read == TFileRead::Unparsed) {
      EXPECT_NE(err.find("f.ini"), std::string::npos) << err;
      EXPECT_TRUE(ini.Sections().empty());
    }
  }
  TIniFile ini;
  EXPECT_EQ(ini.Load(dir + "/none.ini"), TFileRead::Missing);
  EXPECT_EQ(ini.Load(dir), TFileRead::Unreadable);
}

// Each move takes the first free name, .unreadable and then .unreadable-2, and never overwrites.
// value_or(err) puts a failure's message into the comparison. With the file gone the move fails
// and names it.
TEST(IniFile, MoveAsideNeverReplacesAnotherFile) {
  const std::string dir = skmtest::MakeTempDir();
  const std::string path = dir + "/s.ini";
  WriteAll(path, "one");
  std::string err;
  EXPECT_EQ(skm::MoveFileAside(path, &err).value_or(err), path + ".unreadable");
  WriteAll(path, "two");
  EXPECT_EQ(skm::MoveFileAside(path, &err).value_or(err), path + ".unreadable-2");
  EXPECT_EQ(ReadAll(path + ".unreadable"), "one");
  EXPECT_EQ(ReadAll(path + ".unreadable-2"), "two");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(skm::MoveFileAside(path, &err));
  EXPECT_NE(err.find("s.ini"), std::string::npos);
}

// Both a relative link and a link to a link are saved through. The final target receives the text,
// each name stays a link, and the real folder keeps only s.ini.
TEST(IniFile, SaveThroughASymlinkReplacesItsTargetAndKeepsTheLink) {
  const std::string dir = skmtest::MakeTempDir();
  std::filesystem::create_directory(dir + "/real");
  WriteAll(dir + "/real/s.ini", "[Old]\r\n");
  std::filesystem::create_symlink("real/s.ini", dir + "/s.ini");        // relative
  std::filesystem::create_symlink(dir + "/s.ini", dir + "/chain.ini");  // a link to a link
  for (const char* name : {"/s.ini", "/chain.ini"}) {
    SCOPED_TRACE(name);
    TIniFile ini;
    ini.WriteString("New", "via", name);
    std::string err;
    ASSERT_TRUE(ini.SaveToFile(dir + name, &err)) << err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir + name));
    EXPECT_NE(ReadAll(dir + "/real/s.ini").find(name), std::string::npos);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/real"), {}), 1); // no temporary left
}

// RemoveStaleTempFiles deletes files whose names carry kTempInfix unless another process holds an
// flock on them. It leaves names without the infix alone and returns the number it removed. Given
// a file name, it considers only that file's temporaries.
TEST(IniFile, StaleTemporaryFilesGoAndOnesUnderWayStay) {
  const std::string dir = skmtest::MakeTempDir();
  const std::string stale = dir + "/s.ini" + std::string(skm::kTempInfix) + "abc123";
  const std::string busy = dir + "/w.zpp" + std::string(skm::kTempInfix) + "def456";
  const std::string notOurs = dir + "/s.ini.abc123";
  WriteAll(stale, "half");
  WriteAll(busy, "half");
  WriteAll(notOurs, "mine");
  // A writer still at work holds its file locked (here: a child that waits).
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child locks the busy file exclusively and signals over the ready pipe. It then blocks on
  // the done pipe, so the lock lasts until the parent writes. It exits with 1 if any step fails.
  if (pid == 0) {
    const int fd = ::open(busy.c_str(), O_RDWR);
    char c = 0;
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Waiting for the signal makes sure the lock exists before either sweep runs.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(skm::RemoveStaleTempFiles(dir, "w.zpp"), 0); // only w.zpp's: busy
  EXPECT_EQ(skm::RemoveStaleTempFiles(dir), 1);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(busy));
  EXPECT_TRUE(std::filesystem::exists(notOurs));
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Its writer gone, the next save of w.zpp sweeps it.
  TIniFile ini;
  ASSERT_TRUE(ini.SaveToFile(dir + "/w.zpp"));
  EXPECT_FALSE(std::filesystem::exists(busy));
}
