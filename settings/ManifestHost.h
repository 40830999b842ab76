#pragma once

#include <string>

// Where the manifest is fetched from: the host built into the program, or
// the one the environment variable ORVANTA_MANIFEST_HOST names.

// The host built into the program (the build's ORVANTA_MANIFEST_HOST).
std::string builtInManifestHost();

// True when text is one host and nothing else: a name or IPv4 address of
// letters, digits, "-", "." and "_", or an IPv6 address in brackets, either
// optionally followed by ":" and a port from 1 to 65535. Nothing in it can
// change the meaning of the URL it is put into.
bool isValidManifestHost(const std::string& text);

// The override when it is set, not empty and valid; otherwise the built-in
// host, and when the override was rejected, complaint says so (the rejected
// text is not repeated). complaint is left alone otherwise.
std::string chooseManifestHost(const char* override, std::string& complaint);

// False when the URL's host lies in a domain reserved for documentation
// (the top-level domain "example", and example.com, example.net and
// example.org), as the built-in default does: such a host names no server,
// so a build that keeps it has no manifest host configured and contacts
// nobody, not even a name server. True for every other host.
bool isConfiguredManifestUrl(const std::string& url);
