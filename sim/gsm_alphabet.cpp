/*
 * Converts text between UTF-8, UTF-16 code units and GSM 7-bit septets. CodePoints decodes UTF-8
 * once for both encoders, and AppendUtf8 is the way back for both decoders. EncodeGsm7 looks each
 * character up in the default table first and then in the extension table, where it is written as
 * the escape followed by the extension septet. DecodeGsm7 reverses this, and characters found in
 * neither table are encoded as "?".
 */
#include "sim/gsm_alphabet.h"

#include "sim/gsm_pdu.h"

namespace tovalink::gsmpdu {

namespace {

// The default alphabet, septet value -> character (UTF-8). 0x1B is the escape to the
// extension table.
// clang-format off
const char* const kDefault[128] = {
    "@",  "\xC2\xA3", "$",  "\xC2\xA5", "\xC3\xA8", "\xC3\xA9", "\xC3\xB9", "\xC3\xAC",
    "\xC3\xB2", "\xC3\x87", "\n", "\xC3\x98", "\xC3\xB8", "\r", "\xC3\x85", "\xC3\xA5",
    "\xCE\x94", "_", "\xCE\xA6", "\xCE\x93", "\xCE\x9B", "\xCE\xA9", "\xCE\xA0", "\xCE\xA8",
    "\xCE\xA3", "\xCE\x98", "\xCE\x9E", "", "\xC3\x86", "\xC3\xA6", "\xC3\x9F", "\xC3\x89",
    " ", "!", "\"", "#", "\xC2\xA4", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "\xC2\xA1", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "\xC3\x84", "\xC3\x96", "\xC3\x91",
    "\xC3\x9C", "\xC2\xA7",
    "\xC2\xBF", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "\xC3\xA4", "\xC3\xB6", "\xC3\xB1",
    "\xC3\xBC", "\xC3\xA0",
};
// clang-format on

struct Extension {
  // The septet that follows the escape.
  uint8_t septet;
  const char* character;
};
const Extension kExtension[] = {
    {0x0A, "\f"}, {0x14, "^"}, {0x28, "{"}, {0x29, "}"}, {0x2F, "\\"},
    {0x3C, "["},  {0x3D, "~"}, {0x3E, "]"}, {0x40, "|"}, {0x65, "\xE2\x82\xAC"},
};

// UTF-8 -> code points; a broken sequence gives U+FFFD for its first byte.
std::vector<char32_t> CodePoints(const std::string& utf8) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // The number of continuation bytes is read from the lead byte's pattern (110, 1110, 11110). A
    // stray continuation byte, or any other lead, gives -1.
    const int extra = byte < 0x80           ? 0
                      : (byte >> 5) == 0x6  ? 1
                      : (byte >> 4) == 0xE  ? 2
                      : (byte >> 3) == 0x1E ? 3
                                            : -1;
    // A sequence cut off by the end of the input also becomes U+FFFD, and only one byte is
    // consumed.
    if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps only the lead byte's payload bits. Example: bytes D0 96 give (0xD0 & 0x1F) <<
    // 6 | 0x16 = 0x416.
    char32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    bool broken = false;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) broken = true;
      code = (code << 6) | (next & 0x3F);
    }
    // Only the lead byte is replaced, and decoding resumes at the next byte, so valid characters
    // after a bad byte survive.
    if (broken) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(code);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string Utf8Of(char32_t code) {
  std::string out;
  AppendUtf8(out, code);
  return out;
}

}  // namespace

// Writes 1 to 4 bytes chosen by the code point's range; the value itself is not checked.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Code points above U+FFFF become surrogate pairs. Example: U+1F600 minus 0x10000 is 0xF600, which
// gives units D83D and DE00.
std::vector<uint16_t> Utf16(const std::string& utf8) {
  std::vector<uint16_t> out;
  for (char32_t code : CodePoints(utf8)) {
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 | (code >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 | (code & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(code));
    }
  }
  return out;
}

// A high unit followed by a low one is joined into one code point. Any other unit, including a
// lone surrogate, is written as it is.
std::string FromUtf16(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, code);
  }
  return out;
}

// Each code point is turned back into UTF-8 and compared by string against the table entries, so a
// match must be exact, byte for byte.
std::vector<uint8_t> EncodeGsm7(const std::string& utf8) {
  std::vector<uint8_t> out;
  for (char32_t code : CodePoints(utf8)) {
    const std::string character = Utf8Of(code);
    bool found = false;
    // The escape septet is skipped, so it never stands for a character on its own.
    for (int septet = 0; septet < 128 && !found; ++septet) {
      if (septet != kEscape && character == kDefault[septet]) {
        out.push_back(static_cast<uint8_t>(septet));
        found = true;
      }
    }
    for (const Extension& extension : kExtension) {
      if (!found && character == extension.character) {
        out.push_back(kEscape);
        out.push_back(extension.septet);
        found = true;
      }
    }
    if (!found) out.push_back('?');
  }
  return out;
}

// The high bit of each byte is dropped, so any byte value indexes the table safely.
std::string DecodeGsm7(const std::vector<uint8_t>& septets) {
  std::string out;
  for (size_t i = 0; i < septets.size(); ++i) {
    const uint8_t septet = septets[i] & 0x7F;
    if (septet != kEscape) {
      out += kDefault[septet];
      continue;
    }
    if (i + 1 == septets.size()) break;  // a dangling escape stands for nothing
    const uint8_t next = septets[++i] & 0x7F;
    bool found = false;
    for (const Extension& extension : kExtension) {
      if (extension.septet == next) {
        out += extension.character;
        found = true;
      }
    }
    // An unknown extension shows the default character, as receivers do.
    if (!found) out += next == kEscape ? " " : kDefault[next];
  }
  return out;
}

}  // namespace tovalink::gsmpdu
