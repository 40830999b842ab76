#pragma once

#include <ostream>
#include <string>
#include <vector>

// The publisher's command line, orvanta-release:
//   keygen KEYFILE
//   publish --jar FILE [--bundle DIR.app] [--runtime-version V] --base-url URL
//           --key KEYFILE --version N --expires-days D --out DIR
//   verify --key-base64 KEY DIR/ov/launcher.json
// Results on out (the public key of keygen is its last line), progress and
// errors on err. Returns the exit status: 0 when the command did its job.
class ReleaseTool {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
};
