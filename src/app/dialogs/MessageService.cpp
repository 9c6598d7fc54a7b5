/*
 * Routes every message box and yes/no question through one replaceable service, held in an atomic
 * pointer where null stands for the QMessageBox-based default. The default service shows modal
 * boxes on the UI thread, queues plain messages onto it from other threads, and answers questions
 * asked off that thread with no. The unattended service writes everything to standard error and
 * never waits. The free functions at the end look up the current service on each call.
 */
#include "app/dialogs/MessageService.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace skm {
namespace {

// Warning and any value outside the enum fall out of the switch and get the warning icon.
QMessageBox::Icon IconOf(TMessageKind kind) {
  switch (kind) {
  case TMessageKind::Information: return QMessageBox::Information;
  case TMessageKind::Error: return QMessageBox::Critical;
  case TMessageKind::Warning: break;
  }
  return QMessageBox::Warning;
}

void Show(const QString& text, TMessageKind kind) {
  QMessageBox box(IconOf(kind), QString::fromLatin1(kMessageTitle), text, QMessageBox::Ok);
  box.exec();
}

bool Ask(const QString& text, QMessageBox::StandardButton defaultButton) {
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kMessageTitle), text,
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(defaultButton);
  // Only Yes counts; No or closing the box by any other way reads as false.
  return box.exec() == QMessageBox::Yes;
}

class TDialogMessageService final : public TMessageService {
public:
  void ShowMessage(const QString& text) override { ShowMessageKind(text, TMessageKind::Warning); }
  void ShowMessageKind(const QString& text, TMessageKind kind) override {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no event loop to show a box in, so the message is
    // dropped.
    if (!app) return;
    if (QThread::currentThread() != app->thread()) {
      // The lambda keeps its own copies of text and kind, and the box opens later from the UI
      // thread's event loop.
      QMetaObject::invokeMethod(app, [text, kind] { Show(text, kind); }, Qt::QueuedConnection);
      return;
    }
    Show(text, kind);
  }
  bool Confirm(const QString& text) override {
    QCoreApplication* app = QCoreApplication::instance();
    // A question cannot block another thread for a UI answer, so there it reads as no without
    // showing anything.
    if (!app || QThread::currentThread() != app->thread()) return false;
    return Ask(text, QMessageBox::Yes);
  }
  bool ConfirmDefaultNo(const QString& text) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return false;
    return Ask(text, QMessageBox::No);
  }
};

class TUnattendedMessageService final : public TMessageService {
public:
  // ShowMessageKind and ConfirmDefaultNo are not overridden, so they reach Write through
  // ShowMessage and Confirm, and the kind is not written.
  void ShowMessage(const QString& text) override { Write(text); }
  bool Confirm(const QString& text) override {
    Write(text + QStringLiteral(" [answered no: nobody to ask]"));
    return false;
  }

private:
  static void Write(const QString& text) {
    // Newlines become spaces so each message keeps to one line, e.g. "a\nb" is written as
    // "Sketchmark Movies: a b".
    const QByteArray line = "Sketchmark Movies: " + text.toUtf8().replace('\n', ' ') + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
  }
};

TDialogMessageService gDefaultService;
TUnattendedMessageService gUnattendedService;
std::atomic<TMessageService*> gService{nullptr};

} // namespace

TMessageService& MessageService() {
  TMessageService* s = gService.load();
  // A null pointer falls back to the dialog service.
  return s ? *s : gDefaultService;
}

void SetMessageService(TMessageService* service) { gService.store(service); }

void SetMessagesUnattended() { gService.store(&gUnattendedService); }

void ShowMessage(const QString& text) { MessageService().ShowMessage(text); }
void ShowError(const QString& text) { MessageService().ShowMessageKind(text, TMessageKind::Error); }
bool Confirm(const QString& text) { return MessageService().Confirm(text); }
bool ConfirmDefaultNo(const QString& text) { return MessageService().ConfirmDefaultNo(text); }

} // namespace skm
