#!/usr/bin/env bash
# Times this system's SHA-1, LZMA and zip code against the standard tools on
# the same inputs in one run, and prints throughput, the throughput ratio
# (ours against the tool's; 1.00 means as fast) and peak memory.
#
#   bench/archive_bench.sh PATH/TO/archive_bench [JDK_HOME]
#
# With BEFORE=PATH/TO/another/archive_bench (an earlier build of the same
# driver), the LZMA and zip rows are timed for it too, alternating with ours
# round by round, and the ratio of the two is printed ("after / before":
# 1.00 means no cost). SECTIONS="lzma zip" (default "sha1 lzma zip") runs
# only those parts.
#
# Needs openssl, sha1sum, xz, zip, unzip and GNU time (/usr/bin/time). The
# inputs are made in a temporary folder that is removed at the end. Each
# timing is the best of ROUNDS runs (default 3).
set -euo pipefail

driver=$(realpath "$1")
before=${BEFORE:+$(realpath "$BEFORE")}
sections=" ${SECTIONS:-sha1 lzma zip} "
jdk=${2:-/usr/lib/jvm/java-17-openjdk-amd64}
rounds=${ROUNDS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure PREPARE COMMAND...: runs PREPARE (untimed) and COMMAND rounds times;
# sets seconds (best wall time) and kib (largest peak resident set).
measure() {
    local prepare=$1
    shift
    seconds="" kib=0
    local i start end elapsed peak
    for ((i = 0; i < rounds; i++)); do
        eval "$prepare"
        start=$(date +%s%N)
        /usr/bin/time -f %M -o "$work/peak" "$@" > /dev/null
        end=$(date +%s%N)
        elapsed=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')
        peak=$(tail -n 1 "$work/peak")
        if [ -z "$seconds" ] || awk -v a="$elapsed" -v b="$seconds" 'BEGIN { exit !(a < b) }'; then
            seconds=$elapsed
        fi
        if [ "$peak" -gt "$kib" ]; then kib=$peak; fi
    done
}

# row NAME BYTES: one line for the last measure.
row() {
    awk -v name="$1" -v bytes="$2" -v s="$seconds" -v k="$kib" 'BEGIN {
        printf "  %-34s %7.3f s %8.1f MiB/s   peak %7.1f MiB\n", name, s, bytes / 1048576 / s, k / 1024 }'
}

# compare PREPARE ARGS...: with BEFORE set, times both drivers on ARGS,
# alternating, ROUNDS each, and prints their best times and the ratio.
compare() {
    [ -n "$before" ] || return 0
    local prepare=$1
    shift
    local i start end elapsed best_after="" best_before="" which
    for ((i = 0; i < rounds; i++)); do
        for which in "$driver" "$before"; do
            eval "$prepare"
            start=$(date +%s%N)
            "$which" "$@" > /dev/null
            end=$(date +%s%N)
            elapsed=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) / 1e9 }')
            if [ "$which" = "$driver" ]; then
                if [ -z "$best_after" ] || awk -v a="$elapsed" -v b="$best_after" 'BEGIN { exit !(a < b) }'; then best_after=$elapsed; fi
            else
                if [ -z "$best_before" ] || awk -v a="$elapsed" -v b="$best_before" 'BEGIN { exit !(a < b) }'; then best_before=$elapsed; fi
            fi
        done
    done
    awk -v a="$best_after" -v b="$best_before" 'BEGIN {
        printf "  before %.3f s, after %.3f s: time after / before %.3f\n", b, a, a / b }'
}

# ratio NAME OURS_SECONDS TOOL_SECONDS
ratio() {
    awk -v name="$1" -v ours="$2" -v tool="$3" 'BEGIN {
        printf "  throughput ours / %-18s %7.2f\n", name, tool / ours }'
}

size_of() { stat -c %s "$1"; }

echo "Inputs in $work (best of $rounds runs each)"

# --- SHA-1 -------------------------------------------------------------------
if [[ $sections == *" sha1 "* ]]; then
head -c $((256 << 20)) /dev/urandom > "$work/random.bin"
bytes=$(size_of "$work/random.bin")
expected=$(sha1sum "$work/random.bin" | cut -d' ' -f1)
[ "$("$driver" sha1 "$work/random.bin")" = "$expected" ] || { echo "SHA-1 mismatch"; exit 1; }

