/*
 * Tests the key table of the platform layer. KeyTableFeed turns a Qt key event into a key code,
 * records whether that code is down and returns the code. KeyIsDown answers from the recorded
 * state and KeyTableClear empties it. KeyHookInstall routes events sent to any widget or to the
 * application into the table. The table is shared by every test, so each test clears it before it
 * starts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <algorithm>
#include <vector>
#include <QWidget>

#include "platform/FMXUtils.h"

using namespace skm;

namespace {

// Builds an event with native scan code 0 and the given native symbol and auto-repeat flag, then
// hands it to the table directly, without Qt's dispatch.
void Feed(QEvent::Type type, int key, quint32 nativeSym = 0, bool autoRepeat = false,
          Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(type, key, mods, 0, nativeSym, 0, QString(), autoRepeat);
  KeyTableFeed(&e);
}

} // namespace

TEST(KeyTable, CodesTable) {
  struct Row {
    int qtKey;
    quint32 sym;
    int code;
  };
  const Row rows[] = {
      {Qt::Key_A, 0, 0x41},        {Qt::Key_Z, 0, 0x5A},         {Qt::Key_Space, 0, 0x20},
      {Qt::Key_Shift, 0xffe1, 0xA0}, {Qt::Key_Shift, 0xffe2, 0xA1}, {Qt::Key_Control, 0xffe3, 0xA2},
      {Qt::Key_Control, 0xffe4, 0xA3}, {Qt::Key_Alt, 0xffe9, 0xA4}, {Qt::Key_Alt, 0xffea, 0xA5},
      {Qt::Key_Enter, 0xff8d, 0x6C}, {Qt::Key_Return, 0xff0d, 0x0D}, {Qt::Key_Shift, 0, 0xA0},
  };
  // Each row starts from an empty table, so a code still down from an earlier row cannot make the
  // check pass. One Qt key maps to different codes according to its native symbol. A Shift with no
  // symbol falls back to the same code as the 0xffe1 row.
  for (const Row& r : rows) {
    KeyTableClear();
    QKeyEvent down(QEvent::KeyPress, r.qtKey, Qt::NoModifier, 0, r.sym, 0);
    EXPECT_EQ(KeyTableFeed(&down), r.code) << std::hex << r.qtKey;
    EXPECT_TRUE(KeyIsDown(r.code));
    QKeyEvent up(QEvent::KeyRelease, r.qtKey, Qt::NoModifier, 0, r.sym, 0);
    KeyTableFeed(&up);
    EXPECT_FALSE(KeyIsDown(r.code));
  }
}

// With the keypad modifier, Enter sets vk::Separator, never vk::Return, so the two Enter keys stay
// distinguishable.
TEST(KeyTable, KeypadEnterNeverSetsReturn) {
  KeyTableClear();
  Feed(QEvent::KeyPress, Qt::Key_Enter, 0xff8d, false, Qt::KeypadModifier);
  EXPECT_TRUE(KeyIsDown(vk::Separator));
  EXPECT_FALSE(KeyIsDown(vk::Return));
}

// Either side's key also sets the generic code. Only the side that was pressed sets its own code.
// The generic code stays down until both sides are released. Codes outside the table, such as -1
// and 256, answer false.
TEST(KeyTable, EitherShiftCtrlAltAnswersTheGenericCode) {
  KeyTableClear();
  EXPECT_FALSE(KeyIsDown(vk::Shift));
  Feed(QEvent::KeyPress, Qt::Key_Shift, 0xffe2);
  EXPECT_TRUE(KeyIsDown(vk::Shift));
  EXPECT_FALSE(KeyIsDown(vk::LShift));
  Feed(QEvent::KeyPress, Qt::Key_Shift, 0xffe1);
  Feed(QEvent::KeyRelease, Qt::Key_Shift, 0xffe2);
  EXPECT_TRUE(KeyIsDown(vk::Shift)); // the left one is still held
  Feed(QEvent::KeyRelease, Qt::Key_Shift, 0xffe1);
  EXPECT_FALSE(KeyIsDown(vk::Shift));
  Feed(QEvent::KeyPress, Qt::Key_Control, 0xffe4);
  EXPECT_TRUE(KeyIsDown(vk::Control));
  Feed(QEvent::KeyPress, Qt::Key_Alt, 0xffe9);
  EXPECT_TRUE(KeyIsDown(vk::Menu));
  EXPECT_FALSE(KeyIsDown(-1));
  EXPECT_FALSE(KeyIsDown(256));
}

// Qt reports a held key as pairs of auto-repeat release and press. The repeated release is not
// taken as a real one, so 'V' (0x56) stays down until the final plain release.
TEST(KeyTable, AutoRepeatKeepsTheKeyHeld) {
  KeyTableClear();
  Feed(QEvent::KeyPress, Qt::Key_V);
  Feed(QEvent::KeyRelease, Qt::Key_V, 0, /*autoRepeat=*/true);
  Feed(QEvent::KeyPress, Qt::Key_V, 0, true);
  EXPECT_TRUE(KeyIsDown(0x56));
  Feed(QEvent::KeyRelease, Qt::Key_V);
  EXPECT_FALSE(KeyIsDown(0x56));
}

