// The installation journals as a crash, a torn write or a bad disk may
// leave them. Input: the journal file's bytes.
// Checks: a journal that reads is a whole record that writes back and reads
// again as the same entries; the look-ups by key agree with the entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzRun.h"
#include "platform/InstallJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run;
    const InstallJournal journal(run.write(".install.journal", std::string(reinterpret_cast<const char*>(data), size)));
    InstallJournal::Entries entries;
    if (!journal.read(entries)) return 0;
    for (const auto& [key, value] : entries) {
        if (InstallJournal::values(entries, key).empty() ||
            InstallJournal::value(entries, key) != InstallJournal::values(entries, key).front())
            FuzzRun::fault("the look-ups disagree for key " + key);
        (void)value;
    }
    const InstallJournal copy(run.file(".update.journal"));
    if (!copy.write(entries)) FuzzRun::fault("entries read from a journal cannot be written");
    InstallJournal::Entries again;
    if (!copy.read(again) || again != entries) FuzzRun::fault("a written journal reads back otherwise");
    if (!copy.remove() || copy.exists()) FuzzRun::fault("a journal that cannot be removed");
    return 0;
}
