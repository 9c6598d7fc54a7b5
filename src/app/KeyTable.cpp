/*
 * Keeps one constant table of every key and gesture, built on first use, and routes key presses
 * through it. KeyRowOf scans the rows in table order and returns the first whose chord matches the
 * key and its masked modifiers. TKeyBindings::Bind accepts a handler only for an id the table
 * lists and records any other id as refused. Dispatch runs KeyRowOf, then looks up that row's
 * handler. A key therefore reaches a handler only through a row that the help also lists.
 */
#include "app/KeyTable.h"

#include "app/CompareControls.h"

namespace skm {

namespace {

// Only these four modifiers count when a chord is compared; any other flag (a keypad key's
// KeypadModifier, for one) is dropped first, so keypad 1 still matches Plain(Qt::Key_1).
constexpr Qt::KeyboardModifiers kMask = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier |
                                        Qt::MetaModifier;

// Any matches the key whatever modifiers are held, Plain only with none of the four, and With only
// with exactly m (With(O, Ctrl) does not match Ctrl+Shift+O).
TKeyChord Any(int key) { return {key, Qt::NoModifier, true}; }
TKeyChord Plain(int key) { return {key, Qt::NoModifier, false}; }
TKeyChord With(int key, Qt::KeyboardModifiers m) { return {key, m, false}; }

// Rows appear in help order, and KeyRowOf gives the first match, so an earlier row wins if two
// chords ever overlap; gesture and note rows have no chords and are never returned.
std::vector<TKeyRow> MakeTable() {
  using G = TKeyGroup;
  const auto ctrl = Qt::ControlModifier;
  const auto shift = Qt::ShiftModifier;
  return {
      // Lanes. The step and mark keys act while held (the window reads the held keys),
      // so Z with A steps both lanes at once.
      {"lane1.step", G::Lanes, "Z / V", "step lane 1 back / forward: 5 frames, Ctrl 1, Shift 10",
       {Any(Qt::Key_Z), Any(Qt::Key_V)}},
      {"lane2.step", G::Lanes, "A / F", "step lane 2 back / forward (as Z / V)", {Any(Qt::Key_A), Any(Qt::Key_F)}},
      {"lanes.both", G::Lanes, "Z + A", "hold both to step both lanes", {}},
      {"link.nudge", G::Lanes, "Alt+A / Alt+F", "linked lanes: move lane 2's offset by one frame", {}},
      {"sync", G::Lanes, "Ctrl+L", "find the offset between the takes (sound or motion) and link them; Esc cancels",
       {}},
      {"splitter", G::Lanes, "A S D F", "one movie, paused, frame splitter on: blended frames", {}},
      // Space plays when it goes up without a drag or a wheel turn; held, it pans.
      {"play.both", G::Lanes, "Space", "play or pause (both lanes with two movies)", {Any(Qt::Key_Space)}},
      {"loop", G::Lanes, "L", "loop between marks A and B on or off",
       {Plain(Qt::Key_L), With(Qt::Key_L, shift)}},
      // Marks.
      {"lane1.marks", G::Marks, "X / C", "set lane 1's range mark A / B", {Any(Qt::Key_X), Any(Qt::Key_C)}},
      {"lane2.marks", G::Marks, "S / D", "set lane 2's range mark A / B", {Any(Qt::Key_S), Any(Qt::Key_D)}},
      {"lane1.save", G::Marks, "B", "save lane 1's marks beside its movie (.vpo)", {Any(Qt::Key_B)}},
      {"lane2.save", G::Marks, "G", "save lane 2's marks beside its movie (.vpo)", {Any(Qt::Key_G)}},
      // View.
      {"view.actual", G::View, "1", "lane 1 at 100 % (one picture pixel per screen pixel)", {Plain(Qt::Key_1)}},
      {"view.fit", G::View, "0", "fit the view again", {Plain(Qt::Key_0)}},
      {"view.zoom", G::View, "wheel", "zoom the view around the pointer", {}},
      {"view.pan", G::View, "Space + drag", "pan the view", {}},
      {"lane2.move", G::View, "Shift+Space + drag / wheel", "move / zoom lane 2 alone", {}},
      {"compare.mode", G::View, kCompareKeys[0].Keys, kCompareKeys[0].Action, {Plain(Qt::Key_M)}},
      {"compare.wipe", G::View, kCompareKeys[1].Keys, kCompareKeys[1].Action, {With(Qt::Key_M, shift)}},
      {"difference.gain", G::View, kCompareKeys[2].Keys, kCompareKeys[2].Action, {}},
      {"fullscreen", G::View, "F11", "full screen on or off", {Plain(Qt::Key_F11)}},
      {"help", G::View, "F1 / ?", "this key help (any key or click closes it)",
       {Plain(Qt::Key_F1), Any(Qt::Key_Question)}},
      // Drawing.
      {"draw", G::Drawing, "drag", "draw with the pen", {}},
      {"draw.line", G::Drawing, "Shift + drag", "straight line", {}},
      {"draw.rect", G::Drawing, "Ctrl + drag", "rectangle", {}},
      {"draw.oval", G::Drawing, "Ctrl+Shift or Alt + drag", "oval", {}},
      {"undo", G::Drawing, "Backspace", "undo the last drawing", {Plain(Qt::Key_Backspace)}},
      {"redo", G::Drawing, "Shift+Backspace", "redo", {With(Qt::Key_Backspace, shift)}},
      // Files.
      {"open1", G::Files, "Ctrl+O", "open a movie or picture into lane 1", {With(Qt::Key_O, ctrl)}},
      {"open2", G::Files, "Ctrl+Shift+O", "open a movie into lane 2 (beside a movie in lane 1)",
       {With(Qt::Key_O, ctrl | shift)}},
      {"drop", G::Files, "drop", "files from a file manager: left half lane 1, right half lane 2, two files both",
       {}},
      {"export", G::Files, "Ctrl+E", "save what the canvas shows as a PNG picture", {With(Qt::Key_E, ctrl)}},
      // Shortcuts of their own (they act before the key reaches the window): listed here.
      {"export.movie", G::Files, "Ctrl+Shift+E", "export lane 1's marked range as a movie (MP4)", {}},
  };
}

} // namespace

// A value outside the five groups falls past the switch and gets an empty title.
QString KeyGroupTitle(TKeyGroup group) {
  switch (group) {
  case TKeyGroup::Lanes: return QStringLiteral("Lanes");
  case TKeyGroup::Marks: return QStringLiteral("Marks");
  case TKeyGroup::View: return QStringLiteral("View");
  case TKeyGroup::Drawing: return QStringLiteral("Drawing");
  case TKeyGroup::Files: return QStringLiteral("Files");
  }
  return {};
}

// The static is built once, on the first call (C++ makes that initialisation thread-safe), and
// lives until exit, so row pointers from KeyRowOf stay valid.
const std::vector<TKeyRow>& KeyTable() {
  static const std::vector<TKeyRow> table = MakeTable();
  return table;
}

// Linear scan over every chord of every row. Ctrl+Z gives m = Ctrl and matches Any(Z) in
// "lane1.step"; Shift+L matches With(L, Shift) in "loop"; Ctrl+L matches neither L chord, so the
// result is null.
const TKeyRow* KeyRowOf(int key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers m = modifiers & kMask;
  for (const TKeyRow& row : KeyTable())
    for (const TKeyChord& c : row.Chords)
      if (c.Key == key && (c.AnyModifiers || c.Modifiers == m)) return &row;
  return nullptr;
}

// The id is compared as Latin-1 text with each row's Id. Binding the same id again replaces the
// earlier handler; each refused attempt is appended, so a repeated bad id appears more than once.
bool TKeyBindings::Bind(const char* id, THandler handler) {
  const QString name = QString::fromLatin1(id);
  for (const TKeyRow& row : KeyTable())
    if (name == QLatin1String(row.Id)) {
      FHandlers[name] = std::move(handler);
      return true;
    }
  FRefused.push_back(name);
  return false;
}

// False in three cases: no row matches, the row has no handler, or its handler is an empty
// function. The handler gets the unmasked modifiers, so a step handler can read Ctrl and Shift
// itself.
bool TKeyBindings::Dispatch(int key, Qt::KeyboardModifiers modifiers) const {
  const TKeyRow* row = KeyRowOf(key, modifiers);
  if (!row) return false;
  const auto it = FHandlers.find(QString::fromLatin1(row->Id));
  if (it == FHandlers.end() || !it->second) return false;
  it->second(key, modifiers);
  return true;
}

} // namespace skm
