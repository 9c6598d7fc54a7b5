/*
 * Holds a settings file of the INI shape in memory: sections in file order, each with its lines in
 * order and a lower-case key index, so lookups ignore case while names keep the case they were
 * written with. Load rejects folders, files over kMaxIniFileBytes and text that is not plain UTF-8
 * with a section, before LoadFromText parses it. Comment and stray lines are kept with an empty
 * key, so ToText writes them back where they were. SaveToFile goes through WriteFileAtomically,
 * which follows links, writes a locked temporary beside the target, syncs it and renames it over.
 * The helpers after it use the same replace-by-rename pattern.
 */
#include "platform/core/IniFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skm {

// Index maps a lower-cased key to its position in Lines; erasing a line shifts the positions after
// it, so the index must then be rebuilt.
struct TIniFile::Section {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Lines; // key, value ("" key: kept raw line)
  std::unordered_map<std::string, size_t> Index;           // lower-case key -> line

  const std::string* Find(std::string_view key) const;
};

namespace {

// Only ASCII letters are lowered; the bytes of multibyte UTF-8 stay as they are, so non-ASCII keys
// match only in the same case.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Only spaces and tabs are trimmed; line ends are split off before this is called.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

} // namespace

const std::string* TIniFile::Section::Find(std::string_view key) const {
  auto it = Index.find(Lower(key));
  return it == Index.end() ? nullptr : &Lines[it->second].second;
}

TIniFile::TIniFile() = default;
TIniFile::~TIniFile() = default;

// FSectionIndex holds raw pointers into the sections FSections owns, so the two are always cleared
// together.
void TIniFile::Clear() {
  FSections.clear();
  FSectionIndex.clear();
}

TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  auto it = FSectionIndex.find(Lower(name));
  return it == FSectionIndex.end() ? nullptr : it->second;
}

// Each Section lives on the heap, so the raw pointer in the index stays valid as FSections grows.
// A new section goes to the end, so output keeps the order in which sections were first seen.
TIniFile::Section& TIniFile::SectionFor(std::string_view name) {
  if (Section* s = FindSection(name)) return *s;
  auto sec = std::make_unique<Section>();
  sec->Name = std::string(name);
  Section* raw = sec.get();
  FSections.push_back(std::move(sec));
  FSectionIndex.emplace(Lower(name), raw);
  return *raw;
}

// Used after a section is erased, so that no pointer to the freed section remains.
void TIniFile::RebuildSectionIndex() {
  FSectionIndex.clear();
  for (auto& s : FSections) FSectionIndex.emplace(Lower(s->Name), s.get());
}

// A repeated section header reopens the earlier section through SectionFor, so the keys of both
// merge into one.
void TIniFile::LoadFromText(std::string_view text) {
  Clear();
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  Section* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // memchr for the line feed, then a carriage return inside the line: a per-character
    // search for either would cost a call per byte on large files.
    const char* base = text.data() + pos;
    const size_t left = text.size() - pos;
    const void* lf = std::memchr(base, '\n', left);
    size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - base) : left;
    size_t next = pos + len + (lf ? 1 : 0);
    if (const void* cr = std::memchr(base, '\r', len)) {
      // CR LF, or a lone CR ending the line (old Mac files).
      const size_t crLen = static_cast<size_t>(static_cast<const char*>(cr) - base);
      // Trace "a=1\r\nb": the line feed is at 4 and the CR at 3, so len becomes 3 and next stays
      // 5. A lone CR, as in "a=1\rb=2\n", has its CR at 3, not before the line feed, so next
      // becomes 4 and "b=2" is read as its own line.
      next = (crLen + 1 == len && lf) ? next : pos + crLen + 1;
      len = crLen;
    }
    std::string_view line = text.substr(pos, len);
    pos = next;

    std::string_view t = Trim(line);
    if (t.empty()) continue;
    if (t.front() == '[') {
      size_t close = t.find(']');
      // A header with no "]" takes the rest of the line as its name.
      std::string_view name = close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1);
      cur = &SectionFor(Trim(name));
      continue;
    }
    if (!cur) continue; // keys before any section have no home
    size_t eq = line.find('=');
    // A line starting with ";" is kept raw even when it holds "=", as is any line without "=".
    if (eq == std::string_view::npos || t.front() == ';') {
      cur->Lines.emplace_back(std::string(), std::string(line)); // comment or stray text, kept as is
      continue;
    }
    std::string key(Trim(line.substr(0, eq)));
    // The key is trimmed but the value is not: spaces after "=" stay part of the value.
    std::string value(line.substr(eq + 1));
    std::string lk = Lower(key);
    auto it = cur->Index.find(lk);
    if (it != cur->Index.end()) {
      // The repeated key keeps the first one's position and spelling.
      cur->Lines[it->second].second = std::move(value); // a repeated key: the last one wins
    } else {
      cur->Index.emplace(std::move(lk), cur->Lines.size());
      cur->Lines.emplace_back(std::move(key), std::move(value));
    }
  }
}

