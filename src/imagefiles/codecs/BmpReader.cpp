#include "imagefiles/codecs/BmpReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace skm {

namespace {

constexpr size_t kFileHeader = 14;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Pixels are written as one 32-bit word holding B, G, R, A from the lowest byte up.
static_assert(std::endian::native == std::endian::little, "BGRA words are laid out for little-endian machines");

inline void PutWord(uint8_t* o, uint32_t bgra) { std::memcpy(o, &bgra, 4); }

// One colour channel of a bit-field mask: where its bits lie and how many there are.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;
  // The channel value x (the masked bits shifted down) scaled to 0..255, rounded. A
  // division: used to fill the tables, never per pixel.
  uint8_t Scale(uint64_t x) const {
    const uint64_t max = (uint64_t(1) << Bits) - 1;
    return uint8_t((x * 255 + max / 2) / max);
  }
};

// False for a mask whose bits are not one contiguous run.
bool MakeChannel(uint32_t mask, TChannel& c) {
  c = TChannel{};
  c.Mask = mask;
  if (mask == 0) return true;
  c.Shift = std::countr_zero(mask);
  const uint32_t run = mask >> c.Shift;
  if ((run & (run + 1)) != 0) return false;  // a gap inside the mask
  c.Bits = std::popcount(mask);
  return true;
}

// How the pixels of a bit-field picture turn into 8-bit channels with no division per
// pixel: a channel 8 bits wide is a shift; one of up to kTableBits bits is looked up in a
// table filled once per picture (4,096 entries at most, cheap next to any real picture);
// wider ones, which writers hardly use, are scaled by multiplying with the reciprocal of
// the divisor, exact for every value the channel can hold.
constexpr int kTableBits = 12;

// Bgra: the masks put the channels where the picture wants them (blue lowest, alpha or
// nothing highest), as most 32-bit files have them, and a pixel is its own BGRA word.
enum class TFieldMode { Bgra, Bytes, Tables, Wide };

struct TFields {
  TFieldMode Mode = TFieldMode::Bytes;
  bool Alpha = false;          // premultiply by the alpha channel (k = 3)
  int Shift[4] = {};           // red, green, blue, alpha: where the channel starts
  uint32_t Low[4] = {};        // the channel's bits once shifted down; 0 for an absent one
  uint32_t Fill[4] = {};       // what an absent channel reads as (colours 0, alpha 255)
  uint8_t Table[4][size_t(1) << kTableBits] = {};  // Tables: channel value to 0..255
  TChannel Channel[4];         // Wide: the masks themselves
  // Wide: x * 255 + max / 2 divided by max as (that * Magic) >> MagicShift, both per channel.
  uint64_t Magic[4] = {};
  int MagicShift[4] = {};
};

__extension__ typedef unsigned __int128 TU128;

// Numerators of the Wide scaling stay below 2^kNumeratorBits (255 * (2^32 - 1) + 2^31).
constexpr int kNumeratorBits = 41;

// Sets up `f` for the channels; `alpha` false reads the alpha channel as opaque whatever
// it holds.
void MakeFields(const TChannel (&ch)[4], bool alpha, TFields& f) {
  f.Alpha = alpha && ch[3].Bits > 0;
  int widest = 0;
  bool allBytes = true;
  for (int k = 0; k < 4; ++k) {
    const bool present = ch[k].Bits > 0 && (k < 3 || f.Alpha);
    f.Channel[k] = present ? ch[k] : TChannel{};
    f.Shift[k] = present ? ch[k].Shift : 0;
    f.Low[k] = present ? ch[k].Mask >> ch[k].Shift : 0;
    f.Fill[k] = present || k < 3 ? 0 : 255;
    if (present) widest = std::max(widest, ch[k].Bits), allBytes &= ch[k].Bits == 8;
  }
  f.Mode = allBytes ? TFieldMode::Bytes : widest <= kTableBits ? TFieldMode::Tables : TFieldMode::Wide;
  if (allBytes && f.Shift[0] == 16 && f.Shift[1] == 8 && f.Shift[2] == 0 && (!f.Alpha || f.Shift[3] == 24))
    f.Mode = TFieldMode::Bgra;
  for (int k = 0; k < 4; ++k) {
    const TChannel& c = f.Channel[k];
    if (f.Mode == TFieldMode::Tables) {
      if (c.Bits == 0) f.Table[k][0] = uint8_t(f.Fill[k]);
      for (uint32_t x = 0; c.Bits > 0 && x <= f.Low[k]; ++x) f.Table[k][x] = c.Scale(x);
    } else if (f.Mode == TFieldMode::Wide && c.Bits > 0) {
      // Granlund and Montgomery: with max <= 2^l and m = 2^(N+l) / max + 1, so that
      // 2^(N+l) < m * max <= 2^(N+l) + 2^l, n / max == (n * m) >> (N + l) for every n < 2^N.
      const uint64_t max = (uint64_t(1) << c.Bits) - 1;
      const int l = std::bit_width(max - 1);
      f.MagicShift[k] = kNumeratorBits + l;
      f.Magic[k] = uint64_t((TU128(1) << f.MagicShift[k]) / max) + 1;
    }
  }
}

