// The main() of a fuzz target built without libFuzzer (GCC has none): it replays every
// seed once, then feeds mutated seeds to LLVMFuzzerTestOneInput until the time is up.
// It takes the subset of libFuzzer's command line the CI uses, so one runner serves both
// builds:
//
//   target [-max_total_time=S] [-seed=N] [-max_len=N] [-runs=N] [-artifact_prefix=P] FILE|DIR...
//
// The mutations are blind (there is no coverage feedback without libFuzzer): bit flips,
// boundary values, inserted, erased and repeated runs of bytes, truncation and splicing of
// two seeds. What makes a run useful is the sanitizers around it: an input that makes
// AddressSanitizer or UndefinedBehaviorSanitizer stop the process, or that aborts or traps,
// is written to P + "crash-input" first, so it can be replayed and kept as a seed.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Only a build with AddressSanitizer links the runtime that calls the death callback
// (UndefinedBehaviorSanitizer comes with it in our builds).
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define SKM_HAVE_SANITIZER_DEATH_CALLBACK 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using TBytes = std::vector<uint8_t>;

// The input under test, for the crash handlers: they may only use what is async-signal
// safe, so the name is prepared before the first run and the bytes are written raw.
const uint8_t* gCurrent = nullptr;
size_t gCurrentSize = 0;
char gCrashPath[4096] = "crash-input";

