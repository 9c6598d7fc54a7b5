#pragma once
// The frame readout of a transport bar: the lane's current frame number and time
// ("1234 / 5000  00:41.133"), and while a range mark is being dragged the marks' frame
// numbers ("A 120  B 480") in front of it; "LOOP A-B" leads while playing loops.
//
// Frame numbers are positions divided by the frame step, rounded down: the numbers of the
// position file's "Start" and "End" and of --export-frame. The total is the number of whole
// frames in the movie (duration div step), which is also the default of "End".
//
// The readout lies over the upper half of the time track, white with a dark outline so it
// can be read over any picture, at an opacity of its own well above the bar's idle
// opacity. It takes no pointer events: presses reach the track's marks beneath it.
//
// The text is drawn once per change into a picture of its own (the outline grown from the
// glyphs' coverage), and only the part of the widget it covered and covers is repainted:
// while playing the readout changes with every frame, and stroking the text's outline
// there cost the UI thread more than putting the pictures together.
//
// Threads: UI thread only. Ownership: a child widget of the track area, owned by it.

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include "platform/core/MediaTime.h"

namespace skm {

// "m:ss.mmm"-style time of a position: "00:41.133", with hours when there are any
// ("1:02:03.456"); "--:--.---" for no position.
QString FrameReadoutTime(TMediaTime t);
// "frame / frames" for a position, or "- / frames" when there is no position or step.
QString FrameReadoutFrames(TMediaTime t, TMediaTime step, TMediaTime duration);
// The frame number of a position: t div step; -1 without a position or a step.
qint64 FrameReadoutIndex(TMediaTime t, TMediaTime step);

class TTraFrameReadout : public QWidget {
  Q_OBJECT
public:
  // Opacity of the readout (the bar's controls idle at 0.2).
  static constexpr float kOpacity = 0.9f;

  // Lies over the upper half of parent and follows its size.
  explicit TTraFrameReadout(QWidget* parent);

  // What the lane shows now. No step (0) or no duration: the readout is empty.
  void SetPosition(TMediaTime t, TMediaTime step, TMediaTime duration);
  // The marks, shown while markDrag is true.
  void SetMarks(TMediaTime range0, TMediaTime range1, bool markDrag);
  // Playing loops between the marks: "LOOP A-B" leads the text.
  void SetLoop(bool loop);
  bool Loop() const { return FLoop; }
  // The text drawn (for tests and the owner).
  QString Text() const { return FText; }
  // The readout's picture of text at the device pixel ratio dpr: white glyphs in a dark
  // outline on transparent; its device-independent size is the text's box with room for
  // the outline.
  static QImage Picture(const QString& text, qreal dpr);

protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void TextUpdate();
  // Where the picture lies in the widget (logical pixels).
  QRect PictureRect() const;

  TMediaTime FTime = kNoPosition;
  TMediaTime FStep = 0;
  TMediaTime FDuration = 0;
  TMediaTime FRange0 = 0;
  TMediaTime FRange1 = 0;
  bool FMarkDrag = false;
  bool FLoop = false;
  QString FText;
  QImage FPicture;      // FText drawn, at the ratio it was drawn for
  QRect FPictureRect;   // where it was last painted
};

} // namespace skm
