# The pass/fail report of the shell checks. Source it from bash.
#   ok WHAT, fail WHAT: count and print one result
#   summary: prints "N passed, N failed"; fails when anything failed
passed=0
failed=0
ok() {
    echo "ok   - $1"
    passed=$((passed + 1))
}
fail() {
    echo "FAIL - $1"
    failed=$((failed + 1))
}
summary() {
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
}