void WriteCurrent() {
  const int fd = ::open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < gCurrentSize) {
    const ssize_t n = ::write(fd, gCurrent + done, gCurrentSize - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  static const char note[] = "fuzz driver: the failing input was written to the crash file\n";
  (void)!::write(2, note, sizeof note - 1);
}

void OnFatalSignal(int sig) {
  WriteCurrent();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

bool ReadFile(const std::filesystem::path& p, TBytes& out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

void Run(const TBytes& input) {
  // A copy of exactly the input's size, so a read past its end is a heap overflow that
  // AddressSanitizer reports, as under libFuzzer.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(input.empty() ? 1 : input.size()));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  gCurrent = copy;
  gCurrentSize = input.size();
  LLVMFuzzerTestOneInput(copy, input.size());
  gCurrent = nullptr;
  gCurrentSize = 0;
  std::free(copy);
}

class TMutator {
public:
  TMutator(uint64_t seed, size_t maxLen) : FRandom(seed), FMaxLen(maxLen) {}

  TBytes Mutate(const std::vector<TBytes>& seeds) {
    TBytes b = seeds[Below(seeds.size())];
    const size_t steps = 1 + Below(8);
    for (size_t i = 0; i < steps; ++i) Step(b, seeds);
    if (b.size() > FMaxLen) b.resize(FMaxLen);
    return b;
  }

private:
  size_t Below(size_t n) { return n == 0 ? 0 : size_t(FRandom() % n); }

  void Step(TBytes& b, const std::vector<TBytes>& seeds) {
    // Values at the edges of the integer types: where size arithmetic overflows.
    static const uint32_t kEdges[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                      0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    switch (Below(b.empty() ? 2 : 9)) {
      case 0: {  // insert a few random bytes
        const size_t at = Below(b.size() + 1), n = 1 + Below(16);
        TBytes add(n);
        for (uint8_t& c : add) c = uint8_t(FRandom());
        b.insert(b.begin() + ptrdiff_t(at), add.begin(), add.end());
        break;
      }
      case 1: {  // splice: this input's head, another seed's tail
        const TBytes& other = seeds[Below(seeds.size())];
        const size_t keep = Below(b.size() + 1), from = Below(other.size() + 1);
        b.resize(keep);
        b.insert(b.end(), other.begin() + ptrdiff_t(from), other.end());
        break;
      }
      case 2: b[Below(b.size())] ^= uint8_t(1u << Below(8)); break;
      case 3: b[Below(b.size())] = uint8_t(FRandom()); break;
      case 4: {  // an edge value, 1, 2 or 4 bytes, either byte order
        const uint32_t v = kEdges[Below(std::size(kEdges))];
        const size_t width = size_t(1) << Below(3);
        const bool big = Below(2) == 0;
        const size_t at = Below(b.size());
        for (size_t k = 0; k < width && at + k < b.size(); ++k)
          b[at + k] = uint8_t(v >> (8 * (big ? width - 1 - k : k)));
        break;
      }
      case 5: {  // erase a run
        const size_t at = Below(b.size()), n = 1 + Below(std::min<size_t>(b.size() - at, 64));
        b.erase(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + n));
        break;
      }
      case 6: {  // repeat a run in place
        const size_t at = Below(b.size()), n = 1 + Below(std::min<size_t>(b.size() - at, 64));
        const TBytes run(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + n));
        const size_t times = 1 + Below(8);
        for (size_t t = 0; t < times; ++t) b.insert(b.begin() + ptrdiff_t(at), run.begin(), run.end());
        break;
      }
      case 7: b.resize(Below(b.size())); break;  // cut short
      default: {  // copy a run over another place
        const size_t from = Below(b.size()), to = Below(b.size());
        const size_t n = 1 + Below(std::min(b.size() - from, b.size() - to));
        std::memmove(b.data() + to, b.data() + from, n);
        break;
      }
    }
  }

  std::mt19937_64 FRandom;
  size_t FMaxLen;
};

bool Flag(const char* arg, const char* name, long long& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = std::atoll(arg + n + 1);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  long long seconds = 0, seed = 1, maxLen = 1 << 20, runs = -1;
  std::string prefix;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (Flag(a, "-max_total_time", seconds) || Flag(a, "-seed", seed) || Flag(a, "-max_len", maxLen) ||
        Flag(a, "-runs", runs))
      continue;
    if (std::strncmp(a, "-artifact_prefix=", 17) == 0) {
      prefix = a + 17;
      continue;
    }
    // libFuzzer's per-input time and memory caps: the sanitizers and CI's own time limit
    // stand in for them here.
    if (std::strncmp(a, "-timeout=", 9) == 0 || std::strncmp(a, "-rss_limit_mb=", 14) == 0) continue;
    if (a[0] == '-') {
      std::fprintf(stderr, "fuzz driver: ignoring the option %s\n", a);
      continue;
    }
    paths.emplace_back(a);
  }
  std::snprintf(gCrashPath, sizeof gCrashPath, "%scrash-input", prefix.c_str());
#ifdef SKM_HAVE_SANITIZER_DEATH_CALLBACK
  __sanitizer_set_death_callback(WriteCurrent);
#endif
  // AddressSanitizer reports the memory faults itself (and then calls the death callback);
  // a handler of ours would hide its report.
#if defined(__SANITIZE_ADDRESS__)
  for (int sig : {SIGABRT, SIGILL}) std::signal(sig, OnFatalSignal);
#else
  for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGFPE}) std::signal(sig, OnFatalSignal);
#endif

  std::vector<TBytes> seeds;
  for (const auto& p : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(p, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());  // the same order on every run: reproducible
      for (const auto& f : files) {
        TBytes b;
        if (ReadFile(f, b)) seeds.push_back(std::move(b));
      }
    } else {
      TBytes b;
      if (ReadFile(p, b)) seeds.push_back(std::move(b));
    }
  }
  for (const TBytes& s : seeds) Run(s);
  std::fprintf(stderr, "fuzz driver: %zu seeds replayed\n", seeds.size());
  if (seeds.empty()) seeds.emplace_back();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  TMutator mutator(uint64_t(seed), size_t(std::max(1LL, maxLen)));
  long long done = 0;
  while ((runs < 0 || done < runs) && (seconds > 0 ? Clock::now() < end : runs >= 0)) {
    Run(mutator.Mutate(seeds));
    ++done;
  }
  std::fprintf(stderr, "fuzz driver: %lld mutated inputs in %lld s, no failure\n", done, seconds);
  return 0;
}
