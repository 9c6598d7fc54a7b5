#pragma once
// The drawings made over the pictures, kept beside lane 1's file: "swing.mp4" keeps them
// in "swing.zpp" (the annotation format, like the whiteboard's file). The window saves
// them when lane 1 gets another file and at close, and reads them back when a file is
// opened into lane 1.
//
// Threads: UI thread only.

#include <QString>

namespace skm {

class TSkPaths;

// The drawings file of lane 1's file: its name with the extension replaced by ".zpp".
QString DrawingsFileName(const QString& lane1File);
// Whether the list has drawings to keep: a record in its undo window (undoing the last
// one leaves nothing to keep).
bool DrawingsToKeep(const TSkPaths& list);
// Saves the list beside lane 1's file (through a temporary file and a rename) when it has
// drawings to keep; removes an existing drawings file when it has none; does nothing
// otherwise. False with the reason on failure.
bool DrawingsSave(const TSkPaths& list, const QString& lane1File, QString* error = nullptr);
// Replaces the list with the drawings kept beside lane 1's file; true with an empty list
// when there is no such file. False with the reason when the file cannot be read (the
// list is then empty).
bool DrawingsLoad(TSkPaths& list, const QString& lane1File, QString* error = nullptr);

} // namespace skm
