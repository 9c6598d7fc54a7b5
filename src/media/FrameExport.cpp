/*
 * Opens a movie on a player session and waits until it rests paused on its first frame. It then
 * seeks to frame × Step and polls until a snapshot can be taken. GrabMovieFrame does this once per
 * call, while TMovieFrames keeps one session open and remembers in FAt the frame it rests on.
 * RunExportFrame encodes the grabbed picture in memory and writes it with WriteFileAtomically, and
 * RunFrameInfo prints the movie's figures. Every wait is a bounded poll, and the headless commands
 * report failures on stderr with exit code 1.
 */
#include "media/FrameExport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTextStream>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "media/MfPackPlayer.h"
#include "platform/core/IniFile.h"
#include "platform/mediafw/MediaFoundation.h"
#include "openkind/OpenKind.h"

namespace skm {
namespace {

// The bound on every WaitUntil poll: a player that never gets there fails the command after ten
// seconds instead of hanging it.
constexpr auto kWaitLimit = std::chrono::seconds(10);

// The headless commands speak on stderr.
void Err(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// Polls until pred holds; false when the limit passes first.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kWaitLimit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // The limit is checked only after pred fails, so a pred that already holds returns at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The player at rest: paused with no command in flight.
bool AtRest(TMfPackPlayer& p) {
  // Paused alone is not rest: the pending kind and the requested command must both be empty too,
  // so no command is queued or in flight.
  return p.GetState() == TPlayerState::Paused && p.PendingKind() == 0 &&
         p.RequestedCommand() == TCommand::CmdNone;
}

// Opens movie and waits until its first frame is shown paused; nullptr with the reason in
// why.
std::shared_ptr<TMfPackPlayer> OpenAtRest(const QString& movie, QString& why, uint32_t cacheMiB = 0) {
  // Stills and unopenable files are rejected before any player is made; only the still's reason is
  // worded here, otherwise kind.reason is used.
  const TOpenDecision kind = DecideOpen(movie);
  if (kind.kind != kOpenMovie) {
    why = QStringLiteral("Cannot open the movie: ") +
          (kind.kind == kOpenStill ? QStringLiteral("\"") + movie + QStringLiteral("\" is a still picture, not a movie")
                                   : kind.reason) +
          QStringLiteral(".");
    return nullptr;
  }
  std::shared_ptr<TMfPackPlayer> player = TMfPackPlayer::Create({}, &why);
  if (!player) return nullptr;
  // 0 leaves the player's own cache budget in place.
  if (cacheMiB) player->SetFrameCacheMiB(cacheMiB);
  if (!player->SetFileName(movie)) {
    why = player->LastError();
    return nullptr;
  }
  // Opened without error yet holding no file: why stays as it was, so the one-argument overload
  // may print nothing and TMovieFrames::Open falls back to a generic text.
  if (player->FileName().isEmpty()) return nullptr;
  // A file without pictures never gets HasVideo and ends here after the wait limit.
  if (!WaitUntil([&] { return player->HasVideo() && AtRest(*player); })) {
    why = QStringLiteral("The movie has no picture that can be shown: ") + movie;
    player->ShutDown();
    return nullptr;
  }
  return player;
}

// For the headless commands: any reason goes to stderr.
std::shared_ptr<TMfPackPlayer> OpenAtRest(const QString& movie) {
  QString why;
  std::shared_ptr<TMfPackPlayer> player = OpenAtRest(movie, why);
  if (!player && !why.isEmpty()) Err(why);
  return player;
}

// Frames in a duration of the player's movie, in frame periods, rounded.
qint64 FramesIn(TMfPackPlayer& p, uint64_t durationHns) {
  // Without a frame rate, whole Steps are counted, truncating; with no Step either, the count is
  // 0. E.g. 100,000,000 hns with Step 400,000 gives 250.
  if (p.Fps() <= 0.0) return p.Step() ? static_cast<qint64>(durationHns / p.Step()) : 0;
  // Durations are in 100 ns units, hence 1e7 per second: 100,000,000 hns at 25 fps gives 250
  // frames.
  return std::llround(static_cast<double>(durationHns) * p.Fps() / 1e7);
}

// Frames in the movie: what can be decoded (a damaged file's container may say more).
qint64 FrameCount(TMfPackPlayer& p) { return FramesIn(p, p.Duration()); }

// "the movie ends early, at frame 24 of 250" when the file is cut short; empty otherwise.
QString EndsEarly(TMfPackPlayer& p, const QString& movie) {
  uint64_t real = 0, claimed = 0;
  std::string why;
  // A failed probe and a claimed length of 0 both mean nothing to report.
  if (mf::Failed(mf::ProbeMovieLength(QFile::encodeName(movie).toStdString(), real, claimed, why)) || claimed == 0)
    return {};
  // The last decodable frame is FrameCount - 1: 25 decodable frames of a claimed 250 read "at
  // frame 24 of 250".
  return QStringLiteral("the movie ends early, at frame %1 of %2").arg(FrameCount(p) - 1).arg(FramesIn(p, claimed));
}

} // namespace

int GrabMovieFrame(const QString& movie, qint64 frame, QImage& image) {
  std::shared_ptr<TMfPackPlayer> player = OpenAtRest(movie);
  if (!player) return 1;
  const qint64 count = FrameCount(*player);
  if (frame < 0 || frame >= count) {
    // Only a frame past the end can be explained by a cut-short file; negative frames get the
    // range message.
    const QString early = frame >= count ? EndsEarly(*player, movie) : QString();
    if (!early.isEmpty())
      Err(QStringLiteral("\"%1\": %2; frame %3 cannot be shown.").arg(movie, early).arg(frame));
    else
      Err(QStringLiteral("\"%1\": frame %2 is outside the movie (frames 0 to %3).")
                               .arg(movie)
                               .arg(frame)
                               .arg(count - 1));
    player->ShutDown();
    return 1;
  }
  // Frame 0 needs no seek, since OpenAtRest already rests on the first frame.
  if (frame > 0) {
    player->SetCurrentTime(static_cast<TMediaTime>(frame) * player->Step());
    if (!WaitUntil([&] { return AtRest(*player); })) {
      Err(QStringLiteral("\"%1\": the movie did not come to rest at frame %2.").arg(movie).arg(frame));
      player->ShutDown();
      return 1;
    }
  }
  // The snapshot is retried until it succeeds with a non-null image or the limit passes; the
  // player is shut down either way before any report.
  const bool taken = WaitUntil([&] { return player->TakeSnapShot(image) == 0 && !image.isNull(); });
  player->ShutDown();
  if (!taken) {
    Err(QStringLiteral("\"%1\": no picture could be taken at frame %2.").arg(movie).arg(frame));
    return 1;
  }
  return 0;
}

TMovieFrames::TMovieFrames() = default;
TMovieFrames::~TMovieFrames() { Close(); }

bool TMovieFrames::Open(const QString& movie, QString* error) {
  // Any earlier session is dropped first, so Open may be called again on the same object.
  Close();
  QString why;
  // The smallest budget the settings allow: frames are read forward, one each.
  FPlayer = OpenAtRest(movie, why, 64);
  if (!FPlayer) {
    if (error) *error = why.isEmpty() ? QStringLiteral("Cannot open the movie ") + movie : why;
    return false;
  }
  FPlayer->SetVolume(0);
  // Records that the fresh session rests on frame 0, so Frame(0) skips the seek.
  FAt = 0;
  return true;
}

int TMovieFrames::Width() const { return FPlayer ? static_cast<int>(FPlayer->Width()) : 0; }
int TMovieFrames::Height() const { return FPlayer ? static_cast<int>(FPlayer->Height()) : 0; }
double TMovieFrames::Fps() const { return FPlayer ? FPlayer->Fps() : 0; }
qint64 TMovieFrames::Step() const { return FPlayer ? static_cast<qint64>(FPlayer->Step()) : 0; }
qint64 TMovieFrames::Count() const { return FPlayer ? FrameCount(*FPlayer) : 0; }

bool TMovieFrames::Frame(qint64 frame, QImage& image, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!FPlayer) return fail(QStringLiteral("No movie is open."));
  const qint64 count = Count();
  if (frame < 0 || frame >= count)
    return fail(QStringLiteral("Frame %1 is outside the movie (frames 0 to %2).").arg(frame).arg(count - 1));
  // As GrabMovieFrame: a fresh session rests on frame 0, any other frame is sought.
  if (frame != FAt) {
    FPlayer->SetCurrentTime(static_cast<TMediaTime>(frame) * FPlayer->Step());
    if (!WaitUntil([&] { return AtRest(*FPlayer); })) {
      // Where the player rests after a failed seek is unknown; -1 makes the next call seek again,
      // even to frame 0.
      FAt = -1;
      return fail(QStringLiteral("The movie did not come to rest at frame %1.").arg(frame));
    }
    // Only a completed seek updates FAt, so asking again for the same frame takes no seek.
    FAt = frame;
  }
  if (!WaitUntil([&] { return FPlayer->TakeSnapShot(image) == 0 && !image.isNull(); }))
    return fail(QStringLiteral("No picture could be taken at frame %1.").arg(frame));
  return true;
}

void TMovieFrames::Close() {
  if (FPlayer) FPlayer->ShutDown();
  FPlayer.reset();
  FAt = -1;
}

int RunExportFrame(const QString& movie, qint64 frame, const QString& out) {
  if (out.isEmpty()) {
    Err(QStringLiteral("No output file given."));
    return 1;
  }
  // The format comes from the lower-cased suffix, so "shot.JPG" gives "jpg"; a name without a
  // suffix gives PNG.
  QByteArray format = QFileInfo(out).suffix().toLower().toLatin1();
  if (format.isEmpty()) format = "png";
  // Checked before the movie is opened, so a bad output name fails without decoding anything.
  if (!QImageWriter::supportedImageFormats().contains(format)) {
    Err(QStringLiteral("Unsupported image format for the output: ") + out);
    return 1;
  }
  QImage image;
  if (GrabMovieFrame(movie, frame, image) != 0) return 1;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encoded into memory first, so a failed encode never touches out; RGB32 carries no alpha
  // channel.
  if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, format.constData())) {
    Err(QStringLiteral("The picture could not be encoded."));
    return 1;
  }
  std::string error;
  if (!WriteFileAtomically(out.toStdString(), std::string_view(bytes.constData(), bytes.size()), &error)) {
    Err(QStringLiteral("Cannot write ") + out + QStringLiteral(": ") +
                         QString::fromStdString(error));
    return 1;
  }
  return 0;
}

int RunFrameInfo(const QString& movie) {
  std::shared_ptr<TMfPackPlayer> player = OpenAtRest(movie);
  if (!player) return 1;
  // The figures go to stdout while any warning goes to stderr.
  QTextStream o(stdout);
  o << "width: " << player->Width() << "\n"
    << "height: " << player->Height() << "\n"
    << "frame rate: " << QString::number(player->Fps(), 'f', 6) << "\n"
    << "step: " << player->Step() << "\n"
    << "duration: " << player->Duration() << "\n"
    << "frames: " << FrameCount(*player) << "\n";
  o.flush();
  // The figures above are what can be decoded; a damaged file is said to be one.
  const QString early = EndsEarly(*player, movie);
  // A cut-short file still returns 0; only the message on stderr tells it apart.
  if (!early.isEmpty()) Err(QStringLiteral("\"%1\": %2.").arg(movie, early));
  player->ShutDown();
  return 0;
}

} // namespace skm
