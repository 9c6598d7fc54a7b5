// The BMP reader over every header variant, made here byte by byte, and over damaged files.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <array>
#include <bit>
#include <string>
#include <vector>

#include "TestImages.h"
#include "TestSupport.h"
#include "imagefiles/FMXBitmapEx.h"
#include "imagefiles/codecs/BmpReader.h"

using namespace skm;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of v little-endian, the order every BMP field uses; any higher bits of v
// are dropped.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Built on Put16, low half first, so 0x11223344 is written as the bytes 44 33 22 11.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Overwrites four bytes that already exist in b, so a size or offset can be patched once the rest
// of the file is laid out; b must hold at least at + 4 bytes.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}

// A 5 x 3 picture, straight ARGB, rows top first: colours, greys, and translucent ones.
constexpr int kW = 5, kH = 3;
// Indexed [y][x] with y = 0 at the top. Only the bottom row has alpha other than 0xFF, so the
// premultiplied comparison is exercised there.
const uint32_t kPicture[kH][kW] = {
    {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000},
    {0xFF808080, 0xFF102030, 0xFFF0E0D0, 0xFF7F7F00, 0xFF00FFFF},
    {0x80FF0000, 0x00000000, 0x4000FF00, 0xFF123456, 0xC0ABCDEF},
};
// Four colours for the 1- and 2-colour palettes' sake: the picture's pixels mapped onto
// palette indexes (pixel (x, y) -> (x + y) % colours).
const uint32_t kPalette[4] = {0xFF000000, 0xFFFFFFFF, 0xFF3366CC, 0xFFCC6633};

// One file layout for MakeBmp to build. masks matter only for 16- and 32-bit pixels. masksInHeader
// places them inside the info header, at offset 40, instead of after a 40-byte header.
struct TVariant {
  const char* name;
  uint32_t headerSize;
  int bits;
  uint32_t compression;   // 0, 1 (RLE8), 2 (RLE4), 3, 6
  bool topDown = false;
  std::array<uint32_t, 4> masks = {};  // red, green, blue, alpha (bit fields)
  bool masksInHeader = false;
};

// Scales each 8-bit channel to its mask's width with rounding, then shifts it to the mask's lowest
// bit. For example, red 0xFF under 0x7C00 gives max 31 and (255 * 31 + 127) / 255 = 31, and 31 <<
// 10 is 0x7C00. shifts holds where red, green, blue and alpha sit in ARGB, in the same order as
// masks. A channel with an empty mask is left out.
uint32_t Pack(uint32_t argb, const std::array<uint32_t, 4>& masks) {
  const int shifts[4] = {16, 8, 0, 24};
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (!masks[k]) continue;
    const uint32_t c = (argb >> shifts[k]) & 0xFF;
    const int bits = std::popcount(masks[k]), shift = std::countr_zero(masks[k]);
    const uint64_t max = (uint64_t(1) << bits) - 1;
    v |= uint32_t(((c * max + 127) / 255) << shift);
  }
  return v;
}

// What the reader gives for a stored value: each channel scaled back to 8 bits.
uint32_t Unpack(uint32_t v, const std::array<uint32_t, 4>& masks) {
  const int shifts[4] = {16, 8, 0, 24};
  // Without an alpha mask the result starts opaque; with one, alpha comes only from the stored
  // bits.
  uint32_t argb = masks[3] ? 0 : 0xFF000000u;
  for (int k = 0; k < 4; ++k) {
    if (!masks[k]) continue;
    const int bits = std::popcount(masks[k]), shift = std::countr_zero(masks[k]);
    const uint64_t max = (uint64_t(1) << bits) - 1;
    // Rounds to nearest on the way back. For a 5-bit channel holding 16: (16 * 255 + 15) / 31 =
    // 132.
    argb |= uint32_t(((uint64_t((v & masks[k]) >> shift) * 255 + max / 2) / max) << shifts[k]);
  }
  return argb;
}

// One-bit files cycle through two entries and all other palette depths through four, so the
// four-entry kPalette serves the 2-, 4- and 8-bit cases alike.
int PaletteIndex(int x, int y, int bits) { return (x + y) % (bits == 1 ? 2 : 4); }

