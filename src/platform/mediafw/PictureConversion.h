#pragma once
// Which thread converts a picture that is asked for (IVideoDisplayControl::GetCurrentImage)
// but decoded and not converted yet. By default the asking thread converts it: the
// session's event thread publishing a picture, a test or a tool. A thread inside a
// TConvertElsewhere scope never converts: the session's helper thread converts the
// picture while it waits. The UI thread takes its snapshots in such a scope, so the colour
// conversion never runs on it. The picture is the same frame either way.
//
// Threads: each thread has its own scopes; any thread, no lock.

namespace skm::mf {

class TConvertElsewhere {
 public:
  TConvertElsewhere();
  ~TConvertElsewhere();
  TConvertElsewhere(const TConvertElsewhere&) = delete;
  TConvertElsewhere& operator=(const TConvertElsewhere&) = delete;
  // Whether the calling thread is inside a scope now.
  static bool Active();
};

} // namespace skm::mf
