// The decoder: the SMS-SUBMIT PDUs that the module hands the modem.
#include <cstddef>
#include <stdexcept>

#include "sim/gsm_alphabet.h"
#include "sim/gsm_pdu.h"
#include "sim/gsm_pdu_octets.h"

namespace tovalink::gsmpdu {

// The first octet is the service centre's length in octets, so "00" followed by 20 octets gives
// 20. It throws when that part runs past the end.
int TpduLength(const std::string& hex) {
  const std::vector<uint8_t> octets = Octets(hex);
  if (octets.empty() || octets[0] + 1u > octets.size()) throw std::runtime_error("no TPDU");
  return static_cast<int>(octets.size() - 1 - octets[0]);
}

// Walks the PDU once with the cursor at, calling need before each read, in this order: service
// centre, first octet, message reference, destination, protocol identifier, coding, validity, then
// user data.
Submit DecodeSubmit(const std::string& hex) {
  const std::vector<uint8_t> octets = Octets(hex);
  size_t at = 0;
  auto need = [&](size_t count) {
    if (at + count > octets.size()) throw std::runtime_error("PDU ends too soon");
  };
  need(1);
  at += 1 + octets[0];  // service-centre part
  need(3);
  const uint8_t first = octets[at++];
  // Only the two message-type bits are checked; 01 is SMS-SUBMIT.
  if ((first & 0x03) != 0x01) throw std::runtime_error("not an SMS-SUBMIT");
  Submit submit;
  submit.message_reference = octets[at++];
  const size_t digits = octets[at++];
  need(1);
  submit.number_type = octets[at++];
  // The address length counts digits, so 11 digits take 6 octets. An alphanumeric address (type
  // bits 101) holds digits * 4 / 7 septets in those octets.
  const size_t address_octets = (digits + 1) / 2;
  need(address_octets);
  if ((submit.number_type & 0x70) == 0x50) {
    submit.number = DecodeGsm7(UnpackSeptets(octets, at * 8, digits * 4 / 7));
  } else {
    submit.number = SwappedDigits(octets, at, digits);
    if ((submit.number_type & 0x70) == 0x10) submit.number = "+" + submit.number;
  }
  at += address_octets;
  need(2);
  ++at;  // protocol identifier
  const uint8_t dcs = octets[at++];
  const int validity = (first >> 3) & 0x03;
  // Validity-period format bits: 00 means none, 10 a relative period in one octet, and 01 or 11
  // seven octets.
  at += validity == 0x02 ? 1 : validity == 0 ? 0 : 7;
  need(1);
  const size_t length = octets[at++];

  // Coding groups: 00xx takes the alphabet from bits 2 and 3, 1111 has 8-bit data in bit 2, and
  // 1110 is UCS2. Any other scheme leaves the default Gsm7.
  if ((dcs & 0xC0) == 0x00) {
    const int alphabet = (dcs >> 2) & 0x03;
    submit.coding = alphabet == 2 ? Coding::Ucs2 : alphabet == 1 ? Coding::Eight : Coding::Gsm7;
  } else if ((dcs & 0xF0) == 0xF0) {
    submit.coding = (dcs & 0x04) != 0 ? Coding::Eight : Coding::Gsm7;
  } else if ((dcs & 0xF0) == 0xE0) {
    submit.coding = Coding::Ucs2;
  }

  size_t header_octets = 0;
  if ((first & 0x40) != 0) {
    need(1);
    // Counts the header's own length octet too, as FillBits and HeaderSeptets expect.
    header_octets = octets[at] + 1u;
    need(header_octets);
    // Walks the information elements. An 8-bit or a 16-bit concatenation element fills the same
    // fields, so a later one wins.
    for (size_t ie = at + 1; ie + 1 < at + header_octets;) {
      const uint8_t id = octets[ie];
      const uint8_t size = octets[ie + 1];
      if (ie + 2 + size > at + header_octets) throw std::runtime_error("broken user-data header");
      if (id == 0x00 && size == 3) {
        submit.has_concatenation = true;
        submit.reference = octets[ie + 2];
        submit.total = octets[ie + 3];
        submit.sequence = octets[ie + 4];
      } else if (id == 0x08 && size == 4) {
        submit.has_concatenation = true;
        submit.reference = octets[ie + 2] << 8 | octets[ie + 3];
        submit.total = octets[ie + 4];
        submit.sequence = octets[ie + 5];
      }
      ie += 2u + size;
    }
  }

  // For 7-bit text the length counts septets, the header's included. No need(length) is done here,
  // because UnpackSeptets throws when the data is shorter.
  if (submit.coding == Coding::Gsm7) {
    const size_t header_septets = header_octets == 0 ? 0 : HeaderSeptets(header_octets);
    if (length < header_septets) throw std::runtime_error("user-data length too small");
    const size_t start_bit = at * 8 + header_octets * 8 +
                             static_cast<size_t>(header_octets == 0 ? 0 : FillBits(header_octets));
    submit.text = DecodeGsm7(UnpackSeptets(octets, start_bit, length - header_septets));
    return submit;
  }
  // For the other codings the length counts octets, header included.
  need(length);
  if (length < header_octets) throw std::runtime_error("user-data length too small");
  const std::vector<uint8_t> data(octets.begin() + static_cast<std::ptrdiff_t>(at + header_octets),
                                  octets.begin() + static_cast<std::ptrdiff_t>(at + length));
  if (submit.coding == Coding::Ucs2) {
    std::vector<uint16_t> units;
    // An odd last octet is dropped.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      units.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    }
    submit.text = FromUtf16(units);
  } else {
    // Each byte becomes the code point of the same value, reading the data as Latin-1.
    for (uint8_t byte : data) AppendUtf8(submit.text, byte);
  }
  return submit;
}

}  // namespace tovalink::gsmpdu
