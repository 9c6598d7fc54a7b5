#pragma once
// The one place the program shows a message box. Tests replace the service so that no
// test ever blocks on a dialog and every message can be read back.
//
// Every box carries the program's name as its title. A message is a failure unless said
// otherwise: a warning when the user can go on as before (a file that did not open), an
// error when something the user made or chose could not be kept (a save that failed).
//
// Threads: ShowMessage may be called from any thread. Off the UI thread the default
// service queues the box onto the UI thread and returns at once.

#include <QString>

namespace skm {

// The title of every box the program shows.
inline constexpr const char* kMessageTitle = "Sketchmark Movies";

enum class TMessageKind { Information, Warning, Error };

class TMessageService {
public:
  virtual ~TMessageService() = default;
  // Shows a warning with an OK button.
  virtual void ShowMessage(const QString& text) = 0;
  // The same with the kind given; services that do not care show it through ShowMessage.
  virtual void ShowMessageKind(const QString& text, TMessageKind) { ShowMessage(text); }
  // Asks a yes/no question; true for yes. Off the UI thread the answer is no.
  virtual bool Confirm(const QString& text) = 0;
  // The same with No as the default button (what Enter chooses), for questions whose
  // Yes cannot be taken back. Services that do not care ask through Confirm.
  virtual bool ConfirmDefaultNo(const QString& text) { return Confirm(text); }
};

// The service in use (a QMessageBox-based one unless replaced).
TMessageService& MessageService();
// Replaces the service; nullptr restores the default. The caller keeps ownership.
void SetMessageService(TMessageService* service);

// Unattended runs (--quit-after): every message goes to standard error, prefixed with the
// program's name, and nothing waits for a person; questions are answered no (also
// written). Installs a service of its own; SetMessageService(nullptr) ends it.
void SetMessagesUnattended();

// Shorthands for MessageService().ShowMessage / Confirm / ConfirmDefaultNo.
void ShowMessage(const QString& text);
// An error: something could not be kept (ShowMessageKind with TMessageKind::Error).
void ShowError(const QString& text);
bool Confirm(const QString& text);
bool ConfirmDefaultNo(const QString& text);

} // namespace skm
