#pragma once

#include <string>

namespace host {

// Where the certificates that vouch for TLS peers come from: the system's
// store, and a file the environment variable ORVANTA_CA_BUNDLE may name in
// addition (it never replaces the system's store). The system's store is
// OpenSSL's default, which SSL_CERT_DIR and SSL_CERT_FILE may move.
struct TrustSources {
    // The system's hashed CA folder when it holds hash links ("1a2b3c4d.0"),
    // else empty.
    std::string directory;
    // The system's bundle file, used only without a hashed folder.
    std::string bundleFile;
    // The file ORVANTA_CA_BUNDLE names; empty when unset or when it names
    // no regular file of at most 4 MiB (through links, which the player
    // chose; a FIFO or device is never opened: host::SafeFile::openNamed).
    std::string extraFile;

    bool operator<(const TrustSources& other) const;
};

// The sources as the environment and the file system give them now.
TrustSources currentTrustSources();

// Why ORVANTA_CA_BUNDLE is ignored, as one line for a log ("ORVANTA_CA_BUNDLE
// names no regular file, ignored: <path> (not a regular file)"); empty when
// it is unset or names a regular file of at most 4 MiB (through links).
std::string ignoredExtraTrustFile();

// True when dir holds at least one OpenSSL hash link, so that a lookup
// reads only the certificate it needs.
bool holdsHashLinks(const std::string& dir);

// Rewrites relative names in the environment variables that name trust
// files (ORVANTA_CA_BUNDLE, SSL_CERT_DIR, SSL_CERT_FILE) as absolute ones,
// against the current directory, so that they keep their meaning when the
// current directory changes later; children inherit the absolute names.
// Call while no other thread runs.
void anchorTrustPaths();

// One loaded certificate store per set of sources, built at most once per
// process and shared by every connection (a folder is read lazily, one
// certificate per lookup; files are parsed once). Thread-safe. storeFor
// returns an X509_STORE* that stays valid for the process's life, or null
// when none of the sources could be loaded. Relative names are resolved
// against the current directory of the first call for those sources.
class TrustStore {
public:
    static void* storeFor(const TrustSources& sources);
};

}  // namespace host
