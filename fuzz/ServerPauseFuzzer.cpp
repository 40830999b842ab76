// The busy server's note, notbefore.txt, as a crash, a clock set back or a
// stranger may leave it. Input: eight bytes (little-endian) of the time
// now, in seconds, then the file's bytes.
// Checks: a kept time lies after now and within the note's bound
// (ServerPause::kMaxAheadSeconds), and the file is exactly that time's text
// and a line feed; the same file reads the same twice; any wait noted is
// honoured by the reader, as it was noted or, past the bound, at the
// bound; a cleared note is none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/ManifestTrust.h"
#include "config/ServerPause.h"
#include "fuzz/FuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    FuzzRun run;
    unsigned long long clock = 0;
    for (int i = 0; i < 8; ++i) clock |= static_cast<unsigned long long>(data[i]) << (8 * i);
    // Within the clock's range: from 1970 to about 2096.
    const long long now = static_cast<long long>(clock % 4000000000ull);
    const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
    const ServerPause pause(run.folder());
    if (pause.path() != run.file("notbefore.txt")) FuzzRun::fault("the note is kept elsewhere: " + pause.path());
    run.write("notbefore.txt", text);

    const std::optional<long long> until = pause.until(now);
    if (until) {
        if (*until <= now || *until > now + ServerPause::kMaxAheadSeconds)
            FuzzRun::fault("a kept time outside the note's bound: " + std::to_string(*until));
        if (text != ManifestTrust::formatUtcTime(*until) + "\n")
            FuzzRun::fault("a note read as another text's time: " + ManifestTrust::formatUtcTime(*until));
    }
    if (pause.until(now) != until) FuzzRun::fault("the same note read twice differently");

    // The wait the input's first bytes name (up to twice the bound), noted and read back.
    const long long wait = static_cast<long long>(clock >> 40) % (2 * ServerPause::kMaxAheadSeconds) + 1;
    if (!pause.note(now + wait, now)) FuzzRun::fault("a note that cannot be written");
    if (pause.until(now) != now + std::min(wait, ServerPause::kMaxAheadSeconds))
        FuzzRun::fault("a note of " + std::to_string(wait) + " s ahead is not honoured");
    pause.clear();
    if (pause.until(now)) FuzzRun::fault("a cleared note still holds");
    return 0;
}
