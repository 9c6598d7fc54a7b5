/*
 * Builds the fixed-size modal setup dialog and moves values between it and the global settings.
 * The constructor places every label, number box, check box and button at fixed coordinates in two
 * columns above a bottom row, then sets the tab order and tooltips and connects the handlers.
 * Execute is the round trip: it resets the whiteboard-clear flag, fills the controls from
 * gSettings and runs the dialog; only on OK does StoreControls write the controls back. On cancel,
 * Execute undoes a previewed theme. Choosing in the theme box previews at once. The delete button
 * can set isZPPWBrdClear, which TraBtnSetupExecute reads after a successful Execute to have the
 * whiteboard cleared.
 */
#include "app/dialogs/FrmSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <utility>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "app/dialogs/NumberBox.h"
#include "app/theme/ThemeFMX.h"
#include "platform/FMXUtils.h"
#include "app/dialogs/MessageService.h"
#include "platform/core/MediaTime.h"

namespace skm {
namespace {

constexpr int kClientWidth = 850, kClientHeight = 409;
constexpr int kBoxWidth = 100, kBoxHeight = 21;
constexpr int kLabelHeight = 21;
constexpr int kButtonWidth = 80, kButtonHeight = 22;

// Label height matches the boxes' height, so a label one pixel above its box centres its text on
// the box's line.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  // The labels sit one unit lower than their boxes; centring them on the box's line
  // keeps the text level with the numbers.
  l->setGeometry(x, y - 1, width, kLabelHeight);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// The box type's own constructor arguments come first, with the parent added last.
template <class Box, class... Args>
Box* MakeBox(QWidget* parent, const char* name, int x, int y, Args... args) {
  auto* b = new Box(args..., parent);
  b->setObjectName(QLatin1String(name));
  // Every number box gets the same 100×21 size; only its position varies.
  b->setGeometry(x, y, kBoxWidth, kBoxHeight);
  return b;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QLatin1String(name));
  c->setGeometry(x, y, width, kLabelHeight);
  return c;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y, int width) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(x, y, width, kButtonHeight);
  // Only OK answers Enter; a focused Delete or Default button must not.
  b->setAutoDefault(false);
  return b;
}

} // namespace

