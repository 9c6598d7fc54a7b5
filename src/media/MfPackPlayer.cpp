#include "media/MfPackPlayer.h"

#include <QImage>
#include <chrono>
#include <cmath>
#include <condition_variable>

#include "platform/mediafw/PictureConversion.h"

namespace skm {

using namespace mf;

// An auto-reset event: set by the event thread when the session has closed, waited for
// by EndSession.
struct TMfPackPlayer::TCloseEvent {
  std::mutex lock;
  std::condition_variable cv;
  bool signalled = false;

  void Set() {
    {
      std::lock_guard g(lock);
      signalled = true;
    }
    cv.notify_all();
  }
  // True when signalled within ms (and resets it); false on a time-out.
  bool Wait(int ms) {
    std::unique_lock g(lock);
    const bool ok = cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return signalled; });
    signalled = false;
    return ok;
  }
};

namespace {
// WaitResult() after a close wait ran out: the wait-timeout code of the platform this
// player's interface follows, kept so a caller comparing against it still matches.
constexpr uint32_t kWaitTimeout = 258;
// MakeCloseEvent's failure while a close event exists already (one close at a time): a
// failure in the framework's facility (0xC00D) that none of its named results means, so
// it is never mistaken for a session error.
constexpr HRESULT kCloseEventExists = MakeResult(0xC00D4650u);
constexpr int kCloseWaitMs = 2000;
} // namespace

QString ResultCodeText(HRESULT hr) {
  return QStringLiteral("0x%1").arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0')).toUpper().replace(
      QStringLiteral("0X"), QStringLiteral("0x"));
}

QString OpenFailureText(const QString& fileName, HRESULT hr, const std::string& why) {
  QString words = QString::fromStdString(why);
  const QString quoted = QStringLiteral("\"") + fileName + QStringLiteral("\"");
  QString advice;
  switch (static_cast<uint32_t>(hr)) {
    case static_cast<uint32_t>(E_FILE_NOT_FOUND):
      if (words.isEmpty()) words = quoted + " does not exist";
      advice = QStringLiteral("Check the file's name and folder.");
      break;
    case static_cast<uint32_t>(E_ACCESSDENIED):
      if (words.isEmpty()) words = quoted + " cannot be read: permission denied";
      advice = QStringLiteral("Check that you may read the file.");
      break;
    case static_cast<uint32_t>(MF_E_UNSUPPORTED_BYTESTREAM_TYPE):
      if (words.isEmpty()) words = quoted + " is not a movie this program can open";
      advice = QStringLiteral("Open a movie (MP4, MOV, MKV, WebM, AVI) or a picture instead.");
      break;
    case static_cast<uint32_t>(MF_E_INVALID_FILE_FORMAT):
      if (words.isEmpty()) words = quoted + " is damaged";
      advice = QStringLiteral("Try another copy of the file.");
      break;
    case static_cast<uint32_t>(MF_E_TOPO_CODEC_NOT_FOUND):
      if (words.isEmpty()) words = quoted + " is in a codec this program has no decoder for";
      advice = QStringLiteral("Convert it to H.264 first.");
      break;
    case static_cast<uint32_t>(E_OUTOFMEMORY):
      if (words.isEmpty()) words = "There is not enough memory to open " + quoted;
      advice = QStringLiteral("Close other programs, then try again.");
      break;
    default:
      if (words.isEmpty()) words = quoted + " could not be opened";
      advice = QStringLiteral("Check that the file is a movie and can be read.");
      break;
  }
  return QStringLiteral("Cannot open the movie: ") + words + QStringLiteral(". ") + advice +
         QStringLiteral(" (code ") + ResultCodeText(hr) + QStringLiteral(")");
}

// --- construction ---------------------------------------------------------------------

std::shared_ptr<TMfPackPlayer> TMfPackPlayer::Create(std::shared_ptr<IMediaFramework> fw, QString* why) {
  if (!fw) fw = DefaultMediaFramework();
  auto player = std::make_shared<TMfPackPlayer>(TPrivateTag{}, std::move(fw));
  // A framework that cannot start leaves no player.
  if (!player->m_bStarted) {
    if (why) *why = player->FLastError;
    return nullptr;
  }
  return player;
}

TMfPackPlayer::TMfPackPlayer(TPrivateTag, std::shared_ptr<IMediaFramework> fw)
    : m_pFramework(std::move(fw)) {
  const HRESULT hr = m_pFramework ? m_pFramework->Startup(MF_VERSION, 0) : E_POINTER;
  if (Failed(hr)) {
    FLastError = QStringLiteral("Movies cannot be played: the media libraries (FFmpeg and SDL2) could not be "
                                "started. Check that they are installed. (version %1)")
                     .arg(MF_VERSION, 0, 16);
    return;
  }
  m_bStarted = true;
  ResetMembers();
  // A new player has no close event yet, so this cannot meet the one-at-a-time refusal.
  MakeCloseEvent();
}

