#!/usr/bin/env bash
# scripts/check-layers: the real tree passes; a copy of it with one planted upward include fails,
# and so does a real widget planted with includes of the App, of a handler and of a part of the
# App, and a real part of the App planted with includes of the App and of a handler, and a copy
# with one planted include cycle between rooms; a small tree that uses every allowance passes,
# and each violation planted into it fails with its file:line and include.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$1]: $2" >&2
  failures=$((failures + 1))
}

# Runs the check on DIR/src from DIR; output in DIR/out, status in DIR/rc.
run_check() {
  (cd "$1" && "$check" src >out 2>&1)
  echo $? >"$1/rc"
}

expect_pass() {  # name dir
  run_check "$2"
  [ "$(cat "$2/rc")" = 0 ] || fail "$1" "exit code $(cat "$2/rc"), expected 0: $(cat "$2/out")"
}

expect_violation() {  # name dir expected-line
  run_check "$2"
  [ "$(cat "$2/rc")" = 1 ] || fail "$1" "exit code $(cat "$2/rc"), expected 1: $(cat "$2/out")"
  grep -qF -- "$3" "$2/out" || fail "$1" "no line '$3' in: $(cat "$2/out")"
}

put() {  # path text: writes text to path, making its directory
  mkdir -p "$(dirname "$1")"
  printf '%s\n' "$2" >"$1"
}

# The real tree.
(cd "$root" && "$check" >"$work/real.out" 2>&1) || fail real_tree "$(cat "$work/real.out")"

# A copy of the real tree with a header-only upward include: nothing else would catch it.
mkdir -p "$work/copy"
cp -r "$root/src" "$work/copy/src"
records=$work/copy/src/config/records.hpp
line=$(($(wc -l <"$records") + 1))
printf '#include "core/event.hpp"\n' >>"$records"
expect_violation copy_config_includes_core "$work/copy" \
  "src/config/records.hpp:$line: #include \"core/event.hpp\": config may not include core"

# The widgets rule on the real tree: a real widget that reaches the App, or a handler.
widget=$work/copy/src/tui/app/widgets/text_area.hpp
printf '#include "tui/app/app.hpp"\n#include "tui/app/keys.hpp"\n' >>"$widget"
line=$(($(wc -l <"$widget") - 1))
widgets_rule="tui/app/widgets may not include tui/app (the widgets rule"
expect_violation copy_widget_includes_app "$work/copy" \
  "src/tui/app/widgets/text_area.hpp:$line: #include \"tui/app/app.hpp\": $widgets_rule"
expect_violation copy_widget_includes_handler "$work/copy" \
  "src/tui/app/widgets/text_area.hpp:$((line + 1)): #include \"tui/app/keys.hpp\": $widgets_rule"
printf '#include "tui/app/state/input_state.hpp"\n' >>"$widget"
expect_violation copy_widget_includes_part "$work/copy" \
  "src/tui/app/widgets/text_area.hpp:$((line + 2)): #include \"tui/app/state/input_state.hpp\": tui/app/widgets may not include tui/app/state"

# The parts rule on the real tree: a real part of the App that reaches the App, or a handler.
part=$work/copy/src/tui/app/state/live_stream.hpp
printf '#include "tui/app/app.hpp"\n#include "tui/app/keys.hpp"\n' >>"$part"
line=$(($(wc -l <"$part") - 1))
parts_rule="tui/app/state may not include tui/app (the parts rule"
expect_violation copy_part_includes_app "$work/copy" \
  "src/tui/app/state/live_stream.hpp:$line: #include \"tui/app/app.hpp\": $parts_rule"
expect_violation copy_part_includes_handler "$work/copy" \
  "src/tui/app/state/live_stream.hpp:$((line + 1)): #include \"tui/app/keys.hpp\": $parts_rule"

# A copy of the real tree with a cycle of two rooms, both layers kept.
mkdir -p "$work/cycle"
cp -r "$root/src" "$work/cycle/src"
printf '#include "tui/render/markdown.hpp"\n' >>"$work/cycle/src/tui/render/markdown_writer.cpp"
expect_violation copy_room_cycle "$work/cycle" "src: include cycle of rooms tui/render/markdown tui/render/markdown_writer"

