#!/usr/bin/env bash
# Reads built binaries and says which of a Debian build's hardening each one
# lacks; fails when one lacks any.
#   check_hardening.sh [--without=[fortify]] program=FILE module=FILE ...
#   check_hardening.sh --weak-binary CC   (compiles a binary without any of
#       it and succeeds only when every check finds it missing there)
# A program must be a position-independent executable; a module is a shared
# object, position-independent by nature. The checks:
#   relro          a GNU_RELRO segment
#   bind-now       BIND_NOW / NOW (with relro: the whole GOT read-only)
#   noexec-stack   a GNU_STACK segment without E
#   pie            an ET_DYN program flagged PIE
#   stack-protector  __stack_chk_fail imported
#   fortify        some __*_chk function of the C library imported
#   cet            (x86) the code begins functions with endbr64, and the
#                  binary carries the IBT and SHSTK note wherever the C
#                  library's start files carry it too (Debian 12's do not,
#                  and the linker keeps the note only when every object has it)
set -euo pipefail

checks=(relro bind-now noexec-stack pie stack-protector fortify cet)
cc=${CC:-cc}
without=()

on_x86() { case $(uname -m) in x86_64 | i?86) return 0 ;; *) return 1 ;; esac; }

has_cet() {
  on_x86 || return 2
  local file=$1 symbol
  # A function that is surely ours: the program's main, the module's door.
  if [ "$2" = program ]; then
    symbol=main
  else
    symbol=$(nm -D --defined-only "$file" | awk '$2 == "T" { print $3; exit }')
  fi
  [ -n "$symbol" ] || return 1
  objdump -d --no-show-raw-insn --disassemble="$symbol" "$file" |
    awk -v s="<$symbol>:" '$2 == s { getline; print $2; exit }' | grep -qx endbr64 || return 1
  local start
  start=$("$cc" -print-file-name=Scrt1.o)
  if [ -f "$start" ] && readelf -nW "$start" | grep -q 'x86 feature:.*IBT'; then
    readelf -nW "$file" | grep -q 'x86 feature: IBT, SHSTK' || return 1
  fi
  return 0
}

# 0: present, 1: missing, 2: does not apply to this binary.
has() {
  local check=$1 kind=$2 file=$3
  case $check in
    relro) readelf -lW "$file" | grep -q '^ *GNU_RELRO ' ;;
    bind-now) readelf -dW "$file" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' ;;
    noexec-stack)
      readelf -lW "$file" | awk '$1 == "GNU_STACK" { found = 1; if ($7 ~ /E/) executable = 1 } END { exit !found || executable }' ;;
    pie)
      [ "$kind" = program ] || return 2
      readelf -hW "$file" | grep -Eq '^ *Type: *DYN' && readelf -dW "$file" | grep -Eq '\(FLAGS_1\).* PIE' ;;
    stack-protector) nm -D --undefined-only "$file" | grep -Eq ' __stack_chk_fail(@|$)' ;;
    fortify) nm -D --undefined-only "$file" | grep -v __stack_chk_fail | grep -Eq ' __[a-z0-9_]+_chk(@|$)' ;;
    cet) has_cet "$file" "$kind" ;;
  esac
}

# Prints what FILE lacks, one check a line.
missing_in() {
  local kind=$1 file=$2 check status
  for check in "${checks[@]}"; do
    [[ " ${without[*]} " == *" $check "* ]] && continue
    status=0
    has "$check" "$kind" "$file" || status=$?
    [ $status -eq 1 ] && echo "$check"
  done
  return 0
}

if [ "${1:-}" = --weak-binary ]; then
  cc=$2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cat >"$work/weak.c" <<'C'
#include <stdio.h>
int main(int argc, char** argv) {
  char name[16];
  snprintf(name, sizeof name, "%s", argc > 0 ? argv[0] : "");
  puts(name);
  return 0;
}
C
  "$cc" -O0 -U_FORTIFY_SOURCE -fno-stack-protector -fcf-protection=none -no-pie -fno-pie \
    -Wl,-z,norelro -Wl,-z,lazy -Wl,-z,execstack -o "$work/weak" "$work/weak.c" 2>/dev/null ||
    "$cc" -O0 -U_FORTIFY_SOURCE -fno-stack-protector -no-pie -fno-pie \
      -Wl,-z,norelro -Wl,-z,lazy -Wl,-z,execstack -o "$work/weak" "$work/weak.c"
  found=$(missing_in program "$work/weak" | paste -sd ' ')
  expected=$(for check in "${checks[@]}"; do
    [ "$check" = cet ] && ! on_x86 || echo "$check"
  done | paste -sd ' ')
  echo "missing in a binary built without hardening: $found"
  [ "$found" = "$expected" ] || { echo "expected every check to see it missing: $expected" >&2; exit 1; }
  exit 0
fi

# --without= with nothing after it leaves nothing out.
if [[ ${1:-} == --without=* ]]; then
  [ -z "${1#--without=}" ] || without+=("${1#--without=}")
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--without=CHECK] program=FILE module=FILE ..." >&2; exit 2; }
status=0
for arg in "$@"; do
  kind=${arg%%=*} file=${arg#*=}
  [ -f "$file" ] || { echo "$file: no such file" >&2; status=1; continue; }
  lacks=$(missing_in "$kind" "$file" | paste -sd ' ')
  if [ -n "$lacks" ]; then
    echo "$file lacks: $lacks" >&2
    status=1
  else
    echo "$file: every check passes"
  fi
done
exit $status
