/*
 * Converts between the octet forms of a PDU and its pieces: hexadecimal text, digits as
 * semi-octets, and 7-bit values packed least significant bit first. The encoder packs its text
 * behind the user-data header with PackSeptets, and the decoder reads it back with UnpackSeptets.
 * Both place it with FillBits and HeaderSeptets, so the text starts on the first septet boundary
 * after the header. Octets and UnpackSeptets throw std::runtime_error on a bad digit, an odd digit
 * count or data that is too short.
 */
#include "sim/gsm_pdu_octets.h"

#include <algorithm>
#include <stdexcept>

namespace tovalink::gsmpdu {

namespace {

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw std::runtime_error(std::string("not a hexadecimal digit: ") + c);
}

}  // namespace

std::string Hex(const std::vector<uint8_t>& octets) {
  std::string out;
  for (uint8_t octet : octets) {
    out += kHex[octet >> 4];
    out += kHex[octet & 0xF];
  }
  return out;
}

std::vector<uint8_t> Octets(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd number of hexadecimal digits");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
  }
  return out;
}

// "123" gives 0x21 0xF3: each pair puts its second digit in the high nibble, and a lone last digit
// gets 0xF above it.
void AppendSwappedDigits(std::vector<uint8_t>& out, const std::string& digits) {
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int low = digits[i] - '0';
    const int high = i + 1 < digits.size() ? digits[i + 1] - '0' : 0xF;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
}

// Reads count nibbles, taking the low nibble of each octet first, so for an odd count the 0xF
// filler is never read.
std::string SwappedDigits(const std::vector<uint8_t>& octets, size_t from, size_t count) {
  std::string out;
  for (size_t n = 0; n < count; ++n) {
    const uint8_t octet = octets[from + n / 2];
    const int nibble = n % 2 == 0 ? octet & 0xF : octet >> 4;
    out += nibble < 10 ? static_cast<char>('0' + nibble) : "*#abc"[std::min(nibble - 10, 4)];
  }
  return out;
}

// Works bit by bit: bit k of each septet lands at the running position, and a zero octet is added
// when the position passes the end. Bits are ORed in, so header octets already in out stay as they
// are. Two septets packed from bit 0 fill bits 0 to 13, spanning two octets.
void PackSeptets(std::vector<uint8_t>& out, size_t start_octet, int fill_bits,
                 const std::vector<uint8_t>& septets) {
  size_t bit = start_octet * 8 + static_cast<size_t>(fill_bits);
  for (uint8_t septet : septets) {
    for (int k = 0; k < 7; ++k, ++bit) {
      if (bit / 8 >= out.size()) out.push_back(0);
      if ((septet >> k) & 1) out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (1 << (bit % 8)));
    }
  }
}

// The mirror of PackSeptets. It throws when a needed bit lies past the last octet, which also
// checks a septet length against the data.
std::vector<uint8_t> UnpackSeptets(const std::vector<uint8_t>& octets, size_t start_bit,
                                   size_t count) {
  std::vector<uint8_t> out;
  for (size_t n = 0; n < count; ++n) {
    uint8_t septet = 0;
    for (int k = 0; k < 7; ++k) {
      const size_t bit = start_bit + n * 7 + static_cast<size_t>(k);
      if (bit / 8 >= octets.size()) throw std::runtime_error("user data shorter than its length");
      if ((octets[bit / 8] >> (bit % 8)) & 1) septet = static_cast<uint8_t>(septet | (1 << k));
    }
    out.push_back(septet);
  }
  return out;
}

// For a six-octet header, 48 % 7 = 6, which gives one fill bit and (48 + 6) / 7 = 7 header
// septets. A seven-octet header (56 bits) needs no fill.
int FillBits(size_t header_octets) { return static_cast<int>((7 - header_octets * 8 % 7) % 7); }
size_t HeaderSeptets(size_t header_octets) { return (header_octets * 8 + 6) / 7; }

}  // namespace tovalink::gsmpdu
