#pragma once
// The drawings made over the pictures, kept beside lane 1's file: "swing.mp4" keeps them
// in "swing.zpp" (the annotation format, like the whiteboard's file). The window saves
// them when lane 1 gets another file and at close, and reads them back when a file is
// opened into lane 1.
//
// Threads: UI thread only.

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace skm {

class TSkPaths;

// The drawings file of lane 1's file: its name with the extension replaced by ".zpp".
QString DrawingsFileName(const QString& lane1File);
// Whether the list has drawings to keep: a record in its undo window (undoing the last
// one leaves nothing to keep).
bool DrawingsToKeep(const TSkPaths& list);
// What a drawings file held when it was last read or written: a list with the same digest,
// kept to the same file of the same size and date, is not written again.
struct TDrawingsStamp {
  QString File;
  uint64_t Hash = 0;
  qint64 Size = -1;
  QDateTime Modified;
};
// Saves the list beside lane 1's file (through a temporary file and a rename) when it has
// drawings to keep; removes an existing drawings file when it has none; does nothing
// otherwise. Drawings that did not change since they were read or kept are not written
// again: known from the stamp when one is given, else from the file's bytes. The stamp is
// renewed after a write. False with the reason on failure.
bool DrawingsSave(const TSkPaths& list, const QString& lane1File, QString* error = nullptr,
                  TDrawingsStamp* stamp = nullptr);
// Replaces the list with the drawings kept beside lane 1's file; true with an empty list
// when there is no such file. False with the reason when the file cannot be read (the
// list is then empty). The stamp, when given, records what was read.
bool DrawingsLoad(TSkPaths& list, const QString& lane1File, QString* error = nullptr,
                  TDrawingsStamp* stamp = nullptr);

} // namespace skm
