// The playback session's state machine against the scripted framework: every event
// arrives on the fake session's own thread when the test queues it.
#include <gtest/gtest.h>

#include <functional>

#include <QImage>

#include "FakeFramework.h"
#include "MediaTestSupport.h"
#include "media/MfPackPlayer.h"

using namespace skm;
using namespace skmtest;
using Calls = std::vector<std::string>;

namespace {

class PlayerTest : public ::testing::Test {
protected:
  void SetUp() override { fw = std::make_shared<TFakeFramework>(); }
  void TearDown() override {
    if (player) player->ShutDown();
  }

  void MakePlayer() {
    player = TMfPackPlayer::Create(fw);
    ASSERT_TRUE(player);
  }

  // Opens and drives the events a real session sends until the movie rests paused.
  void OpenToPaused() {
    MakePlayer();
    player->SetFileName(QStringLiteral("movie.mp4"));
    ASSERT_EQ(player->FileName(), QStringLiteral("movie.mp4"));
    s = fw->LastSession();
    ASSERT_TRUE(s);
    EXPECT_EQ(player->GetState(), TPlayerState::OpenPending);
    s->Deliver(MESessionTopologySet);
    s->DeliverCaps(fw->movie.caps);
    s->DeliverTopologyStatus(MF_TOPOSTATUS_READY);
    ASSERT_TRUE(s->WaitIdle());
    if (!fw->autoComplete) {
      // One command: rest at 0.
      EXPECT_EQ(s->Calls().back(), "PauseAt@0");
      EXPECT_EQ(player->PendingKind(), 1);
      s->Deliver(MESessionPaused);
      ASSERT_TRUE(s->WaitIdle());
    }
    ASSERT_EQ(player->GetState(), TPlayerState::Paused);
    ASSERT_EQ(player->PendingKind(), 0);
    s->ClearCalls();
  }

  // From rest: start and let the session confirm it.
  void Play() {
    ASSERT_EQ(player->SendPlayerCommand(TCommand::CmdStart), S_OK);
    s->Deliver(MESessionStarted);
    ASSERT_TRUE(s->WaitIdle());
    ASSERT_EQ(player->GetState(), TPlayerState::Started);
    ASSERT_EQ(player->PendingKind(), 0);
    s->ClearCalls();
  }

  void Event(MediaEventType t, HRESULT status = S_OK) {
    s->Deliver(t, status);
    ASSERT_TRUE(s->WaitIdle());
  }