// Straight BGRA to premultiplied, rounded as everywhere in the readers: (c * a + 127) / 255
// for the three channels at once, side by side in 16-bit lanes (blue, red, green), the
// division as (t + 1 + (t >> 8)) >> 8, exact for every t below 65535 (here at most 65152).
inline uint32_t Premultiplied(uint32_t bgra) {
  constexpr uint64_t kLanes = 0x00FF00FF00FFull;
  const uint32_t a = bgra >> 24;
  uint64_t t = (uint64_t(bgra & 0x00FF00FFu) | uint64_t(bgra & 0xFF00u) << 24) * a + 0x007F007F007Full;
  t = ((t + ((t >> 8) & kLanes) + 0x000100010001ull) >> 8) & kLanes;
  return (uint32_t(t) & 0x00FF00FFu) | (uint32_t(t >> 24) & 0xFF00u) | (bgra & 0xFF000000u);
}

// One stored row of `width` bit-field pixels of `Bytes` bytes each into BGRA words;
// gives the OR of the alpha values read (0 when the alpha channel is absent).
template <TFieldMode Mode, bool Alpha, int Bytes>
uint32_t FieldsRow(const TFields& f, const uint8_t* s, uint8_t* o, size_t width) {
  // Copies, so that they stay in registers: the stores into the picture might otherwise
  // alias `f` as far as the compiler knows.
  int shift[4];
  uint32_t low[4], fill[4];
  for (int k = 0; k < 4; ++k) shift[k] = f.Shift[k], low[k] = f.Low[k], fill[k] = f.Fill[k];
  uint32_t any = 0;
  for (size_t x = 0; x < width; ++x, s += Bytes, o += 4) {
    const uint32_t v = Bytes == 2 ? U16(s) : U32(s);
    if constexpr (Mode == TFieldMode::Bgra) {
      if (Alpha) any |= v >> 24;
      PutWord(o, Alpha ? Premultiplied(v) : v | 0xFF000000u);
      continue;
    }
    uint32_t c[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      if (!Alpha && k == 3) {
        c[k] = 255;
      } else if constexpr (Mode == TFieldMode::Bytes) {
        c[k] = ((v >> shift[k]) & low[k]) | fill[k];
      } else if constexpr (Mode == TFieldMode::Tables) {
        c[k] = f.Table[k][(v >> shift[k]) & low[k]];
      } else {
        const uint64_t n = uint64_t((v >> shift[k]) & low[k]) * 255 + ((uint64_t(1) << f.Channel[k].Bits) - 1) / 2;
        c[k] = f.Channel[k].Bits == 0 ? fill[k] : uint32_t((TU128(n) * f.Magic[k]) >> f.MagicShift[k]);
      }
    }
    if (Alpha) any |= c[3];
    const uint32_t bgra = c[2] | c[1] << 8 | c[0] << 16 | c[3] << 24;
    PutWord(o, Alpha ? Premultiplied(bgra) : bgra);
  }
  return any;
}