// A missing file counts as success and leaves the settings empty; Unparsed and Unreadable both
// fail.
bool TIniFile::LoadFromFile(const std::string& path, std::string* error) {
  const TFileRead r = Load(path, error);
  return r == TFileRead::Loaded || r == TFileRead::Missing;
}

TFileRead TIniFile::Load(const std::string& path, std::string* error) {
  // Cleared first, so every failure below leaves the object empty.
  Clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (error) *error = "a folder, not a file: " + path;
    return TFileRead::Unreadable;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // Only ENOENT counts as missing; a permission error or any other open error is Unreadable.
    if (errno == ENOENT) return TFileRead::Missing;
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return TFileRead::Unreadable;
  }
  // Settings and position files are a few hundred bytes; refusing absurd sizes keeps a
  // hostile file from taking the memory.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    // When fseek fails, the size test is skipped; the read loop below still enforces the same cap.
    const long size = std::ftell(f);
    if (size > kMaxIniFileBytes) {
      std::fclose(f);
      if (error) *error = "file too large: " + path;
      return TFileRead::Unreadable;
    }
    std::rewind(f);
  }
  std::string data;
  char buf[65536];
  size_t n;
  bool tooLarge = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (data.size() + n > static_cast<size_t>(kMaxIniFileBytes)) { // it grew while read
      tooLarge = true;
      break;
    }
    data.append(buf, n);
  }
  const bool failed = std::ferror(f) != 0;
  // errno is saved before fclose, which may change it.
  const int err = errno;
  std::fclose(f);
  if (tooLarge) {
    if (error) *error = "file too large: " + path;
    return TFileRead::Unreadable;
  }
  if (failed) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(err);
    return TFileRead::Unreadable;
  }
  // Rejected before LoadFromText, so binary or UTF-16 content leaves the object empty.
  if (!IniTextParses(data)) {
    if (error) *error = "not a settings text (binary, UTF-16 or without sections): " + path;
    return TFileRead::Unparsed;
  }
  LoadFromText(data);
  return TFileRead::Loaded;
}

