#!/usr/bin/env bash
# Checks that an executable carries the build's hardening, from its ELF headers:
#   check_elf.sh BINARY
# PIE, full RELRO, a stack that is not executable, canaries and checked libc calls
# imported, and libstdc++'s assertion checks compiled in. Each missing piece is named.
set -uo pipefail
bin="${1:?usage: check_elf.sh BINARY}"
[[ -f $bin ]] || { echo "no such file: $bin"; exit 2; }
fortified_list="$(dirname "$0")/fortified_calls.txt"
[[ -f $fortified_list ]] || { echo "no such file: $fortified_list"; exit 2; }

header="$(readelf -hW "$bin")" || exit 2
dynamic="$(readelf -dW "$bin")" || exit 2
segments="$(readelf -lW "$bin")" || exit 2
imports="$(readelf --dyn-syms -W "$bin" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')" || exit 2

failed=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "MISSING: $what"
    failed=1
  fi
}

check "position-independent executable (type DYN, PIE flag)" \
  bash -c 'grep -Eq "^ *Type: +DYN" <<<"$1" && grep -Eq "\(FLAGS_1\).*\bPIE\b" <<<"$2"' _ "$header" "$dynamic"
check "relocations read-only after start-up (GNU_RELRO)" grep -Eq '^ *GNU_RELRO ' <<<"$segments"
check "symbols bound at start-up (BIND_NOW)" \
  grep -Eq '\(BIND_NOW\)|\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic"
# The stack segment's flags are the last column: RW, never RWE.
check "stack not executable (GNU_STACK RW)" \
  bash -c 'line="$(grep -E "^ *GNU_STACK " <<<"$1")" && [[ $line =~ RW\ +0x[0-9a-f]+$ ]]' _ "$segments"
check "stack canaries (__stack_chk_fail imported)" grep -qx '__stack_chk_fail' <<<"$imports"
# Checked libc calls (_FORTIFY_SOURCE). From level 2 on, every call of the printf family
# is the checked one whatever the compiler knows of its buffer, so one imported plain is a
# call compiled without it. Whether another call is checked depends on the sizes the
# optimiser proves, so those are held to the list the optimised build brings: each there
# must stay, one not there yet is named to be added.
printf_family="printf fprintf dprintf sprintf snprintf vprintf vfprintf vdprintf vsprintf vsnprintf asprintf
  vasprintf obstack_printf obstack_vprintf syslog vsyslog wprintf fwprintf swprintf vwprintf vfwprintf vswprintf"
plain="$(for f in $printf_family; do grep -qx "$f" <<<"$imports" && echo -n " $f"; done)"
check "printf-family calls all checked${plain:+ (imported plain:$plain)}" test -z "$plain"
expected="$(grep -Ev '^[[:space:]]*(#|$)' "$fortified_list")"
check "checked calls imported (some __*_chk in $fortified_list)" test -n "$expected"
for chk in $expected; do
  check "checked call $chk imported" grep -qx "$chk" <<<"$imports"
done
for chk in $(grep -E '^__[a-z0-9_]+_chk$' <<<"$imports" | grep -vx __stack_chk_fail); do
  grep -qx "$chk" <<<"$expected" || echo "new: checked call $chk imported; add it to $fortified_list"
done
# An assertion's condition text is kept in the binary for its message: optional's
# engaged check and the containers' index check are used throughout the launcher.
check "libstdc++ assertions (the conditions' text)" \
  bash -c 'grep -aqF "_M_is_engaged()" "$1" && grep -aqF "__n < this->size()" "$1"' _ "$bin"

exit "$failed"
