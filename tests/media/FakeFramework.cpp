/*
 * Implements a scripted media framework whose sessions hand queued events to the player on a
 * thread of their own. The framework makes sessions, sources, readers and renderer activates from
 * its current TFakeMovie and flags, and counts startups and live sources under its mutex. Each
 * session keeps its shared state in a TCore that both the session and its event thread hold. The
 * player's calls are logged through Log, which returns any scripted failure. The services (clock,
 * rate, display, volume) hold the session weakly and answer MF_E_SHUTDOWN once it is gone.
 */
#include "FakeFramework.h"

#include <chrono>

namespace skmtest {
namespace {

class TFakeActivate final : public IActivate {
public:
  explicit TFakeActivate(RendererKind k) : kind_(k) {}
  RendererKind Kind() const override { return kind_; }

private:
  RendererKind kind_;
};

class TFakeStream final : public IStreamDescriptor {
public:
  TFakeStream(uint32_t id, MajorType t) : id_(id), type_(t) {}
  HRESULT GetStreamIdentifier(uint32_t& id) const override { id = id_; return S_OK; }
  HRESULT GetMajorType(MajorType& t) const override { t = type_; return S_OK; }

private:
  uint32_t id_;
  MajorType type_;
};

class TFakePD final : public IPresentationDescriptor {
public:
  explicit TFakePD(const TFakeMovie& m) : movie_(m) {}
  HRESULT GetStreamDescriptorCount(uint32_t& n) const override {
    n = static_cast<uint32_t>(movie_.streams.size());
    return S_OK;
  }
  HRESULT GetStreamDescriptorByIndex(uint32_t i, bool& selected,
                                     std::shared_ptr<IStreamDescriptor>& sd) const override {
    // An index past the last stream fails; every stream in range is reported as selected, with its
    // index as the stream identifier.
    if (i >= movie_.streams.size()) return MF_E_INVALIDINDEX;
    selected = true;
    sd = std::make_shared<TFakeStream>(i, movie_.streams[i]);
    return S_OK;
  }
  HRESULT GetDuration(uint64_t& d) const override { d = movie_.duration; return S_OK; }

private:
  TFakeMovie movie_;
};

class TFakeMediaType final : public IMediaType {
public:
  explicit TFakeMediaType(const TFakeMovie& m) : movie_(m) {}
  HRESULT GetUINT64(MediaTypeAttribute key, uint64_t& v) const override {
    if (key == MediaTypeAttribute::FrameSize) {
      // Width goes in the high 32 bits and height in the low 32 bits: 64x48 gives (64 << 32) | 48.
      v = (uint64_t{movie_.width} << 32) | movie_.height;
      return S_OK;
    }
    // Any key other than FrameSize is answered as the frame rate, packed the same way: 25/1 gives
    // (25 << 32) | 1.
    if (!movie_.hasFrameRate) return MF_E_ATTRIBUTENOTFOUND;
    v = (uint64_t{movie_.fpsNum} << 32) | movie_.fpsDen;
    return S_OK;
  }

private:
  TFakeMovie movie_;
};

class TFakeReader final : public ISourceReader {
public:
  explicit TFakeReader(const TFakeMovie& m) : movie_(m) {}
  HRESULT GetCurrentMediaType(uint32_t, std::shared_ptr<IMediaType>& t) override {
    // The stream index argument is ignored: the media type is returned whenever the movie has any
    // video stream.
    for (MajorType s : movie_.streams)
      if (s == MajorType::Video) {
        t = std::make_shared<TFakeMediaType>(movie_);
        return S_OK;
      }
    return MF_E_INVALIDSTREAMNUMBER;
  }

private:
  TFakeMovie movie_;
};

class TFakeClock final : public IPresentationClock {
public:
  // Holds the session weakly, so a clock kept by the player does not keep the session alive.
  explicit TFakeClock(std::weak_ptr<TFakeSession> s) : s_(std::move(s)) {}
  HRESULT GetTime(int64_t& t) override {
    auto s = s_.lock();
    if (!s) return MF_E_SHUTDOWN;
    t = s->ClockTime();
    return S_OK;
  }
  HRESULT GetCorrelatedTime(uint32_t, int64_t& t, int64_t& sys) override {
    auto s = s_.lock();
    if (!s) return MF_E_SHUTDOWN;
    t = s->ClockTime();
    // The system time is a steady_clock count divided by 100, plus one.
    sys = 1 + std::chrono::steady_clock::now().time_since_epoch().count() / 100;
    return S_OK;
  }

private:
  std::weak_ptr<TFakeSession> s_;
};

class TFakeRate final : public IRateControl, public IRateSupport {
public:
  TFakeRate(std::weak_ptr<TFakeSession> s, HRESULT zero) : s_(std::move(s)), zero_(zero) {}
  HRESULT SetRate(float rate) override {
    auto s = s_.lock();
    if (!s) return MF_E_SHUTDOWN;
    return s->Log("SetRate@" + std::to_string(rate));
  }
  HRESULT GetRate(float& rate) override { rate = 1; return S_OK; }
  HRESULT GetSlowestRate(RateDirection, float& r) override { r = 0; return S_OK; }
  HRESULT GetFastestRate(RateDirection, float& r) override { r = 4; return S_OK; }
  // Only a rate of exactly 0 takes the movie's scripted result; every other rate is reported as
  // supported.
  HRESULT IsRateSupported(float rate, float*) override { return rate == 0 ? zero_ : S_OK; }

private:
  std::weak_ptr<TFakeSession> s_;
  HRESULT zero_;
};

class TFakeDisplay final : public IVideoDisplayControl {
public:
  TFakeDisplay(std::weak_ptr<TFakeSession> s, const TFakeMovie& m) : s_(std::move(s)), movie_(m) {}
  // A picture whose colour encodes the frame index the clock is in, so a test can tell
  // which frame it got.
  HRESULT GetCurrentImage(std::shared_ptr<const VideoFrame>& frame) override {
    auto s = s_.lock();
    if (!s) return MF_E_SHUTDOWN;
    // Clock time is in units of 10'000'000 per second, so at 25/1 fps a frame lasts 400'000; a
    // clock of 4'000'000 gives index 10. The cast to uint8_t wraps the index every 256 frames.
    const int64_t step = int64_t{movie_.fpsDen} * 10'000'000 / movie_.fpsNum;
    const uint8_t index = static_cast<uint8_t>(s->ClockTime() / step);
    // Four bytes per pixel, so a 64x48 picture needs 12'288 bytes.
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t{movie_.width} * movie_.height * 4);
    for (size_t i = 0; i < bytes->size(); i += 4) {
      (*bytes)[i] = index;
      (*bytes)[i + 1] = 0x40;
      (*bytes)[i + 2] = 0x80;
      (*bytes)[i + 3] = 0xFF;
    }
    auto f = std::make_shared<VideoFrame>();
    f->width = static_cast<int32_t>(movie_.width);
    f->height = static_cast<int32_t>(movie_.height);
    f->stride = f->width * 4;
    f->pixels = bytes->data();
    // The frame holds the vector, so pixels stays valid for as long as the frame lives.
    f->storage = bytes;
    frame = f;
    return S_OK;
  }
  HRESULT GetNativeVideoSize(int32_t& w, int32_t& h) override {
    w = static_cast<int32_t>(movie_.width);
    h = static_cast<int32_t>(movie_.height);
    return S_OK;
  }

private:
  std::weak_ptr<TFakeSession> s_;
  TFakeMovie movie_;
};

} // namespace