template <TFieldMode Mode, bool Alpha>
uint32_t FieldsRowOf(const TFields& f, int bits, const uint8_t* s, uint8_t* o, size_t width) {
  return bits == 16 ? FieldsRow<Mode, Alpha, 2>(f, s, o, width) : FieldsRow<Mode, Alpha, 4>(f, s, o, width);
}

// The row function for the mode and alpha of `f`.
using TFieldsRowFn = uint32_t (*)(const TFields&, int, const uint8_t*, uint8_t*, size_t);
TFieldsRowFn FieldsRowFor(const TFields& f) {
  switch (f.Mode) {
    case TFieldMode::Bgra: return f.Alpha ? FieldsRowOf<TFieldMode::Bgra, true> : FieldsRowOf<TFieldMode::Bgra, false>;
    case TFieldMode::Bytes: return f.Alpha ? FieldsRowOf<TFieldMode::Bytes, true> : FieldsRowOf<TFieldMode::Bytes, false>;
    case TFieldMode::Tables: return f.Alpha ? FieldsRowOf<TFieldMode::Tables, true> : FieldsRowOf<TFieldMode::Tables, false>;
    case TFieldMode::Wide: break;
  }
  return f.Alpha ? FieldsRowOf<TFieldMode::Wide, true> : FieldsRowOf<TFieldMode::Wide, false>;
}

// One stored row of palette indexes (1, 4 or 8 bits) into BGRA words; `colors` has 256
// entries, opaque black past the file's palette.
void PaletteRow(const uint32_t* colors, int bits, const uint8_t* s, uint8_t* o, size_t width) {
  size_t x = 0;
  if (bits == 8) {
    for (; x < width; ++x, o += 4) PutWord(o, colors[s[x]]);
  } else if (bits == 4) {
    for (; x + 2 <= width; x += 2, o += 8) {
      const uint8_t b = s[x / 2];
      PutWord(o, colors[b >> 4]);
      PutWord(o + 4, colors[b & 15]);
    }
    if (x < width) PutWord(o, colors[s[x / 2] >> 4]);
  } else {
    for (; x + 8 <= width; x += 8) {
      const uint8_t b = s[x / 8];
      for (int k = 0; k < 8; ++k, o += 4) PutWord(o, colors[(b >> (7 - k)) & 1]);
    }
    for (; x < width; ++x, o += 4) PutWord(o, colors[(s[x / 8] >> (7 - x % 8)) & 1]);
  }
}

// One stored row of 24-bit pixels into opaque BGRA words.
void Row24(const uint8_t* s, uint8_t* o, size_t width) {
  size_t x = 0;
  // Four bytes at a time while a fourth byte is still inside the row.
  for (; x + 1 < width; ++x, s += 3, o += 4) PutWord(o, U32(s) | 0xFF000000u);
  for (; x < width; ++x, s += 3, o += 4) PutWord(o, uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | 0xFF000000u);
}

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// Run-length decoding: store(x, stored row, palette index) for every pixel inside the
// picture the runs give, rows counted bottom-up as stored. Damaged runs stop the picture
// where they go wrong rather than failing it, as a truncated run-length picture still
// shows what it holds.
template <class Put>
void DecodeRle(std::span<const uint8_t> src, int bits, int32_t width, int32_t height, Put&& store) {
  size_t i = 0;
  int64_t x = 0, y = 0;  // y counts stored rows, bottom row first
  auto put = [&](uint8_t v) {
    if (x < width && y < height) store(size_t(x), size_t(y), v);
    ++x;
  };
  while (i + 1 < src.size() && y < height) {
    const uint8_t count = src[i], value = src[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count && x < width; ++k)
        put(bits == 8 ? value : (k % 2 == 0 ? uint8_t(value >> 4) : uint8_t(value & 15)));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return;
    } else if (value == 2) {  // move right and up
      if (i + 1 >= src.size()) return;
      x += src[i];
      y += src[i + 1];
      i += 2;
    } else {  // a literal run of `value` pixels, padded to whole 16-bit words
      const size_t bytes = bits == 8 ? value : (size_t(value) + 1) / 2;
      if (i + bytes > src.size()) return;
      for (int k = 0; k < value; ++k)
        put(bits == 8 ? src[i + k] : (k % 2 == 0 ? uint8_t(src[i + k / 2] >> 4) : uint8_t(src[i + k / 2] & 15)));
      i += (bytes + 1) & ~size_t(1);
    }
  }
}

} // namespace