TMfPackPlayer::~TMfPackPlayer() {
  if (!m_bStarted) return;
  // No event request can be outstanding once the last reference is gone, so no
  // MESessionClosed can arrive: close without waiting for it.
  {
    std::lock_guard g(m_closeLock);
    FhCloseEvent.reset();
  }
  EndSession(false);
  m_pFramework->Shutdown();
}

HRESULT TMfPackPlayer::MakeCloseEvent() {
  std::lock_guard g(m_closeLock);
  if (FhCloseEvent) return kCloseEventExists;
  FhCloseEvent = std::make_shared<TCloseEvent>();
  return S_OK;
}

void TMfPackPlayer::SignalClose() {
  std::shared_ptr<TCloseEvent> ev;
  {
    std::lock_guard g(m_closeLock);
    ev = FhCloseEvent;
  }
  if (ev) ev->Set();
}

void TMfPackPlayer::ResetMembers() {
  TAutoLock lock(m_critsec);
  m_Desired = TDesiredState{};
  m_inflight = 0;
  m_inflightSeek = kNoPosition;
  m_actualPlaying = false;
  m_closing = false;
  m_State = TPlayerState::Closed;
  m_hnsDuration = 0;
  FFileName.clear();
  m_pSession.reset();
  m_pSource.reset();
  m_pClock.reset();
  m_pRate.reset();
  m_pRateSupport.reset();
  m_Caps = 0;
  m_pWidth = 0;
  m_pHeight = 0;
  m_pfps = 0;
  {
    std::lock_guard g(m_pubLock);
    m_Published = TPublishedState{m_Published.position, {}, false, false, m_Published.seq + 1};
    m_Published.position = kNoPosition;
  }
}

std::shared_ptr<IMediaSession> TMfPackPlayer::Session() {
  TAutoLock lock(m_critsec);
  return m_pSession;
}

std::shared_ptr<IVideoDisplayControl> TMfPackPlayer::VideoDisplay() const {
  std::lock_guard g(m_displayLock);
  return m_pVideoDisplay;
}

void TMfPackPlayer::SetVideoDisplay(std::shared_ptr<IVideoDisplayControl> display) {
  std::lock_guard g(m_displayLock);
  m_pVideoDisplay = std::move(display);
}

bool TMfPackPlayer::HasVideo() const { return VideoDisplay() != nullptr; }

// --- opening --------------------------------------------------------------------------

HRESULT TMfPackPlayer::NewSession() {
  HRESULT hr = EndSession();
  if (Failed(hr)) return hr;
  // Every session gets a close wait, also after a ShutDown closed the previous event:
  // a session should have finished closing before it is shut down.
  MakeCloseEvent();
  std::shared_ptr<IMediaSession> session;
  mf::SessionOptions options;
  if (FFrameCacheMiB > 0) options.frameCacheMiB = FFrameCacheMiB;
  hr = m_pFramework->CreateMediaSession(&options, session);
  if (Failed(hr)) return hr;
  {
    TAutoLock lock(m_critsec);
    m_pSession = session;
    m_State = TPlayerState::Ready;
  }
  {
    std::lock_guard g(m_firstLock);
    m_firstDone = false;
  }
  return session->BeginGetEvent(shared_from_this());
}

HRESULT TMfPackPlayer::MakeSource(const QString& sURL, std::shared_ptr<IMediaSource>& source,
                                  std::string* why) {
  ObjectType objectType = MF_OBJECT_INVALID;
  source.reset();
  std::shared_ptr<ISourceResolver> resolver;
  HRESULT hr = m_pFramework->CreateSourceResolver(resolver);
  if (Failed(hr)) return hr;
  hr = resolver->CreateObjectFromURL(sURL.toStdString(), MF_RESOLUTION_MEDIASOURCE, objectType, source);
  if (Failed(hr)) {
    if (why) *why = resolver->GetLastErrorText();
    return hr;
  }
  if (!source || objectType != MF_OBJECT_MEDIASOURCE) {
    source.reset();
    return E_NOINTERFACE;
  }
  return hr;
}

