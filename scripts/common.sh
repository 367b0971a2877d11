# Sourced by the scripts: where the builds go and how many jobs build them,
# the phase banner, and how a build's tests run against a private server.

# Every build folder is this prefix and a name: build/test, build/asan, ...
build_prefix=${PELLITRA_BUILD_PREFIX:-build/}

# How many jobs a build runs: CMake's own CMAKE_BUILD_PARALLEL_LEVEL where it
# is set, one a core otherwise.
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

phase() { printf '\n==== %s\n' "$*"; }

# The runs pick tests by the labels that tests/CMakeLists.txt gives them,
# never by their names: device, window, fault, desktop, cli, fuzz, and two
# that some runs leave out. bare_load_walk, the load walks without a fade:
# the plain runs at the graph we hold keep them; the other runs play the same
# walks with the fade, which covers the same engine code and more, in half
# the time. x11, the run on a private Xvfb: see scripts/sanitize.sh.

# Fails where a label that CTEST_ARGS name (-L or -LE, labels joined by |)
# picks no test of BUILD, so that a renamed or moved case cannot empty a run
# or slip out of what it leaves out. (x11 needs xvfb-run, which
# scripts/deps.sh test installs.)
#   check_labels BUILD CTEST_ARGS...
check_labels() {
    local build=$1 label labels count
    shift
    while [ $# -gt 0 ]; do
        case $1 in
        -L | -LE)
            IFS='|' read -ra labels <<<"${2-}"
            for label in "${labels[@]}"; do
                count=$(ctest --test-dir "$build" -N -L "^$label\$" | sed -n 's/^Total Tests: //p')
                if [ "${count:-0}" -eq 0 ]; then
                    echo "no test of $build is labelled $label (tests/CMakeLists.txt)" >&2
                    return 1
                fi
            done
            shift
            ;;
        esac
        shift
    done
}

# The tests of BUILD that CTEST_ARGS pick, against a private SERVER.
#   tests_on pulse|pipewire BUILD CTEST_ARGS...
tests_on() {
    local server=$1 build=$2
    shift 2
    check_labels "$build" "$@"
    scripts/sound-server.sh "$server" ctest --test-dir "$build" --output-on-failure "$@"
}

# The tests that CTEST_ARGS pick, then the server-fault tests against a
# server of their own: those stop, kill and restart it on purpose.
#   suite_and_faults pulse|pipewire BUILD CTEST_ARGS...
suite_and_faults() {
    local server=$1 build=$2 name=PulseAudio
    shift 2
    [ "$server" = pipewire ] && name=PipeWire
    phase "tests on $name: $build $*"
    tests_on "$server" "$build" "$@"
    phase "server faults on $name: $build (the server is killed on purpose)"
    tests_on "$server" "$build" -L fault
}
