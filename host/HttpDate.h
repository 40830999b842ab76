#pragma once

#include <string>

namespace host {

// An HTTP date (RFC 9110 section 5.6.7) as seconds since 1970 (UTC): the
// preferred form "Sun, 06 Nov 1994 08:49:37 GMT" and the two obsolete ones
// a recipient must also accept ("Sunday, 06-Nov-94 08:49:37 GMT", and
// "Sun Nov  6 08:49:37 1994"). Month and day names are read in English
// whatever the process's locale. False for anything else. Thread-safe.
bool parseHttpDate(const std::string& text, long long& seconds);

}  // namespace host
