# A file's name says what it depends on (platform/README.md, "File names"),
# and the port list there names every file a port to another system touches.
#   cmake -DROOT=<source dir> -P names.cmake
#
# 1. Every C++ file of platform/ that makes a call of one system or library
#    carries that system's suffix: `pipe2` only in a `_linux` file, `xcb_`
#    only in an `_xcb` file, and so on (the table below). Comments do not
#    count.
# 2. Every `_linux`, `_xcb` and `_alsa` file of the layer, and every test,
#    benchmark or build file outside the layer's sources that needs one of
#    the systems a macOS port lacks (X, Wayland's compositor, ALSA, JACK,
#    Linux's own calls, GNU ld's --wrap) is named in the README's list for
#    "A macOS build", itself or by its folder.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/fail.cmake)

# suffix | what the calls of that system look like (a regular expression)
set(rules
    "linux|(pipe2|prctl|clock_nanosleep|accept4|dup3|eventfd|epoll_[a-z]+|timerfd_[a-z]+|signalfd|inotify_[a-z]+|memfd_create|gettid|sched_setscheduler|sched_getscheduler)[ \t]*\\(|SOCK_CLOEXEC|SOCK_NONBLOCK|\"/proc/|<sys/prctl\\.h>|<sys/epoll\\.h>|<sys/eventfd\\.h>|<linux/"
    "xcb|xcb_[a-z_]+|<xcb/"
    "alsa|snd_[a-z_]+[ \t]*\\(|snd_[a-z_]+_t|<alsa/"
    "jack|jack_[a-z_]+[ \t]*\\(|jack_[a-z_]+_t|<jack/"
    "pipewire|(pw|spa)_[a-z_]+[ \t]*\\(|<pipewire/|<spa/"
    "rtaudio|RtAudio|<rtaudio/"
    "rtmidi|RtMidi|<rtmidi/"
    "sndfile|sf_[a-z_]+[ \t]*\\(|SNDFILE|<sndfile\\.h>"
    "samplerate|src_[a-z_]+[ \t]*\\(|SRC_DATA|<samplerate\\.h>"
    "qt|#[ \t]*include[ \t]*<Q[A-Za-z]+>|#[ \t]*include[ \t]*<Qt[A-Za-z]+/")

# Files of the MIDI and the sound service that do not keep the rule yet:
# file | suffix it lacks. Each is a finding, shown as a warning; empty the
# list as the services are mended, and the check holds them too.
set(known_exceptions "")

# Returns the text of FILE without its comments (// to the end of the line,
# /* ... */), string literals kept.
function(code_of file out)
    file(READ ${file} text)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# --- 1. The layer's files ----------------------------------------------------
