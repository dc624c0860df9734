#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with extra
# CMake arguments after it). LEXIFOLD_CMAKE_ARGS, when set, adds CMake
# arguments to every configuration (CI sets -DLEXIFOLD_WERROR=ON there).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
read -r -a env_args <<< "${LEXIFOLD_CMAKE_ARGS:-}"
cmake -S . -B "$dir" -G Ninja ${env_args[@]+"${env_args[@]}"} "$@"
cmake --build "$dir" -j "$(nproc)"