bool TMfPackPlayer::StepFromRate(uint32_t num, uint32_t den, double& fps, TMediaTime& step) {
  if (num == 0 || den == 0) return false;
  const double s = std::trunc(static_cast<double>(den) * 10'000'000.0 / static_cast<double>(num));
  if (!(s >= 1.0)) return false;
  fps = static_cast<double>(num) / static_cast<double>(den);
  step = static_cast<TMediaTime>(s);
  return true;
}

HRESULT TMfPackPlayer::ReadMediaInfo(const std::shared_ptr<IMediaSource>& source) {
  std::shared_ptr<ISourceReader> reader;
  HRESULT hr = m_pFramework->CreateSourceReaderFromMediaSource(source, reader);
  if (Succeeded(hr)) {
    std::shared_ptr<IMediaType> type;
    hr = reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type);
    if (Succeeded(hr) && type) {
      uint64_t v = 0;
      if (Succeeded(type->GetUINT64(MediaTypeAttribute::FrameSize, v))) {
        m_pWidth = static_cast<uint32_t>(v >> 32);
        m_pHeight = static_cast<uint32_t>(v & 0xFFFFFFFFu);
      }
      hr = type->GetUINT64(MediaTypeAttribute::FrameRate, v);
      // A rate that gives no positive step keeps the one before: the rest of the system
      // divides by it.
      if (Succeeded(hr)) StepFromRate(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v), m_pfps, m_pstp);
    }
  }
  reader.reset();
  return hr;
}

HRESULT TMfPackPlayer::OpenURL(const QString& sURL) {
  FFileName.clear();
  FLastError.clear();
  std::string why;
  HRESULT hr = NewSession();
  std::shared_ptr<IPresentationDescriptor> pd;
  std::shared_ptr<Topology> topology;
  std::shared_ptr<IMediaSession> session = Session();
  if (Succeeded(hr)) {
    // One probe of the file serves the frame facts and the session: a second one cost as
    // much as decoding the first picture.
    std::shared_ptr<IMediaSource> source;
    hr = MakeSource(sURL, source, &why);
    if (Succeeded(hr)) ReadMediaInfo(source);
    TAutoLock lock(m_critsec);
    m_pSource = source;
  }
  if (Succeeded(hr)) hr = m_pSource->CreatePresentationDescriptor(pd);
  if (Succeeded(hr)) hr = BuildTopology(m_pSource, pd, topology);
  if (Succeeded(hr)) hr = session->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE, topology);
  if (Succeeded(hr)) {
    uint64_t d = 0;
    if (Succeeded(pd->GetDuration(d))) m_hnsDuration = d;
    std::shared_ptr<IPresentationClock> clock;
    hr = session->GetClock(clock);
    if (Succeeded(hr) && !clock) hr = E_NOINTERFACE;
    TAutoLock lock(m_critsec);
    m_pClock = clock;
  }
  if (Succeeded(hr)) {
    std::shared_ptr<IRateControl> rate;
    std::shared_ptr<IRateSupport> support;
    hr = session->GetRateControl(rate);
    if (Succeeded(hr)) hr = session->GetRateSupport(support);
    if (Succeeded(hr) && (!rate || !support)) hr = E_NOINTERFACE;
    TAutoLock lock(m_critsec);
    m_pRate = rate;
    m_pRateSupport = support;
  }
  if (Succeeded(hr)) hr = m_pRateSupport->IsRateSupported(0.0f, nullptr);
  if (Succeeded(hr)) {
    uint32_t caps = 0;
    hr = session->GetSessionCapabilities(caps);
    TAutoLock lock(m_critsec);
    if (Succeeded(hr)) {
      m_Caps = caps;
      // The session may have reported the topology ready and come to rest on its own
      // thread already: only a state nothing has moved on from becomes OpenPending.
      if (m_State == TPlayerState::Ready) m_State = TPlayerState::OpenPending;
    } else {
      // Capabilities unknown: only what every session can do, start; seeking, pausing
      // and other rates stay off rather than being promised and failing.
      m_Caps = MFSESSIONCAP_START;
    }
  }
  if (Failed(hr)) {
    std::shared_ptr<IMediaSource> source;
    {
      TAutoLock lock(m_critsec);
      m_closing = true;
      source = m_pSource;
    }
    // Shut the half-made session down rather than only dropping it: it would keep its
    // event request, and with it this player and the open file, alive for good.
    if (source) source->Shutdown();
    if (session) session->Shutdown();
    ResetMembers();
    FirstPictureDone();
    FLastError = OpenFailureText(sURL, hr, why);
    return hr;
  }
  FFileName = sURL;
  // A range given before the movie was open reaches its session now.
  bool ranged;
  {
    TAutoLock lock(m_critsec);
    ranged = m_Range.end != 0;
  }
  if (ranged) SendPlayRange();
  return hr;
}

