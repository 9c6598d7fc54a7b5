// The fuzz target of one picture reader: the build compiles this file once per reader with
// SKM_FUZZ_READER set to its name (imagefiles_tga_fuzzer, ..._psd_, ..._hdr_, ..._bmp_),
// so each target spends its time on one parser. Pictures are capped so the fuzzer works
// on the parser rather than on filling large buffers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imagefiles/codecs/BmpReader.h"
#include "imagefiles/codecs/HdrReader.h"
#include "imagefiles/codecs/PsdCodec.h"
#include "imagefiles/codecs/TgaCodec.h"

#define SKM_FUZZ_TGA 1
#define SKM_FUZZ_PSD 2
#define SKM_FUZZ_HDR 3
#define SKM_FUZZ_BMP 4

namespace {

bool Load(std::span<const uint8_t> bytes, skm::TPixelBuffer& out) {
  skm::TReadLimits limits;
  limits.MaxPixels = uint64_t(1) << 22;  // 4 Mpixel
#if SKM_FUZZ_READER == SKM_FUZZ_TGA
  return skm::TGALoadFromMemory(bytes, out, nullptr, limits);
#elif SKM_FUZZ_READER == SKM_FUZZ_PSD
  return skm::PSDLoadFromMemory(bytes, out, limits);
#elif SKM_FUZZ_READER == SKM_FUZZ_HDR
  return skm::HDRLoadFromMemory(bytes, out, nullptr, limits);
#elif SKM_FUZZ_READER == SKM_FUZZ_BMP
  limits.MaxPixels = uint64_t(1) << 20;  // run-length pictures cover any size in a few bytes
  return skm::BMPLoadFromMemory(bytes, out, nullptr, limits);
#else
#error "SKM_FUZZ_READER names no reader (SKM_FUZZ_TGA, SKM_FUZZ_PSD, SKM_FUZZ_HDR or SKM_FUZZ_BMP)"
#endif
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  skm::TPixelBuffer out;
  if (Load(std::span<const uint8_t>(data, size), out)) {
    // Read every pixel so a short buffer shows up under AddressSanitizer.
    const skm::TConstBitmapView view = out.ConstView();
    uint8_t acc = 0;
    for (int32_t y = 0; y < view.Height; ++y)
      for (int32_t x = 0; x < view.Width * 4; ++x) acc = uint8_t(acc ^ view.Row(y)[x]);
    volatile uint8_t sink = acc;
    (void)sink;
  }
  return 0;
}
