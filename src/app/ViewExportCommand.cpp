/*
 * Runs the --export-view command without a window. IsViewExportCommand spots the flag, and
 * ViewExportParse turns the arguments into TViewExportOptions. RunViewExport then reads the
 * optional annotation file, takes a picture from each lane, composes them with
 * ViewExportSceneFitted, renders the result and writes the encoded image with WriteFileAtomically.
 * ViewExportMain chains these steps: it returns 2 on a bad command line, and otherwise returns
 * RunViewExport's 0 or 1 once a QGuiApplication exists. Err reports each failure on stderr before
 * the false or non-zero result.
 */
#include "app/ViewExportCommand.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "annotation/SkPath.h"
#include "canvas/ViewExport.h"
#include "imagefiles/FMXBitmapEx.h"
#include "media/FrameExport.h"
#include "platform/core/IniFile.h"

namespace skm {
namespace {

// The flush makes the message appear even when the process exits right after.
void Err(const QString& text) {
  std::fprintf(stderr, "sketchmark-movies: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// Accepts only a whole, non-empty base-10 number from 0 up: "12" gives 12, while "12x", "" and
// "-1" fail. errno is cleared first because strtoll sets it only on overflow, so a stale ERANGE
// would otherwise reject a good value.
bool ParseFrame(const char* v, qint64& out) {
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v, &end, 10);
  if (!*v || *end || n < 0 || errno == ERANGE) return false;
  out = n;
  return true;
}

// A lane's picture: a still image by its extension, anything else is opened as a movie.
bool LanePicture(const QString& file, qint64 frame, QImage& out) {
  // The choice goes by ImageFileKind on the name, not on the file's content; a movie's failure
  // prints nothing here, and success is GrabMovieFrame returning 0.
  if (ImageFileKind(file) != kImageUnknown) {
    TFMXBitmapEx bitmap;
    if (!QFileInfo(file).isFile() || !bitmap.LoadFromFileEx(file)) {
      Err(QStringLiteral("Cannot read the picture ") + file);
      return false;
    }
    out = bitmap;
    return true;
  }
  return GrabMovieFrame(file, frame, out) == 0;
}

} // namespace

// Every argument is scanned, so the flag may stand anywhere on the line, but it must match
// exactly.
bool IsViewExportCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--export-view")) return true;
  return false;
}

bool ViewExportParse(int argc, char** argv, TViewExportOptions& o) {
  QStringList files;
  bool seen = false;
  QString mode;  // the compare mode's option, once given
  int gain = 0;  // 0: not given
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Consumes the next argument by advancing i, so an option's value is never read again as a
    // file or an option; nullptr at the end of the line.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Err(QStringLiteral("%1 needs a value").arg(QString::fromLatin1(a)));
        return nullptr;
      }
      return argv[++i];
    };
    if (!std::strcmp(a, "--export-view")) {
      seen = true;
    } else if (!std::strcmp(a, "--frame") || !std::strcmp(a, "--frame2")) {
      const char* v = value();
      qint64 n = 0;
      if (!v) return false;
      if (!ParseFrame(v, n)) {
        Err(QStringLiteral("%1 needs a frame number from 0 up").arg(QString::fromLatin1(a)));
        return false;
      }
      (a[7] == '2' ? o.Frame2 : o.Frame) = n;
    } else if (!std::strcmp(a, "--opacity")) {
      const char* v = value();
      if (!v) return false;
      char* end = nullptr;
      const double x = std::strtod(v, &end);
      // Written as a negated range test so that NaN, which strtod accepts and which fails every
      // comparison, is rejected too.
      if (!*v || *end || !(x >= 0 && x <= 1)) {
        Err(QStringLiteral("--opacity needs a value from 0 to 1"));
        return false;
      }
      o.Opacity = static_cast<float>(x);
    } else if (!std::strcmp(a, "--side-by-side") || !std::strcmp(a, "--difference") || !std::strcmp(a, "--wipe") ||
               !std::strcmp(a, "--wipe-horizontal")) {
      // mode holds the first compare option, so any second one is refused, even the same option
      // twice.
      if (!mode.isEmpty()) {
        Err(QStringLiteral("%1 and %2 cannot be given together: one compare mode at a time")
                .arg(mode, QString::fromLatin1(a)));
        return false;
      }
      mode = QString::fromLatin1(a);
      // The third character picks the mode: 's' for --side-by-side, 'd' for --difference, and
      // anything else is one of the two wipes, which alone take a value.
      if (a[2] == 's') {
        o.SideBySide = true;
        o.Compare.Mode = TCompareMode::SideBySide;
      } else if (a[2] == 'd') {
        o.Compare.Mode = TCompareMode::Difference;
      } else {
        const char* v = value();
        if (!v) return false;
        char* end = nullptr;
        const double x = std::strtod(v, &end);
        if (!*v || *end || !(x >= 0 && x <= 1)) {
          Err(QStringLiteral("%1 needs the divider's position from 0 to 1").arg(mode));
          return false;
        }
        o.Compare.Mode = TCompareMode::Wipe;
        o.Compare.WipePos = static_cast<float>(x);
        // Index 6 is '-' in "--wipe-horizontal" and '\0' in "--wipe".
        o.Compare.WipeHorizontal = a[6] == '-';
      }
    } else if (!std::strcmp(a, "--gain")) {
      const char* v = value();
      if (!v) return false;
      char* end = nullptr;
      const long g = std::strtol(v, &end, 10);
      // The last test rejects a long that would narrow to a different int, so a huge value cannot
      // turn into a valid gain after the cast.
      if (!*v || *end || !CompareGainValid(static_cast<int>(g)) || g != static_cast<int>(g)) {
        Err(QStringLiteral("--gain needs 1, 2, 4 or 8"));
        return false;
      }
      gain = static_cast<int>(g);
    } else if (!std::strcmp(a, "--annotations") || !std::strcmp(a, "--output")) {
      const char* v = value();
      if (!v) return false;
      (a[2] == 'a' ? o.Annotations : o.Output) = QString::fromLocal8Bit(v);
    } else if (!std::strcmp(a, "--no-splash-wait")) {
      // harmless beside a headless command
    } else if (a[0] == '-' && a[1] != '\0') {
      Err(QStringLiteral("unknown option %1 for --export-view (see --help)").arg(QString::fromLocal8Bit(a)));
      return false;
    } else {
      files << QString::fromLocal8Bit(a);
    }
  }
  // Without --export-view, the result is false with no message. The gain is checked after the
  // loop, so --gain may come before --difference.
  if (!seen) return false;
  if (gain != 0) {
    if (o.Compare.Mode != TCompareMode::Difference) {
      Err(QStringLiteral("--gain goes with --difference"));
      return false;
    }
    o.Compare.Gain = gain;
  }
  if (files.isEmpty() || files.size() > 2) {
    Err(QStringLiteral("--export-view needs one or two files (lane 1, then lane 2)"));
    return false;
  }
  o.Lane1 = files[0];
  if (files.size() > 1) o.Lane2 = files[1];
  if (o.Output.isEmpty()) {
    Err(QStringLiteral("--export-view needs --output FILE.png"));
    return false;
  }
  return true;
}

