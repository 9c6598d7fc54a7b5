#pragma once
// Every key and pointer gesture of the main window, in one table: the key handler finds
// a pressed key's command here and runs the handler bound to its row, and the key help
// overlay is drawn from the same rows. A key that has no row is never dispatched, so the
// help cannot fall behind the handler.
//
// Rows without chords are gestures (and notes on keys that act while held); the canvas
// and the transport bars handle those themselves. A row marked Pending describes a
// command whose handler arrives with other work: it is listed, and a window may leave it
// unbound.
//
// Threads: UI thread only (the table itself is constant).

#include <QKeySequence>
#include <QString>
#include <functional>
#include <map>
#include <vector>

class QKeyEvent;

namespace skm {

enum class TKeyGroup { Lanes, Marks, View, Drawing, Files };
// The group's heading in the key help ("Lanes", "Marks", ...).
QString KeyGroupTitle(TKeyGroup group);

// One key that triggers a row: the key with exactly these modifiers (Ctrl, Shift, Alt),
// or with any modifiers when AnyModifiers (the step keys: Ctrl and Shift change the step).
struct TKeyChord {
  int Key = 0;
  Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
  bool AnyModifiers = false;
};

struct TKeyRow {
  const char* Id;      // the command's name, what handlers are bound to
  TKeyGroup Group;
  const char* Keys;    // as the help shows them ("Z / V", "Ctrl+O", "wheel")
  const char* Help;    // what it does, in words
  std::vector<TKeyChord> Chords; // empty for gestures and notes
  bool Pending = false;
};

// The window's rows, in the order the help lists them.
const std::vector<TKeyRow>& KeyTable();
// The row a key press belongs to, or null.
const TKeyRow* KeyRowOf(int key, Qt::KeyboardModifiers modifiers);

// The handlers bound to the table's rows by one window.
class TKeyBindings {
public:
  using THandler = std::function<void(int key, Qt::KeyboardModifiers modifiers)>;
  // Binds a handler to the row with this id; false (and nothing bound) when the table has
  // no such row, so a command cannot take a key without listing it.
  bool Bind(const char* id, THandler handler);
  // Runs the handler of the pressed key's row; false when the key has no bound row.
  bool Dispatch(int key, Qt::KeyboardModifiers modifiers) const;
  bool isBound(const QString& id) const { return FHandlers.count(id) != 0; }
  // Ids bound that the table does not list (Bind refuses them; kept for the test).
  const std::vector<QString>& Refused() const { return FRefused; }

private:
  std::map<QString, THandler> FHandlers;
  std::vector<QString> FRefused;
};

} // namespace skm