HRESULT TMfPackPlayer::BuildTopology(const std::shared_ptr<IMediaSource>& source,
                                     const std::shared_ptr<IPresentationDescriptor>& pd,
                                     std::shared_ptr<Topology>& topology) {
  HRESULT hr = m_pFramework->CreateTopology(topology);
  if (Failed(hr)) return hr;
  uint32_t n = 0;
  hr = pd->GetStreamDescriptorCount(n);
  if (Failed(hr)) return hr;
  for (uint32_t i = 0; i < n; ++i) {
    hr = AddStreamBranch(topology, source, pd, i);
    if (Failed(hr)) return hr;
  }
  return hr;
}

HRESULT TMfPackPlayer::AddStreamBranch(const std::shared_ptr<Topology>& topology,
                                       const std::shared_ptr<IMediaSource>& source,
                                       const std::shared_ptr<IPresentationDescriptor>& pd,
                                       uint32_t index) {
  bool selected = false;
  std::shared_ptr<IStreamDescriptor> sd;
  HRESULT hr = pd->GetStreamDescriptorByIndex(index, selected, sd);
  if (Failed(hr)) return hr;
  if (!selected) return S_OK;
  if (!sd) return E_POINTER;

  // The renderer the stream goes to: sound or picture.
  MajorType major = MajorType::Unknown;
  hr = sd->GetMajorType(major);
  if (Failed(hr)) return hr;
  std::shared_ptr<IActivate> activate;
  if (major == MajorType::Audio)
    hr = m_pFramework->CreateAudioRendererActivate(activate);
  else if (major == MajorType::Video)
    hr = m_pFramework->CreateVideoRendererActivate(activate);
  else
    hr = E_FAIL;
  if (Failed(hr)) return hr;

  // The node that delivers the stream from the source...
  std::shared_ptr<TopologyNode> sourceNode;
  hr = m_pFramework->CreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode);
  if (Failed(hr)) return hr;
  sourceNode->SetSource(source);
  sourceNode->SetPresentationDescriptor(pd);
  sourceNode->SetStreamDescriptor(sd);
  hr = topology->AddNode(sourceNode);
  if (Failed(hr)) return hr;

  // ...connected to the node that renders it.
  std::shared_ptr<TopologyNode> outputNode;
  hr = m_pFramework->CreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, outputNode);
  if (Failed(hr)) return hr;
  outputNode->SetObject(activate);
  hr = outputNode->SetUINT32(NodeAttribute::StreamId, 0);
  if (Succeeded(hr)) hr = outputNode->SetUINT32(NodeAttribute::NoShutdownOnRemove, 0);
  if (Succeeded(hr)) hr = topology->AddNode(outputNode);
  if (Failed(hr)) return hr;

  return sourceNode->ConnectOutput(0, outputNode, 0);
}

// --- event loop -----------------------------------------------------------------------

HRESULT TMfPackPlayer::Invoke(const AsyncResult& result) {
  std::shared_ptr<IMediaSession> session = Session();
  if (!session) return S_OK;
  std::shared_ptr<const MediaEvent> event;
  HRESULT hr = session->EndGetEvent(result, event);
  if (Failed(hr)) return hr;
  if (!event) return E_POINTER;
  MediaEventType type = MEUnknown;
  hr = event->GetType(type);
  if (Failed(hr)) return hr;
  if (type == MESessionClosed) {
    SignalClose();
  } else {
    hr = session->BeginGetEvent(shared_from_this());
    if (Failed(hr)) return hr;
  }
  bool closing;
  {
    TAutoLock lock(m_critsec);
    closing = m_closing;
  }
  if (!closing) DispatchEvent(*event);
  return hr;
}

