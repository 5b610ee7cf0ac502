#!/usr/bin/env bash
# Sourced by the link-race tests: source tests/lib/flip_links.sh
#
# flip LINK=TEXT,TEXT...: turns each LINK between its texts, each time in
# one rename (a new link made beside it, then moved over it), until killed.
# A test hands it to another user with "$(declare -f flip)".
flip() {
    exec python3 - "$@" > /dev/null 2>&1 <<'PY'
import os, sys
links = [(arg.split("=", 1)[0], arg.split("=", 1)[1].split(",")) for arg in sys.argv[1:]]
turn = 0
while True:
    for link, texts in links:
        try:
            os.symlink(texts[turn % len(texts)], link + ".flip")
            os.replace(link + ".flip", link)
        except OSError:
            pass
    turn += 1
PY
}

# The process numbers of the flips a test started (`flip ... &` then
# `flippers+=($!)`), which stop_flips ends.
flippers=()

# stop_flips: ends every flip in `flippers` and waits for it, so that no
# link turns any more once it returns.
stop_flips() {
    local pid
    for pid in "${flippers[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    flippers=()
}