// Output always starts with the UTF-8 byte order mark, uses CR LF and puts a blank line after each
// section, so a loaded file saved again gains these even if it lacked them. Lines with an empty
// key are written as their raw text.
std::string TIniFile::ToText() const {
  std::string out = "\xEF\xBB\xBF";
  for (const auto& s : FSections) {
    out += '[';
    out += s->Name;
    out += "]\r\n";
    for (const auto& [k, v] : s->Lines) {
      if (!k.empty()) {
        out += k;
        out += '=';
      }
      out += v;
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

bool TIniFile::SaveToFile(const std::string& path, std::string* error) const {
  return WriteFileAtomically(path, ToText(), error);
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  return s && s->Find(key);
}

std::vector<std::string> TIniFile::Sections() const {
  std::vector<std::string> r;
  r.reserve(FSections.size());
  for (const auto& s : FSections) r.push_back(s->Name);
  return r;
}

std::vector<std::string> TIniFile::Keys(std::string_view section) const {
  std::vector<std::string> r;
  if (const Section* s = FindSection(section))
    for (const auto& [k, v] : s->Lines)
      if (!k.empty()) r.push_back(k);
  return r;
}

// nullopt tells a missing key apart from an empty value.
std::optional<std::string> TIniFile::Read(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  const std::string* v = s->Find(key);
  if (!v) return std::nullopt;
  return *v;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& def) const {
  auto v = Read(section, key);
  return v ? *v : def;
}

// Trace: "0xFFFFFFFF" parses to 4294967295, out of the int32 range, and has a hex prefix, so it
// reads as -1. "4294967295" written in decimal gives def, and "-0x1" parses directly to -1.
int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  auto v = Read(section, key);
  if (!v) return def;
  auto n = ParseIniInt64(*v);
  if (!n || *n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
    // Hexadecimal texts up to 8 digits stand for the 32-bit pattern (0xFFFFFFFF is -1).
    if (n && *n > 0 && *n <= 0xFFFFFFFFll) {
      // The value is trimmed again because ParseIniInt64 accepted leading spaces that the prefix
      // test must skip.
      std::string_view t = Trim(*v);
      if (t.starts_with("0x") || t.starts_with("0X") || t.starts_with("$"))
        return static_cast<int32_t>(static_cast<uint32_t>(*n));
    }
    return def;
  }
  return static_cast<int32_t>(*n);
}

int64_t TIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
  auto v = Read(section, key);
  if (!v) return def;
  auto n = ParseIniInt64(*v);
  return n ? *n : def;
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double def, char sep) const {
  auto v = Read(section, key);
  if (!v) return def;
  auto d = ParseIniFloat(*v, sep);
  return d ? *d : def;
}

// Any nonzero integer is true. Text that is not a number, such as "true", reads as def, because
// ReadInteger then returns def ? 1 : 0.
bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Creates the section and key when they are missing, with a new key appended at the end of its
// section; an existing key keeps its position and spelling.
void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Section& s = SectionFor(section);
  std::string lk = Lower(key);
  auto it = s.Index.find(lk);
  if (it != s.Index.end()) {
    s.Lines[it->second].second = std::string(value);
    return;
  }
  s.Index.emplace(std::move(lk), s.Lines.size());
  s.Lines.emplace_back(std::string(key), std::string(value));
}

// The full 64-bit value is written, but ReadInteger gives def for values outside int32, so such
// keys are read back with ReadInt64.
void TIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  WriteString(section, key, FormatIniFloat(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

// Erasing shifts every later position, so the index is rebuilt from Lines; raw lines with an empty
// key stay out of it.
void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return;
  auto it = s->Index.find(Lower(key));
  if (it == s->Index.end()) return;
  s->Lines.erase(s->Lines.begin() + static_cast<std::ptrdiff_t>(it->second));
  s->Index.clear();
  for (size_t i = 0; i < s->Lines.size(); ++i)
    if (!s->Lines[i].first.empty()) s->Index.emplace(Lower(s->Lines[i].first), i);
}

// Erasing the owning pointer frees the section, and the rebuilt index then drops the pointer that
// led to it.
void TIniFile::EraseSection(std::string_view section) {
  Section* s = FindSection(section);
  if (!s) return;
  for (auto it = FSections.begin(); it != FSections.end(); ++it) {
    if (it->get() == s) {
      FSections.erase(it);
      break;
    }
  }
  RebuildSectionIndex();
}

// Reads an optional sign, then a "0x" or "$" hex prefix, then digits; any text left after the
// digits rejects the value. "-$10" gives -16. A bare "0x" is read as decimal and fails on its "x",
// and a bare "$" fails for lack of digits.
std::optional<int64_t> ParseIniInt64(std::string_view text) {
  std::string_view t = Trim(text);
  bool neg = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  } else if (t.size() > 1 && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), u, base);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  if (neg) {
    // The bound admits exactly -9223372036854775808: u is 2^63, and 0 - u wraps to the same bit
    // pattern, which casts to the int64 minimum.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - u);
  }
  if (base == 16) return static_cast<int64_t>(u); // 64-bit hex patterns wrap
  if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(u);
}

