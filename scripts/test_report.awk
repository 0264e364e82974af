# Turns ctest's output (run with --output-on-failure) into what a person
# reads in 80 columns: progress, each failure with its output as it happens,
# then the counts, the failures and skips by name, the slowest tests and the
# time of each label. Variables: tty=1 when stdout is a terminal (progress
# on one line), logfile=the path of ctest's full log, builddir=where ctest ran.

function flush_progress() {
    if (tty && shown) printf "\r\033[K"
    shown = 0
}

function progress(done, total) {
    if (tty) {
        printf "\r[%3d%%] %d of %d tests done, %d failed", 100 * done / total, done, total, failed
        shown = 1
        fflush()
    } else if (int(10 * done / total) > tenths) {
        tenths = int(10 * done / total)
        printf "[%3d%%] %d of %d tests done, %d failed\n", 100 * done / total, done, total, failed
        fflush()
    }
}

BEGIN {
    in_failure = 0
    summary = 0
    passed = failed = skipped = 0
    tenths = 0
    shown = 0
}

# ctest's preamble and its own closing words: said better below.
/^Test project / || /^Constructing a list of tests/ || /^Updating test list for fixtures/ ||
/^Added [0-9]+ tests? to meet fixture/ || /^Checking test dependency graph/ { next }
/^ *Start +[0-9]+: / { in_failure = 0; next }

# One result: "  12/909 Test  #34: NAME .....   Passed    0.01 sec".
/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    in_failure = 0
    split($1, count, "/")
    rest = $0
    sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", rest)
    name = rest
    sub(/ \.+.*$/, "", name)
    status = rest
    sub(/^.* \.+ */, "", status)
    sub(/^\*\*\*/, "", status)
    sub(/ +[0-9.]+ sec$/, "", status)
    seconds = ""
    if (match(rest, /[0-9.]+ sec$/)) seconds = substr(rest, RSTART, RLENGTH - 4)
    ++ran
    times[ran] = seconds + 0
    names[ran] = name
    if (status == "Passed") {
        ++passed
    } else if (status ~ /^(Skipped|Not Run \(Disabled\))$/) {
        ++skipped
        skips[skipped] = name
    } else {
        ++failed
        failures[failed] = name " (" status ", " seconds " s)"
        progress(count[1], count[2])
        flush_progress()
        printf "FAILED  %s: %s after %s s\n", name, status, seconds
        in_failure = 1
        next
    }
    progress(count[1], count[2])
    next
}

/^[0-9]+% tests passed, / { summary = 1; in_failure = 0; next }

# The label times, kept, in a column of their own.
summary && /^Label Time Summary:/ { labels = 1; next }
summary && labels && /^[^ ]+ += +[0-9.]+ sec\*proc/ {
    n = split($0, f, /[ =()]+/)
    label_lines[++label_count] = sprintf("  %-12s %9.1f s  %s %s", f[1], f[2], f[4], f[5])
    next
}
summary && /^Total Test time \(real\) = / {
    labels = 0
    total = $0
    sub(/^Total Test time \(real\) = +/, "", total)
    sub(/ sec$/, "", total)
    next
}
summary && (/^The following tests/ || /^\t/ || /^Errors while running CTest/ ||
            /^Output from these tests are in:/ || /^Use "--rerun-failed/ || /^$/) { next }

# A failure's output, without GoogleTest's frame around the one test.
in_failure && (/^Running main\(\) from / || /^Note: Google Test filter = / ||
               /^\[(==========|----------)\] / || /^\[  PASSED  \] 0 tests\./ ||
               /^\[  FAILED  \] [0-9]+ tests?, listed below:/ || /^ *[0-9]+ FAILED TESTS?$/) { next }
in_failure { if ($0 != "") print; fflush(); next }
/^$/ { next }
{ flush_progress(); print; fflush() }

END {
    flush_progress()
    if (!ran) exit
    print ""
    printf "%d tests in %s s\n", ran, total == "" ? "?" : total
    if (failed) {
        print "Failed:"
        for (i = 1; i <= failed; ++i) print "  " failures[i]
    }
    if (skipped) {
        print "Skipped:"
        for (i = 1; i <= skipped; ++i) print "  " skips[i]
    }
    # The five slowest that took a second or more, picked one by one.
    for (k = 1; k <= 5; ++k) {
        best = 0
        for (i = 1; i <= ran; ++i)
            if (!(i in taken) && (best == 0 || times[i] > times[best])) best = i
        if (best == 0 || times[best] < 1) break
        taken[best] = 1
        if (k == 1) print "Slowest:"
        printf "  %7.1f s  %s\n", times[best], names[best]
    }
    if (label_count) {
        print "Time by label (summed over the tests):"
        for (i = 1; i <= label_count; ++i) print label_lines[i]
    }
    if (failed) {
        print "The whole log: " logfile
        print "Again: (cd " builddir " && ctest --rerun-failed --output-on-failure)"
    }
    printf "Tests: %d passed, %d failed, %d skipped\n", passed, failed, skipped
}
