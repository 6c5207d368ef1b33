#pragma once
// The octet-level pieces that both directions of the codec share: PDUs as hexadecimal text,
// numbers and time stamps as semi-octets, 7-bit text packed into octets, and where that text
// begins behind a user-data header. Pure functions; the ones that read throw
// std::runtime_error on input that cannot be what they read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovalink::gsmpdu {

// Octets -> upper-case hexadecimal text, and back (either case).
std::string Hex(const std::vector<uint8_t>& octets);
std::vector<uint8_t> Octets(const std::string& hex);

// Decimal digits as semi-octets, low nibble first, "F" filling an odd count.
void AppendSwappedDigits(std::vector<uint8_t>& out, const std::string& digits);
// `count` semi-octets from octet `from` back into digits (nibbles above 9 as "*#abc").
std::string SwappedDigits(const std::vector<uint8_t>& octets, size_t from, size_t count);

// Packs 7-bit values from bit `fill_bits` of octet `start_octet` on; the octets before are the
// caller's (a user-data header) and stay as they are.
void PackSeptets(std::vector<uint8_t>& out, size_t start_octet, int fill_bits,
                 const std::vector<uint8_t>& septets);
// `count` 7-bit values from bit `start_bit` on.
std::vector<uint8_t> UnpackSeptets(const std::vector<uint8_t>& octets, size_t start_bit,
                                   size_t count);

// Where the septets of a 7-bit user data with a header of `header_octets` (its length octet
// included) begin, and how many septets the header takes.
int FillBits(size_t header_octets);
size_t HeaderSeptets(size_t header_octets);

}  // namespace tovalink::gsmpdu
