#pragma once
// A message service that records instead of showing, for the tests of the window: no test
// blocks on a box, and every message can be read back.

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

#include "app/dialogs/MessageService.h"

namespace skmtest {

class TRecordingMessages final : public skm::TMessageService {
public:
  TRecordingMessages() { skm::SetMessageService(this); }
  ~TRecordingMessages() override { skm::SetMessageService(nullptr); }
  void ShowMessage(const QString& text) override {
    {
      std::lock_guard g(mu_);
      texts_ << text;
    }
    if (WhileShown) WhileShown();
  }
  bool Confirm(const QString& text) override {
    ShowMessage(text);
    return ConfirmAnswer;
  }
  bool ConfirmAnswer = false; // what every question is answered
  // What the user does while a box is up (a real box runs the event loop meanwhile).
  std::function<void()> WhileShown;
  QStringList Texts() {
    std::lock_guard g(mu_);
    return texts_;
  }

private:
  std::mutex mu_;
  QStringList texts_;
};

} // namespace skmtest
