# Sourced by the tests of the program started where it cannot run (no
# display): it must end at once with status 255 and one line on stderr.
#   check_one_line WHAT STATUS ERR WORDS
#                           the program, started as WHAT says, ended with
#                           STATUS and wrote the file ERR as its stderr:
#                           unless that is status 255 and exactly one line
#                           holding WORDS, prints what it got and sets fail=1
check_one_line() {
    _lines=$(wc -l <"$3")
    if [ "$2" -ne 255 ] || [ "$_lines" -ne 1 ] || ! grep -qF "$4" "$3"; then
        echo "$1: status $2, $_lines lines on stderr (expected 255, one line with '$4'):"
        cat "$3"
        fail=1
    fi
}