HRESULT TMfPackPlayer::DispatchEvent(const MediaEvent& event) {
  MediaEventType type = MEUnknown;
  HRESULT status = S_OK;
  HRESULT hr = event.GetType(type);
  if (Succeeded(hr)) hr = event.GetStatus(status);
  if (Failed(hr)) return hr;
  switch (type) {
    case MESessionStarted:
    case MESessionPaused:
    case MESessionStopped:
      // Every command completes with one of these, failed or not: the next one may go.
      // The picture is taken before anything else is sent, so it is the one the command
      // landed on.
      if (Succeeded(status)) Publish(event.presentationTime);
      CommandDone();
      return status;
    default:
      break;
  }
  if (Failed(status)) {
    // An open the session could not carry out has no picture to wait for.
    if (type == MESessionTopologySet) FirstPictureDone();
    return status;
  }
  switch (type) {
    case MESessionTopologySet: {
      TAutoLock lock(m_critsec);
      m_State = TPlayerState::Ready;
      break;
    }
    case MESessionCapabilitiesChanged: {
      uint32_t caps = 0;
      if (Succeeded(event.GetUINT32(EventAttribute::SessionCaps, caps))) m_Caps = caps;
      break;
    }
    case MESessionTopologyStatus: {
      uint32_t status32 = 0;
      if (Succeeded(event.GetUINT32(EventAttribute::TopologyStatus, status32)) &&
          status32 == MF_TOPOSTATUS_READY)
        hr = ShowFirstFrame();
      break;
    }
    case MESessionNotifyPresentationTime:
      Publish(event.presentationTime);
      break;
    case MEEndOfPresentationSegment:
    case MEEndOfPresentation: {
      {
        TAutoLock lock(m_critsec);
        // The session came to rest by itself. A request made meanwhile stands: the
        // commands it sends follow this rest.
        m_actualPlaying = false;
        m_State = type == MEEndOfPresentation ? TPlayerState::Stopped : TPlayerState::Paused;
        if (m_inflight == 0 && !m_Desired.hasSeek) m_Desired.playing = false;
        // Not settled until the rest's picture is out, as with a command's completion:
        // whoever waits for the lane to settle then finds that picture queued.
        ++m_restsUnpublished;
      }
      Publish(event.presentationTime);
      TAutoLock lock(m_critsec);
      --m_restsUnpublished;
      Reconcile();
      break;
    }
    default:
      break;
  }
  return hr;
}

HRESULT TMfPackPlayer::ShowFirstFrame() {
  SetVideoDisplay(nullptr);
  std::shared_ptr<IMediaSession> session = Session();
  if (!session) return E_UNEXPECTED;
  std::shared_ptr<IVideoDisplayControl> display;
  // A movie without a video stream gets no display control; HasVideo stays false.
  if (Succeeded(session->GetVideoDisplayControl(display)) && display) SetVideoDisplay(display);
  // A new movie comes to rest paused on its first frame, unless its owner asked for a
  // place already (a movie opened again where it was).
  TAutoLock lock(m_critsec);
  if (!m_Desired.hasSeek) {
    m_Desired.hasSeek = true;
    m_Desired.seek = 0;
  }
  Reconcile();
  return S_OK;
}

void TMfPackPlayer::FirstPictureDone() {
  {
    std::lock_guard g(m_firstLock);
    m_firstDone = true;
  }
  m_firstCv.notify_all();
}

bool TMfPackPlayer::WaitFirstPicture(int ms) {
  {
    std::unique_lock g(m_firstLock);
    m_firstCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_firstDone; });
  }
  return HasVideo() && Published().frame != nullptr;
}

// --- closing --------------------------------------------------------------------------

HRESULT TMfPackPlayer::EndSession(bool wait) {
  HRESULT hr = S_OK;
  SetVideoDisplay(nullptr);
  std::shared_ptr<IMediaSession> session;
  std::shared_ptr<IMediaSource> source;
  {
    TAutoLock lock(m_critsec);
    session = m_pSession;
    source = m_pSource;
    if (session) {
      m_closing = true;
      m_State = TPlayerState::Closing;
    }
  }
  if (session) {
    hr = session->Close();
    if (Failed(hr)) return hr;
    std::shared_ptr<TCloseEvent> ev;
    {
      std::lock_guard g(m_closeLock);
      ev = FhCloseEvent;
    }
    // The event thread sets the event before it takes any lock, so this wait cannot be
    // blocked by the player's own lock.
    if (ev && wait && !ev->Wait(kCloseWaitMs)) m_dWaitResult = kWaitTimeout;
  }
  if (source) hr = source->Shutdown();
  if (session) hr = session->Shutdown();
  ResetMembers();
  FirstPictureDone();
  return hr;
}

HRESULT TMfPackPlayer::ShutDown() {
  const HRESULT hr = EndSession();
  std::lock_guard g(m_closeLock);
  if (!FhCloseEvent) return hr;
  FhCloseEvent.reset();
  return S_OK;
}

// --- plain properties -----------------------------------------------------------------

QString TMfPackPlayer::FileName() const { return FFileName; }

bool TMfPackPlayer::SetFileName(const QString& value) {
  ShutDown();
  FLastError.clear();
  if (value.isEmpty()) {
    FFileName.clear();
    return true;
  }
  const HRESULT hr = OpenURL(value);
  if (Succeeded(hr)) {
    FFileName = value;
    return true;
  }
  // Every failing path of the open has said why; a code alone is better than silence.
  if (FLastError.isEmpty()) FLastError = OpenFailureText(value, hr, {});
  return false;
}

