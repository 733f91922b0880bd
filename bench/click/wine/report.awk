# One row of the Windows build's click benchmark from click_rec's onsets:
#   awk -f report.awk -v source=NAME -v tempo=BPM ONSETS
# Prints: clicks, missed beats, tempo error (%), the deviation from the
# least-squares grid (sd and largest, ms), and the first interval (ms,
# from the first click to the second) against the beat.
$1 == source { t[n++] = $2 / 1e6 }
END {
    if (n < 3) {
        printf "%s: only %d clicks recorded\n", source, n
        exit 1
    }
    beat = 60000 / tempo
    missed = 0
    for (k = 0; k < n; k++) {
        i[k] = int((t[k] - t[0]) / beat + 0.5)
        if (k > 0)
            missed += i[k] - i[k - 1] - 1
    }
    for (k = 0; k < n; k++) {
        sx += i[k]
        sy += t[k] - t[0]
    }
    mx = sx / n
    my = sy / n
    for (k = 0; k < n; k++) {
        sxx += (i[k] - mx) ^ 2
        sxy += (i[k] - mx) * (t[k] - t[0] - my)
    }
    b = sxy / sxx
    a = my - b * mx
    for (k = 0; k < n; k++) {
        d = t[k] - t[0] - (a + b * i[k])
        ss += d * d
        if (d < 0)
            d = -d
        if (d > max)
            max = d
    }
    printf "%s %d BPM: %d clicks, %d missed, tempo error %+.4f %%, dev sd %.3f ms, dev max %.3f ms, first interval %.2f ms (beat %.2f)\n",
        source, tempo, n, missed, (beat / b - 1) * 100, sqrt(ss / (n - 1)), max, t[1] - t[0], beat
}