file(GLOB_RECURSE layer RELATIVE ${ROOT} ${ROOT}/platform/*.cpp ${ROOT}/platform/*.h)
list(LENGTH layer count)
if(count EQUAL 0)
    message(FATAL_ERROR "harness: no C++ file under ${ROOT}/platform")
endif()
set(checked 0)
foreach(f IN LISTS layer)
    get_filename_component(stem ${f} NAME_WE)
    string(REPLACE "_" ";" parts "${stem}")
    list(POP_FRONT parts)
    code_of(${ROOT}/${f} code)
    math(EXPR checked "${checked} + 1")
    foreach(rule IN LISTS rules)
        string(FIND "${rule}" "|" bar)
        string(SUBSTRING "${rule}" 0 ${bar} suffix)
        math(EXPR bar "${bar} + 1")
        string(SUBSTRING "${rule}" ${bar} -1 pattern)
        if(suffix IN_LIST parts OR NOT code MATCHES "${pattern}")
            continue()
        endif()
        set(what "${CMAKE_MATCH_0}")
        if("${f}|${suffix}" IN_LIST known_exceptions)
            message(WARNING "${f}: `${what}` in a file without the suffix _${suffix} (a known exception)")
        else()
            fail("${f}: `${what}` in a file without the suffix _${suffix}: rename it, or move the call into one")
        endif()
    endforeach()
endforeach()
foreach(e IN LISTS known_exceptions)
    string(REGEX REPLACE "\\|.*" "" f "${e}")
    if(NOT EXISTS ${ROOT}/${f})
        message(WARNING "${f} is listed as a known exception but is gone: take it off the list")
    endif()
endforeach()
message(STATUS "${checked} files of platform/ carry the suffixes of what they call")

# --- 2. The port list ----------------------------------------------------------
file(READ ${ROOT}/platform/README.md readme)
string(FIND "${readme}" "**(c) A macOS build.**" from)
if(from LESS 0)
    message(FATAL_ERROR "harness: platform/README.md has no list for \"(c) A macOS build\"")
endif()
string(SUBSTRING "${readme}" ${from} -1 list)
string(FIND "${list}" "\n## " to)
string(SUBSTRING "${list}" 0 ${to} list)
# The names in backquotes, relative to the source dir (the list names the
# layer's files relative to platform/, the rest with a leading ../). Words
# in backquotes that name no file (`pipe2`) name nothing here either.
string(REGEX MATCHALL "`[^`]+`" quoted "${list}")
set(named "")
set(previous "")
foreach(q IN LISTS quoted)
    string(REGEX REPLACE "^`(.*)`$" "\\1" q "${q}")
    if(q MATCHES "^\\.[a-z]+$" AND NOT previous STREQUAL "")
        # "`frame_qt_xcb.cpp`/`.h`": the header beside the file before.
        string(REGEX REPLACE "\\.[a-z]+$" "${q}" q "${previous}")
    elseif(q MATCHES "^\\.\\./")
        string(SUBSTRING "${q}" 3 -1 q)
    else()
        set(q "platform/${q}")
    endif()
    list(APPEND named "${q}")
    set(previous "${q}")
endforeach()

# The layer's files of the systems a macOS port lacks, each by its name.
foreach(f IN LISTS layer)
    get_filename_component(stem ${f} NAME_WE)
    if(stem MATCHES "_(linux|xcb|alsa)(_|$)" AND NOT f IN_LIST named)
        fail("${f} is a file of ${CMAKE_MATCH_1}, but platform/README.md's list for a macOS build does not name it")
    endif()
endforeach()

set(needs
    "X|xcb_[a-z_]+|<xcb/|Xvfb|xdotool|xauth|xclip|openbox|QX11Application|import -window"
    "Wayland's compositor|weston"
    "ALSA|snd_[a-z_]+|<alsa/|(^|[^a-z])(aplay|amidi|aseqdump)"
    "JACK|jack_[a-z_]+|<jack/|jackd|with-jackd|JackRecorder|jack_recorder"
    "Linux's own calls|(pipe2|prctl|clock_nanosleep|accept4|dup3|eventfd|epoll_[a-z]+|timerfd_[a-z]+|signalfd|memfd_create|gettid)[ \t]*\\(|SOCK_CLOEXEC|/proc/|<sys/prctl\\.h>|<linux/"
    "GNU ld|--wrap")
file(GLOB_RECURSE others RELATIVE ${ROOT} ${ROOT}/tests/* ${ROOT}/bench/* ${ROOT}/platform/*CMakeLists.txt)
set(listed 0)
foreach(f IN LISTS others)
    if(NOT f MATCHES "\\.(cpp|h|c|sh|awk|cmake|py)$|CMakeLists\\.txt$")
        continue()
    endif()
    # tests/boundary/ holds this check, whose patterns name every system.
    if(f MATCHES "^tests/boundary/")
        continue()
    endif()
    if(f MATCHES "\\.(cpp|h|c)$")
        code_of(${ROOT}/${f} code)
    else()
        file(READ ${ROOT}/${f} code)
        string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" code "${code}") # shell and CMake comments
    endif()
    set(why "")
    foreach(need IN LISTS needs)
        string(FIND "${need}" "|" bar)
        string(SUBSTRING "${need}" 0 ${bar} system)
        math(EXPR bar "${bar} + 1")
        string(SUBSTRING "${need}" ${bar} -1 pattern)
        if(code MATCHES "${pattern}")
            list(APPEND why "${system} (${CMAKE_MATCH_0})")
        endif()
    endforeach()
    if(why STREQUAL "")
        continue()
    endif()
    # Named itself, or by a folder it lies in.
    set(found 0)
    foreach(n IN LISTS named)
        if(n STREQUAL f OR (n MATCHES "/$" AND f MATCHES "^${n}"))
            set(found 1)
            break()
        endif()
    endforeach()
    if(found)
        math(EXPR listed "${listed} + 1")
    else()
        string(REPLACE ";" ", " why "${why}")
        fail("${f} needs ${why}, but platform/README.md's list for a macOS build does not name it")
    endif()
endforeach()
message(STATUS "${listed} files outside the layer's sources need what a macOS port lacks, each in the port list")

if(failed)
    message(FATAL_ERROR "a file's name or the port list does not say what the file depends on")
endif()
