/*
 * Decides what a file given to a lane is and, when it cannot be opened, says why. FileProblem
 * checks the path with stat and access, and DecideOpen runs it first. DecideOpen then tries the
 * extension table, the picture signatures, and last the mf video probe. KindOf puts a
 * mutex-guarded list of the last eight content decisions in front of DecideOpen, keyed by name,
 * size and change time, so asking again about an unchanged file skips the probe. MovieEndsEarly
 * turns the container's claimed length and the probed real length into frame numbers.
 */
#include "openkind/OpenKind.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "imagefiles/FMXBitmapEx.h"
#include "platform/mediafw/MediaFoundation.h"

namespace skm {

namespace {

QString Quoted(const QString& path) { return QStringLiteral("\"") + path + QStringLiteral("\""); }

} // namespace

// The lists are function statics built once, so the returned reference stays valid; any kind other
// than still or movie gets the shared empty list.
const QStringList& KindExtensions(int kind) {
  static const QStringList pictures{".jpg", ".jpeg", ".png", ".bmp", ".psd", ".hdr"};
  // The containers FFmpeg reads that cameras, phones, editors and the web write.
  static const QStringList movies{".mp4", ".mov", ".m4v", ".mkv", ".webm", ".avi", ".mpg", ".mpeg",
                                  ".ts", ".mts", ".m2ts", ".wmv", ".flv", ".ogv", ".3gp"};
  static const QStringList none;
  return kind == kOpenStill ? pictures : kind == kOpenMovie ? movies : none;
}

// Only the name part is looked at, so a dot in a folder name never counts. "clip.MP4" gives
// ".mp4", a movie; "a.tar.gz" gives ".gz", nothing; a name ending in "." gives ".", which matches
// nothing.
int KindByExtension(const QString& fileName) {
  const QString base = QFileInfo(fileName).fileName();
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return kOpenNothing;
  const QString ext = base.mid(dot).toLower();
  for (int kind : {kOpenStill, kOpenMovie})
    if (KindExtensions(kind).contains(ext)) return kind;
  return kOpenNothing;
}

// ENOTDIR means a part of the path is not a folder, so it is worded as missing, like ENOENT. Any
// unlisted error number falls back to the C library's own text, decoded in the local 8-bit
// encoding.
QString FileErrorText(const QString& path, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return Quoted(path) + QStringLiteral(" does not exist");
    case EACCES:
    case EPERM: return Quoted(path) + QStringLiteral(" cannot be read: permission denied");
    case EISDIR: return Quoted(path) + QStringLiteral(" is a folder, not a file");
    case ELOOP: return Quoted(path) + QStringLiteral(" is a link that leads nowhere (a loop)");
    case ENAMETOOLONG: return Quoted(path) + QStringLiteral(" is too long a name");
    default:
      return Quoted(path) + QStringLiteral(" cannot be read: ") + QString::fromLocal8Bit(std::strerror(err));
  }
}

// The order of the tests sets which words win. stat reports missing, looping or overlong paths
// through errno; a folder is named before the regular-file test; access runs before the size test,
// so an unreadable empty file is reported as unreadable. stat follows links, so a link to a
// readable file passes.
QString FileProblem(const QString& path) {
  if (path.isEmpty()) return QStringLiteral("No file was given");
  const QByteArray native = QFile::encodeName(path);
  struct stat sb {};
  if (::stat(native.constData(), &sb) != 0) return FileErrorText(path, errno);
  if (S_ISDIR(sb.st_mode)) return FileErrorText(path, EISDIR);
  if (!S_ISREG(sb.st_mode))
    return Quoted(path) + QStringLiteral(" is a device or other special file, not a movie or picture");
  if (::access(native.constData(), R_OK) != 0) return FileErrorText(path, errno);
  if (sb.st_size == 0) return Quoted(path) + QStringLiteral(" is empty");
  return {};
}

TOpenDecision DecideOpen(const QString& path) {
  TOpenDecision d;
  d.reason = FileProblem(path);
  if (!d.reason.isEmpty()) return d;
  d.kind = KindByExtension(path);
  if (d.kind != kOpenNothing) return d;
  // A name that says TGA is a TGA picture whether or not it ends with the version 2
  // footer: FFmpeg would otherwise take a footerless one for a one-frame movie, and a
  // damaged one would be called "neither pictures nor sound" instead of what it is. The
  // picture reader then says what is wrong with it.
  if (ImageFileKind(path) == kImageTGA || ImageFileKindByContent(path) != kImageUnknown) {
    d.kind = kOpenStill;
    return d;
  }
  // The probe comes last because it reads the most of the file; any failure that is not one of the
  // two codes below ends in the generic words.
  bool hasVideo = false;
  std::string message;
  const mf::HRESULT hr = mf::ProbeForVideo(QFile::encodeName(path).toStdString(), hasVideo, message);
  if (mf::Succeeded(hr) && hasVideo) {
    d.kind = kOpenMovie;
    return d;
  }
  // A known container that is damaged or needs a decoder we lack says so; anything else
  // is simply not ours.
  if (hr == mf::MF_E_INVALID_FILE_FORMAT || hr == mf::MF_E_TOPO_CODEC_NOT_FOUND)
    d.reason = QString::fromStdString(message);
  else
    d.reason = Quoted(path) + QStringLiteral(" is neither a movie nor a picture this program can open");
  return d;
}

// An empty name returns kOpenNothing from the extension test without touching the disk, and a
// missing file returns it without being remembered.
int KindOf(const QString& fileName) {
  const int byName = KindByExtension(fileName);
  if (byName != kOpenNothing || fileName.isEmpty()) return byName;
  struct TSeen {
    QString name;
    qint64 size;
    qint64 changed;
    int kind;
  };
  static std::mutex m;
  static std::deque<TSeen> seen;
  const QFileInfo info(fileName);
  if (!info.exists()) return kOpenNothing;
  const qint64 size = info.size(), changed = info.lastModified().toMSecsSinceEpoch();
  {
    // The lock covers only the lookup, so a slow DecideOpen never blocks other threads. Two
    // threads may both decide one file and both push an entry; the lookup returns the newest
    // match.
    std::lock_guard lock(m);
    for (const TSeen& s : seen)
      if (s.name == fileName && s.size == size && s.changed == changed) return s.kind;
  }
  const int kind = DecideOpen(fileName).kind;
  std::lock_guard lock(m);
  seen.push_front({fileName, size, changed, kind});
  // The list holds at most eight decisions, newest at the front; the oldest is dropped.
  if (seen.size() > 8) seen.pop_back();
  return kind;
}

// A zero step returns early, before any division. Trace at 25 frames a second (stepHns 400000):
// real 9600000 gives (9600000 + 200000) / 400000 - 1 = 23, and claimed 100000000 gives 250, so the
// text reads "at frame 23 of 250".
QString MovieEndsEarly(const QString& path, uint64_t stepHns) {
  const std::string file = QFile::encodeName(path).toStdString();
  if (stepHns == 0 || !mf::MovieFileEndsEarly(file)) return {};
  uint64_t real = 0, claimed = 0;
  std::string why;
  // Any failed probe or zero length gives the empty text, the same as for a whole file.
  if (mf::Failed(mf::ProbeMovieLength(file, real, claimed, why)) || claimed == 0 || real == 0) return {};
  return QStringLiteral("the movie ends early, at frame %1 of %2")
      .arg((real + stepHns / 2) / stepHns - 1)
      .arg((claimed + stepHns / 2) / stepHns);
}

} // namespace skm
