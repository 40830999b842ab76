#pragma once

#include <string>
#include <vector>

namespace testing_support {

// What may sit where one of our files belongs, put there by someone else:
// each must be neither followed, nor opened so that it blocks, nor read
// without end.
enum class Hostile { LinkToOutside, LinkToDevZero, DanglingLink, Fifo, HardLinkToOutside };

// Every kind, for table-driven tests.
const std::vector<Hostile>& allHostileEntries();
// "a link to an outside file", "a FIFO", ...
const char* describe(Hostile kind);
// Puts the kind at path (nothing may be there); outside is the file that
// links point to, which must exist for the hard link. False on failure.
bool makeHostileEntry(Hostile kind, const std::string& path, const std::string& outside);

}  // namespace testing_support
