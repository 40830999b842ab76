#pragma once

#include <map>
#include <string>

#include "testing/TempDir.h"
#include "testing/TestSigningKey.h"

// One run of a fuzz target: a temporary folder of its own, removed with
// everything in it when the run ends, and a check that the run closed every
// descriptor it opened: a later run that ends with a descriptor it did not
// start with aborts, so that libFuzzer keeps its input as a crash (the first
// run may open what a library keeps for good, such as the system log's). Aborts as well when the folder
// cannot be made. One per run, on the run's thread.
class FuzzRun {
public:
    FuzzRun();
    ~FuzzRun();
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;

    const std::string& folder() const { return mFolder.path(); }
    std::string file(const std::string& name) const { return mFolder.file(name); }
    // Writes bytes to name in the folder; aborts when it cannot.
    std::string write(const std::string& name, const std::string& bytes) const;

    // The Ed25519 key of the targets that sign: made from a fixed seed, so
    // that an input gives the same run in every process.
    static const testing_support::TestSigningKey& signingKey();

    // Ends the process with a message on standard error, as a crash that
    // libFuzzer reports with the input.
    [[noreturn]] static void fault(const std::string& what);

private:
    std::map<std::string, std::string> mDescriptors;  // open as the run began
    testing_support::TempDir mFolder;
};