  std::shared_ptr<TFakeFramework> fw;
  std::shared_ptr<TMfPackPlayer> player;
  std::shared_ptr<TFakeSession> s;
};

TEST_F(PlayerTest, NothingOpenReadsAsEmpty) {
  MakePlayer();
  EXPECT_EQ(player->CurrentTime(), kNoPosition);
  EXPECT_EQ(player->Duration(), 0u);
  EXPECT_EQ(player->Rate(), 1.0f);
  EXPECT_EQ(player->GetState(), TPlayerState::Closed);
  EXPECT_FALSE(player->HasVideo());
  EXPECT_FALSE(player->CanSeek());
  EXPECT_EQ(player->Width(), 0u);
  EXPECT_EQ(player->Height(), 0u);
  EXPECT_EQ(player->Fps(), 0.0);
  EXPECT_GT(player->Step(), 0u);  // the rest of the system divides by it
  QImage keep(3, 2, QImage::Format_ARGB32_Premultiplied);
  keep.fill(0xFF112233);
  QImage bit = keep;
  EXPECT_EQ(player->TakeSnapShot(bit), 1);
  EXPECT_EQ(bit, keep);
  TMediaTime d = 7;
  EXPECT_EQ(player->GetInitialDuration(d), E_POINTER);
}

TEST_F(PlayerTest, CommandsWithoutSessionGiveTheirCodes) {
  MakePlayer();
  const struct {
    TCommand cmd;
    HRESULT expected;
  } cases[] = {
      {TCommand::CmdNone, S_OK},           {TCommand::CmdSeek, S_OK},
      {TCommand::CmdStop, E_POINTER},      {TCommand::CmdStart, E_UNEXPECTED},
      {TCommand::CmdStartPlayBack, E_UNEXPECTED}, {TCommand::CmdPause, E_UNEXPECTED},
      {TCommand::CmdClosing, E_NOTIMPL},   {TCommand::CmdOpenPending, E_NOTIMPL},
      {TCommand::CmdClosed, E_NOTIMPL},    {TCommand::CmdReady, E_NOTIMPL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(player->SendPlayerCommand(c.cmd), c.expected) << static_cast<int>(c.cmd);
  EXPECT_EQ(player->GetState(), TPlayerState::Closed);
}

TEST_F(PlayerTest, ShutDownTwiceReturnsZero) {
  MakePlayer();
  EXPECT_EQ(player->ShutDown(), S_OK);
  EXPECT_EQ(player->ShutDown(), S_OK);
  EXPECT_EQ(player->GetState(), TPlayerState::Closed);
}

TEST_F(PlayerTest, StartupFailureLeavesNoPlayerAndSaysWhy) {
  fw->startupResult = MF_E_PLATFORM_NOT_INITIALIZED;
  QString why;
  EXPECT_FALSE(TMfPackPlayer::Create(fw, &why));
  EXPECT_TRUE(why.startsWith(QStringLiteral("Movies cannot be played"))) << why.toStdString();
  EXPECT_EQ(fw->StartupBalance(), 0);
}

TEST_F(PlayerTest, NewMovieComesToRestPausedOnItsFirstFrame) {
  OpenToPaused();
  EXPECT_TRUE(player->HasVideo());
  EXPECT_EQ(player->Duration(), 20'000'000u);
  EXPECT_EQ(player->CurrentTime(), 0u);
  EXPECT_TRUE(player->CanSeek());
  EXPECT_EQ(player->Width(), 64u);
  EXPECT_EQ(player->Height(), 48u);
  EXPECT_EQ(player->Fps(), 25.0);
  EXPECT_EQ(player->Step(), 400'000u);
  QImage bit;
  ASSERT_EQ(player->TakeSnapShot(bit), 0);
  EXPECT_EQ(bit.size(), QSize(64, 48));
  EXPECT_EQ(bit.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(bit.pixel(5, 5), 0xFF804000u);  // frame 0 of the fake's colour code
  // Seek and None do nothing at all on an open player either.
  EXPECT_EQ(player->SendPlayerCommand(TCommand::CmdSeek), S_OK);
  EXPECT_EQ(player->SendPlayerCommand(TCommand::CmdNone), S_OK);
  EXPECT_EQ(s->Calls(), Calls{});
  EXPECT_TRUE(player->LastError().isEmpty());
}

TEST_F(PlayerTest, OpenComesToRestEvenWhenTheSessionIsDoneBeforeOpenReturns) {
  // The session's thread may report the topology, start and pause while the open is
  // still reading the session's services.
  fw->autoComplete = true;
  fw->syncTopology = true;
  MakePlayer();
  ASSERT_GE(player->OpenURL(QStringLiteral("fast.mp4")), 0);
  s = fw->LastSession();
  ASSERT_TRUE(s->WaitIdle());
  EXPECT_EQ(player->GetState(), TPlayerState::Paused);
  EXPECT_EQ(player->PendingKind(), 0);
  EXPECT_EQ(player->RequestedCommand(), TCommand::CmdNone);
  EXPECT_TRUE(player->HasVideo());
}

TEST_F(PlayerTest, FailedOpensResetAndReportTheSignedCode) {
  const struct {
    const char* what;
    std::vector<MajorType> streams;
    HRESULT openResult;
    HRESULT rateZero;
    HRESULT expected;
    const char* shown;
  } cases[] = {
      {"stream neither audio nor video", {MajorType::Video, MajorType::Other}, S_OK, S_OK, E_FAIL,
       "Cannot open the movie: \"bad.mp4\" could not be opened. Check that the file is a movie and can be read. "
       "(code 0x80004005)"},
      {"missing file", {MajorType::Video}, E_FILE_NOT_FOUND, S_OK, E_FILE_NOT_FOUND,
       "Cannot open the movie: \"bad.mp4\" does not exist. Check the file's name and folder. (code 0x80070002)"},
      {"no single frames at rate 0", {MajorType::Video}, S_OK, MF_E_UNSUPPORTED_RATE,
       MF_E_UNSUPPORTED_RATE, "Cannot open the movie: \"bad.mp4\" could not be opened. Check that the file is a movie and can be read. "
       "(code 0xC00D36D0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw->movie.streams = c.streams;
    fw->movie.openResult = c.openResult;
    fw->movie.rateZeroSupported = c.rateZero;
    MakePlayer();
    EXPECT_EQ(player->OpenURL(QStringLiteral("bad.mp4")), c.expected);
    EXPECT_EQ(player->LastError(), QString::fromLatin1(c.shown));
    EXPECT_TRUE(player->FileName().isEmpty());
    EXPECT_EQ(player->GetState(), TPlayerState::Closed);
    EXPECT_EQ(player->CurrentTime(), kNoPosition);
    // The half-made session is shut down and lets go of the player and the file.
    EXPECT_EQ(fw->SourcesAlive(), 0);
    std::weak_ptr<TMfPackPlayer> weak = player;
    player.reset();
    EXPECT_TRUE(weak.expired());
  }
}

TEST_F(PlayerTest, FrameStepFromTheFrameRate) {
  const struct {
    uint32_t num, den;
    bool ok;
    TMediaTime step;
  } cases[] = {
      {25, 1, true, 400'000},      {30000, 1001, true, 333'666}, {24, 1, true, 416'666},
      {60, 1, true, 166'666},      {24000, 1001, true, 417'083}, {0, 1, false, 0},
      {1, 0, false, 0},            {100'000'000, 1, false, 0},   {1, 0xFFFFFFFFu, true, 42'949'672'950'000'000ull},
  };
  for (const auto& c : cases) {
    double fps = -1;
    TMediaTime step = 0;
    EXPECT_EQ(TMfPackPlayer::StepFromRate(c.num, c.den, fps, step), c.ok) << c.num << "/" << c.den;
    if (c.ok) {
      EXPECT_EQ(step, c.step) << c.num << "/" << c.den;
      EXPECT_DOUBLE_EQ(fps, static_cast<double>(c.num) / c.den);
    }
  }
}

TEST_F(PlayerTest, OpenedMoviesNeverHaveAZeroStep) {
  const struct {
    const char* what;
    uint32_t num, den;
    bool hasRate;
    std::vector<MajorType> streams;
    TMediaTime step;
  } cases[] = {
      {"30000/1001", 30000, 1001, true, {MajorType::Video}, 333'666},
      {"no frame rate", 25, 1, false, {MajorType::Video}, TMfPackPlayer::kDefaultStep},
      {"absurd rate", 1'000'000'000, 1, true, {MajorType::Video}, TMfPackPlayer::kDefaultStep},
      {"audio only", 25, 1, true, {MajorType::Audio}, TMfPackPlayer::kDefaultStep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw->movie.fpsNum = c.num;
    fw->movie.fpsDen = c.den;
    fw->movie.hasFrameRate = c.hasRate;
    fw->movie.streams = c.streams;
    MakePlayer();
    ASSERT_GE(player->OpenURL(QStringLiteral("m.mp4")), 0);
    EXPECT_EQ(player->Step(), c.step);
    player->ShutDown();
  }
}

// Requests made while a command is under way change what is wanted and never replace
// each other; when the command completes, one command brings the session there. Each row
// starts with a move to frame 10 under way (resting, or playing), makes its requests and
// lists the commands sent once that move completes.
TEST_F(PlayerTest, RequestsWhileACommandIsUnderWayBecomeOneCommand) {
  const TMediaTime f = 400'000;
  auto at = [](const char* cmd, TMediaTime t) { return std::string(cmd) + "@" + std::to_string(t); };
  const struct {
    const char* what;
    bool playing;  // the lane plays before the requests
    std::function<void(TMfPackPlayer&)> requests;
    Calls after;   // the commands sent once the move completed
    bool endsPlaying;
    TMediaTime position;  // what CurrentTime reads meanwhile (all ones: not checked)
  } rows[] = {
      {"a start and a pause cancel out", false,
       [](TMfPackPlayer& p) {
         p.SetPlaying(true);
         p.SetPlaying(false);
       },
       {}, false, 10 * f},
      {"a start behind a rest", false, [](TMfPackPlayer& p) { p.SetPlaying(true); }, {"Start"}, true,
       10 * f},
      {"several seeks: the last", false,
       [&](TMfPackPlayer& p) {
         p.SetCurrentTime(20 * f);
         p.SetCurrentTime(30 * f);
         p.SetCurrentTime(40 * f);
       },
       {at("PauseAt", 40 * f)}, false, 40 * f},
      {"steps add up", false,
       [&](TMfPackPlayer& p) {
         p.StepFrames(1);
         p.StepFrames(5);
         p.StepFrames(-2);
       },
       {at("PauseAt", 14 * f)}, false, 14 * f},
      {"a seek while playing plays on", true, [&](TMfPackPlayer& p) { p.SetCurrentTime(20 * f); },
       {at("Start", 20 * f)}, true, 20 * f},
      {"steps while playing rest where they land", true,
       [&](TMfPackPlayer& p) {
         p.StepFrames(3);
         p.StepFrames(3);
       },
       {at("PauseAt", 16 * f)}, false, 16 * f},
      {"a pause and a seek: one rest there", true,
       [&](TMfPackPlayer& p) {
         p.SetPlaying(false);
         p.SetCurrentTime(5 * f);
       },
       {at("PauseAt", 5 * f)}, false, 5 * f},
      {"past the end rests on the last frame", false, [&](TMfPackPlayer& p) { p.StepFrames(1000); },
       {at("PauseAt", 49 * f)}, false, 49 * f},
      {"a seek past the end too", false, [&](TMfPackPlayer& p) { p.SetCurrentTime(kNoPosition); },
       {at("PauseAt", 49 * f)}, false, 49 * f},
      {"before the start rests on 0", false, [&](TMfPackPlayer& p) { p.StepFrames(-1000); },
       {"PauseAt@0"}, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    OpenToPaused();
    if (r.playing) Play();
    player->SetCurrentTime(10 * f);  // under way until the test completes it
    ASSERT_EQ(player->PendingKind(), 1);
    s->ClearCalls();
    r.requests(*player);
    EXPECT_EQ(s->Calls(), Calls{});
    if (r.position != kNoPosition) {
      EXPECT_EQ(player->CurrentTime(), r.position);
    }
    Event(r.playing ? MESessionStarted : MESessionPaused);
    EXPECT_EQ(s->Calls(), r.after);
    EXPECT_EQ(player->isPlaying(), r.endsPlaying);
    player->ShutDown();
  }
}

TEST_F(PlayerTest, RatesApplyAtOncePlayingOrNot) {
  OpenToPaused();
  EXPECT_EQ(player->Rate(), 1.0f);
  EXPECT_TRUE(player->SetMovieRate(2.0f));
  EXPECT_EQ(s->Calls(), Calls{"SetRate@2.000000"});
  EXPECT_EQ(player->Rate(), 2.0f);
  // The same rate again asks nothing; 0 and reverse rates are refused.
  s->ClearCalls();
  EXPECT_TRUE(player->SetMovieRate(2.0f));
  EXPECT_FALSE(player->SetMovieRate(0.0f));
  EXPECT_FALSE(player->SetMovieRate(-1.0f));
  EXPECT_EQ(s->Calls(), Calls{});
  EXPECT_EQ(player->Rate(), 2.0f);
  // A start does not wait for anything rate-related.
  ASSERT_EQ(player->SendPlayerCommand(TCommand::CmdStart), S_OK);
  EXPECT_EQ(s->Calls(), Calls{"Start"});
}

TEST_F(PlayerTest, CommandsRefusedOrFailedNeverLeaveTheLaneStuck) {
  OpenToPaused();
  Play();
  // Refused by the session: nothing is under way, and the next request tries again.
  s->FailNext("Pause", E_FAIL);
  EXPECT_EQ(player->SendPlayerCommand(TCommand::CmdPause), S_OK);
  EXPECT_EQ(player->PendingKind(), 0);
  player->SetCurrentTime(400'000);
  EXPECT_EQ(s->Calls(), (Calls{"Pause", "PauseAt@400000"}));
  // Completed with a failure: the next command goes all the same.
  Event(MESessionPaused, E_FAIL);
  EXPECT_EQ(player->PendingKind(), 0);
  EXPECT_TRUE(s->RequestOutstanding());  // the loop goes on
  ASSERT_EQ(player->SendPlayerCommand(TCommand::CmdStart), S_OK);
  EXPECT_EQ(player->PendingKind(), 1);
}

TEST_F(PlayerTest, TheEndOfTheRangeOrMovieRestsTheLane) {
  OpenToPaused();
  player->SetPlayRange(4'000'000, 8'000'000, false);
  EXPECT_EQ(s->Calls(), Calls{"Range@4000000-8000000"});
  // A mark B past the movie's end rests on its last frame.
  player->SetPlayRange(0, 30'000'000, true);
  EXPECT_EQ(s->Calls().back(), "Range@0-19600000L");
  Play();
  // The session rests by itself: the lane is no longer asked to play, and nothing is sent.
  Event(MEEndOfPresentationSegment);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->GetState(), TPlayerState::Paused);
  EXPECT_EQ(s->Calls(), Calls{});
  Play();
  Event(MEEndOfPresentation);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->GetState(), TPlayerState::Stopped);
  EXPECT_EQ(s->Calls(), Calls{});
}

TEST_F(PlayerTest, VolumeIsClampedOnEveryChannel) {
  fw->movie.channels = 3;
  OpenToPaused();
  const struct {
    float in;
    float level;
  } cases[] = {{1.7f, 1.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    player->SetVolume(c.in);
    EXPECT_EQ(s->Volumes(), std::vector<float>(3, c.level)) << c.in;
    EXPECT_EQ(player->GetVolume(), c.level) << c.in;
  }
}

TEST_F(PlayerTest, MovieWithoutAudioKeepsTheLastVolume) {
  fw->movie.streams = {MajorType::Video};
  OpenToPaused();
  const float before = player->GetVolume();
  player->SetVolume(0.3f);
  EXPECT_EQ(player->GetVolume(), before);
}

TEST_F(PlayerTest, ShutDownClosesInOrderAndWaitsForTheClose) {
  fw->autoComplete = true;
  OpenToPaused();
  EXPECT_EQ(player->ShutDown(), S_OK);
  EXPECT_EQ(s->Calls(), (Calls{"Close", "Shutdown"}));
  EXPECT_EQ(player->WaitResult(), 0u);  // MESessionClosed arrived
  EXPECT_EQ(player->GetState(), TPlayerState::Closed);
  EXPECT_FALSE(player->HasVideo());
  EXPECT_TRUE(player->FileName().isEmpty());
  EXPECT_EQ(fw->SourcesAlive(), 0);
  EXPECT_EQ(player->ShutDown(), S_OK);
}

TEST_F(PlayerTest, CallbacksNeverReachAFreedPlayer) {
  // The caller lets go while the session still waits to deliver: the session's
  // reference keeps the player alive for the event, and the player goes when the
  // session stops asking (here on the session's own thread).
  OpenToPaused();
  std::weak_ptr<TMfPackPlayer> weak = player;
  player.reset();
  EXPECT_FALSE(weak.expired());
  ASSERT_EQ(weak.lock()->SendPlayerCommand(TCommand::CmdStart), S_OK);
  Event(MESessionStarted);
  EXPECT_FALSE(weak.expired());
  Event(MESessionClosed);  // no further request: the last reference goes after Invoke
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(fw->StartupBalance(), 0);
}

TEST_F(PlayerTest, ShutDownPlayerIsFreedWithItsLastHolder) {
  fw->autoComplete = true;
  OpenToPaused();
  player->ShutDown();
  std::weak_ptr<TMfPackPlayer> weak = player;
  player.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(fw->StartupBalance(), 0);
}

} // namespace
