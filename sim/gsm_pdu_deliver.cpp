// The encoder: the SMS-DELIVER PDUs of a text that the operator sends to the modem.
#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "sim/gsm_alphabet.h"
#include "sim/gsm_pdu.h"
#include "sim/gsm_pdu_octets.h"

namespace tovalink::gsmpdu {

namespace {

// The parts of a text: septet groups (7-bit) or UTF-16 groups (UCS2), not cutting an escape
// pair or a surrogate pair.
template <typename Unit, typename Starts>
std::vector<std::vector<Unit>> Cut(const std::vector<Unit>& units, size_t size, Starts pair_start) {
  // Each pass takes up to size units. If the group would end on the first unit of a pair (an
  // escape septet or a high surrogate) and more text follows, that unit moves to the next part.
  // The check end > at + 1 keeps at least one unit per group, so even a size of 1 advances.
  std::vector<std::vector<Unit>> parts;
  size_t at = 0;
  while (at < units.size()) {
    size_t end = std::min(units.size(), at + size);
    if (end < units.size() && end > at + 1 && pair_start(units[end - 1])) --end;
    parts.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(at),
                       units.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  // An empty text still gives one empty part, so EncodeDeliver returns at least one PDU.
  if (parts.empty()) parts.emplace_back();
  return parts;
}

// Builds an address field as a length, a type of address and then the number. A leading "+" is
// dropped and gives type 0x91. Without it, a service centre or a number not starting with '0' is
// also typed 0x91, and only a number with a leading '0' keeps 0x81. The service centre's length
// counts octets (the type octet and the digit pairs), while the sender's counts digits.
std::vector<uint8_t> Address(const std::string& address, bool for_service_centre) {
  std::vector<uint8_t> out;
  std::string digits = address;
  uint8_t type = 0x81;
  if (!digits.empty() && digits[0] == '+') {
    digits.erase(0, 1);
    type = 0x91;
  } else if (for_service_centre || (!digits.empty() && digits[0] != '0')) {
    type = 0x91;
  }
  bool numeric = !digits.empty();
  for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
  if (for_service_centre) {
    out.push_back(static_cast<uint8_t>(1 + (digits.size() + 1) / 2));
    out.push_back(type);
    AppendSwappedDigits(out, digits);
    return out;
  }
  // Anything but plain digits, the empty string included, goes as type 0xD0 with its length in
  // semi-octets: 5 septets are 35 bits, and (35 + 3) / 4 = 9.
  if (!numeric) {
    // An alphanumeric sender, such as an operator's name.
    const std::vector<uint8_t> septets = EncodeGsm7(address);
    std::vector<uint8_t> packed;
    PackSeptets(packed, 0, 0, septets);
    out.push_back(static_cast<uint8_t>((septets.size() * 7 + 3) / 4));
    out.push_back(0xD0);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
  }
  out.push_back(static_cast<uint8_t>(digits.size()));
  out.push_back(type);
  AppendSwappedDigits(out, digits);
  return out;
}

}  // namespace

// Encodes the whole text in the chosen coding first, then decides on splitting. A text over one
// part's limit (160 septets, 70 UTF-16 units or 140 octets), or force_multipart, cuts it into
// parts of part_size units, or else of 153, 67 or 134, which leave room for the six-octet
// concatenation header. Every part then gets the same service centre, sender, coding and time
// stamp.
std::vector<std::string> EncodeDeliver(const std::string& sender, const std::string& text,
                                       Coding coding, const DeliverOptions& options) {
  // Each part's user data, already encoded, with its own length value.
  struct Part {
    std::vector<uint8_t> septets;  // 7-bit
    std::vector<uint8_t> octets;   // UCS2 or 8-bit
  };
  std::vector<Part> parts;
  bool multipart = options.force_multipart;
  if (coding == Coding::Gsm7) {
    const std::vector<uint8_t> septets = EncodeGsm7(text);
    // The count is in septets, so each extension-table character counts as two.
    multipart = multipart || septets.size() > 160;
    const size_t size = options.part_size > 0 ? static_cast<size_t>(options.part_size)
                        : multipart           ? 153
                                              : 160;
    for (auto& group : Cut(septets, size, [](uint8_t s) { return s == kEscape; })) {
      parts.push_back(Part{group, {}});
    }
  } else if (coding == Coding::Ucs2) {
    const std::vector<uint16_t> units = Utf16(text);
    multipart = multipart || units.size() > 70;
    const size_t size = options.part_size > 0 ? static_cast<size_t>(options.part_size)
                        : multipart           ? 67
                                              : 70;
    // Units from 0xD800 to 0xDBFF are high surrogates, the first half of a pair.
    for (auto& group : Cut(units, size, [](uint16_t u) { return u >= 0xD800 && u < 0xDC00; })) {
      Part part;
      for (uint16_t unit : group) {
        part.octets.push_back(static_cast<uint8_t>(unit >> 8));
        part.octets.push_back(static_cast<uint8_t>(unit & 0xFF));
      }
      parts.push_back(part);
    }
  } else {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    multipart = multipart || bytes.size() > 140;
    const size_t size = options.part_size > 0 ? static_cast<size_t>(options.part_size)
                        : multipart           ? 134
                                              : 140;
    for (auto& group : Cut(bytes, size, [](uint8_t) { return false; })) {
      parts.push_back(Part{{}, group});
    }
  }
  // The header carries the part count in one octet, so at most 255 parts fit.
  if (parts.size() > 255) throw std::runtime_error("text too long for one message");

  std::vector<std::string> pdus;
  for (size_t n = 0; n < parts.size(); ++n) {
    std::vector<uint8_t> pdu;
    if (options.service_centre.empty()) {
      pdu.push_back(0);
    } else {
      const auto smsc = Address(options.service_centre, true);
      pdu.insert(pdu.end(), smsc.begin(), smsc.end());
    }
    // SMS-DELIVER, no more messages to send, and the header flag for a part.
    pdu.push_back(static_cast<uint8_t>(0x04 | (multipart ? 0x40 : 0)));
    const auto address = Address(sender, false);
    pdu.insert(pdu.end(), address.begin(), address.end());
    pdu.push_back(0x00);  // protocol identifier
    // Data coding scheme: 0x00 is the default alphabet, 0x08 UCS2 and 0x04 8-bit data.
    pdu.push_back(coding == Coding::Gsm7 ? 0x00 : coding == Coding::Ucs2 ? 0x08 : 0x04);
    // The stamp is padded or cut to twelve digits and then swapped: "260105100000" gives 62 10 50
    // 01 00 00.
    std::string stamp = options.timestamp;
    stamp.resize(12, '0');
    AppendSwappedDigits(pdu, stamp);
    // Keeps the zone to two digits with a leading zero: 28 becomes "128", then "28", written as
    // 0x82; 5 becomes "05", written as 0x50.
    const std::string zone = std::to_string(options.timezone_quarters % 100 + 100).substr(1);
    AppendSwappedDigits(pdu, zone);

    std::vector<uint8_t> header;
    // The header is its length octet 05, then element 00 with three octets: the reference, the
    // part count and this part's number counting from 1.
    if (multipart) {
      header = {0x05,
                0x00,
                0x03,
                static_cast<uint8_t>(options.reference & 0xFF),
                static_cast<uint8_t>(parts.size()),
                static_cast<uint8_t>(n + 1)};
    }
    const Part& part = parts[n];
    if (coding == Coding::Gsm7) {
      // The length counts septets, the header's included. The six-octet header is 48 bits, so
      // HeaderSeptets gives 7 and FillBits 1; a full part of 153 septets then has length 160, and
      // its text starts at bit 49.
      const size_t header_septets = header.empty() ? 0 : HeaderSeptets(header.size());
      pdu.push_back(static_cast<uint8_t>(header_septets + part.septets.size()));
      std::vector<uint8_t> data = header;
      PackSeptets(data, header.size(), header.empty() ? 0 : FillBits(header.size()), part.septets);
      pdu.insert(pdu.end(), data.begin(), data.end());
    } else {
      // Here the length counts octets, header included: by default at most 6 + 134 = 140.
      pdu.push_back(static_cast<uint8_t>(header.size() + part.octets.size()));
      pdu.insert(pdu.end(), header.begin(), header.end());
      pdu.insert(pdu.end(), part.octets.begin(), part.octets.end());
    }
    pdus.push_back(Hex(pdu));
  }
  return pdus;
}

}  // namespace tovalink::gsmpdu