class TFakeSource final : public IMediaSource {
public:
  // Each source made counts toward SourcesAlive until it is shut down.
  TFakeSource(std::shared_ptr<TFakeFramework> fw, const TFakeMovie& m) : fw_(std::move(fw)), movie_(m) {
    std::lock_guard g(fw_->mu_);
    ++fw_->sourcesAlive_;
  }
  // Destruction goes through Shutdown, which does nothing on a second call, so a source shut down
  // explicitly is not counted down twice.
  ~TFakeSource() override { Shutdown(); }
  HRESULT CreatePresentationDescriptor(std::shared_ptr<IPresentationDescriptor>& pd) override {
    if (down_) return MF_E_SHUTDOWN;
    pd = std::make_shared<TFakePD>(movie_);
    return S_OK;
  }
  HRESULT Shutdown() override {
    if (down_) return MF_E_SHUTDOWN;
    down_ = true;
    std::lock_guard g(fw_->mu_);
    --fw_->sourcesAlive_;
    return S_OK;
  }
  const TFakeMovie& Movie() const { return movie_; }

private:
  std::shared_ptr<TFakeFramework> fw_;
  TFakeMovie movie_;
  bool down_ = false;
};

namespace {
class TFakeResolver final : public ISourceResolver {
public:
  explicit TFakeResolver(std::shared_ptr<TFakeFramework> fw) : fw_(std::move(fw)) {}
  HRESULT CreateObjectFromURL(const std::string&, uint32_t, ObjectType& type,
                              std::shared_ptr<IMediaSource>& source) override {
    // The type is set to invalid first, so a failed open never leaves a stale type behind.
    type = MF_OBJECT_INVALID;
    // A scripted open failure is returned as it is, and no source is made.
    if (Failed(fw_->movie.openResult)) return fw_->movie.openResult;
    source = std::make_shared<TFakeSource>(fw_, fw_->movie);
    type = MF_OBJECT_MEDIASOURCE;
    return S_OK;
  }
  std::string GetLastErrorText() const override { return {}; }

private:
  std::shared_ptr<TFakeFramework> fw_;
};
} // namespace

