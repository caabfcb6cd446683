#!/usr/bin/env bash
# With a Node.js older than the front end needs first on PATH (a stand-in
# that reports v18.20.4, as Debian 12's own does, and runs scripts with the
# machine's Node.js), scripts/install-deps provides the pinned Node.js and
# the front-end build runs on it without being told.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

real_node="$(command -v node)"
mkdir "$work/bin"
cat >"$work/bin/node" <<STANDIN
#!/bin/sh
if [ "\$1" = --version ]; then echo v18.20.4; exit 0; fi
exec "$real_node" "\$@"
STANDIN
chmod +x "$work/bin/node"
export PATH="$work/bin:$PATH"
[ "$(node --version)" = v18.20.4 ]

bash "$root/scripts/install-deps"

chosen="$("$root/scripts/frontend-node" --path)"
if [ "$chosen" != "$root/build/node/bin/node" ]; then
  echo "the build would run on $chosen, not on the pinned Node.js" >&2
  exit 1
fi
version="$("$root/scripts/frontend-node" --version)"
case "$version" in
  v22.*) ;;
  *) echo "pinned Node.js reports $version" >&2; exit 1 ;;
esac

# The front end's build step, as the desktop build runs it.
cd "$root/desktop/frontend"
"$root/scripts/frontend-node" node_modules/vite/bin/vite.js build --logLevel warn --outDir "$work/dist" --emptyOutDir
[ -f "$work/dist/index.html" ]
echo "front end built with $version"