TMediaTime TMfPackPlayer::Duration() const { return m_hnsDuration; }

TMediaTime TMfPackPlayer::LastFrameTime() const {
  // The movie has duration div step whole frames (what the readout counts), numbered from
  // 0. The truncated step may fit once more into the duration than there are frames, so
  // the last frame is counted, not found as the step before the end.
  const TMediaTime d = m_hnsDuration;
  const TMediaTime step = m_pstp ? m_pstp : kDefaultStep;
  TMediaTime frames = d / step;
  // A variable rate's average may round to one frame more than whole steps fit in: the
  // frame count the headless commands give (the duration in frame periods, rounded) must
  // reach its last frame, as long as that frame starts before the end.
  if (m_pfps > 0) {
    const double rounded = std::round(static_cast<double>(d) * m_pfps / 1e7);
    if (rounded > static_cast<double>(frames) && rounded < 1e18) frames = static_cast<TMediaTime>(rounded);
  }
  if (frames == 0) return 0;
  const TMediaTime last = (frames - 1) * step;
  return last < d ? last : (d - 1) / step * step;
}

bool TMfPackPlayer::CanSeek() const {
  TAutoLock lock(m_critsec);
  return (m_Caps.load() & MFSESSIONCAP_SEEK) != 0 && m_hnsDuration > 0 && m_pClock != nullptr;
}

float TMfPackPlayer::Rate() {
  TAutoLock lock(m_critsec);
  return m_Desired.rate;
}

uint8_t TMfPackPlayer::PendingKind() {
  TAutoLock lock(m_critsec);
  return m_inflight > 0 ? 1 : 0;
}

TCommand TMfPackPlayer::RequestedCommand() {
  TAutoLock lock(m_critsec);
  if (m_Desired.hasSeek) return TCommand::CmdSeek;
  if (m_pSession && m_Desired.playing != m_actualPlaying)
    return m_Desired.playing ? TCommand::CmdStart : TCommand::CmdPause;
  return TCommand::CmdNone;
}

bool TMfPackPlayer::Settled() {
  TAutoLock lock(m_critsec);
  return m_inflight == 0 && m_restsUnpublished == 0 && !m_Desired.hasSeek &&
         (!m_pSession || m_Desired.playing == m_actualPlaying);
}

TPublishedState TMfPackPlayer::Published() const {
  std::lock_guard g(m_pubLock);
  return m_Published;
}

void TMfPackPlayer::SetOnPublished(std::function<void()> fn) {
  std::lock_guard g(m_notifyLock);
  m_OnPublished = std::move(fn);
}

HRESULT TMfPackPlayer::SendPlayerCommand(TCommand cmd) {
  switch (cmd) {
    case TCommand::CmdNone: return S_OK;
    case TCommand::CmdSeek: return S_OK;
    case TCommand::CmdStart:
    case TCommand::CmdStartPlayBack: {
      TAutoLock lock(m_critsec);
      if (!m_pSession || !m_pSource) return E_UNEXPECTED;
      m_Desired.playing = true;
      Reconcile();
      return S_OK;
    }
    case TCommand::CmdPause: {
      TAutoLock lock(m_critsec);
      if (!m_pSession || !m_pSource) return E_UNEXPECTED;
      m_Desired.playing = false;
      Reconcile();
      return S_OK;
    }
    case TCommand::CmdStop: {
      TAutoLock lock(m_critsec);
      if (!m_pSession) return E_POINTER;
      m_Desired.playing = false;
      m_Desired.hasSeek = false;
      const HRESULT hr = m_pSession->Stop();
      if (Succeeded(hr)) {
        ++m_inflight;
        m_actualPlaying = false;
        m_State = TPlayerState::Stopped;
      }
      return hr;
    }
    default: return E_NOTIMPL;
  }
}

// --- frame capture, geometry, volume --------------------------------------------------

HRESULT TMfPackPlayer::TakeSnapShot(QImage& bit) {
  const std::shared_ptr<IVideoDisplayControl> display = VideoDisplay();
  if (!display) return 1;
  std::shared_ptr<const VideoFrame> frame;
  {
    // Snapshots are taken on the UI thread (the main window, exports): a picture not
    // converted yet is converted by the session's own thread meanwhile, never here.
    const TConvertElsewhere notHere;
    if (Failed(display->GetCurrentImage(frame)) || !frame) return 1;
  }
  const VideoFrame& f = *frame;
  if (f.width <= 0 || f.height <= 0 || !f.pixels || f.stride / 4 < f.width) return 1;
  // The renderer's frames are immutable and opaque BGRA, which is exactly
  // Format_ARGB32_Premultiplied in memory: the image borrows the pixels and keeps the
  // frame alive for as long as any copy of the image exists. No pixel is copied.
  auto* keep = new std::shared_ptr<const VideoFrame>(frame);
  bit = QImage(f.pixels, f.width, f.height, f.stride, QImage::Format_ARGB32_Premultiplied,
               [](void* p) { delete static_cast<std::shared_ptr<const VideoFrame>*>(p); }, keep);
  return 0;
}