echo
echo "SHA-1 of $((bytes >> 20)) MiB of random bytes (64-byte stream reads)"
measure : "$driver" sha1 "$work/random.bin"
row "ours, SHA1::from_file (64 KiB)" "$bytes"; ours=$seconds
measure : sha1sum "$work/random.bin"
row "sha1sum" "$bytes"; sha1sum_seconds=$seconds
measure : openssl sha1 "$work/random.bin"
row "openssl sha1" "$bytes"; openssl_seconds=$seconds
measure : "$driver" sha1 "$work/random.bin" portable
row "ours, portable code" "$bytes"; portable=$seconds
for buffer in 8192 1048576; do
    measure : "$driver" sha1 "$work/random.bin" fastest "$buffer"
    row "ours, $((buffer >> 10)) KiB filebuf" "$bytes"
done
ratio "sha1sum" "$ours" "$sha1sum_seconds"
ratio "openssl sha1" "$ours" "$openssl_seconds"
ratio "sha1sum (portable)" "$portable" "$sha1sum_seconds"
rm -f "$work/random.bin"
fi

# --- LZMA --------------------------------------------------------------------
if [[ $sections == *" lzma "* ]]; then
cat "$jdk/lib/modules" "$jdk/lib/modules" > "$work/modules2"
head -c $((32 << 20)) "$jdk/lib/modules" > "$work/modules-small"
echo
echo "Encoding the LZMA inputs with xz --format=lzma (not timed)..."
xz --format=lzma -c "$work/modules2" > "$work/modules2.lzma"
xz --format=lzma -c "$work/modules-small" > "$work/modules-small.lzma"
bytes=$(size_of "$work/modules2")
small_bytes=$(size_of "$work/modules-small")
rm -f "$work/modules-small"

echo "LZMA decoding: two copies of the JDK's lib/modules, $((bytes >> 20)) MiB" \
     "($(( $(size_of "$work/modules2.lzma") >> 20 )) MiB packed)"
"$driver" lzma "$work/modules2.lzma" "$work/ours.out" "$work/log.txt"
cmp -s "$work/modules2" "$work/ours.out" || { echo "LZMA output differs"; exit 1; }
rm -f "$work/modules2" "$work/ours.out"
measure "rm -f '$work/ours.out'" "$driver" lzma "$work/modules2.lzma" "$work/ours.out" "$work/log.txt"
row "ours, LzmaUnpacker" "$bytes"; ours=$seconds
measure "rm -f '$work/tool.out'" sh -c "xz --format=lzma -dc '$work/modules2.lzma' > '$work/tool.out'"
row "xz --format=lzma -dc" "$bytes"; tool=$seconds
measure "rm -f '$work/ours.out'" "$driver" lzma "$work/modules-small.lzma" "$work/ours.out" "$work/log.txt"
row "ours, $((small_bytes >> 20)) MiB input" "$small_bytes"
ratio "xz" "$ours" "$tool"
compare "rm -f '$work/ours.out'" lzma "$work/modules2.lzma" "$work/ours.out" "$work/log.txt"
rm -f "$work"/*.out "$work"/*.lzma
fi

# --- Zip ---------------------------------------------------------------------
if [[ $sections == *" zip "* ]]; then
echo
echo "Zip extraction: the whole JDK ($jdk)"
(cd "$jdk" && zip -q -r "$work/jdk.zip" .)
(cd "$jdk/lib/server" && zip -q -r "$work/small.zip" .)
bytes=$(unzip -l "$work/jdk.zip" | tail -n 1 | awk '{ print $1 }')
small_bytes=$(unzip -l "$work/small.zip" | tail -n 1 | awk '{ print $1 }')
echo "  $((bytes >> 20)) MiB in $(unzip -l "$work/jdk.zip" | tail -n 1 | awk '{ print $2 }') entries," \
     "$(( $(size_of "$work/jdk.zip") >> 20 )) MiB packed"
"$driver" zip "$work/jdk.zip" "$work/ours" "$work/log.txt"
unzip -q -o "$work/jdk.zip" -d "$work/tool"
diff -r "$work/ours" "$work/tool" > /dev/null || { echo "Zip output differs"; exit 1; }
measure "rm -rf '$work/ours'" "$driver" zip "$work/jdk.zip" "$work/ours" "$work/log.txt"
row "ours, ZipUnpacker" "$bytes"; ours=$seconds
measure "rm -rf '$work/tool'" unzip -q -o "$work/jdk.zip" -d "$work/tool"
row "unzip -q -o" "$bytes"; tool=$seconds
measure "rm -rf '$work/ours'" "$driver" zip "$work/small.zip" "$work/ours" "$work/log.txt"
row "ours, lib/server only" "$small_bytes"
ratio "unzip" "$ours" "$tool"
compare "rm -rf '$work/ours'" zip "$work/jdk.zip" "$work/ours" "$work/log.txt"
fi
