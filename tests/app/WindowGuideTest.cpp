// What a newcomer meets in the main window: the key table, the key help, the tooltips,
// the new keys, the drawings kept beside lane 1's file, the pen presets and the frame
// cache's hand-over. Offscreen, with pictures made here; files in a throw-away home.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QSet>
#include <QTest>
#include <memory>

#include "WindowTestSupport.h"
#include "annotation/SkPath.h"
#include "app/Containers.h"
#include "app/DrawingsFile.h"
#include "app/FrmMain.h"
#include "app/KeyTable.h"
#include "app/WindowGuide.h"
#include "canvas/SkImage.h"
#include "canvas/SkTraBtn.h"
#include "controls/TraBtn.h"
#include "media/MfPackManager.h"

using namespace skm;

namespace {

QString Picture(const QString& dir, const QString& name, int w = 320, int h = 180) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(40, 90, 160));
  const QString path = dir + "/" + name;
  return img.save(path) ? path : QString();
}

class Guide : public skmtest::TWindowTest {
protected:
  void SetUp() override {
    skmtest::TWindowTest::SetUp();
    FHome = std::make_unique<skmtest::TTempHome>();
    FMedia = QString::fromStdString(FHome->Home()) + "/media";
    ASSERT_TRUE(QDir().mkpath(FMedia));
  }
  void TearDown() override {
    FHome.reset();
    skmtest::TWindowTest::TearDown();
  }
  std::unique_ptr<TMainFrm> Window() {
    auto w = std::make_unique<TMainFrm>();
    w->resize(1280, 780);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
  }
  // One stroke drawn with the pen, as a user would.
  static void Stroke(TMainFrm& w, float y) {
    w.SkImage->ImageP0MouseDown(Qt::LeftButton, {}, 300, y);
    w.SkImage->ImageP0MouseMove({}, 400, y + 20);
    w.SkImage->ImageP0MouseUp(Qt::LeftButton, {}, 500, y + 40);
  }
  std::unique_ptr<skmtest::TTempHome> FHome;
  QString FMedia;
};

} // namespace

// The help is drawn from the table the key handler dispatches through: a row without
// words, a key in two rows, or a command bound to a key the table does not list fails.
TEST_F(Guide, EveryKeyTheWindowHandlesIsInTheHelp) {
  QSet<QString> ids;
  QSet<QString> chords;
  for (const TKeyRow& row : KeyTable()) {
    SCOPED_TRACE(row.Id);
    EXPECT_FALSE(QString::fromUtf8(row.Keys).isEmpty());
    EXPECT_FALSE(QString::fromUtf8(row.Help).isEmpty());
    EXPECT_FALSE(ids.contains(row.Id));
    ids << row.Id;
    for (const TKeyChord& c : row.Chords) {
      const QString chord = QStringLiteral("%1/%2").arg(c.Key).arg(c.AnyModifiers ? -1 : int(c.Modifiers));
      EXPECT_FALSE(chords.contains(chord)) << "a key in two rows";
      chords << chord;
    }
  }
  auto w = Window();
  EXPECT_TRUE(w->KeyBindings().Refused().empty()) << "a command was bound to a key the help does not list";
  for (const TKeyRow& row : KeyTable()) {
    if (row.Chords.empty() || row.Pending) continue;
    EXPECT_TRUE(w->KeyBindings().isBound(row.Id)) << row.Id << " is listed but does nothing";
  }
  const QString help = w->Guide->HelpText();
  for (const TKeyRow& row : KeyTable()) {
    EXPECT_TRUE(help.contains(QString::fromUtf8(row.Keys))) << row.Keys;
    EXPECT_TRUE(help.contains(QString::fromUtf8(row.Help))) << row.Help;
  }
  // The new keys never take a step key: Ctrl+Z is still lane 1's one-frame step.
  for (const auto& [key, mods] : std::initializer_list<std::pair<int, Qt::KeyboardModifiers>>{
           {Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_A, Qt::ShiftModifier}}) {
    const TKeyRow* row = KeyRowOf(key, mods);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(QString::fromLatin1(row->Id).endsWith(".step"));
  }
  TKeyBindings b;
  EXPECT_FALSE(b.Bind("no.such.command", [](int, Qt::KeyboardModifiers) {}));
  EXPECT_EQ(b.Refused().size(), 1u);
}