float TMfPackPlayer::GetVolume() {
  std::shared_ptr<IMediaSession> session = Session();
  if (!session) return m_fVolume;
  std::shared_ptr<IAudioStreamVolume> volume;
  if (Succeeded(session->GetAudioStreamVolume(volume)) && volume) {
    uint32_t n = 0;
    float v = 0.0f;
    if (Succeeded(volume->GetChannelCount(n)) && Succeeded(volume->GetChannelVolume(0, v))) m_fVolume = v;
  }
  return m_fVolume;
}

void TMfPackPlayer::SetVolume(float value) {
  float v = value;
  if (v > 1.0f) v = 1.0f;
  if (!(v >= 0.0f)) v = 0.0f;  // negative or NaN
  std::shared_ptr<IMediaSession> session = Session();
  if (!session) return;
  std::shared_ptr<IAudioStreamVolume> volume;
  if (Failed(session->GetAudioStreamVolume(volume)) || !volume) return;
  uint32_t n = 0;
  if (Failed(volume->GetChannelCount(n))) return;
  HRESULT hr = E_FAIL;
  for (uint32_t i = 0; i < n; ++i) hr = volume->SetChannelVolume(i, v);
  float back = 0.0f;
  if (Succeeded(hr) && Succeeded(volume->GetChannelVolume(0, back))) m_fVolume = back;
}

HRESULT TMfPackPlayer::GetInitialDuration(TMediaTime& dur) {
  std::shared_ptr<IMediaSource> source;
  {
    TAutoLock lock(m_critsec);
    source = m_pSource;
  }
  if (!source) return E_POINTER;
  dur = 0;
  std::shared_ptr<IPresentationDescriptor> pd;
  HRESULT hr = source->CreatePresentationDescriptor(pd);
  if (Succeeded(hr)) {
    uint64_t d = 0;
    hr = pd->GetDuration(d);
    if (Succeeded(hr)) {
      dur = d;
      m_hnsDuration = d;
    }
  }
  return hr;
}

// --- the desired state ----------------------------------------------------------------

TMediaTime TMfPackPlayer::ClampTarget(TMediaTime t) const {
  // The end of a movie is its last frame: a step or seek past it rests there and reads as
  // that frame, not as a frame after the last.
  const TMediaTime last = LastFrameTime();
  return m_hnsDuration > 0 && t > last ? last : t;
}

TMediaTime TMfPackPlayer::PositionLocked() {
  if (!m_pClock) return kNoPosition;
  if (m_Desired.hasSeek) return m_Desired.seek;
  if (m_inflightSeek != kNoPosition) return m_inflightSeek;
  int64_t t = 0;
  if (Failed(m_pClock->GetTime(t))) return kNoPosition;
  return t > 0 ? static_cast<TMediaTime>(t) : 0;
}

TMediaTime TMfPackPlayer::CurrentTime() {
  TAutoLock lock(m_critsec);
  return PositionLocked();
}

void TMfPackPlayer::SetPlaying(bool play) {
  SendPlayerCommand(play ? TCommand::CmdStart : TCommand::CmdPause);
}

bool TMfPackPlayer::isPlaying() {
  TAutoLock lock(m_critsec);
  return m_pSession && m_Desired.playing;
}

void TMfPackPlayer::SetCurrentTime(TMediaTime position) {
  TAutoLock lock(m_critsec);
  if (!m_pSession) return;
  m_Desired.hasSeek = true;
  m_Desired.seek = ClampTarget(position);
  Reconcile();
}

void TMfPackPlayer::PauseAt(TMediaTime position) {
  TAutoLock lock(m_critsec);
  if (!m_pSession) return;
  m_Desired.playing = false;
  m_Desired.hasSeek = true;
  m_Desired.seek = ClampTarget(position);
  Reconcile();
}