# A small tree using every allowance.
base=$work/base/src
put "$base/platform/a.hpp" '#pragma once
#include <vector>
#include "platform/b.hpp"'
put "$base/platform/b.hpp" '#pragma once'
put "$base/config/c.hpp" '#include "platform/a.hpp"
#include "c_detail.hpp"'
put "$base/config/c_detail.hpp" '#pragma once'
put "$base/tools/definition.hpp" '#include "config/c.hpp"'
put "$base/tools/tool.hpp" '#include "tools/definition.hpp"'
put "$base/tools/tool_test.cpp" '#include "support/support.hpp"
#include "tools/tool.hpp"'
put "$base/tools/tool_test_support.hpp" '#include "support/temp_dir.hpp"'
put "$base/tools/testdata/sample.cpp" '#include "cli/entry.hpp"'
put "$base/llm/message.hpp" '#include "tools/definition.hpp"'
put "$base/core/run.cpp" '#include "llm/message.hpp"
#include "tools/tool.hpp"
#include "config/c.hpp"
// #include "cli/entry.hpp"
/*
#include "tui/session.hpp"
*/
const char* fixture = R"x(
#include "cli/entry.hpp"
)x";
const char* quoted = "\
#include \"cli/entry.hpp\"";
int million = 1'"'"'000'"'"'000;
char quote = '"'"'"'"'"';
#include "third_party.h"'
put "$base/platform/terminal/keys.hpp" '#include "platform/a.hpp"
#include "platform/terminal/screen.hpp"'
put "$base/platform/terminal/screen.hpp" '#pragma once'
put "$base/tui/render/lines.hpp" '#include "platform/terminal/keys.hpp"
#include "core/run.cpp"'
put "$base/tui/app/widgets/box.hpp" '#include "tui/render/lines.hpp"
#include "platform/terminal/keys.hpp"
#include "core/run.cpp"
#include "tui/app/widgets/line.hpp"
#include "line.hpp"'
put "$base/tui/app/widgets/line.hpp" '#pragma once'
put "$base/tui/app/widgets/box_test.cpp" '#include "tui/app/widgets/box.hpp"
#include "support/temp_dir.hpp"'
put "$base/tui/app/state/part.hpp" '#include "tui/app/widgets/box.hpp"
#include "tui/render/lines.hpp"
#include "platform/terminal/keys.hpp"
#include "core/run.cpp"
#include "tui/app/state/other_part.hpp"
#include "other_part.hpp"'
put "$base/tui/app/state/other_part.hpp" '#pragma once'
put "$base/tui/app/state/part_test.cpp" '#include "tui/app/state/part.hpp"
#include "support/temp_dir.hpp"'
put "$base/tui/app/app.hpp" '#include "tui/app/widgets/box.hpp"
#include "tui/app/state/part.hpp"'
put "$base/tui/app/keys.hpp" '#include "tui/app/app.hpp"'
put "$base/tui/app/app_test_support.hpp" '#include "tui/app/keys.hpp"'
put "$base/tui/app/loop.cpp" '#include "tui/render/lines.hpp"
#include "platform/terminal/keys.hpp"
#include "core/run.cpp"
#include "tui/app/keys.hpp"
#include "tui/app/widgets/box.hpp"'
put "$base/tui/session.hpp" '#include "tui/app/loop.cpp"
#include "tui/app/widgets/box.hpp"
#include "tui/render/lines.hpp"
#include "platform/terminal/keys.hpp"'
put "$base/cli/entry.hpp" '#include "tui/session.hpp"
#include "core/run.cpp"'
put "$base/main.cpp" '#include "cli/entry.hpp"
#include "tui/session.hpp"'
# The known cycle of rooms, and a test that includes back into the room it tests.
put "$base/tui/app/custom_commands.cpp" '#include "tui/app/submit.hpp"
#include "tui/app/keys.hpp"'
put "$base/tui/app/submit.cpp" '#include "tui/app/custom_commands.hpp"'
put "$base/platform/b_test.cpp" '#include "platform/a.hpp"'
expect_pass allowances "$work/base"

