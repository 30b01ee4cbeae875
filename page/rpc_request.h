// A page message read as a request for a host function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvera {

struct RpcRequest {
  std::int64_t id = 0;
  // The member's string value as UTF-8; an unpaired surrogate escape becomes
  // U+FFFD here.
  std::string method;
  // Each element exactly as written in the message (its unparsed JSON text),
  // so numbers of any size or precision survive. The views point into the
  // text that was read and live only as long as it.
  std::vector<std::string_view> params;
};

// Either a request or, when `request` is empty, a one-line description of the
// first fault found (never holds a line break).
struct RpcReadResult {
  std::optional<RpcRequest> request;
  std::string error;
};

// Reads `utf8` as one strict JSON document (RFC 8259; white space only space,
// tab, CR and LF; the whole text must be well-formed UTF-8; a \u escape may
// name any code unit, also a lone surrogate) whose top level is an object or
// null. Member names are compared with "id", "method" and "params" after
// simple Unicode case folding; members apply in order and a later one wins;
// null leaves "id" and "method" unchanged and empties "params"; other members
// must be valid JSON and are otherwise ignored. "id" must be a number written
// as an integer within the signed 64-bit range, "method" a string, "params"
// an array. Arrays and objects may nest 10000 levels deep (the top-level
// object being level 1), no deeper. Never throws; uses a fixed amount of
// machine stack whatever the nesting.
RpcReadResult readRpcRequest(std::string_view utf8);

// The id of a request, or, when `id` is empty, the description of the first
// fault found.
struct RpcIdResult {
  std::optional<std::int64_t> id;
  std::string error;
};

// Accepts and refuses exactly the texts that readRpcRequest does, with the
// same descriptions, but keeps only the id: for callers that use neither the
// method nor the params, it spares decoding and storing them.
RpcIdResult readRpcRequestId(std::string_view utf8);

}  // namespace kolvera
