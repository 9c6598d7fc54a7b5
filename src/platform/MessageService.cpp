/*
 * Routes user messages and yes/no questions to the current TMessageService. That service is an
 * atomic pointer set by SetMessageService or SetMessagesUnattended; when it is null, the dialog
 * service is used. The dialog service shows Qt message boxes on the application's thread; the
 * unattended one writes each message as one stderr line and answers questions no. The free
 * functions at the end look up the current service at each call.
 */
#include "platform/MessageService.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace skm {
namespace {

class TDialogMessageService final : public TMessageService {
public:
  void ShowMessage(const QString& text) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() != app->thread()) {
      // From another thread the box is queued onto the application's thread, and this call returns
      // at once without waiting for it to close.
      QMetaObject::invokeMethod(app, [text] { QMessageBox::information(nullptr, QString(), text); },
                                Qt::QueuedConnection);
      return;
    }
    QMessageBox::information(nullptr, QString(), text);
  }
  bool Confirm(const QString& text) override {
    QCoreApplication* app = QCoreApplication::instance();
    // A question cannot be queued, since its answer is needed now: off the application's thread,
    // or with no application, the answer is no.
    if (!app || QThread::currentThread() != app->thread()) return false;
    return QMessageBox::question(nullptr, QString(), text) == QMessageBox::Yes;
  }
  bool ConfirmDefaultNo(const QString& text) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return false;
    // No is the default button, so pressing Enter declines.
    return QMessageBox::question(nullptr, QString(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  }
};

class TUnattendedMessageService final : public TMessageService {
public:
  void ShowMessage(const QString& text) override { Write(text); }
  bool Confirm(const QString& text) override {
    Write(text + QStringLiteral(" [answered no: nobody to ask]"));
    return false;
  }

private:
  static void Write(const QString& text) {
    // Newlines become spaces, so each message stays one stderr line.
    const QByteArray line = "Sketchmark Movies: " + text.toUtf8().replace('\n', ' ') + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
  }
};

TDialogMessageService gDefaultService;
TUnattendedMessageService gUnattendedService;
// Null means the dialog service; SetMessageService(nullptr) brings it back.
std::atomic<TMessageService*> gService{nullptr};

} // namespace

TMessageService& MessageService() {
  TMessageService* s = gService.load();
  return s ? *s : gDefaultService;
}

void SetMessageService(TMessageService* service) { gService.store(service); }

void SetMessagesUnattended() { gService.store(&gUnattendedService); }

void ShowMessage(const QString& text) { MessageService().ShowMessage(text); }
bool Confirm(const QString& text) { return MessageService().Confirm(text); }
bool ConfirmDefaultNo(const QString& text) { return MessageService().ConfirmDefaultNo(text); }

} // namespace skm
