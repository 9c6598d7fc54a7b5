#pragma once
// Shared helpers of the media tests: a wait that keeps the Qt event loop running.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace skmtest {

// Runs the event loop until pred holds; false after ms.
template <class Pred>
bool Spin(Pred pred, int ms = 15'000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace skmtest
