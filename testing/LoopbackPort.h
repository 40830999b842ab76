#pragma once

#include <string>

namespace testing_support {

// A TCP port nothing listens on now on 127.0.0.1 (the system picks it); 0
// when none. Another process may take it before the caller listens.
int freeLoopbackPort();

// Whether something accepts TCP connections at that address and port.
bool acceptsConnections(int port, const std::string& address = "127.0.0.1");

}  // namespace testing_support
