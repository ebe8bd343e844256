#!/usr/bin/env bash
# tools/install-packages against fakes: PATH holds only a dpkg-query that calls installed every
# package but those in $MISSING, an apt-get and a sudo that log their calls, an id that answers
# $FAKE_UID, and the grep and env the script needs, so no case can reach the real system.
# Usage: install_packages_test.sh TOOLS/INSTALL-PACKAGES
set -uo pipefail
script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passes=0
failures=0

# fakes/ has everything; fakes-bare/ lacks dpkg-query and sudo, as a machine that is not Debian.
mkdir "$scratch/fakes" "$scratch/fakes-bare"
cat >"$scratch/fakes/dpkg-query" <<'FAKE'
#!/bin/sh
for name; do :; done
case " $MISSING " in *" $name "*) exit 1 ;; esac
printf 'install ok installed'
FAKE
cat >"$scratch/fakes/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $*" >>"$LOG"
FAKE
cat >"$scratch/fakes/sudo" <<'FAKE'
#!/bin/sh
echo "sudo as $FAKE_UID:" >>"$LOG"
FAKE_UID=0 exec "$@"
FAKE
cat >"$scratch/fakes/id" <<'FAKE'
#!/bin/sh
echo "$FAKE_UID"
FAKE
chmod +x "$scratch"/fakes/*
for tool in grep env; do
  ln -s "$(command -v "$tool")" "$scratch/fakes/$tool"
  ln -s "$(command -v "$tool")" "$scratch/fakes-bare/$tool"
done
ln -s "$scratch/fakes/id" "$scratch/fakes-bare/id"

apt=(apt-get -q -o DPkg::Lock::Timeout=600)
# name | PATH folder | uid | missing | options | status | apt-get's and sudo's calls, then
# standard error, then standard output
check() {
  local name=$1 path=$2 uid=$3 missing=$4 options=$5 status=$6 expected=$7
  : >"$scratch/log"
  local got
  got=$(PATH="$scratch/$path" LOG="$scratch/log" FAKE_UID=$uid MISSING=$missing \
    "$BASH" "$script" $options 2>"$scratch/err")
  local actual=$?
  local calls
  calls=$(cat "$scratch/log" "$scratch/err"; printf '%s' "$got")
  # shellcheck disable=SC2053  # `expected` may hold a * pattern
  if [[ $actual != "$status" || $calls != $expected ]]; then
    printf 'FAIL %s: status %s (wanted %s)\n--- got:\n%s\n--- wanted:\n%s\n' \
      "$name" "$actual" "$status" "$calls" "$expected"
    failures=$((failures + 1))
  else
    echo "ok   $name"
    passes=$((passes + 1))
  fi
}

check "not Debian: the names told, the build goes on" fakes-bare 1000 "" "" 0 \
  "tools/install-packages: no dpkg-query here, so nothing is installed; Debian's names for what is needed: cmake g++ *"
check "all there" fakes 1000 "" "" 0 ""
check "two missing, as root" fakes 0 "libedit-dev libisal-dev" "" 0 \
  "apt-get -q -o DPkg::Lock::Timeout=600 update
apt-get -q -o DPkg::Lock::Timeout=600 install -y libedit-dev libisal-dev
tools/install-packages: installing libedit-dev libisal-dev"
check "missing, not root: through sudo" fakes 1000 "python3-pytest" "" 0 \
  "sudo as 1000:
apt-get -q -o DPkg::Lock::Timeout=600 update
sudo as 1000:
apt-get -q -o DPkg::Lock::Timeout=600 install -y python3-pytest
tools/install-packages: installing python3-pytest"
check "the fuzzers' list alone" fakes 0 "clang libedit-dev" "--fuzz" 0 \
  "apt-get -q -o DPkg::Lock::Timeout=600 update
apt-get -q -o DPkg::Lock::Timeout=600 install -y clang
tools/install-packages: installing clang"
check "dry run: told, not run" fakes 0 "cmake" "--dry-run" 0 \
  "tools/install-packages: installing cmake
env DEBIAN_FRONTEND=noninteractive ${apt[*]} update
env DEBIAN_FRONTEND=noninteractive ${apt[*]} install -y cmake"
check "an unknown option" fakes 0 "" "--everything" 2 \
  "tools/install-packages: unknown option '--everything' (--fuzz, --dry-run)"

# Without sudo, a user who is not root is told what is missing and why nothing was installed.
mkdir "$scratch/nosudo"
for tool in grep env dpkg-query id apt-get; do ln -s "$scratch/fakes/$tool" "$scratch/nosudo/$tool"; done
check "missing, not root, no sudo" nosudo 1000 "cmake make" "" 1 \
  "tools/install-packages: cmake make missing, and installing needs root or sudo"

echo "$passes passed, $failures failed"
((failures == 0))
