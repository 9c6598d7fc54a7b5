#include "app/DrawingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "annotation/SkPath.h"
#include "platform/core/IniFile.h"

namespace skm {

QString DrawingsFileName(const QString& lane1File) {
  if (lane1File.isEmpty()) return {};
  const QFileInfo info(lane1File);
  const QString base = info.fileName();
  const int dot = base.lastIndexOf(QLatin1Char('.'));
  const QString name = dot > 0 ? base.left(dot) : base;
  return info.dir().filePath(name + QStringLiteral(".zpp"));
}

bool DrawingsToKeep(const TSkPaths& list) { return list.CanUndo(); }

namespace {

TDrawingsStamp StampOf(uint64_t hash, const QString& file) {
  const QFileInfo info(file);
  return {file, hash, info.exists() ? info.size() : -1, info.exists() ? info.lastModified() : QDateTime()};
}

} // namespace

bool DrawingsSave(const TSkPaths& list, const QString& lane1File, QString* error, TDrawingsStamp* stamp) {
  const QString file = DrawingsFileName(lane1File);
  if (file.isEmpty()) return true;
  // The digest costs milliseconds where writing the text to compare costs a large part of
  // a second for a file of millions of points (paid at every close); taken once, it also
  // renews the stamp below.
  const uint64_t hash = stamp && DrawingsToKeep(list) ? list.ContentHash() : 0;
  if (stamp && stamp->Size >= 0 && DrawingsToKeep(list)) {
    const TDrawingsStamp now = StampOf(hash, file);
    if (now.File == stamp->File && now.Hash == stamp->Hash && now.Size == stamp->Size &&
        now.Modified == stamp->Modified)
      return true;
  }
  if (!DrawingsToKeep(list)) {
    // The last drawing was taken away: so is its file.
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink()) return true;
    if (QFile::remove(file)) return true;
    if (error) *error = QStringLiteral("cannot remove ") + file;
    return false;
  }
  // Drawings that did not change since they were read or last kept are not written again:
  // a large file costs the close a rewrite and a flush to disk for nothing, and its date
  // stays the date of its last change.
  const std::string text = list.SaveToText();
  QFile old(file);
  if (old.size() == static_cast<qint64>(text.size()) && old.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = old.readAll();
    if (bytes.size() == static_cast<qsizetype>(text.size()) && std::memcmp(bytes.constData(), text.data(), text.size()) == 0) {
      if (stamp) *stamp = StampOf(hash, file);
      return true;
    }
  }
  std::string why;
  if (WriteFileAtomically(file.toStdString(), text, &why)) {
    if (stamp) *stamp = StampOf(hash, file);
    return true;
  }
  if (error) *error = QString::fromStdString(why);
  return false;
}

bool DrawingsLoad(TSkPaths& list, const QString& lane1File, QString* error, TDrawingsStamp* stamp) {
  list.Clear();
  if (stamp) *stamp = {};
  const QString file = DrawingsFileName(lane1File);
  if (file.isEmpty()) return true;
  std::string why;
  if (list.LoadFromFile(file.toStdString(), &why)) {
    // Taken after the read: a file changed between the two is written again at the next
    // save, never skipped.
    if (stamp && QFileInfo::exists(file)) *stamp = StampOf(list.ContentHash(), file);
    return true;
  }
  list.Clear();
  if (error) *error = QString::fromStdString(why);
  return false;
}

} // namespace skm
