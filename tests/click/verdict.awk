# The checks of a recording made by onsets, with the verdict on a failed
# one: the harness's (status 3, "harness missed") when the recorder missed
# time itself ("miss FROM TO" lines) where the check looks, else the
# program's (status 1, "FAIL: program missed").
#   awk -v check=clicks -v beat=MS -v maxerr=PERCENT -f verdict.awk FILE
#       lines "T": the click onsets, every interval within two timer periods
#       and a little (tol, 25 ms) of the beat, and the mean interval, the slope of a
#       line through them, within maxerr percent of it. A click heard in a
#       stretch the recorder missed may have begun anywhere in it: its
#       intervals fail only if they fail for every such time, and it is
#       left out of the mean.
#   awk -v check=midi -f verdict.awk FILE
#       lines "T B0 B1 B2": the note-on on each beat of 120 BPM, its note-off
#       ten 10 ms callbacks later, and a note-off last

# Whether the recorder missed time between a and b.
function blind(a, b,   k) {
    for (k = 0; k < m; k++)
        if (mb[k] >= a && ma[k] <= b)
            return 1
    return 0
}
function verdict(msg, a, b) {
    if (blind(a, b)) {
        print "harness missed (recorder XRun): " msg
        exit 3
    }
    print "FAIL: program missed: " msg
    exit 1
}
# The mean interval, from the onsets not in a stretch the recorder missed
# when `skip` is set.
function slope(skip,   i, k, sx, sy, sxx, sxy) {
    for (i = 0; i < n; i++) {
        if (skip && blind(t[i], t[i]))
            continue
        k++; sx += i; sy += t[i]; sxx += i * i; sxy += i * t[i]
    }
    return (k * sxy - sx * sy) / (k * sxx - sx * sx)
}
function off(s,   e) {
    e = (s - beat) / beat * 100
    return e < 0 ? -e : e
}

# Each click is taken on the first 10 ms timer callback at or after its
# beat, so on a quiet machine every interval lies within one timer period of
# the beat. On a busy one the callbacks themselves come late, by up to about
# another period, and the click with them: that is the machine, not the
# program. A double beat or a lost one is still far outside this, and a
# wrong beat rule shows in the mean.
BEGIN { m = 0; tol = 25 }
/^#/ { next } # the recorder's notes (its clock, its block)
$1 == "miss" { ma[m] = $2 + 0; mb[m] = $3 + 0; m++; next }
check == "clicks" { t[n++] = $1 }
check == "midi" && $2 == "99" && $3 == "4b" && $4 == "40" { on[n_on++] = $1 + 0; last = "on" }
check == "midi" && $2 == "99" && $3 == "4b" && $4 == "00" { off_[n_off++] = $1 + 0; last = "off" }

END {
    if (check == "clicks") {
        if (n < 6) verdict("only " n " clicks", -1e18, 1e18)
        # When each click may have begun: lo[i] to hi[i].
        for (i = 0; i < n; i++) {
            lo[i] = hi[i] = t[i]
            for (k = 0; k < m; k++)
                if (ma[k] <= t[i] && t[i] <= mb[k]) {
                    if (ma[k] < lo[i]) lo[i] = ma[k]
                    if (mb[k] > hi[i]) hi[i] = mb[k]
                    unsure++
                }
        }
        for (i = 1; i < n; i++) {
            d = t[i] - t[i - 1]
            if (d >= beat - tol && d <= beat + tol) continue
            if (hi[i] - lo[i - 1] >= beat - tol && lo[i] - hi[i - 1] <= beat + tol) continue
            # Two beats apart: a click may have sounded where the recorder
            # missed between them.
            if (d >= 2 * beat - 2 * tol) verdict("interval " d " ms (click " i ")", t[i - 1], t[i])
            verdict("interval " d " ms (click " i ")", 1e18, -1e18)
        }
        if (n - unsure < 6) verdict("only " n - unsure " clicks heard whole", -1e18, 1e18)
        s = slope(1)
        printf "%d clicks, %d heard whole, mean interval %.3f ms (%.4f %%)\n", n, n - unsure, s, off(s)
        if (off(s) > maxerr) verdict("mean interval off", 1e18, -1e18)
    } else if (check == "midi") {
        if (n_on < 3) verdict(n_on " note-ons", -1e18, 1e18)
        if (n_off != n_on && n_off != n_on + 1) verdict(n_on " note-ons, " n_off " note-offs", -1e18, 1e18)
        if (last != "off") verdict("the last note has no note-off", on[n_on - 1], 1e18)
        # A beat every 500 ms, each note-off 100 ms after its note-on, both
        # within 10 % and a little.
        for (i = 0; i < n_on; i++) {
            if (i > 0 && (on[i] - on[i - 1] < 449 || on[i] - on[i - 1] > 551))
                verdict("note-ons " on[i] - on[i - 1] " ms apart", on[i - 1], on[i])
            if (off_[i] - on[i] < 79.4 || off_[i] - on[i] > 120.2)
                verdict("note-off " off_[i] - on[i] " ms after its note-on", on[i], off_[i])
        }
        print n_on " note-ons, " n_off " note-offs"
    } else {
        print "verdict.awk: check=clicks or check=midi"
        exit 2
    }
}
