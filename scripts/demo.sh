#!/usr/bin/env bash
# The main job: builds the program and shows it at work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native
cli="$root/build/native/cli/duplikator2-cli"
"$cli" --help