// --- framework --------------------------------------------------------------------------

HRESULT TFakeFramework::Startup(uint32_t version, uint32_t) {
  // The version is checked before the scripted result, and a failed Startup is not counted in the
  // balance.
  if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  if (Failed(startupResult)) return startupResult;
  std::lock_guard g(mu_);
  ++startups_;
  return S_OK;
}
HRESULT TFakeFramework::Shutdown() {
  std::lock_guard g(mu_);
  // Decrements without a check, so extra Shutdown calls drive StartupBalance below zero.
  --startups_;
  return S_OK;
}
HRESULT TFakeFramework::CreateMediaSession(const SessionOptions* options,
                                           std::shared_ptr<IMediaSession>& s) {
  // The session copies the movie and flags as they are now; changing them later affects only
  // sessions made afterwards.
  auto session = std::make_shared<TFakeSession>(movie, autoComplete, autoTopology, syncTopology);
  {
    std::lock_guard g(mu_);
    // Held weakly, so LastSession returns empty once the player has released the session.
    last_ = session;
    lastFrameCacheMiB_ = options ? options->frameCacheMiB : 0;
  }
  s = session;
  return S_OK;
}
uint32_t TFakeFramework::LastFrameCacheMiB() {
  std::lock_guard g(mu_);
  return lastFrameCacheMiB_;
}
HRESULT TFakeFramework::CreateSourceResolver(std::shared_ptr<ISourceResolver>& r) {
  // shared_from_this requires the framework itself to be owned by a shared_ptr.
  r = std::make_shared<TFakeResolver>(shared_from_this());
  return S_OK;
}
HRESULT TFakeFramework::CreateTopology(std::shared_ptr<Topology>& t) {
  t = std::make_shared<Topology>();
  return S_OK;
}
HRESULT TFakeFramework::CreateTopologyNode(TopologyNodeType type, std::shared_ptr<TopologyNode>& n) {
  n = std::make_shared<TopologyNode>(type);
  return S_OK;
}
HRESULT TFakeFramework::CreateAudioRendererActivate(std::shared_ptr<IActivate>& a) {
  a = std::make_shared<TFakeActivate>(RendererKind::Audio);
  return S_OK;
}
HRESULT TFakeFramework::CreateVideoRendererActivate(std::shared_ptr<IActivate>& a) {
  a = std::make_shared<TFakeActivate>(RendererKind::Video);
  return S_OK;
}
HRESULT TFakeFramework::CreateSourceReaderFromMediaSource(const std::shared_ptr<IMediaSource>& s,
                                                          std::shared_ptr<ISourceReader>& r) {
  // Only sources made by this fake are accepted; any other IMediaSource gets E_INVALIDARG.
  auto* src = dynamic_cast<TFakeSource*>(s.get());
  if (!src) return E_INVALIDARG;
  r = std::make_shared<TFakeReader>(src->Movie());
  return S_OK;
}
std::shared_ptr<TFakeSession> TFakeFramework::LastSession() {
  std::lock_guard g(mu_);
  return last_.lock();
}
int TFakeFramework::StartupBalance() {
  std::lock_guard g(mu_);
  return startups_;
}
int TFakeFramework::SourcesAlive() {
  std::lock_guard g(mu_);
  return sourcesAlive_;
}

// --- session ----------------------------------------------------------------------------