int RunViewExport(const TViewExportOptions& o) {
  // The format comes from the output's suffix in lower case, so "out.PNG" gives "png"; a name with
  // no suffix is written as PNG.
  QByteArray format = QFileInfo(o.Output).suffix().toLower().toLatin1();
  if (format.isEmpty()) format = "png";
  if (!QImageWriter::supportedImageFormats().contains(format)) {
    Err(QStringLiteral("Unsupported image format for the output: ") + o.Output);
    return 1;
  }
  // The annotation file first: it is cheap, and a wrong name should not wait for movies.
  TSkPaths paths;
  if (!o.Annotations.isEmpty()) {
    QFile f(o.Annotations);
    // Opening can succeed on a directory, so isFile is checked as well.
    if (!f.open(QIODevice::ReadOnly) || !QFileInfo(o.Annotations).isFile()) {
      Err(QStringLiteral("Cannot read the annotation file ") + o.Annotations);
      return 1;
    }
    if (static_cast<quint64>(f.size()) > kMaxAnnotationFileBytes) {
      Err(QStringLiteral("The annotation file is too large: ") + o.Annotations);
      return 1;
    }
    // At most one byte past the limit is read, so a file that grew after the size check is still
    // caught below.
    const QByteArray text = f.read(static_cast<qint64>(kMaxAnnotationFileBytes) + 1);
    if (static_cast<quint64>(text.size()) > kMaxAnnotationFileBytes) {
      Err(QStringLiteral("The annotation file is too large: ") + o.Annotations);
      return 1;
    }
    paths.LoadFromText(std::string_view(text.constData(), static_cast<size_t>(text.size())));
  }
  QImage lane1, lane2;
  if (!LanePicture(o.Lane1, o.Frame, lane1)) return 1;
  // Lane 2 uses Frame2 when it was given, otherwise Frame: --frame 10 alone grabs frame 10 from
  // both lanes.
  if (!o.Lane2.isEmpty() && !LanePicture(o.Lane2, o.Frame2 >= 0 ? o.Frame2 : o.Frame, lane2)) return 1;
  TCompareState compare = o.Compare;
  // Keeps the SideBySide flag and the compare mode in step even when the options were not built by
  // ViewExportParse.
  if (o.SideBySide) compare.Mode = TCompareMode::SideBySide;
  const TViewExportScene scene =
      ViewExportSceneFitted(lane1, lane2, o.Opacity, compare, o.Annotations.isEmpty() ? nullptr : &paths);
  QImage picture;
  QString error;
  if (!ViewExportRender(scene, picture, &error)) {
    Err(error);
    return 1;
  }
  // The picture is encoded in memory first, so a failed encoding never touches the output file.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, format.constData())) {
    Err(QStringLiteral("The picture could not be encoded."));
    return 1;
  }
  std::string werr;
  if (!WriteFileAtomically(o.Output.toStdString(), std::string_view(bytes.constData(), bytes.size()), &werr)) {
    Err(QStringLiteral("Cannot write ") + o.Output + QStringLiteral(": ") + QString::fromStdString(werr));
    return 1;
  }
  return 0;
}

int ViewExportMain(int argc, char** argv) {
  TViewExportOptions o;
  // A bad command line returns before any Qt application or platform plugin is set up.
  if (!ViewExportParse(argc, argv, o)) return 2;
  // Image plugins need an application object, never a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return RunViewExport(o);
}

} // namespace skm
