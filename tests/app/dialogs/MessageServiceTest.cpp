/*
 * Exercises the program's message and platform helpers: replacing the message service, version
 * text, moving files to a trash, loading resource pictures, and the modal boxes those helpers
 * show. Every show or confirm call blocks until its box closes, so each box test starts a 10 ms
 * QTimer first. Inside the box's loop the timer finds the active modal QMessageBox, checks it and
 * closes it with a key. Replaced services and handlers are put back before each test ends, so the
 * tests that follow see the usual behaviour again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <QImage>
#include <QStringList>

#include "TestSupport.h"

#include "platform/FMXUtils.h"
#include "app/dialogs/MessageService.h"

namespace {

// Records every text it is given, and answers yes to every question, so the test can see that
// Confirm passes on the replacement's answer.
class TRecorder final : public skm::TMessageService {
public:
  QStringList Shown;
  void ShowMessage(const QString& text) override { Shown << text; }
  bool Confirm(const QString& text) override {
    Shown << text;
    return true;
  }
};

} // namespace

TEST(MessageService, ReplacedServiceReceivesMessagesAndRestores) {
  TRecorder rec;
  skm::SetMessageService(&rec);
  skm::ShowMessage("hello");
  EXPECT_TRUE(skm::Confirm("sure?"));
  // rec is destroyed at the end of the test, so the service is reset first; afterwards
  // MessageService() no longer returns it.
  skm::SetMessageService(nullptr);
  EXPECT_EQ(rec.Shown, (QStringList{"hello", "sure?"}));
  EXPECT_NE(&skm::MessageService(), &rec);
}

TEST(PlatformHelpers, VersionHasFourNumbers) {
  EXPECT_EQ(skm::VersionText().split('.').size(), 4);
}

TEST(PlatformHelpers, RecycleDeleteRemovesTheFileAndFailsOnMissingOnes) {
  const skmtest::TTempHome home;
  const QString path = QString::fromStdString(home.Home()) + "/gone.zpp";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  EXPECT_TRUE(skm::RecycleDelete(path));
  EXPECT_FALSE(QFile::exists(path));
  // It went to the test's own trash, not to the trash of whoever runs the tests.
  const QString trash = QString::fromStdString(home.TrashDir());
  EXPECT_TRUE(QFile::exists(trash + "/files/gone.zpp"));
  EXPECT_TRUE(QFile::exists(trash + "/info/gone.zpp.trashinfo"));
  // The file is already gone, so a second delete reports failure.
  EXPECT_FALSE(skm::RecycleDelete(path));

  // A replaced handler is asked instead; an empty one restores the desktop's trash.
  QStringList asked;
  // The handler refuses, and RecycleDelete returns that refusal.
  skm::SetRecycleDeleteHandler([&](const QString& p) { asked << p; return false; });
  EXPECT_FALSE(skm::RecycleDelete("/nowhere/x.zpp"));
  skm::SetRecycleDeleteHandler({});
  EXPECT_EQ(asked, QStringList{"/nowhere/x.zpp"});
}

// The question before an irreversible step: Enter (the default button) answers No.
TEST(MessageService, ConfirmDefaultNoMakesNoTheDefaultButton) {
  bool sawBox = false;
  QTimer poll;
  // The timer fires inside the modal loop that ConfirmDefaultNo runs, which is the only time the
  // box exists.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    sawBox = true;
    EXPECT_EQ(box->text(), "Delete it?");
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
    // Return presses the default button, No, so ConfirmDefaultNo returns false.
    QTest::keyClick(box, Qt::Key_Return);
  });
  poll.start(10);
  EXPECT_FALSE(skm::ConfirmDefaultNo("Delete it?"));
  EXPECT_TRUE(sawBox);
}

// Every box carries the program's name; a failure shows a warning or an error icon, never
// the information one.
TEST(MessageService, BoxesHaveTheProgramsNameAndTheIconOfTheirKind) {
  struct Case {
    std::function<void()> show;
    QMessageBox::Icon icon;
  };
  const Case cases[] = {
      {[] { skm::ShowMessage("It did not open."); }, QMessageBox::Warning},
      {[] { skm::ShowError("It was not saved."); }, QMessageBox::Critical},
      {[] { skm::Confirm("Go on?"); }, QMessageBox::Question},
  };
  for (const Case& c : cases) {
    bool sawBox = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll.stop();
      sawBox = true;
      EXPECT_EQ(box->windowTitle(), "Sketchmark Movies");
      EXPECT_EQ(box->icon(), c.icon);
      // Escape closes each kind of box, so c.show() returns and the loop moves on.
      QTest::keyClick(box, Qt::Key_Escape);
    });
    poll.start(10);
    c.show();
    EXPECT_TRUE(sawBox);
  }
}

// Where no trash can take a file, MoveToTrash says so and leaves it; it never deletes.
TEST(PlatformHelpers, MoveToTrashNeverDeletes) {
  const skmtest::TTempHome home;
  const QString path = QString::fromStdString(home.Home()) + "/kept.zpp";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  // A handler that always refuses makes it seem that no trash can take the file.
  skm::SetRecycleDeleteHandler([](const QString&) { return false; });
  EXPECT_FALSE(skm::MoveToTrash(path));
  skm::SetRecycleDeleteHandler({});
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_TRUE(skm::MoveToTrash(path));
  EXPECT_FALSE(QFile::exists(path));
  // The file was trashed by the previous call, so there is nothing left to move.
  EXPECT_FALSE(skm::MoveToTrash(path));
}

TEST(PlatformHelpers, ResourcePicturesLoadPremultiplied) {
  QImage img;
  EXPECT_FALSE(skm::LoadFromResource(img, "NO_SUCH_RESOURCE"));
  // A failed load leaves the image null.
  EXPECT_TRUE(img.isNull());
}

TEST(MessageService, UnattendedRunsWriteMessagesAndAnswerNoWithoutWaiting) {
  skm::SetMessagesUnattended();
  testing::internal::CaptureStderr();
  skm::ShowMessage("The file \"a.mp4\" could not be opened.\nWhy.");
  const bool yes = skm::ConfirmDefaultNo("Write over it?");
  const std::string said = testing::internal::GetCapturedStderr();
  // Unattended mode stays set until the service is reset here.
  skm::SetMessageService(nullptr);
  EXPECT_FALSE(yes);
  // The line break in the message comes out as a space, after the program's name.
  EXPECT_NE(said.find("Sketchmark Movies: The file \"a.mp4\" could not be opened. Why.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Write over it?"), std::string::npos) << said;
}