std::optional<double> ParseIniFloat(std::string_view text, char localeSeparator) {
  std::string t(Trim(text));
  if (t.empty()) return std::nullopt;
  // The locale's separator becomes "." before the character test. With ',' as the separator, "1,5"
  // reads 1.5; with '.', "1,5" is rejected.
  if (localeSeparator != '.')
    for (char& c : t)
      if (c == localeSeparator) c = '.';
  // Only plain decimal text: no hex floats, no inf or nan, no thousands separators.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  // from_chars takes no "+" sign; allow exactly one in front of a digit or ".".
  size_t start = 0;
  // "+-1" and "++1" keep their first "+", so from_chars fails on them, as it does on a lone "+".
  if (t.size() > 1 && t[0] == '+' && t[1] != '+' && t[1] != '-') start = 1;
  double d = 0;
  auto [p, ec] = std::from_chars(t.data() + start, t.data() + t.size(), d);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  // Values too large for a double already fail as out of range; the isfinite test is a second bar.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// snprintf follows the process's numeric locale, so a comma it writes is turned back into ".".
std::string FormatIniFloat(double value, int precision) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", precision, value); // C locale: "." separator
  for (char* c = buf; *c; ++c)
    if (*c == ',') *c = '.';
  return buf;
}

// NUL bytes are rejected, so UTF-16 text, which has a zero byte beside each ASCII character, fails
// here. Stray continuation bytes (0x80 to 0xBF) and lead bytes of 0xF8 and up fail the lead-byte
// tests.
bool IsPlainUtf8Text(std::string_view t) {
  size_t i = 0;
  const size_t n = t.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text is rejected.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(t[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

// Returns true at the first section header. Text of only blank lines and ";" comments also passes,
// as an empty file, but any other content before a header fails: "a=1\n[s]" is rejected.
bool IniTextParses(std::string_view text) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  if (!IsPlainUtf8Text(text)) return false;
  bool content = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view t = Trim(text.substr(pos, end - pos));
    // CR LF leaves an empty piece between the two bytes, which the empty test skips.
    pos = end + 1;
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') return true;
    content = true;
  }
  return !content;
}

namespace {

// The file a write to path lands in: a symbolic link is followed (to its end, relative
// links from the link's folder) so that the link stays and its target is updated.
std::string WriteTarget(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    // A link's st_size is the length of its target; when it is 0, 255 bytes are used. The extra
    // byte lets a read that fills the buffer be taken as cut short.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t len = ::readlink(cur.c_str(), buf.data(), buf.size());
    // A failed or cut-short read stops at the current link, so the write replaces that link.
    if (len <= 0 || static_cast<size_t>(len) >= buf.size()) return cur;
    std::string target(buf.data(), static_cast<size_t>(len));
    // len > 0 makes target non-empty here. A relative target is joined to the link's folder, and a
    // link named without a folder keeps its target relative to the working folder.
    if (target.front() != '/') {
      const size_t slash = cur.rfind('/');
      if (slash != std::string::npos) target = cur.substr(0, slash + 1) + target;
    }
    cur = target;
  }
  return path; // a loop of links: the rename then replaces the link itself
}

} // namespace

