// The record of recent hand-overs to the updater, handovers.txt, as a
// crash, a clock set back or a stranger may leave it. Input: eight bytes
// (little-endian, signed) of the time now, in seconds, then the file's
// bytes.
// Checks: the guard closes exactly when the file's leading numbers (read as
// far as they are numbers) hold UpdateLoopGuard::kMaxHandOvers times within
// the window before now, times after now counting for nothing; a recorded
// hand-over keeps only those and adds now; a start of the Java launcher
// forgets them all.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "main/UpdateLoopGuard.h"
#include "testing/TempDir.h"

namespace {

// The leading numbers of the text (white space between them), as strtoll
// reads them, up to the first that is no number or too large for one.
std::vector<long long> numbersOf(const std::string& text) {
    std::vector<long long> numbers;
    const char* at = text.c_str();
    const char* end = at + text.size();
    while (at < end) {
        char* next = nullptr;
        errno = 0;
        const long long value = std::strtoll(at, &next, 10);
        if (next == at || errno == ERANGE) break;
        numbers.push_back(value);
        at = next;
    }
    return numbers;
}

std::vector<long long> recent(const std::vector<long long>& times, long long now) {
    std::vector<long long> kept;
    for (long long time : times)
        if (time <= now && time > now - UpdateLoopGuard::kWindowSeconds) kept.push_back(time);
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    FuzzRun run;
    unsigned long long clock = 0;
    for (int i = 0; i < 8; ++i) clock |= static_cast<unsigned long long>(data[i]) << (8 * i);
    // Any time the clock can say, even one before 1970.
    const long long now = static_cast<long long>(clock % 8000000000ull) - 2000000000ll;
    const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
    const std::string path = run.file("handovers.txt");
    run.write("handovers.txt", text);

    UpdateLoopGuard guard(run.folder());
    // Only texts within the guard's read limit and of plain numbers say what the guard counts.
    const bool plain = text.size() <= 4096 && text.find('\0') == std::string::npos;
    const std::vector<long long> expected = recent(numbersOf(text), now);
    const bool closed = guard.mustNotHandOver(now);
    if (plain && closed != (expected.size() >= static_cast<size_t>(UpdateLoopGuard::kMaxHandOvers)))
        FuzzRun::fault(std::string("the guard is ") + (closed ? "closed" : "open") + " with " +
                       std::to_string(expected.size()) + " recent hand-overs");
    if (guard.mustNotHandOver(now) != closed) FuzzRun::fault("the same record read twice differently");

    if (text.size() > 4096 && closed) FuzzRun::fault("a record too large to be one closes the guard");

    guard.recordHandOver(now);
    std::vector<long long> kept = expected;
    kept.push_back(now);
    const std::vector<long long> written = numbersOf(testing_support::readFile(path));
    if (plain && written != kept) FuzzRun::fault("a recorded hand-over keeps other times than the recent ones");
    if (recent(written, now).size() != written.size()) FuzzRun::fault("a record keeps a time outside the window");

    guard.recordJavaStart();
    if (guard.mustNotHandOver(now) || !testing_support::readFile(path).empty())
        FuzzRun::fault("a start of the Java launcher does not forget the hand-overs");
    return 0;
}
