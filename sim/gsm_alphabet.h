#pragma once
// The alphabets of a message's text, apart from the PDU layout: the conversions between UTF-8
// and UTF-16 code units that the UCS2 coding needs, and the escape of the 7-bit default
// alphabet (EncodeGsm7 and DecodeGsm7 themselves are the codec's public face, in gsm_pdu.h).
// Pure functions over strings.

#include <cstdint>
#include <string>
#include <vector>

namespace tovalink::gsmpdu {

// The septet that escapes to the extension table: it and the septet after it are one
// character, and a part must not be cut between them.
inline constexpr uint8_t kEscape = 0x1B;

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// UTF-8 -> UTF-16 code units, characters beyond U+FFFF as surrogate pairs; a broken UTF-8
// sequence gives U+FFFD for its first byte.
std::vector<uint16_t> Utf16(const std::string& utf8);
// UTF-16 code units -> UTF-8; a surrogate without its partner is written as it stands.
std::string FromUtf16(const std::vector<uint16_t>& units);

}  // namespace tovalink::gsmpdu