TFakeSession::TFakeSession(TFakeMovie movie, bool autoComplete, bool autoTopology, bool syncTopology)
    : movie_(std::move(movie)), autoComplete_(autoComplete), autoTopology_(autoTopology || syncTopology),
      syncTopology_(syncTopology) {
  // One volume level per channel of the movie, each starting at 1.0.
  c_->volumes.assign(movie_.channels, 1.0f);
  // The thread captures its own copy of the core, so the core outlives the session if the session
  // dies first.
  thread_ = std::thread([c = c_] { Run(c); });
}

TFakeSession::~TFakeSession() {
  {
    std::lock_guard g(c_->mu);
    c_->stop = true;
  }
  c_->cv.notify_all();
  // When the last reference drops inside the event thread's cb.reset(), the destructor runs on
  // that thread; joining it there would wait on itself, so it is detached, and it then sees stop
  // and returns.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TFakeSession::Run(std::shared_ptr<TCore> c) {
  std::unique_lock g(c->mu);
  for (;;) {
    // An event is handed over only when one is queued and the player has asked for one; each
    // BeginGetEvent yields a single Invoke.
    c->cv.wait(g, [&] { return c->stop || (!c->queue.empty() && c->callback); });
    if (c->stop) return;
    // The callback is taken out before the call, so the player must call BeginGetEvent again to
    // receive the next event.
    std::shared_ptr<IAsyncCallback> cb = std::move(c->callback);
    c->callback.reset();
    AsyncResult r{S_OK, c->queue.front()};
    c->queue.pop_front();
    // invoking tells Shutdown and WaitIdle that a callback is running while the lock is released.
    c->invoking = true;
    // The lock is released for the call, so the player can call back into the session
    // (BeginGetEvent, Log and the rest) without deadlocking.
    g.unlock();
    cb->Invoke(r);
    cb.reset();  // may be the player's last reference, and with it the session's
    // The lock is taken again only after the reference is dropped, so a destructor that runs in
    // cb.reset() can itself lock the core.
    g.lock();
    c->invoking = false;
    c->cv.notify_all();
  }
}

void TFakeSession::Queue(std::shared_ptr<MediaEvent> e) {
  {
    std::lock_guard g(c_->mu);
    c_->queue.push_back(std::move(e));
  }
  // Notifying after the lock is released lets the woken event thread take the mutex at once.
  c_->cv.notify_all();
}

void TFakeSession::Deliver(MediaEventType type, HRESULT status) {
  auto e = std::make_shared<MediaEvent>();
  e->type = type;
  e->status = status;
  Queue(e);
}

void TFakeSession::DeliverTopologyStatus(uint32_t status) {
  auto e = std::make_shared<MediaEvent>();
  e->type = MESessionTopologyStatus;
  e->topologyStatus = status;
  Queue(e);
}

void TFakeSession::DeliverCaps(uint32_t caps) {
  auto e = std::make_shared<MediaEvent>();
  e->type = MESessionCapabilitiesChanged;
  e->sessionCaps = caps;
  Queue(e);
}

bool TFakeSession::WaitIdle() {
  std::unique_lock g(c_->mu);
  return c_->cv.wait_for(g, std::chrono::seconds(5), [this] {
    // Ready when no callback runs and either nothing is queued or no callback waits. A queue
    // holding one event with no callback satisfies this at once, but the final queue check then
    // returns false.
    return !c_->invoking && (c_->queue.empty() || !c_->callback);
  }) && c_->queue.empty();
}

std::vector<std::string> TFakeSession::Calls() {
  std::lock_guard g(c_->mu);
  return c_->calls;
}
void TFakeSession::ClearCalls() {
  std::lock_guard g(c_->mu);
  c_->calls.clear();
}
bool TFakeSession::RequestOutstanding() {
  std::lock_guard g(c_->mu);
  return c_->callback != nullptr;
}
void TFakeSession::FailNext(const std::string& call, HRESULT hr) {
  std::lock_guard g(c_->mu);
  c_->failNext.emplace_back(call, hr);
}
void TFakeSession::SetClockTime(int64_t t) {
  std::lock_guard g(c_->mu);
  c_->clock = t;
}
int64_t TFakeSession::ClockTime() {
  std::lock_guard g(c_->mu);
  return c_->clock;
}
std::vector<float> TFakeSession::Volumes() {
  std::lock_guard g(c_->mu);
  return c_->volumes;
}