// The file for a variant, with `expected` set to the straight ARGB picture it holds.
Bytes MakeBmp(const TVariant& v, std::vector<uint32_t>& expected) {
  // core is the 12-byte OS/2 1.x header, which has 16-bit sizes and 3-byte palette entries.
  const bool palette = v.bits <= 8;
  const bool core = v.headerSize == 12;
  expected.assign(kW * kH, 0);
  // Rows as stored: bottom-up unless top-down.
  std::vector<Bytes> rows;
  for (int s = 0; s < kH; ++s) {
    // s counts rows in stored order and y is the picture row; bottom-up with kH = 3, s = 0 is y =
    // 2.
    const int y = v.topDown ? s : kH - 1 - s;
    Bytes row;
    uint32_t acc = 0;
    int accBits = 0;
    for (int x = 0; x < kW; ++x) {
      uint32_t argb = kPicture[y][x];
      if (palette) {
        const int i = PaletteIndex(x, y, v.bits);
        argb = kPalette[i];
        // Indexes are packed most significant first, and a byte is emitted once eight bits are
        // gathered: every pixel at 8 bits, every second at 4 bits, every eighth at 1 bit.
        acc = (acc << v.bits) | uint32_t(i);
        accBits += v.bits;
        if (accBits == 8) row.push_back(uint8_t(acc)), acc = 0, accBits = 0;
      } else if (v.bits == 24) {
        // 24-bit pixels have no alpha, so the expected value is forced opaque; the bytes go out as
        // blue, green, red.
        argb |= 0xFF000000u;
        row.push_back(uint8_t(argb)), row.push_back(uint8_t(argb >> 8)), row.push_back(uint8_t(argb >> 16));
      } else {
        // The expected value is the pixel after a Pack/Unpack round trip, because narrow masks
        // lose precision the reader cannot restore.
        const uint32_t packed = Pack(argb, v.masks);
        argb = Unpack(packed, v.masks);
        if (v.bits == 16) Put16(row, packed);
        else Put32(row, packed | (0xDA000000u & ~(v.masks[0] | v.masks[1] | v.masks[2] | v.masks[3])));  // junk where no mask reads
      }
      expected[size_t(y) * kW + x] = argb;
    }
    // Moves leftover bits to the top of the final byte: a 1-bit row of 5 pixels ends with accBits
    // 5, so acc is shifted left by 3.
    if (accBits) row.push_back(uint8_t(acc << (8 - accBits)));
    rows.push_back(row);
  }
  Bytes pixels;
  // Run-length data is built from the palette indexes directly rather than from rows, and always
  // bottom row first; no RLE variant is top-down.
  if (v.compression == 1 || v.compression == 2) {
    // Each row as one literal run of the first two pixels and a repeat run of the rest.
    for (int s = 0; s < kH; ++s) {
      const int y = kH - 1 - s;
      auto idx = [&](int x) { return uint8_t(PaletteIndex(x, y, v.bits)); };
      if (v.bits == 8) {
        pixels.insert(pixels.end(), {0, 3, idx(0), idx(1), idx(2), 0});  // literal of 3, padded
        // Two encoded runs of length 1, one for index 3 and one for index 4, each as a count byte
        // followed by an index byte.
        pixels.insert(pixels.end(), {1, idx(3), 1, idx(4)});
      } else {
        // For RLE4 the absolute run of 3 nibbles already fills 2 bytes, which is even, so there is
        // no padding. The encoded run of 2 alternates the two nibbles of its byte, giving idx(3)
        // then idx(4).
        pixels.insert(pixels.end(), {0, 3, uint8_t(idx(0) << 4 | idx(1)), uint8_t(idx(2) << 4), 2,
                                     uint8_t(idx(3) << 4 | idx(4))});
      }
      // The escape 0, 0 ends a line; the 0, 1 after the loop ends the bitmap.
      pixels.insert(pixels.end(), {0, 0});
    }
    pixels.insert(pixels.end(), {0, 1});
  } else {
    for (Bytes& r : rows) {
      while (r.size() % 4) r.push_back(0);
      pixels.insert(pixels.end(), r.begin(), r.end());
    }
  }

  // The 14-byte file header comes first: signature, file size, a reserved word, then the pixel
  // offset. header marks where the info header begins, at 14.
  Bytes b = {'B', 'M'};
  Put32(b, 0);  // file size, set below
  Put32(b, 0);
  Put32(b, 0);  // pixel offset, set below
  const size_t header = b.size();
  Put32(b, v.headerSize);
  // The core header stores sizes as 16 bits and has no compression field, so it cannot mark
  // top-down rows.
  if (core) {
    Put16(b, kW), Put16(b, kH), Put16(b, 1), Put16(b, uint32_t(v.bits));
  } else {
    // A negative height marks top-down rows; -3 is stored as its 32-bit two's complement.
    Put32(b, kW), Put32(b, uint32_t(v.topDown ? -kH : kH)), Put16(b, 1), Put16(b, uint32_t(v.bits));
    // Headers shorter than 20 bytes, such as the 16-byte OS/2 2.x cut, end before the compression
    // field.
    if (v.headerSize >= 20) Put32(b, v.compression);
    while (b.size() < header + std::min<uint32_t>(v.headerSize, 40)) b.push_back(0);
    // Sets the colours-used field at offset 32 of the info header. It is present only in headers
    // of 36 bytes or more, and is set after the zero fill so the fill cannot clear it.
    if (v.headerSize >= 36 && palette) Set32(b, header + 32, v.bits == 1 ? 2 : 4);  // colours used
    if (v.masksInHeader)
      for (int k = 0; k < 4 && b.size() < header + v.headerSize; ++k) Put32(b, v.masks[k]);
    // After four masks b ends at header + 56, so for the V4 and V5 headers this writes the
    // colour-space field at offset 56.
    if (v.headerSize >= 108 && b.size() < header + 60) Put32(b, 0x73524742);  // 'sRGB'
    while (b.size() < header + v.headerSize) b.push_back(0);
  }
  // For a 40-byte header the masks follow it: three for compression 3, four for compression 6.
  if (!v.masksInHeader && (v.compression == 3 || v.compression == 6))
    for (int k = 0; k < (v.compression == 6 ? 4 : 3); ++k) Put32(b, v.masks[k]);
  // Each palette entry is stored blue, green, red, with a fourth zero byte except in core headers.
  if (palette) {
    for (int i = 0; i < (v.bits == 1 ? 2 : 4); ++i) {
      b.push_back(uint8_t(kPalette[i])), b.push_back(uint8_t(kPalette[i] >> 8)), b.push_back(uint8_t(kPalette[i] >> 16));
      if (!core) b.push_back(0);
    }
  }
  // The pixel offset is the length of everything before the pixels; the file size is patched only
  // after the pixels are appended.
  Set32(b, 10, uint32_t(b.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  Set32(b, 2, uint32_t(b.size()));
  return b;
}

constexpr std::array<uint32_t, 4> k101010 = {0x3FF00000, 0xFFC00, 0x3FF, 0};

// Other tests pick entries by position (8 RLE8, 9 RLE4, 11 5-6-5 bit fields, 12 top-down 24 bits,
// 17 Adobe 56 RGBA), so reordering this list changes what those tests check.
const TVariant kVariants[] = {
    {"OS/2 1.x, 24 bits", 12, 24, 0},
    {"OS/2 1.x, 8-bit palette of 3-byte entries", 12, 8, 0},
    {"OS/2 2.x cut to 16 bytes, 24 bits", 16, 24, 0},
    {"OS/2 2.x, 64 bytes, 4-bit palette", 64, 4, 0},
    {"OS/2 2.x, 24 bytes, 1-bit palette", 24, 1, 0},
    {"Windows 40, 1 bit", 40, 1, 0},
    {"Windows 40, 4 bits", 40, 4, 0},
    {"Windows 40, 8 bits", 40, 8, 0},
    {"Windows 40, RLE8", 40, 8, 1},
    {"Windows 40, RLE4", 40, 4, 2},
    {"Windows 40, 16 bits 5-5-5", 40, 16, 0, false, skmtest::k555},
    {"Windows 40, 16 bits 5-6-5 bit fields", 40, 16, 3, false, skmtest::k565},
    {"Windows 40, 24 bits, top-down", 40, 24, 0, true},
    {"Windows 40, 32 bits, unused byte", 40, 32, 0, false, skmtest::k888},
    {"Windows 40, 32 bits with alpha bit fields", 40, 32, 6, false, skmtest::k8888},
    {"Windows 40, 32 bits 10-10-10", 40, 32, 3, false, k101010},
    {"Adobe 52, 32 bits, RGB masks", 52, 32, 3, false, skmtest::k888, true},
    {"Adobe 56, 32 bits, RGBA masks (Photoshop)", 56, 32, 3, false, skmtest::k8888, true},
    {"Adobe 56, 16 bits 4-4-4-4", 56, 16, 3, false, skmtest::k4444, true},
    {"V4 108, 32 bits ABGR, top-down", 108, 32, 3, true, skmtest::kABGR, true},
    {"V5 124, 32 bits RGBA", 124, 32, 3, false, skmtest::k8888, true},
    {"V5 124, 8 bits", 124, 8, 0},
};

// Rounds each colour times alpha over 255. For 0x80FF0000, red becomes (255 * 128 + 127) / 255 =
// 128, giving 0x80800000.
uint32_t Premultiplied(uint32_t argb) {
  const uint32_t a = argb >> 24;
  auto c = [&](int shift) { return ((((argb >> shift) & 0xFF) * a + 127) / 255) << shift; };
  return (a << 24) | c(16) | c(8) | c(0);
}

// For each variant the reported header facts are checked, then each pixel is compared as memory
// bytes against the premultiplied expectation. HasAlpha is expected only when the variant has an
// alpha mask.
TEST(BmpReader, EveryHeaderVariantReadsItsPixels) {
  for (const TVariant& v : kVariants) {
    SCOPED_TRACE(v.name);
    std::vector<uint32_t> expected;
    const Bytes file = MakeBmp(v, expected);
    TPixelBuffer out;
    TBMPInfo info;
    std::string why;
    ASSERT_TRUE(BMPLoadFromMemory(file, out, &info, {}, &why)) << why;
    EXPECT_EQ(info.HeaderSize, v.headerSize);
    EXPECT_EQ(info.BitsPerPixel, v.bits);
    EXPECT_EQ(info.TopDown, v.topDown);
    ASSERT_EQ(out.Width(), kW);
    ASSERT_EQ(out.Height(), kH);
    const bool alpha = v.masks[3] != 0;
    EXPECT_EQ(info.HasAlpha, alpha);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = out.ConstView().Row(y) + 4 * x;
        // The bytes are reassembled little-endian: blue in p[0] and alpha in p[3].
        const uint32_t got = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        EXPECT_EQ(got, Premultiplied(expected[size_t(y) * kW + x])) << "pixel " << x << "," << y;
      }
    }
  }
}

