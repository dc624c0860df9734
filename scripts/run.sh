#!/usr/bin/env bash
# Sets up, builds and starts Lexifold; under Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" build/app/lexifold "$@"
fi
exec build/app/lexifold "$@"