TFrmSetup::TFrmSetup(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("FrmSetup"));
  setWindowTitle(QStringLiteral("Setup"));
  setFixedSize(kClientWidth, kClientHeight);
  setModal(true);

  // Left column: theme, the four times, the two auto-save switches.
  Label1 = MakeLabel(this, "Label1", QStringLiteral("Theme:"), 40, 23, 200);
  cbTheme = new QComboBox(this);
  cbTheme->setObjectName(QStringLiteral("cbTheme"));
  cbTheme->addItems({QStringLiteral("Auto"), QStringLiteral("Light"), QStringLiteral("Dark")});
  cbTheme->setGeometry(273, 22, 100, 20);
  Label2 = MakeLabel(this, "Label2", QStringLiteral("\u25BC+Ctrl Time[s]:"), 40, 65, 200);
  nbTR0FWD1 = MakeBox<TNumberBoxD>(this, "nbTR0FWD1", 273, 64, 0.1, 3.0, 0.1, 1.0);
  Label3 = MakeLabel(this, "Label3", QStringLiteral("\u25BC+Shift Time[s]:"), 40, 107, 200);
  nbTR0FWD2 = MakeBox<TNumberBoxD>(this, "nbTR0FWD2", 273, 106, 3.0, 9.0, 0.1, 1.0);
  Label4 = MakeLabel(this, "Label4", QStringLiteral("\u23E9 Times[s]"), 40, 149, 200);
  nbBWardD = MakeBox<TNumberBoxD>(this, "nbBWardD", 273, 148, 0.1, 60.0, 0.1, 1.0);
  Label5 = MakeLabel(this, "Label5", QStringLiteral("\u23E9 Time[s]:"), 40, 192, 200);
  nbFWardD = MakeBox<TNumberBoxD>(this, "nbFWardD", 273, 190, 0.1, 60.0, 0.1, 1.0);
  cbWBrdZPPSave = MakeCheck(this, "cbWBrdZPPSave", QStringLiteral("Auto Save ZPP"), 40, 239, 200);
  btDeleteZPP = MakeButton(this, "btDeleteZPP", QStringLiteral("Delete ZPP"), 273, 238, 100);
  cbVPOSave = MakeCheck(this, "cbVPOSave", QStringLiteral("Auto Save VPO"), 40, 287, 200);
  cbImgsZPPSave = MakeCheck(this, "cbImgsZPPSave", QStringLiteral("Keep drawings beside lane 1's file"), 420, 329,
                            360);
  cbImgsZPPSave->setToolTip(QStringLiteral("Drawings over the pictures are saved as NAME.zpp beside lane 1's "
                                           "file and come back when it is opened again"));

  // Right column: key-step frame counts and the frame splitter.
  Label6 = MakeLabel(this, "Label6", QStringLiteral("Trackbar Change[frame]:"), 420, 23, 240);
  nbXWard1D = MakeBox<TNumberBoxI>(this, "nbXWard1D", 680, 22, 5, 9, 1, 2);
  Label7 = MakeLabel(this, "Label7", QStringLiteral("Trackbar Small Change[frame]:"), 420, 65, 240);
  nbXWard0D = MakeBox<TNumberBoxI>(this, "nbXWard0D", 680, 64, 1, 4, 1, 2);
  Label8 = MakeLabel(this, "Label8", QStringLiteral("Trackbar Big Change[frame]:"), 420, 107, 240);
  nbXWard2D = MakeBox<TNumberBoxI>(this, "nbXWard2D", 680, 106, 10, 20, 1, 2);
  cbSnapBitmaps = MakeCheck(this, "cbSnapBitmaps", QStringLiteral("Frame Splitter when paused"), 420, 150, 360);
  Label10 = MakeLabel(this, "Label10", QStringLiteral("Frame Splitter Count"), 440, 192, 220);
  nbSnapBitmapsCount = MakeBox<TNumberBoxI>(this, "nbSnapBitmapsCount", 680, 190, 2, 40, 1, 2);
  Label9 = MakeLabel(this, "Label9", QStringLiteral("Frame Splitter Alpha"), 440, 234, 220);
  nbSnapBitmapsAlpha = MakeBox<TNumberBoxD>(this, "nbSnapBitmapsAlpha", 680, 231, 0.1, 4.0, 0.1, 1.0);
  Label11 = MakeLabel(this, "Label11", QString(), 420, 275, 250);
  nbFrameCache = MakeBox<TNumberBoxI>(this, "nbFrameCache", 680, 274, 0, 16384, 64, 256);
  nbFrameCache->setToolTip(QStringLiteral("Memory each lane keeps for decoded frames, for movies opened "
                                          "from now on (64 to 16384; 0 for the default)"));
  // Starts with no default figure in the label; a later call with the real value fills it in.
  SetFrameCacheDefaultMiB(0);

  // Bottom row.
  BtDefault = MakeButton(this, "BtDefault", QStringLiteral("Default"), 8, 379, kButtonWidth);
  BtCancel = MakeButton(this, "BtCancel", QStringLiteral("Cancel"), 666, 379, kButtonWidth);
  BtOK = MakeButton(this, "BtOK", QStringLiteral("OK"), 754, 379, kButtonWidth);
  // BtOK alone answers Enter, overriding the auto-default MakeButton switched off.
  BtOK->setAutoDefault(true);
  BtOK->setDefault(true);

  // Tab order follows the columns, top to bottom, then the bottom row.
  QWidget* order[] = {cbTheme, nbTR0FWD1, nbTR0FWD2, nbBWardD, nbFWardD, cbWBrdZPPSave, btDeleteZPP,
                      cbVPOSave, nbXWard1D, nbXWard0D, nbXWard2D, cbSnapBitmaps, nbSnapBitmapsCount,
                      nbSnapBitmapsAlpha, nbFrameCache, cbImgsZPPSave, BtDefault, BtCancel, BtOK};
  // Links each widget to the next; the 19 entries give 18 links, ending at OK.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // What each field does, where its label alone does not say.
  const std::pair<QWidget*, const char*> tips[] = {
      {cbTheme, "Light, dark, or as the desktop says (Auto)"},
      {nbTR0FWD1, "How far mark A's Ctrl step goes back, in seconds"},
      {nbTR0FWD2, "How far mark A's Shift step goes back, in seconds"},
      {nbBWardD, "How far the step-back button goes, in seconds"},
      {nbFWardD, "How far the step-forward button goes, in seconds"},
      {cbWBrdZPPSave, "Read the whiteboard at start and save it at close"},
      {btDeleteZPP, "Move the whiteboard's file to the trash (asks first)"},
      {cbVPOSave, "Save the range marks beside each movie when it is replaced or the window closes"},
      {nbXWard1D, "Frames per step key (Z, V, A, F)"},
      {nbXWard0D, "Frames per step key with Ctrl"},
      {nbXWard2D, "Frames per step key with Shift"},
      {cbSnapBitmaps, "With one movie paused, A S D F show blended neighbouring frames"},
      {nbSnapBitmapsCount, "Frames the splitter blends"},
      {nbSnapBitmapsAlpha, "Weight of the blend"},
      {BtDefault, "Fill in the built-in values (nothing is stored before OK)"},
      {BtCancel, "Close without changing anything (Esc)"},
      {BtOK, "Store the values (Enter)"},
  };
  for (const auto& [w, tip] : tips) w->setToolTip(QString::fromUtf8(tip));

  // Fires on every index change, including the ones FillControls makes, so filling the box also
  // previews the stored theme.
  connect(cbTheme, &QComboBox::currentIndexChanged, this, &TFrmSetup::cbThemeChange);
  connect(cbSnapBitmaps, &QCheckBox::toggled, this, &TFrmSetup::cbSnapBitmapsChange);
  connect(BtDefault, &QPushButton::clicked, this, &TFrmSetup::BtDefaultClick);
  connect(btDeleteZPP, &QPushButton::clicked, this, &TFrmSetup::btDeleteZPPClick);
  // Cancel and OK only close the dialog; Execute acts on the result.
  connect(BtCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(BtOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TFrmSetup::ThemeUpdate() {
  // FStyleLight records which theme the dialog shows, so Execute can tell whether a preview is
  // still applied.
  FStyleLight = IsLightTheme();
  ThemeApply(FStyleLight);
}

bool TFrmSetup::Execute() {
  ThemeUpdate();
  // Reset on each run; only btDeleteZPPClick sets it.
  isZPPWBrdClear = false;
  FillControls(gSettings);
  BtOK->setFocus();
  // Cancel, Esc and the close button all count as not accepted.
  if (exec() != QDialog::Accepted) {
    // A previewed theme is undone: the main window still follows the unchanged Mode.
    if (FStyleLight != IsLightTheme()) ThemeUpdate();
    return false;
  }
  StoreControls();
  return true;
}

void TFrmSetup::FillControls(const TSettings& s) {
  // Mode is unsigned, so only values above 2 need the fallback to Auto at index 0.
  cbTheme->setCurrentIndex(s.Mode <= 2 ? s.Mode : 0);
  nbTR0FWD1->setValue(TimeToSeconds(s.Range0FWD1));
  nbTR0FWD2->setValue(TimeToSeconds(s.Range0FWD2));
  nbBWardD->setValue(TimeToSeconds(s.BtnBWardD));
  nbFWardD->setValue(TimeToSeconds(s.BtnFWardD));
  // The frame counts are 64-bit settings held in small ranges; the boxes clamp anything
  // larger (the settings are clamped on load anyway).
  auto count = [](uint64_t v) { return static_cast<int>(std::min<uint64_t>(v, 1'000'000)); };
  nbXWard0D->setValue(count(s.KeyXWard0D));
  nbXWard1D->setValue(count(s.KeyXWard1D));
  // The Shift box reads KeyXWard3D, and StoreControls writes it back to the same field.
  nbXWard2D->setValue(count(s.KeyXWard3D));
  cbWBrdZPPSave->setChecked(s.ZPPWBrdAutoSave);
  cbVPOSave->setChecked(s.VPOAutoSave);
  cbImgsZPPSave->setChecked(s.ZPPImgsAutoSave);
  cbSnapBitmaps->setChecked(s.DoSnapBitmap);
  cbSnapBitmapsChange(); // toggled() does not fire when the state stays the same
  nbSnapBitmapsCount->setValue(s.Counts);
  nbSnapBitmapsAlpha->setValue(static_cast<double>(s.Alpha));
  // Limited to the box's top value of 16384 before the cast to int.
  nbFrameCache->setValue(static_cast<int>(std::min<uint32_t>(s.FrameCacheMiB, 16384)));
}

void TFrmSetup::SetFrameCacheDefaultMiB(uint32_t value) {
  // A value of 0 means no default is known, so none is shown; for example, 512 shows "Frame
  // Cache[MiB], 0: default 512:".
  Label11->setText(value ? QStringLiteral("Frame Cache[MiB], 0: default %1:").arg(value)
                         : QStringLiteral("Frame Cache[MiB], 0: default:"));
}

void TFrmSetup::StoreControls() {
  // A value still being typed counts as shown once committed (held in range, cut to tenths).
  for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{
           nbTR0FWD1, nbTR0FWD2, nbBWardD, nbFWardD, nbXWard0D, nbXWard1D, nbXWard2D, nbSnapBitmapsCount,
           nbSnapBitmapsAlpha, nbFrameCache})
    box->interpretText();
  TSettings& s = gSettings;
  // A currentIndex of −1 (no item) is stored as 0, Auto.
  s.Mode = static_cast<uint8_t>(std::max(cbTheme->currentIndex(), 0));
  s.Range0FWD1 = SecondsToTime(nbTR0FWD1->value());
  s.Range0FWD2 = SecondsToTime(nbTR0FWD2->value());
  s.BtnBWardD = SecondsToTime(nbBWardD->value());
  s.BtnFWardD = SecondsToTime(nbFWardD->value());
  s.KeyXWard0D = static_cast<uint64_t>(nbXWard0D->value());
  s.KeyXWard1D = static_cast<uint64_t>(nbXWard1D->value());
  s.KeyXWard3D = static_cast<uint64_t>(nbXWard2D->value());
  s.ZPPWBrdAutoSave = cbWBrdZPPSave->isChecked();
  s.VPOAutoSave = cbVPOSave->isChecked();
  s.ZPPImgsAutoSave = cbImgsZPPSave->isChecked();
  s.DoSnapBitmap = cbSnapBitmaps->isChecked();
  s.Counts = nbSnapBitmapsCount->value();
  // Narrowed to float, the settings field's type.
  s.Alpha = static_cast<float>(nbSnapBitmapsAlpha->value());
  // Below the smallest budget counts as the smallest; 0 keeps the default.
  const int cache = nbFrameCache->value();
  // For example, 10 stores 64, 0 stores 0 and 1000 stores 1000.
  s.FrameCacheMiB = cache == 0 ? 0 : static_cast<uint32_t>(std::max(cache, 64));
}

void TFrmSetup::cbThemeChange(int index) {
  bool light = false;
  switch (index) {
  // Auto follows the desktop's current light or dark choice.
  case 0: light = AppsUseLightThemeRead(); break;
  case 1: light = true; break;
  default: light = false; break; // Dark, and no item
  }
  // Recorded before applying, so a later cancel in Execute sees the preview.
  FStyleLight = light;
  ThemeApply(light);
}

void TFrmSetup::cbSnapBitmapsChange() {
  const bool on = cbSnapBitmaps->isChecked();
  nbSnapBitmapsCount->setEnabled(on);
  nbSnapBitmapsAlpha->setEnabled(on);
}

void TFrmSetup::BtDefaultClick() { FillControls(gSettingsDefaults); }

void TFrmSetup::btDeleteZPPClick() {
  // No is the default answer; declining leaves the flag false and the file alone.
  if (!ConfirmDefaultNo(QStringLiteral("Delete ZPP file of Whiteboard?"))) return;
  const QString path = WhiteboardFileName();
  const QFileInfo info(path);
  // exists() follows links, so a broken link is caught by isSymLink; a file that is not there at
  // all skips straight to setting the flag.
  if ((info.exists() || info.isSymLink()) && !MoveToTrash(path)) {
    // Where no trash can take it, deleting is for good: the user decides, knowing that.
    if (!ConfirmDefaultNo(QStringLiteral("The whiteboard file cannot be moved to the trash here (there is no "
                                         "trash folder for it).\nDelete it for good? It cannot be brought "
                                         "back.\n%1")
                              .arg(QDir::toNativeSeparators(path))))
      return;
    if (!QFile::remove(path)) {
      // The file is still there: the main window must not empty the list it would
      // otherwise save over it, so the flag stays as it was.
      ShowMessage(QStringLiteral("The whiteboard file could not be deleted. Check that its folder can be "
                                 "written to.\n%1")
                      .arg(QDir::toNativeSeparators(path)));
      return;
    }
  }
  // Reached when the file went to the trash, was deleted, or was not there.
  isZPPWBrdClear = true;
}

// Returns false on cancel without touching the theme, the whiteboard or the splitter.
bool TraBtnSetupExecute(TFrmSetup& frmSetup, const TSetupCommandHooks& hooks) {
  if (hooks.HideOverlay) hooks.HideOverlay();
  if (!frmSetup.Execute()) return false;
  // Runs after StoreControls has written gSettings, so the theme and the hooks below work from the
  // new values.
  ThemeInit();
  if (hooks.ThemeUpdate) hooks.ThemeUpdate();
  if (frmSetup.isZPPWBrdClear && hooks.ClearWhiteboard) hooks.ClearWhiteboard();
  // Passes the splitter switch just stored, whether or not it changed.
  if (hooks.SetSnapBitmaps) hooks.SetSnapBitmaps(gSettings.DoSnapBitmap);
  return true;
}

} // namespace skm