# Each case: a copy of the small tree with one file added.
case_number=0
plant() {  # name path text expected-line
  case_number=$((case_number + 1))
  local dir=$work/case$case_number
  cp -r "$work/base" "$dir"
  put "$dir/src/$2" "$3"
  expect_violation "$1" "$dir" "$4"
}

plant config_includes_core config/up.hpp '#pragma once
#include "core/run.cpp"' \
  'src/config/up.hpp:2: #include "core/run.cpp": config may not include core'
plant platform_includes_config platform/up.hpp '#include "config/c.hpp"' \
  'src/platform/up.hpp:1: #include "config/c.hpp": platform may not include config'
plant llm_other_tools_header llm/provider.hpp '#include "tools/definition.hpp"
#include "tools/tool.hpp"' \
  'src/llm/provider.hpp:2: #include "tools/tool.hpp": of tools, llm reads only tools/definition.hpp'
plant tools_includes_llm tools/bad.hpp '#include "llm/message.hpp"' \
  'src/tools/bad.hpp:1: #include "llm/message.hpp": tools may not include llm'
plant tui_includes_cli tui/session.cpp '#include "cli/entry.hpp"' \
  'src/tui/session.cpp:1: #include "cli/entry.hpp": tui may not include cli'
plant terminal_includes_render platform/terminal/bad.hpp '#include "tui/render/lines.hpp"' \
  'src/platform/terminal/bad.hpp:1: #include "tui/render/lines.hpp": platform may not include tui'
plant terminal_includes_config platform/terminal/bad.hpp '#include "config/c.hpp"' \
  'src/platform/terminal/bad.hpp:1: #include "config/c.hpp": platform may not include config'
plant render_includes_app tui/render/bad.hpp '#include "tui/app/loop.cpp"' \
  'src/tui/render/bad.hpp:1: #include "tui/app/loop.cpp": tui/render may not include tui/app'
plant app_includes_session tui/app/bad.cpp '#include "tui/session.hpp"' \
  'src/tui/app/bad.cpp:1: #include "tui/session.hpp": tui/app may not include tui/session.hpp'
plant render_includes_widget tui/render/bad.hpp '#include "tui/app/widgets/box.hpp"' \
  'src/tui/render/bad.hpp:1: #include "tui/app/widgets/box.hpp": tui/render may not include tui/app/widgets'
plant widget_includes_app tui/app/widgets/bad.hpp '#include "tui/app/widgets/line.hpp"
#include "tui/app/app.hpp"' \
  'src/tui/app/widgets/bad.hpp:2: #include "tui/app/app.hpp": tui/app/widgets may not include tui/app (the widgets rule'
plant widget_includes_handler tui/app/widgets/bad.cpp '#include "tui/app/keys.hpp"' \
  'src/tui/app/widgets/bad.cpp:1: #include "tui/app/keys.hpp": tui/app/widgets may not include tui/app (the widgets rule'
plant widget_includes_app_beside tui/app/widgets/bad.cpp '#include "../app.hpp"' \
  'src/tui/app/widgets/bad.cpp:1: #include "../app.hpp": tui/app/widgets may not include tui/app (the widgets rule'
plant widget_test_includes_app_support tui/app/widgets/bad_test.cpp '#include "tui/app/app_test_support.hpp"' \
  'src/tui/app/widgets/bad_test.cpp:1: #include "tui/app/app_test_support.hpp": tui/app/widgets may not include tui/app'
plant widget_includes_part tui/app/widgets/bad.hpp '#include "tui/app/state/part.hpp"' \
  'src/tui/app/widgets/bad.hpp:1: #include "tui/app/state/part.hpp": tui/app/widgets may not include tui/app/state'
plant widget_includes_part_beside tui/app/widgets/bad.cpp '#include "../state/part.hpp"' \
  'src/tui/app/widgets/bad.cpp:1: #include "../state/part.hpp": tui/app/widgets may not include tui/app/state'
plant render_includes_part tui/render/bad.hpp '#include "tui/app/state/part.hpp"' \
  'src/tui/render/bad.hpp:1: #include "tui/app/state/part.hpp": tui/render may not include tui/app/state'
