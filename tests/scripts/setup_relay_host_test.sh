#!/usr/bin/env bash
# Table test of the configure step's check of the setup relay host
# (cmake/SetupRelayHost.cmake run as a script): good hosts pass, anything
# that would not make a sound start address stops the build.
set -uo pipefail
cmake_cmd=${1:-cmake}
check="$(cd "$(dirname "$0")/../.." && pwd)/cmake/SetupRelayHost.cmake"

# expect | host
cases=(
  "pass|setup.corvane.com"
  "pass|relay.example.org:8443"
  "pass|a-b.c-d.example"
  "fail|"
  "fail|nodot"
  "fail|bad host.com"
  "fail|https://setup.corvane.com"
  "fail|setup.corvane.com/oauth"
  "fail|setup..corvane.com"
  "fail|-setup.corvane.com"
  "fail|setup-.corvane.com"
  "fail|setup.corvane.com:0"
  "fail|setup.corvane.com:65536"
  "fail|setup.corvane.com?x=1"
  "fail|user@setup.corvane.com"
  "fail|$(printf 'a%.0s' {1..64}).com"
)
failures=0
for c in "${cases[@]}"; do
  expect=${c%%|*} host=${c#*|}
  if "$cmake_cmd" -DSAYLOOM_CHECK_HOST="$host" -P "$check" >/dev/null 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "host \"$host\": expected $expect, got $got"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all ${#cases[@]} cases as expected"
exit "$failures"