bool WriteFileAtomically(const std::string& linkOrPath, std::string_view bytes, std::string* error) {
  const std::string path = WriteTarget(linkOrPath);
  auto fail = [&](const std::string& what, int err) {
    if (error) *error = what + " " + path + ": " + std::strerror(err);
    return false;
  };
  {
    const size_t slash = path.rfind('/');
    // The folder is "/" for "/x.ini" and "." for a bare name; only leftovers of this file's own
    // name are swept.
    RemoveStaleTempFiles(slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1),
                         slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1));
  }
  std::string tmpl = path + std::string(kTempInfix) + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // The six X's are replaced with a unique suffix. mkstemp creates the file with mode 0600, which
  // the fchmod below widens to the final mode.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return fail("cannot create a temporary file for", errno);
  const std::string tmp(name.data());
  // Held until the rename: a start-up sweep must not take a file another run still writes.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // Keep the permissions an existing file had; a new one gets the usual 0644 less umask.
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else {
    // umask can only be read by setting it, so it is set to 0 and put straight back.
    mode_t um = ::umask(0);
    ::umask(um);
    mode &= ~um;
  }
  ::fchmod(fd, mode);
  size_t off = 0;
  // write may store fewer bytes than asked for or be interrupted, so the loop resumes from off
  // until every byte is written.
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("cannot write", err);
    }
    off += static_cast<size_t>(w);
  }
  // Synced before the rename, so the name never leads to a file whose bytes are not yet on disk.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail("cannot flush", err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("cannot close", err);
  }
  // rename within one folder replaces the old file in one step; when it fails, the temporary is
  // removed and the old file is untouched.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("cannot replace", err);
  }
  return true;
}

// The temporary is named with ".XXXXXX" and not kTempInfix, so RemoveStaleTempFiles never matches
// it. It is closed at once: the caller writes it by name, then calls CommitTemporary.
bool CreateTemporaryBeside(const std::string& path, std::string& tmp, std::string* error) {
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (error) *error = "cannot create a temporary file for " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else {
    mode_t um = ::umask(0);
    ::umask(um);
    mode &= ~um;
  }
  ::fchmod(fd, mode);
  ::close(fd);
  tmp.assign(name.data());
  return true;
}

// The temporary is reopened only to sync it; every failure removes it and leaves path as it was.
bool CommitTemporary(const std::string& tmp, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& what, int err) {
    ::unlink(tmp.c_str());
    if (error) *error = what + " " + path + ": " + std::strerror(err);
    return false;
  };
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot flush", errno);
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("cannot flush", err);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace", errno);
  return true;
}

// An empty forName sweeps the leftovers of every file in the folder. Returns how many were
// removed; an unreadable folder gives 0.
int RemoveStaleTempFiles(const std::string& folder, std::string_view forName) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    const size_t at = name.rfind(kTempInfix);
    // Only names WriteFileAtomically makes: something, the infix, six characters.
    if (at == std::string_view::npos || at == 0 || name.size() != at + kTempInfix.size() + 6) continue;
    if (!forName.empty() && name.substr(0, at) != forName) continue;
    const std::string full = folder + "/" + std::string(name);
    struct stat st {};
    // lstat and O_NOFOLLOW limit the sweep to regular files, never links.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A writer that is alive holds the lock; the kernel drops it when the writer dies.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(full.c_str()) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

// Tries ".unreadable", then ".unreadable-2" up to ".unreadable-999", and returns the name used.
std::optional<std::string> MoveFileAside(const std::string& path, std::string* error) {
  for (int i = 1; i < 1000; ++i) {
    const std::string aside = path + ".unreadable" + (i == 1 ? std::string() : "-" + std::to_string(i));
    // A hard link never replaces an existing name, so no other file can be lost here.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      // When the original cannot be unlinked, the new name is removed again, so only the original
      // remains.
      if (::unlink(path.c_str()) != 0) {
        const int err = errno;
        ::unlink(aside.c_str());
        if (error) *error = "cannot move " + path + " aside: " + std::strerror(err);
        return std::nullopt;
      }
      return aside;
    }
    if (errno == EEXIST) continue;
    // Folders that take no hard links: a rename after a check is the next best thing.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK) {
      struct stat st {};
      // A name that is already taken moves on to the next number.
      if (::lstat(aside.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
    }
    // Any other link error ends the attempt at once.
    if (error) *error = "cannot move " + path + " aside: " + std::strerror(errno);
    return std::nullopt;
  }
  if (error) *error = "cannot move " + path + " aside: too many earlier copies";
  return std::nullopt;
}

} // namespace skm
