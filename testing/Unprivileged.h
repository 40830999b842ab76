#pragma once

#include <functional>
#include <string>

namespace testing_support {

// The user id the unprivileged checks run as when the test runs as root.
constexpr unsigned kUnprivilegedUser = 65534;

// Runs check in a forked child that cannot override file permissions: as
// kUnprivilegedUser (group too, no supplementary groups) when this process
// is root, else as this user. The child must be able to reach what it
// checks (give it to kUnprivilegedUser when root). Returns what check
// returned ("" for success), or why the child could not run or report.
// Call from a test without other threads that hold locks check needs.
std::string checkAsUnprivilegedUser(const std::function<std::string()>& check);

// Gives the path and everything below it to kUnprivilegedUser when this
// process is root; does nothing otherwise. False when that failed.
bool giveToUnprivilegedUser(const std::string& path);

}  // namespace testing_support