// Every value a 16-bit pixel can hold, and a spread of 32-bit ones with each mask's ends,
// read through each way the reader has of scaling a channel (shifts, the BGRA word as it
// is, tables, the reciprocal for wide masks) and through the palettes, against the plain
// formulas: round(value * 255 / max), then premultiplied; alpha zero everywhere reads as
// opaque. An odd width leaves a part row at the end of the 1- and 4-bit loops.
TEST(BmpReader, EveryPixelValueReadsAsTheFormulaSays) {
  constexpr int kWide = 251, kTall = 262;  // 65,762 pixels: every 16-bit value
  struct TCase {
    const char* name;
    int bits;
    std::array<uint32_t, 4> masks;  // red, green, blue, alpha; unused for a palette
    bool zeroAlpha = false;         // every alpha value stored as 0
    int colours = 0;                // palette entries in the file
  };
  const TCase cases[] = {
      {"1 bit", 1, {}, false, 2},
      {"4 bits, 11 colours", 4, {}, false, 11},
      {"8 bits, 200 colours", 8, {}, false, 200},
      {"5-6-5", 16, skmtest::k565},
      {"1-5-5-5, one bit of alpha", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
      {"1-5-5-5, alpha all zero", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, true},
      {"4-4-4-4", 16, skmtest::k4444},
      {"3, 7, 2 and 4 bits off the byte grid", 16, {0x0007, 0x03F8, 0x0C00, 0xF000}},
      {"no green mask", 16, {0xF800, 0, 0x001F, 0}},
      {"8-8-8-8 as BGRA", 32, skmtest::k8888},
      {"8-8-8-8 as BGRA, alpha all zero", 32, skmtest::k8888, true},
      {"8-8-8 as BGR, top byte ignored", 32, skmtest::k888},
      {"8-8-8-8 as RGBA", 32, skmtest::kABGR},
      {"8-bit masks off the byte grid, 7-bit alpha", 32, {0x000001FE, 0x0001FE00, 0x01FE0000, 0xFE000000}},
      {"10-10-10-2", 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
      {"12 bits, 12 bits, 7 bits, 1 bit of alpha", 32, {0xFFF, 0xFFF000, 0x7F000000, 0x80000000}},
      {"16, 13 and 3 bits", 32, {0xFFFF0000, 0xFFF8, 0x7, 0}},
      {"16-bit alpha", 32, {0xFF, 0x700, 0xF800, 0xFFFF0000}},
      {"one mask over all 32 bits", 32, {0xFFFFFFFF, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool palette = c.bits <= 8;
    // Stored values: counting for up to 16 bits, else mixed bits, each mask empty and full.
    std::vector<uint32_t> values(size_t(kWide) * kTall);
    // A 64-bit linear congruential step; only its top 32 bits become values, and only in the
    // 32-bit cases.
    uint64_t mix = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < values.size(); ++i) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      // Up to 16 bits the values count upward modulo 2^bits. The 16-bit cases therefore meet every
      // value, and the palette cases meet indexes past the last entry in the file.
      values[i] = c.bits <= 16 ? uint32_t(i) & ((1u << c.bits) - 1) : uint32_t(mix >> 32);
    }
    if (c.bits == 32) {
      // The first ten pixels are fixed: each mask and its complement, then all zeros and all ones.
      for (int k = 0; k < 4; ++k) values[size_t(2 * k)] = c.masks[k], values[size_t(2 * k + 1)] = ~c.masks[k];
      values[8] = 0, values[9] = 0xFFFFFFFF;
    }
    if (c.zeroAlpha)
      for (uint32_t& v : values) v &= ~c.masks[3];

    // Rows are rounded up to whole 32-bit words: 251 pixels at 1 bit give (251 + 31) / 32 * 4 = 32
    // bytes.
    const size_t stride = (size_t(kWide) * c.bits + 31) / 32 * 4;
    Bytes b = {'B', 'M'};
    Put32(b, 0), Put32(b, 0), Put32(b, 0);
    Put32(b, 56), Put32(b, kWide), Put32(b, uint32_t(-kTall)), Put16(b, 1), Put16(b, uint32_t(c.bits));  // top-down
    // Compression is 0 for palettes and 3 for bit fields, followed by image size, the two
    // resolutions, colours used and colours important.
    Put32(b, palette ? 0 : 3), Put32(b, 0), Put32(b, 0), Put32(b, 0), Put32(b, uint32_t(c.colours)), Put32(b, 0);
    // The four masks fill offsets 40 to 55 of the 56-byte header even for palette files, so the
    // palette starts right after the header.
    for (uint32_t m : c.masks) Put32(b, m);
    // Entry i holds 0x010203 * (i + 1) cut to 24 bits, written as 4 little-endian bytes so the
    // reserved byte is zero.
    for (int i = 0; i < c.colours; ++i) Put32(b, 0x010203u * uint32_t(i + 1) & 0xFFFFFF);
    Set32(b, 10, uint32_t(b.size()));
    const size_t pixels = b.size();
    b.resize(pixels + stride * kTall, 0);
    for (int y = 0; y < kTall; ++y)
      for (int x = 0; x < kWide; ++x) {
        const uint32_t v = values[size_t(y) * kWide + x];
        uint8_t* row = b.data() + pixels + size_t(y) * stride;
        // Sub-byte pixels are packed from the high bits down. At 4 bits, x = 1 shifts by 8 - 4 - 4
        // = 0 into the low nibble; at 1 bit, x = 0 shifts by 7.
        if (palette) row[size_t(x) * c.bits / 8] |= uint8_t(v << (8 - c.bits - x * c.bits % 8));
        else
          for (int k = 0; k < c.bits / 8; ++k) row[size_t(x) * c.bits / 8 + k] = uint8_t(v >> (8 * k));
      }

    // The picture as the formulas give it, straight ARGB, then premultiplied unless the
    // alpha is zero everywhere.
    std::vector<uint32_t> expected(values.size());
    bool anyAlpha = false;
    for (size_t i = 0; i < values.size(); ++i) {
      if (palette) {
        // An index at or past the colour count is expected to read as opaque black.
        expected[i] = int(values[i]) < c.colours ? 0xFF000000u | (0x010203u * (values[i] + 1) & 0xFFFFFF) : 0xFF000000u;
      } else {
        expected[i] = Unpack(values[i], c.masks);
        // anyAlpha is set only by a decoded alpha that is nonzero, so an alpha mask holding only
        // zeros leaves every pixel opaque instead of premultiplied.
        anyAlpha |= c.masks[3] != 0 && (expected[i] >> 24) != 0;
      }
    }
    for (uint32_t& e : expected) e = anyAlpha ? Premultiplied(e) : e | 0xFF000000u;

    TPixelBuffer out;
    TBMPInfo info;
    std::string why;
    ASSERT_TRUE(BMPLoadFromMemory(b, out, &info, {}, &why)) << why;
    EXPECT_EQ(info.HasAlpha, anyAlpha);
    int wrong = 0;
    for (int y = 0; y < kTall; ++y)
      for (int x = 0; x < kWide; ++x) {
        const uint8_t* p = out.ConstView().Row(y) + 4 * x;
        const uint32_t got = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        const size_t i = size_t(y) * kWide + x;
        // Every mismatch is counted, but only the first three are printed, which keeps 65,762
        // pixels from flooding the log.
        if (got != expected[i] && ++wrong <= 3)
          ADD_FAILURE() << "value " << std::hex << values[i] << ": got " << got << ", expected " << expected[i];
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(BmpReader, PhotoshopsRgbaBitmapOpensWhereQtsReaderFails) {
  // The file Qt's reader refuses; the program opens it through its own.
  std::vector<uint32_t> expected;
  // Entry 17 is the 56-byte header with RGBA masks inside it. It goes to disk so the load takes
  // TFMXBitmapEx's file path rather than the in-memory reader.
  const Bytes file = MakeBmp(kVariants[17], expected);
  const QString path = QString::fromStdString(skmtest::MakeTempDir()) + "/photoshop.bmp";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(file.data()), qint64(file.size()));
  }
  TFMXBitmapEx bitmap;
  ASSERT_TRUE(bitmap.LoadFromFileEx(path));
  EXPECT_EQ(bitmap.size(), QSize(kW, kH));
  const QImage straight = bitmap.convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(straight.pixel(0, 2), 0x80FF0000u);  // red at half alpha
  // An opaque pixel converts back exactly, which shows the alpha mask was read and not ignored.
  EXPECT_EQ(straight.pixel(3, 1), 0xFF7F7F00u);
}

// Each case damages one field of a valid file. The offsets are 10 pixel offset, 14 header size, 18
// width, 22 height, 28 depth, 30 compression, and 54, 58, 62 for the masks after a 40-byte header.
// MaxPixels 2^22 rejects the 2^20 by 2^20 picture. out is preallocated at 2 by 2 to show that
// failure leaves it untouched.
TEST(BmpReader, DamagedOrUnsupportedFilesFailCleanly) {
  std::vector<uint32_t> ignored;
  const Bytes good24 = MakeBmp(kVariants[12], ignored);
  const Bytes fields = MakeBmp(kVariants[11], ignored);      // 16 bits, masks after the header
  // With masks inside the 56-byte header, the alpha mask sits at 14 + 52 = 66, so setting it to
  // 0xFF overlaps the blue mask.
  const Bytes inHeader = MakeBmp(kVariants[17], ignored);    // 56 bytes, masks inside
  const Bytes rle8 = MakeBmp(kVariants[8], ignored);
  auto with = [](Bytes b, size_t at, uint32_t v) {
    Set32(b, at, v);
    return b;
  };
  auto with16 = [](Bytes b, size_t at, uint16_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
    return b;
  };
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"no signature", with16(good24, 0, 0x4142)},
      {"cut in the file header", Bytes(good24.begin(), good24.begin() + 10)},
      {"cut in the info header", Bytes(good24.begin(), good24.begin() + 30)},
      {"cut in the pixels", Bytes(good24.begin(), good24.end() - 3)},
      {"header size 41", with(good24, 14, 41)},
      {"header size 2^31", with(good24, 14, 0x80000000u)},
      {"zero width", with(good24, 18, 0)},
      {"negative width", with(good24, 18, uint32_t(-5))},
      {"height -2^31", with(good24, 22, 0x80000000u)},
      {"a picture past the limit", with(with(good24, 18, 1u << 20), 22, 1u << 20)},
      {"depth 7", with16(good24, 28, 7)},
      {"depth 0", with16(good24, 28, 0)},
      {"JPEG inside", with(good24, 30, 4)},
      {"RLE8 at 24 bits", with(good24, 30, 1)},
      {"bit fields at 24 bits", with(good24, 30, 3)},
      {"RLE8 top-down", with(rle8, 22, uint32_t(-kH))},
      {"overlapping masks", with(fields, 54, 0x07E0)},
      {"mask with a gap", with(fields, 54, 0xF00F)},
      {"mask past 16 bits", with(fields, 54, 0x1F0000)},
      {"no colour masks", with(with(with(fields, 54, 0), 58, 0), 62, 0)},
      {"masks in the header overlap", with(inHeader, 14 + 52, 0xFF)},
      {"pixel offset past the end", with(good24, 10, 0xFFFFFFF0u)},
      {"pixel offset inside the header", with(good24, 10, 20)},
      {"OS/2 2.x Huffman", with(with(good24, 14, 64), 30, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPixelBuffer out;
    ASSERT_TRUE(out.Allocate(2, 2));
    std::string why;
    TReadLimits limits;
    limits.MaxPixels = 1 << 22;
    EXPECT_FALSE(BMPLoadFromMemory(c.file, out, nullptr, limits, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out.Width(), 2);  // untouched
  }
}

TEST(BmpReader, DamagedRunsShowWhatIsThere) {
  // A run-length picture cut short: the rows it holds, the rest palette entry 0.
  std::vector<uint32_t> expected;
  Bytes rle = MakeBmp(kVariants[8], expected);
  // Removing 12 bytes cuts into the last rows' runs; the reader still succeeds and keeps the
  // width.
  rle.resize(rle.size() - 12);
  TPixelBuffer out;
  ASSERT_TRUE(BMPLoadFromMemory(rle, out));
  EXPECT_EQ(out.Width(), kW);
  // Escapes that jump far past the picture end it.
  Bytes far = MakeBmp(kVariants[9], expected);
  // Only the low two bytes of the offset field are read, which is enough for these small files.
  const size_t offset = far[10] | far[11] << 8;
  // Inserts a delta escape (0, 2) with offsets 255, 255 at the start of the RLE4 pixels, jumping
  // well past a 5 by 3 picture.
  far.insert(far.begin() + ptrdiff_t(offset), {0, 2, 255, 255});
  ASSERT_TRUE(BMPLoadFromMemory(far, out));
}

} // namespace
