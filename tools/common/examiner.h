// The inspector: what a file of the product holds, byte by byte, without a service. It takes an
// object file (20-byte header with the checksum, then the compressed record), an object image
// (16-byte header, then the compressed record) or a raw record, and describes:
//   - the header (type, param, size, count, the checksum and whether it holds);
//   - every entry of the record with its offset, id and length; nested records (an entry whose
//     data is a whole record) the same way, recursively; a versioned record's marshalled fields
//     by its tag and version (record_catalog.h), field by field, with whether they read back to
//     the same bytes and which fields the bytes did not reach ("unread": their paths, whose
//     values are only the defaults they kept; "read": false when no field was read); a short
//     entry as a number or a text, any other entry in hex;
//   - every place where the bytes do not hold together, with its offset and why.
// The input is outside data: every size, length and count is checked against the bytes that are
// there, nesting is bounded, and nothing the input says makes it allocate beyond the expanded size
// its header announces (itself capped).
//
// The result is a JSON document (tslctl inspect --json prints it) and its text form. No state;
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/json.h"

namespace tsl::tools {

enum class InputForm { guess, object_file, object_image, record };

// The largest expanded record the inspector accepts.
constexpr std::uint32_t kInspectLargestRecord = 64u * 1024 * 1024;

// The description of `bytes`. Its members: "form", "length", "header" (for object files and
// images), "record" (the record's description when one could be read), "problems" (a list of
// texts, empty when everything holds) and "whole" (true when there are no problems).
Json inspect_bytes(const std::vector<std::uint8_t>& bytes, InputForm form = InputForm::guess);

// The description of one record's bytes, as "record" above.
Json inspect_record(const std::uint8_t* data, std::size_t size, std::vector<std::string>& problems);

// The text form of a description, one line per item, indented by nesting.
std::string inspection_text(const Json& description);

}  // namespace tsl::tools
