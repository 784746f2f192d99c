#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets of tests/fuzz with clang-14
# (address and undefined-behaviour sanitizers) into build-fuzz and runs each
# for SECONDS (default $KORV_FUZZ_SECONDS or 30) inside the network sandbox,
# starting from the seed corpus in tests/fuzz/corpus/<target>.
# New interesting inputs stay in build-fuzz/corpus; crashes in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-${KORV_FUZZ_SECONDS:-30}}
cxx=${KORV_FUZZ_CXX:-clang++-14}
out="$root/build-fuzz"
mkdir -p "$out"

# target name -> the library sources it needs
declare -A sources=(
    [nvtfilter]="redirector/nvtfilter.cpp"
    [base64]="redirector/base64.cpp redirector/teaauth.cpp"
    [vspline]="engine/common/typedefcv2.cpp engine/common/showmsgc.cpp platform/vsport/portdir.cpp"
    [inifile]="engine/store/inifile.cpp engine/store/atomicfile.cpp"
    [syncreply]="engine/sync/syncmd.cpp engine/store/inifilefuncv2.cpp engine/store/comnames.cpp engine/common/typedefcv2.cpp engine/common/showmsgc.cpp platform/vsport/portdir.cpp engine/store/inifile.cpp engine/store/atomicfile.cpp"
    [musterreply]="devtools/musterreply.cpp"
)
# targets whose sources use Qt Core (no moc): compiled with its flags
declare -A qt=([vspline]=1 [inifile]=1 [syncreply]=1)
qtflags=()
if [ ${#qt[@]} -gt 0 ]; then
    read -r -a qtflags <<<"-fPIC $(pkg-config --cflags --libs Qt6Core)"
fi

for name in "${!sources[@]}"; do
    bin="$out/fuzz_$name"
    srcs=("tests/fuzz/fuzz_$name.cpp" ${sources[$name]})
    stale=0
    [ -x "$bin" ] || stale=1
    for s in "${srcs[@]}" redirector/*.h devtools/*.h engine/*/*.h platform/vsport/*.h; do
        [ "$s" -nt "$bin" ] && stale=1
    done
    if [ "$stale" = 1 ]; then
        echo "fuzz: building fuzz_$name"
        "$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer -Wall -Wextra \
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
            -I"$root" "${srcs[@]}" ${qt[$name]:+"${qtflags[@]}"} -o "$bin"
    fi
done

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for name in $(printf '%s\n' "${!sources[@]}" | sort); do
    work="$out/corpus/$name"
    mkdir -p "$work"
    echo "fuzz: running fuzz_$name for ${seconds}s"
    scripts/sandbox.sh "$out/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$out/crash-$name-" "$work" "tests/fuzz/corpus/$name" \
        >"$out/fuzz_$name.log" 2>&1 || {
        echo "fuzz: fuzz_$name failed, see $out/fuzz_$name.log"
        tail -40 "$out/fuzz_$name.log"
        exit 1
    }
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$out/fuzz_$name.log" |
        sed "s/^/fuzz: $name /" || true
done
echo "fuzz: all targets ran clean"
