# One row of the Windows build's click benchmark from click_rec's onsets:
#   awk -f report.awk -v source=NAME -v tempo=BPM ONSETS
# Prints the clicks, the beats without a click and the beats with more than
# one, the tempo error, the deviation from the least-squares grid (sd,
# 95th percentile and largest of its size, ms), the same from the second
# click on, and the first interval (from the first click to the second)
# against the beat.
function sort(a, m, k, j, v) {
    for (k = 1; k < m; k++) {
        v = a[k]
        for (j = k - 1; j >= 0 && a[j] > v; j--)
            a[j + 1] = a[j]
        a[j + 1] = v
    }
}
# The grid through clicks from..n-1; sets sd, p95 and max.
function fit(from, m, k, sx, sy, sxx, sxy, mx, my, b, a, d, ss, dev) {
    m = n - from
    sx = sy = sxx = sxy = ss = 0
    for (k = from; k < n; k++) {
        sx += i[k]
        sy += t[k] - t[0]
    }
    mx = sx / m
    my = sy / m
    for (k = from; k < n; k++) {
        sxx += (i[k] - mx) ^ 2
        sxy += (i[k] - mx) * (t[k] - t[0] - my)
    }
    b = sxy / sxx
    a = my - b * mx
    max = 0
    for (k = from; k < n; k++) {
        d = t[k] - t[0] - (a + b * i[k])
        ss += d * d
        dev[k - from] = d < 0 ? -d : d
    }
    sort(dev, m)
    sd = sqrt(ss / (m - 1))
    p95 = dev[int(0.95 * (m - 1) + 0.5)]
    max = dev[m - 1]
    return b
}
$1 == source { t[n++] = $2 / 1e6 }
END {
    if (n < 4) {
        printf "%s: only %d clicks recorded\n", source, n
        exit 1
    }
    beat = 60000 / tempo
    missed = extra = 0
    # Each click's beat counted from the one before it, so that a late
    # first click does not shift the count of all the others.
    i[0] = 0
    for (k = 1; k < n; k++) {
        step = int((t[k] - t[k - 1]) / beat + 0.5)
        if (step == 0)
            extra++
        else
            missed += step - 1
        i[k] = i[k - 1] + step
    }
    b = fit(0)
    printf "%s %d BPM: %d clicks (%d beats without, %d with two), tempo error %+.4f %%, dev sd %.2f ms, 95 %% within %.2f ms, max %.1f ms;",
        source, tempo, n, missed, extra, (beat / b - 1) * 100, sd, p95, max
    fit(1)
    printf " from the second click: sd %.2f ms, 95 %% within %.2f ms, max %.1f ms; first interval %.1f ms (beat %.2f ms)\n",
        sd, p95, max, t[1] - t[0], beat
}
