#pragma once

// The start benchmark's part on the class-data archive: a 2,000-class
// launcher jar (start to process end) and a Swing launcher under an Xvfb of
// its own (start to its first window mapped), each started through the
// installed launcher with its archive, writing it, with a damaged archive and
// a FIFO in its place, on a runtime that cannot make archives, and by
// `java -cp` and `java -XX:SharedArchiveFile` with an archive made by hand,
// alternately, runs times. Prints medians, fastest runs, the archive's size
// and the writing start's extra time; false, with a line on standard error,
// when something could not be set up or a start failed.
bool printClassDataStarts(int runs);