plant part_includes_app tui/app/state/bad.hpp '#include "tui/app/state/other_part.hpp"
#include "tui/app/app.hpp"' \
  'src/tui/app/state/bad.hpp:2: #include "tui/app/app.hpp": tui/app/state may not include tui/app (the parts rule'
plant part_includes_handler tui/app/state/bad.cpp '#include "tui/app/keys.hpp"' \
  'src/tui/app/state/bad.cpp:1: #include "tui/app/keys.hpp": tui/app/state may not include tui/app (the parts rule'
plant part_includes_app_beside tui/app/state/bad.cpp '#include "../app.hpp"' \
  'src/tui/app/state/bad.cpp:1: #include "../app.hpp": tui/app/state may not include tui/app (the parts rule'
plant part_test_includes_app_support tui/app/state/bad_test.cpp '#include "tui/app/app_test_support.hpp"' \
  'src/tui/app/state/bad_test.cpp:1: #include "tui/app/app_test_support.hpp": tui/app/state may not include tui/app'
plant part_includes_session tui/app/state/bad.hpp '#include "tui/session.hpp"' \
  'src/tui/app/state/bad.hpp:1: #include "tui/session.hpp": tui/app/state may not include tui/session.hpp'
plant widget_includes_session tui/app/widgets/bad.hpp '#include "tui/session.hpp"' \
  'src/tui/app/widgets/bad.hpp:1: #include "tui/session.hpp": tui/app/widgets may not include tui/session.hpp'
plant relative_upward core/rel.cpp '#include "../cli/entry.hpp"' \
  'src/core/rel.cpp:1: #include "../cli/entry.hpp": core may not include cli'
plant spaced_directive core/spaced.cpp '/* a comment first */ #  include   "tui/session.hpp" // trailing' \
  'src/core/spaced.cpp:1: #include "tui/session.hpp": core may not include tui'
plant line_after_comments core/late.cpp '/* one
two */
const char* s = R"(three
four)";
#include "cli/entry.hpp"' \
  'src/core/late.cpp:5: #include "cli/entry.hpp": core may not include cli'
plant support_outside_tests core/plain.cpp '#include "support/support.hpp"' \
  'src/core/plain.cpp:1: #include "support/support.hpp": test support outside a test'
plant support_in_name_with_test platform/shortest.cpp '#include "support/support.hpp"' \
  'src/platform/shortest.cpp:1: #include "support/support.hpp": test support outside a test'
plant support_in_test_header core/test_helpers.hpp '#include "support/support.hpp"' \
  'src/core/test_helpers.hpp:1: #include "support/support.hpp": test support outside a test'
plant unknown_library gui/window.cpp '#include "platform/a.hpp"' \
  'src/gui/window.cpp: src/gui is not a known library'
plant unknown_tui_part tui/widgets/list.hpp '#include "platform/a.hpp"' \
  'src/tui/widgets/list.hpp: tui/widgets is not a part of tui'
plant room_cycle platform/b.cpp '#include "platform/a.hpp"' \
  'src: include cycle of rooms platform/a platform/b'
plant known_cycle_grown tui/app/keys.cpp '#include "tui/app/custom_commands.hpp"' \
  'src: include cycle of rooms tui/app/custom_commands tui/app/keys tui/app/submit'
plant stray_top_level_file helpers.cpp '#include "platform/a.hpp"' \
  'src/helpers.cpp: a source file directly in src/ besides main.cpp'

# Every violation of a file is listed, not only the first.
case_number=$((case_number + 1))
dir=$work/case$case_number
cp -r "$work/base" "$dir"
put "$dir/src/platform/two.hpp" '#include "cli/entry.hpp"
#include "core/run.cpp"'
expect_violation all_listed "$dir" 'src/platform/two.hpp:1: #include "cli/entry.hpp"'
expect_violation all_listed "$dir" 'src/platform/two.hpp:2: #include "core/run.cpp"'

if [ "$failures" -ne 0 ]; then
  echo "$failures layer check case(s) failed" >&2
  exit 1
fi