bool BMPLoadFromMemory(std::span<const uint8_t> data, TPixelBuffer& out, TBMPInfo* info,
                       const TReadLimits& limits, std::string* why) {
  const size_t size = data.size();
  const uint8_t* d = data.data();
  if (size < kFileHeader + 4 || d[0] != 'B' || d[1] != 'M') return Fail(why, "not a BMP file (no \"BM\" signature)");
  const uint32_t pixelOffset = U32(d + 10);
  const uint32_t headerSize = U32(d + kFileHeader);
  const bool core = headerSize == 12;                      // OS/2 1.x
  const bool os2 = headerSize >= 16 && headerSize <= 64 &&  // OS/2 2.x, any length it may be cut to
                   headerSize != 40 && headerSize != 52 && headerSize != 56;
  if (!core && !os2 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
      headerSize != 124)
    return Fail(why, "unsupported BMP header size");
  if (kFileHeader + size_t(headerSize) > size) return Fail(why, "the BMP file ends inside its header");
  const uint8_t* h = d + kFileHeader;

  int64_t width, height;
  int bits;
  uint32_t compression = 0, colorsUsed = 0;
  if (core) {
    width = U16(h + 4);
    height = U16(h + 6);
    bits = U16(h + 10);
  } else {
    width = int32_t(U32(h + 4));
    height = int32_t(U32(h + 8));
    bits = U16(h + 14);
    if (headerSize >= 20) compression = U32(h + 16);
    if (headerSize >= 36) colorsUsed = U32(h + 32);
  }
  // OS/2 2.x numbers its own compressions 3 (Huffman 1D) and 4 (RLE24); neither is read.
  if (os2 && compression >= 3) return Fail(why, "unsupported OS/2 BMP compression (Huffman or RLE24)");
  if (compression != 0 && compression != 1 && compression != 2 && compression != 3 && compression != 6)
    return Fail(why, "unsupported BMP compression (embedded JPEG or PNG, or unknown)");
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return Fail(why, "the BMP picture has no size");
  if (uint64_t(width) * uint64_t(height) > limits.MaxPixels || width > INT32_MAX || height > INT32_MAX)
    return Fail(why, "the BMP picture is too large");
  const bool palette = bits == 1 || bits == 4 || bits == 8;
  if (!palette && bits != 16 && bits != 24 && bits != 32) return Fail(why, "unsupported BMP pixel depth");
  const bool rle = compression == 1 || compression == 2;
  if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4))
    return Fail(why, "BMP run-length encoding does not match the pixel depth");
  const bool fields = compression == 3 || compression == 6;
  if (fields && bits != 16 && bits != 32) return Fail(why, "BMP bit-field masks need 16 or 32 bits per pixel");
  if (rle && topDown) return Fail(why, "a run-length encoded BMP cannot be stored top-down");

  // Masks: inside the header from 52 bytes on, else right after a 40-byte header.
  size_t afterHeader = kFileHeader + headerSize;
  uint32_t masks[4] = {};
  if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (fields) {
    const uint8_t* m = nullptr;
    int count = 3;
    if (headerSize >= 52) {
      m = h + 40;
      if (headerSize >= 56) count = 4;
    } else {
      count = compression == 6 ? 4 : 3;
      if (afterHeader + 4 * size_t(count) > size) return Fail(why, "the BMP file ends inside its bit-field masks");
      m = d + afterHeader;
      afterHeader += 4 * size_t(count);
    }
    for (int k = 0; k < count; ++k) masks[k] = U32(m + 4 * k);
    if (count < 4) masks[3] = 0;
  }
  TChannel ch[4];
  const uint32_t depthMask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  for (int k = 0; k < 4 && !palette && bits != 24; ++k) {
    if (!MakeChannel(masks[k], ch[k])) return Fail(why, "a BMP bit-field mask is not one run of bits");
    if ((masks[k] & ~depthMask) != 0) return Fail(why, "a BMP bit-field mask lies outside the pixel");
    for (int j = 0; j < k; ++j)
      if (masks[k] & masks[j]) return Fail(why, "BMP bit-field masks overlap");
  }
  if (!palette && bits != 24 && (ch[0].Bits | ch[1].Bits | ch[2].Bits) == 0)
    return Fail(why, "the BMP bit-field masks hold no colour");

  // Palette: 3-byte entries for OS/2 1.x, else 4; as many as the pixel depth allows, or
  // fewer when the file says so or has room for fewer.
  // Every index reads something: opaque black past the palette's end.
  std::vector<uint32_t> colors;
  if (palette) {
    const size_t entry = core ? 3 : 4;
    size_t n = size_t(1) << bits;
    if (colorsUsed > 0 && colorsUsed < n) n = colorsUsed;
    const size_t end = pixelOffset > afterHeader ? std::min<size_t>(pixelOffset, size) : size;
    n = std::min(n, end > afterHeader ? (end - afterHeader) / entry : 0);
    if (n == 0) return Fail(why, "the BMP file has no palette");
    colors.assign(256, 0xFF000000u);
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* p = d + afterHeader + k * entry;
      colors[k] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
    }
  }
  if (pixelOffset < afterHeader || pixelOffset >= size) return Fail(why, "the BMP pixel data lie outside the file");

  const size_t w = size_t(width), rows = size_t(height);
  const size_t stride = ((w * size_t(bits) + 31) / 32) * 4;
  if (!rle && stride > (size - pixelOffset) / rows)
    return Fail(why, "the BMP file ends before its last row of pixels");

  TPixelBuffer picture;
  if (!picture.Allocate(int32_t(width), int32_t(height))) return Fail(why, "not enough memory for the BMP picture");
  const TBitmapView view = picture.View();
  // Stored row r is picture row r from the top when top-down, else from the bottom.
  auto target = [&](size_t r) { return view.Row(int32_t(topDown ? r : rows - 1 - r)); };
  auto source = [&](size_t r) { return d + pixelOffset + r * stride; };
  bool hasAlpha = false;
  if (rle) {
    // Straight into the picture (bottom-up, opaque), palette entry 0 where runs skip.
    auto set = [&](size_t x, size_t storedRow, size_t i) { PutWord(view.Row(int32_t(rows - 1 - storedRow)) + 4 * x, colors[i]); };
    for (size_t r = 0; r < rows; ++r)
      for (size_t x = 0; x < w; ++x) set(x, r, 0);
    DecodeRle(data.subspan(pixelOffset), bits, int32_t(width), int32_t(height), set);
  } else if (palette) {
    for (size_t r = 0; r < rows; ++r) PaletteRow(colors.data(), bits, source(r), target(r), w);
  } else if (bits == 24) {
    for (size_t r = 0; r < rows; ++r) Row24(source(r), target(r), w);
  } else {
    // Straight alpha is premultiplied as it is read; alpha zero everywhere means the field
    // is unused, and the picture is read again as opaque.
    auto fields = std::make_unique<TFields>();
    for (bool alpha : {true, false}) {
      MakeFields(ch, alpha, *fields);
      const TFieldsRowFn row = FieldsRowFor(*fields);
      uint32_t any = 0;
      for (size_t r = 0; r < rows; ++r) any |= row(*fields, bits, source(r), target(r), w);
      hasAlpha = any != 0;
      if (hasAlpha || !fields->Alpha) break;
    }
  }
  if (info) {
    *info = TBMPInfo{};
    info->HeaderSize = headerSize;
    info->Width = int32_t(width);
    info->Height = int32_t(height);
    info->BitsPerPixel = bits;
    info->Compression = compression;
    info->TopDown = topDown;
    if (!palette && bits != 24) std::memcpy(info->Masks, masks, sizeof masks);
    info->HasAlpha = hasAlpha;
  }
  out = std::move(picture);
  return true;
}

} // namespace skm