// A plain widget has no key handling of its own, so the space can only reach the table through the
// installed hook. An ApplicationDeactivate sent to the application drops every held key.
TEST(KeyTable, ApplicationFilterSeesKeysSentToAnyWidgetAndClearsOnDeactivation) {
  KeyHookInstall();
  KeyTableClear();
  QWidget w;
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(&w, &down);
  EXPECT_TRUE(KeyIsDown(vk::Space));
  QEvent deactivate(QEvent::ApplicationDeactivate);
  QApplication::sendEvent(qApp, &deactivate);
  EXPECT_FALSE(KeyIsDown(vk::Space));
}

// Dialogs own their keys. The steps run in order against one window and one box; after
// the box has closed, the table holds exactly what was pressed on the window since.
TEST(KeyTable, NoKeyTypedIntoABoxOrHeldBeforeItIsHeldAfterIt) {
  KeyHookInstall();
  struct Step {
    enum { Window, Box, Open, Close, Deactivate } where;
    QEvent::Type type;
    int key;
  };
  auto press = [](auto where, int key) { return Step{where, QEvent::KeyPress, key}; };
  auto release = [](auto where, int key) { return Step{where, QEvent::KeyRelease, key}; };
  const Step open{Step::Open, QEvent::None, 0}, close{Step::Close, QEvent::None, 0};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> heldAfter; // keys held at the end; none is held while the box is up
  } cases[] = {
      {"held before a box, released inside it", {press(Step::Window, 'B'), open, release(Step::Box, 'B'), close}, {}},
      {"held before a box, release lost", {press(Step::Window, 'B'), open, close}, {}},
      {"pressed inside a box", {open, press(Step::Box, 'G'), close}, {}},
      {"pressed inside, released after", {open, press(Step::Box, 'V'), close, release(Step::Window, 'V')}, {}},
      {"Enter closes the box, released on the window",
       {open, press(Step::Box, Qt::Key_Return), close, release(Step::Window, Qt::Key_Return)}, {}},
      {"pressed after the box", {open, close, press(Step::Window, 'Z')}, {'Z'}},
      {"window loses the focus", {press(Step::Window, 'Z'), {Step::Deactivate, QEvent::None, 0}}, {}},
  };
  // Each case gets a fresh window and a fresh application-modal box. At the Close step, no key
  // involved with the box may read as down, whether it was held before the box opened or pressed
  // inside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyTableClear();
    QWidget window;
    window.show();
    QMessageBox box(QMessageBox::Warning, "Sketchmark Movies", "The range marks could not be saved.");
    box.setWindowModality(Qt::ApplicationModal);
    for (const Step& s : c.steps) {
      switch (s.where) {
      case Step::Open: box.show(); break;
      case Step::Close:
        for (int k : {int('B'), int('G'), int('V'), vk::Return}) EXPECT_FALSE(KeyIsDown(k)) << k;
        box.hide();
        break;
      // A WindowDeactivate on the window alone is enough to drop 'Z', which was pressed there.
      case Step::Deactivate: {
        QEvent e(QEvent::WindowDeactivate);
        QApplication::sendEvent(&window, &e);
        break;
      }
      default: {
        QKeyEvent e(s.type, s.key, Qt::NoModifier);
        QApplication::sendEvent(s.where == Step::Box ? static_cast<QWidget*>(&box) : &window, &e);
      }
      }
    }
    // Afterwards exactly the keys listed in heldAfter are down. A release lost while the box was
    // up, or one that arrives on the window later, must leave no key stuck.
    for (int k : {int('B'), int('G'), int('V'), int('Z'), vk::Return}) {
      const bool expected = std::find(c.heldAfter.begin(), c.heldAfter.end(), k) != c.heldAfter.end();
      EXPECT_EQ(KeyIsDown(k), expected) << "key " << k;
    }
  }
}
