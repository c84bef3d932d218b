#pragma once
// Outside text placed into an address: as a query value or as one path segment, so
// "&", "#", "?", "%" and spaces can never add parameters or cut the address.

#include <string>
#include <string_view>

namespace vella::net {

// application/x-www-form-urlencoded (the WHATWG serializer): ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" in upper-case hex.
std::string form_encode(std::string_view s);

// Decodes "%XX" escapes; a malformed escape stays as written. "+" stays "+".
std::string percent_decode(std::string_view s);

// Whether the path part of an address path as it is sent (before any "?"), its escapes
// decoded, has a "." or ".." segment: one that a client or server resolving it would
// climb out of where it stands. A "#" is no cut: what follows it counts as path (a
// caller that sends "#" as a fragment cuts it off first). A backslash separates segments
// as "/" does, and a segment's ";" parameters are not part of its name ("..;" is "..").
bool has_dot_segment(std::string_view path);

}  // namespace vella::net