HRESULT TFakeSession::Log(const std::string& call) {
  std::lock_guard g(c_->mu);
  c_->calls.push_back(call);
  // Only the part before '@' is compared with the scripted failures, so "Start@400000" matches
  // FailNext("Start").
  const std::string name = call.substr(0, call.find('@'));
  // The oldest matching entry is consumed, so two FailNext calls for one name fail the next two
  // calls in order.
  for (auto it = c_->failNext.begin(); it != c_->failNext.end(); ++it)
    if (it->first == name) {
      const HRESULT hr = it->second;
      c_->failNext.erase(it);
      return hr;
    }
  // After Shutdown every logged call except Shutdown itself answers MF_E_SHUTDOWN.
  return c_->shutdown && name != "Shutdown" ? MF_E_SHUTDOWN : S_OK;
}

HRESULT TFakeSession::SetTopology(uint32_t, const std::shared_ptr<Topology>& topology) {
  const HRESULT hr = Log("SetTopology");
  // A failed SetTopology leaves hasVideo and hasAudio as they were.
  if (Failed(hr)) return hr;
  bool video = false, audio = false;
  // Only output nodes with an object count, and each object's renderer kind sets the matching
  // flag.
  for (const auto& n : topology->Nodes())
    if (n->GetNodeType() == MF_TOPOLOGY_OUTPUT_NODE && n->Object())
      (n->Object()->Kind() == RendererKind::Video ? video : audio) = true;
  {
    std::lock_guard g(c_->mu);
    c_->hasVideo = video;
    c_->hasAudio = audio;
  }
  if (autoTopology_) {
    // The three events are queued in this order: topology set, then capabilities, then ready.
    Deliver(MESessionTopologySet);
    DeliverCaps(movie_.caps);
    DeliverTopologyStatus(MF_TOPOSTATUS_READY);
  }
  if (syncTopology_) WaitIdle();  // the fastest framework: all done before we return
  return S_OK;
}