void TMfPackPlayer::StepFrames(int64_t frames) {
  TAutoLock lock(m_critsec);
  if (!m_pSession) return;
  const TMediaTime from = PositionLocked();
  if (from == kNoPosition) return;  // no clock yet: no position to step from
  const TMediaTime step = m_pstp ? m_pstp : kDefaultStep;
  TMediaTime to;
  if (frames < 0) {
    const uint64_t back = static_cast<uint64_t>(-(frames + 1)) + 1;
    to = back > from / step ? 0 : from - back * step;
  } else {
    const uint64_t fwd = static_cast<uint64_t>(frames);
    const TMediaTime last = LastFrameTime();
    to = (from >= last || fwd > (last - from) / step) ? std::max(from, last) : from + fwd * step;
  }
  m_Desired.playing = false;
  m_Desired.hasSeek = true;
  m_Desired.seek = ClampTarget(to);
  Reconcile();
}

void TMfPackPlayer::SetPlayRange(TMediaTime start, TMediaTime end, bool loop) {
  {
    TAutoLock lock(m_critsec);
    m_Range.start = start;
    m_Range.end = end;
    m_Range.loop = loop;
  }
  SendPlayRange();
}

void TMfPackPlayer::SendPlayRange() {
  std::shared_ptr<IMediaSession> session;
  int64_t start, end;
  bool loop;
  {
    TAutoLock lock(m_critsec);
    session = m_pSession;
    const TMediaTime e = m_Range.end == 0 ? 0 : ClampTarget(m_Range.end);
    start = static_cast<int64_t>(std::min<TMediaTime>(m_Range.start, INT64_MAX));
    end = static_cast<int64_t>(std::min<TMediaTime>(e, INT64_MAX));
    loop = m_Range.loop;
  }
  if (session) session->SetPlayRange(start, end, loop);
}

void TMfPackPlayer::Reconcile() {
  TAutoLock lock(m_critsec);
  if (!m_pSession || m_closing || m_inflight > 0) return;
  HRESULT hr = S_OK;
  if (m_Desired.hasSeek) {
    const TMediaTime target = m_Desired.seek;
    m_Desired.hasSeek = false;
    // Positions beyond the signed range are past any movie's end; the session clamps.
    const int64_t p = target > static_cast<TMediaTime>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(target);
    const PropVariant at = PropVariant::Position(p);
    hr = m_Desired.playing ? m_pSession->Start(at) : m_pSession->PauseAt(at);
    if (Failed(hr)) return;
    m_inflightSeek = target;
  } else if (m_Desired.playing != m_actualPlaying) {
    hr = m_Desired.playing ? m_pSession->Start(PropVariant::Empty()) : m_pSession->Pause();
    if (Failed(hr)) return;
  } else {
    return;
  }
  ++m_inflight;
  m_actualPlaying = m_Desired.playing;
  m_State = m_actualPlaying ? TPlayerState::Started : TPlayerState::Paused;
}

void TMfPackPlayer::CommandDone() {
  TAutoLock lock(m_critsec);
  if (m_inflight > 0) --m_inflight;
  if (m_inflight == 0) m_inflightSeek = kNoPosition;
  Reconcile();
}

void TMfPackPlayer::Publish(std::optional<int64_t> pos) {
  std::shared_ptr<const VideoFrame> frame;
  if (const std::shared_ptr<IVideoDisplayControl> display = VideoDisplay()) {
    if (Failed(display->GetCurrentImage(frame))) frame.reset();
  }
  TPublishedState state;
  {
    TAutoLock lock(m_critsec);
    state.position = pos ? static_cast<TMediaTime>(std::max<int64_t>(*pos, 0)) : PositionLocked();
    state.playing = m_pSession && m_Desired.playing;
    // This publication is the last of a run when only the completion that brought it is
    // under way and nothing more is asked for.
    state.settled = m_inflight <= 1 && !m_Desired.hasSeek && m_Desired.playing == m_actualPlaying;
  }
  {
    std::lock_guard g(m_pubLock);
    state.frame = frame ? frame : m_Published.frame;
    state.seq = m_Published.seq + 1;
    m_Published = state;
  }
  if (state.frame || (state.settled && !HasVideo())) FirstPictureDone();
  std::lock_guard g(m_notifyLock);
  if (m_OnPublished) m_OnPublished();
}

// --- rate -----------------------------------------------------------------------------

bool TMfPackPlayer::SetMovieRate(float aRate) {
  TAutoLock lock(m_critsec);
  if (!m_pRate) return false;
  if (!(aRate > 0 && CanFastForward())) return false;
  if (aRate == m_Desired.rate) return true;
  // The session changes its rate at once, playing or not, so no command has to wait.
  if (Failed(m_pRate->SetRate(aRate))) return false;
  m_Desired.rate = aRate;
  return true;
}

} // namespace skm