TEST_F(Guide, HelpHintUndoRedoAndZoomKeys) {
  auto w = Window();
  // The empty window says what to do; a picture in lane 1 ends the hint.
  EXPECT_TRUE(w->Guide->isHintShown());
  EXPECT_TRUE(w->Guide->HintText().contains("Ctrl+O"));
  ASSERT_TRUE(w->OpenIntoLane(1, Picture(FMedia, "still.png")));
  EXPECT_FALSE(w->Guide->isHintShown());

  // F1 and ? show the help; any key closes it and does nothing else.
  Stroke(*w, 200);
  ASSERT_EQ(w->SkPathsIMGS->SkEnd, 0);
  for (const auto& [key, mods] : std::initializer_list<std::pair<int, Qt::KeyboardModifiers>>{
           {Qt::Key_F1, Qt::NoModifier}, {Qt::Key_Question, Qt::ShiftModifier}}) {
    QTest::keyClick(w.get(), Qt::Key(key), mods);
    EXPECT_TRUE(w->Guide->isHelpShown());
    QTest::keyClick(w.get(), Qt::Key_Backspace);
    EXPECT_FALSE(w->Guide->isHelpShown());
    EXPECT_EQ(w->SkPathsIMGS->SkEnd, 0) << "the key that closed the help undid a drawing";
  }
  // Backspace undoes, Shift+Backspace redoes; Ctrl+Z does not undo.
  QTest::keyClick(w.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(w->SkPathsIMGS->SkEnd, 0);
  QTest::keyClick(w.get(), Qt::Key_Backspace);
  EXPECT_EQ(w->SkPathsIMGS->SkEnd, -1);
  QTest::keyClick(w.get(), Qt::Key_Backspace, Qt::ShiftModifier);
  EXPECT_EQ(w->SkPathsIMGS->SkEnd, 0);

  // 1 shows lane 1's pixels one to one and says so; 0 fits again.
  const double fitted = w->SkImage->V1PixelScale();
  ASSERT_GT(fitted, 1.5); // a 320 x 180 picture fitted into the window is enlarged
  QTest::keyClick(w.get(), Qt::Key_1);
  EXPECT_NEAR(w->SkImage->V1PixelScale(), 1.0, 1e-3);
  EXPECT_EQ(w->Guide->ZoomShown(), "100 %");
  QTest::keyClick(w.get(), Qt::Key_0);
  EXPECT_NEAR(w->SkImage->V1PixelScale(), fitted, 1e-3);
  EXPECT_EQ(w->Guide->ZoomShown(), QStringLiteral("%1 %").arg(std::lround(fitted * 100)));

  // Ctrl+O asks for a file for lane 1; Ctrl+Shift+O only beside a movie in lane 1.
  QStringList asked;
  w->OpenDialogHook = [&](const QString&) {
    asked << "asked";
    return QString();
  };
  QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(asked.size(), 1);
}

TEST_F(Guide, EveryButtonSaysWhatItDoes) {
  auto w = Window();
  int buttons = 0;
  for (TTraBtnBase* b : w->findChildren<TTraBtnBase*>()) {
    ++buttons;
    EXPECT_FALSE(b->toolTip().isEmpty()) << b->metaObject()->className() << " at " << b->x() << "," << b->y()
                                         << " in " << b->parentWidget()->objectName().toStdString();
  }
  EXPECT_GT(buttons, 60);
  // Keys are named where a button has one; undo sits left of redo.
  EXPECT_TRUE(w->TraBtnUndo->toolTip().contains("Backspace"));
  EXPECT_LT(w->TraBtnUndo->x(), w->TraBtnRedo->x());
}

TEST_F(Guide, APenPresetShowsEveryPartItSets) {
  auto w = Window();
  w->TraBtnDashesXExecute(w->TraBtnDashesX[2]);
  w->TraBtnKindsXExecute(w->TraBtnKindsX[0][3]);
  const TStrokeStyle before = w->SkImage->StrokeStyle();
  w->TraBtnPensXExecute(w->TraBtnPensX[7]);
  const TStrokeStyle s = w->SkImage->StrokeStyle();
  ASSERT_NE(s.Dash, before.Dash);
  EXPECT_EQ(w->TraBtnDashes->Dash(), s.Dash);
  EXPECT_EQ(w->TraBtnKinds->Kind(), s.Kind);
  EXPECT_EQ(w->TraBtnColors->Color() & 0xFFFFFFu, s.Color & 0xFFFFFFu);
}

TEST_F(Guide, FrameCacheBudgetReachesBothLanes) {
  gSettings.FrameCacheMiB = 320;
  auto w = Window();
  EXPECT_EQ(w->MfPackManager1->FrameCacheMiB(), 320u);
  EXPECT_EQ(w->MfPackManager2->FrameCacheMiB(), 320u);
}

// The drawings over the pictures live beside lane 1's file: written when lane 1 gets
// another file and at close, read back when the file is opened again, removed with the
// last drawing, and left alone when the setting is off.
TEST_F(Guide, DrawingsAreKeptBesideLane1sFile) {
  const QString one = Picture(FMedia, "swing.png"), two = Picture(FMedia, "other.jpg");
  const QString kept1 = FMedia + "/swing.zpp", kept2 = FMedia + "/other.zpp";
  {
    auto w = Window();
    ASSERT_TRUE(w->OpenIntoLane(1, one));
    Stroke(*w, 100);
    Stroke(*w, 300);
    ASSERT_TRUE(w->OpenIntoLane(1, two));
    EXPECT_TRUE(QFile::exists(kept1));
    EXPECT_EQ(w->SkPathsIMGS->Count(), 0) << "the other file starts without the first one's drawings";
    EXPECT_FALSE(QFile::exists(kept2)) << "nothing drawn, nothing written";
    ASSERT_TRUE(w->OpenIntoLane(1, one));
    EXPECT_EQ(w->SkPathsIMGS->Count(), 2);
    EXPECT_EQ(w->SkPathsIMGS->SkEnd, 1);
    // Taking the drawings back one by one: the file goes with the last.
    w->TraBtnUndoExecute();
    w->TraBtnUndoExecute();
    ASSERT_TRUE(w->OpenIntoLane(1, two));
    EXPECT_FALSE(QFile::exists(kept1));
    Stroke(*w, 200);
    w->close(); // the close keeps them too
  }
  EXPECT_TRUE(QFile::exists(kept2));
  TSkPaths back;
  ASSERT_TRUE(DrawingsLoad(back, two));
  EXPECT_EQ(back.Count(), 1);
  // No temporary file is left beside them.
  EXPECT_EQ(QDir(FMedia).entryList(QDir::Files).size(), 3) << QDir(FMedia).entryList().join(" ").toStdString();

  // Off: nothing is written or read.
  {
    auto w = Window();
    gSettings.ZPPImgsAutoSave = false; // after the window read the settings file
    ASSERT_TRUE(w->OpenIntoLane(1, two));
    EXPECT_EQ(w->SkPathsIMGS->Count(), 0);
    ASSERT_TRUE(w->OpenIntoLane(1, one));
    Stroke(*w, 100);
    w->close();
  }
  EXPECT_FALSE(QFile::exists(kept1));
  EXPECT_TRUE(FMessages.Texts().isEmpty()) << FMessages.Texts().join("|").toStdString();
}

// Drawings opened and closed without a change are not written again (a large file cost
// the close its rewrite); a change is written.
TEST_F(Guide, UnchangedDrawingsAreNotWrittenAgain) {
  const QString one = Picture(FMedia, "swing.png");
  const QString kept = FMedia + "/swing.zpp";
  {
    auto w = Window();
    ASSERT_TRUE(w->OpenIntoLane(1, one));
    Stroke(*w, 100);
    w->close();
  }
  ASSERT_TRUE(QFile::exists(kept));
  const QDateTime old = QDateTime::currentDateTime().addDays(-3);
  {
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
  }
  {
    auto w = Window();
    ASSERT_TRUE(w->OpenIntoLane(1, one));
    EXPECT_EQ(w->SkPathsIMGS->Count(), 1);
    w->close();
  }
  EXPECT_EQ(QFileInfo(kept).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
  {
    auto w = Window();
    ASSERT_TRUE(w->OpenIntoLane(1, one));
    Stroke(*w, 300);
    w->close();
  }
  EXPECT_GT(QFileInfo(kept).lastModified(), old);
  TSkPaths back;
  ASSERT_TRUE(DrawingsLoad(back, one));
  EXPECT_EQ(back.Count(), 2);
  // The file replaced behind the window's back: the drawings it shows are written again.
  {
    auto w = Window();
    ASSERT_TRUE(w->OpenIntoLane(1, one));
    TSkPaths other;
    other.Add(TSkPath::CreatePath({TPathKind::pkDraw, 0xFF0000FF, TStrokeDash::Solid, 3.f}, {{1.f, 1.f}, {2.f, 2.f}}));
    std::string why;
    ASSERT_TRUE(other.SaveToFile(kept.toStdString(), &why)) << why;
    w->close();
  }
  ASSERT_TRUE(DrawingsLoad(back, one));
  EXPECT_EQ(back.Count(), 2);
}

// A drawings file that cannot be written is said in words, naming the file; the close
// still ends.
TEST_F(Guide, ADrawingsFileThatCannotBeWrittenIsReported) {
  const QString dir = FMedia + "/locked";
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString pic = Picture(dir, "still.png");
  {
    auto w = Window();
    ASSERT_TRUE(w->OpenIntoLane(1, pic));
    Stroke(*w, 100);
    // A folder where the drawings file would go: no write can replace it.
    ASSERT_TRUE(QDir().mkpath(dir + "/still.zpp"));
    w->close();
  }
  ASSERT_EQ(FMessages.Texts().size(), 1) << FMessages.Texts().join("|").toStdString();
  EXPECT_TRUE(FMessages.Texts()[0].contains(dir + "/still.zpp"));
  EXPECT_TRUE(FMessages.Texts()[0].startsWith("The drawings over the pictures could not be saved"));
}

// Two movies dropped at once fill both lanes, each showing its first picture, every time.
TEST_F(Guide, ATwoFileDropFillsBothLanes) {
  const QString m1 = skmtest::Movie(FMedia, "one.mp4"), m2 = skmtest::Movie(FMedia, "two.mp4");
  ASSERT_FALSE(m1.isEmpty());
  ASSERT_FALSE(m2.isEmpty());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto w = Window();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(round % 2 ? m2 : m1), QUrl::fromLocalFile(round % 2 ? m1 : m2)});
    const QPointF at(w->width() * 0.25, 200);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.get(), &enter);
    QDropEvent d(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.get(), &d);
    ASSERT_TRUE(skmtest::WaitUntil([&] { return !w->SkImage->V2Filename().isEmpty() && !w->isOpening(); }));
    // No key, no click: both pictures are there.
    EXPECT_TRUE(skmtest::WaitUntil([&] { return !w->SkImage->ImageV2().Bitmap.isNull(); }, 3000));
    EXPECT_FALSE(w->SkImage->ImageV1().Bitmap.isNull());
    EXPECT_EQ(skmtest::ReadFrameIndex(w->SkImage->ImageV2().Bitmap.convertToFormat(QImage::Format_ARGB32).constBits(),
                                      w->SkImage->ImageV2().Bitmap.width(), w->SkImage->ImageV2().Bitmap.height(),
                                      int(w->SkImage->ImageV2().Bitmap.convertToFormat(QImage::Format_ARGB32).bytesPerLine())),
              0);
  }
}