HRESULT TFakeSession::Start(const PropVariant& p) {
  // A VT_I8 position is logged and moves the clock; any other variant is logged as a plain
  // "Start".
  const HRESULT hr = Log(p.vt == PropVariant::VT_I8 ? "Start@" + std::to_string(p.hVal) : "Start");
  if (Succeeded(hr) && p.vt == PropVariant::VT_I8) SetClockTime(p.hVal);
  if (Succeeded(hr) && autoComplete_) Deliver(MESessionStarted);
  return hr;
}
HRESULT TFakeSession::Pause() {
  const HRESULT hr = Log("Pause");
  if (Succeeded(hr) && autoComplete_) Deliver(MESessionPaused);
  return hr;
}
HRESULT TFakeSession::PauseAt(const PropVariant& p) {
  // The position is read as hVal whatever its variant type.
  const HRESULT hr = Log("PauseAt@" + std::to_string(p.hVal));
  if (Succeeded(hr)) SetClockTime(p.hVal);
  if (Succeeded(hr) && autoComplete_) Deliver(MESessionPaused);
  return hr;
}
HRESULT TFakeSession::SetPlayRange(int64_t start, int64_t end, bool loop) {
  return Log("Range@" + std::to_string(start) + "-" + std::to_string(end) + (loop ? "L" : ""));
}
HRESULT TFakeSession::Stop() {
  const HRESULT hr = Log("Stop");
  if (Succeeded(hr) && autoComplete_) Deliver(MESessionStopped);
  return hr;
}
HRESULT TFakeSession::Close() {
  const HRESULT hr = Log("Close");
  // Like a real session, a close always answers, scripted or not.
  if (Succeeded(hr)) Deliver(MESessionClosed);
  return hr;
}
HRESULT TFakeSession::Shutdown() {
  // The scripted result of Log is ignored, and Shutdown always returns S_OK.
  Log("Shutdown");
  std::shared_ptr<IAsyncCallback> cancelled;
  {
    std::unique_lock g(c_->mu);
    // Like a real session's, Shutdown returns only once no callback runs any more.
    if (std::this_thread::get_id() != thread_.get_id())
      c_->cv.wait(g, [this] { return !c_->invoking; });
    c_->shutdown = true;
    // The queued events are dropped along with the callback, so nothing more reaches the player.
    cancelled = std::move(c_->callback);  // an outstanding request ends without a call
    c_->callback.reset();
    c_->queue.clear();
  }
  c_->cv.notify_all();
  return S_OK;  // cancelled is released here, outside the lock
}
HRESULT TFakeSession::BeginGetEvent(std::shared_ptr<IAsyncCallback> callback) {
  {
    std::lock_guard g(c_->mu);
    if (c_->shutdown) return MF_E_SHUTDOWN;
    // Only one request may be outstanding at a time.
    if (c_->callback) return MF_E_MULTIPLE_BEGIN;
    c_->callback = std::move(callback);
  }
  c_->cv.notify_all();
  return S_OK;
}
HRESULT TFakeSession::EndGetEvent(const AsyncResult& result, std::shared_ptr<const MediaEvent>& event) {
  // Run always delivers S_OK, so only a result made by the caller reaches this branch.
  if (Failed(result.status)) return result.status;
  event = result.event;
  // A result without an event yields E_POINTER.
  return event ? S_OK : E_POINTER;
}
HRESULT TFakeSession::GetSessionCapabilities(uint32_t& caps) {
  // caps is filled in even when the logged call has a scripted failure.
  caps = movie_.caps;
  return Log("GetSessionCapabilities");
}
HRESULT TFakeSession::GetClock(std::shared_ptr<IPresentationClock>& clock) {
  clock = std::make_shared<TFakeClock>(weak_from_this());
  return S_OK;
}
HRESULT TFakeSession::GetRateControl(std::shared_ptr<IRateControl>& rate) {
  // Rate control and rate support are separate objects, each holding the session weakly.
  rate = std::make_shared<TFakeRate>(weak_from_this(), movie_.rateZeroSupported);
  return S_OK;
}
HRESULT TFakeSession::GetRateSupport(std::shared_ptr<IRateSupport>& support) {
  support = std::make_shared<TFakeRate>(weak_from_this(), movie_.rateZeroSupported);
  return S_OK;
}
HRESULT TFakeSession::GetVideoDisplayControl(std::shared_ptr<IVideoDisplayControl>& display) {
  std::lock_guard g(c_->mu);
  // Available only after a SetTopology that included a video renderer, and never after Shutdown.
  if (!c_->hasVideo || c_->shutdown) return MF_E_UNSUPPORTED_SERVICE;
  display = std::make_shared<TFakeDisplay>(weak_from_this(), movie_);
  return S_OK;
}
HRESULT TFakeSession::GetAudioStreamVolume(std::shared_ptr<IAudioStreamVolume>& volume) {
  std::lock_guard g(c_->mu);
  if (!c_->hasAudio || c_->shutdown) return MF_E_UNSUPPORTED_SERVICE;
  // The levels live in the session; the service shares them through a view that locks.
  struct TView final : IAudioStreamVolume {
    // Held weakly: once the session is freed, every call answers MF_E_SHUTDOWN.
    std::weak_ptr<TFakeSession> s;
    HRESULT GetChannelCount(uint32_t& n) override {
      auto p = s.lock();
      if (!p) return MF_E_SHUTDOWN;
      std::lock_guard g(p->c_->mu);
      n = static_cast<uint32_t>(p->c_->volumes.size());
      return S_OK;
    }
    HRESULT SetChannelVolume(uint32_t i, float v) override {
      auto p = s.lock();
      if (!p) return MF_E_SHUTDOWN;
      std::lock_guard g(p->c_->mu);
      // Levels must lie between 0 and 1 inclusive, and the index must name an existing channel.
      if (i >= p->c_->volumes.size() || v < 0 || v > 1) return E_INVALIDARG;
      p->c_->volumes[i] = v;
      return S_OK;
    }
    HRESULT GetChannelVolume(uint32_t i, float& v) override {
      auto p = s.lock();
      if (!p) return MF_E_SHUTDOWN;
      std::lock_guard g(p->c_->mu);
      if (i >= p->c_->volumes.size()) return E_INVALIDARG;
      v = p->c_->volumes[i];
      return S_OK;
    }
    HRESULT SetAllVolumes(uint32_t, const float*) override { return E_NOTIMPL; }
    HRESULT GetAllVolumes(uint32_t, float*) override { return E_NOTIMPL; }
  };
  auto view = std::make_shared<TView>();
  view->s = weak_from_this();
  volume = view;
  return S_OK;
}

} // namespace skmtest
