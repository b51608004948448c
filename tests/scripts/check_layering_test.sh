#!/usr/bin/env bash
# Table test of scripts/check-layering on a small fixture tree: each case adds
# one file with one include and expects the script to pass or to name it.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layering"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fixture() {
  rm -rf "$tmp/src" && mkdir -p "$tmp/src"/{core,audio,cleanup,history,ui,app} \
    "$tmp/src/platform"/{dispatch,text,store,audio,desktop,qt}
  printf '#pragma once\n// Backend of platform/audio: include it only from that room (and tests).\n' \
    > "$tmp/src/platform/audio/PulseConnection.h"
  printf '#pragma once\n' > "$tmp/src/platform/audio/AudioSources.h"
  printf '#include "platform/text/Text.h"\n#include <vector>\n' > "$tmp/src/core/Base.cpp"
}

# expect | file (under src/) | include line
cases=(
  "pass|core/A.cpp|#include \"platform/store/Files.h\""
  "pass|ui/A.cpp|#include <QWidget>"
  "pass|app/A.cpp|#include \"ui/history/HistoryWindow.h\""
  "pass|platform/qt/A.cpp|#include <QtCore/QTimer>"
  "pass|platform/audio/A.cpp|#include \"platform/audio/PulseConnection.h\""
  "pass|platform/desktop/A.cpp|#include \"platform/audio/AudioSources.h\""
  "pass|history/A.cpp|#include \"cleanup/VocabularyDB.h\""
  "fail|core/A.cpp|#include \"audio/DictationEngine.h\""
  "fail|audio/A.cpp|#include \"cleanup/DictationPrompt.h\""
  "fail|cleanup/A.h|  #  include \"history/SessionStore.h\""
  "fail|history/A.cpp|#include <QString>"
  "fail|core/A.cpp|#include <QtWidgets/QWidget>"
  "fail|cleanup/A.cpp|#include \"platform/qt/QtMainQueue.h\""
  "fail|platform/text/A.cpp|#include \"platform/store/Files.h\""
  "fail|platform/dispatch/A.cpp|#include \"core/AppSettings.h\""
  "fail|core/A.cpp|#include \"platform/audio/PulseConnection.h\""
  "fail|platform/desktop/A.cpp|#include \"platform/audio/PulseConnection.h\""
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r expect file include <<< "$c"
  fixture
  printf '// fixture\n%s\n' "$include" > "$tmp/src/$file"
  out=$("$script" "$tmp/src" 2>&1); status=$?
  if [ "$expect" = pass ] && [ $status -ne 0 ]; then
    echo "FAIL: expected $file with '$include' to pass; got: $out"; failed=1
  elif [ "$expect" = fail ] && { [ $status -eq 0 ] || [[ "$out" != *"$file:2:"*"$include"* ]]; }; then
    echo "FAIL: expected $file:2 with '$include' to be reported; got (status $status): $out"; failed=1
  fi
done
[ $failed -eq 0 ] && echo "all ${#cases[@]} cases as expected"
exit $failed
