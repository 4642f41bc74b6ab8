#!/bin/sh
# Runs a command in a network namespace of its own, with only the loopback
# interface up, so that tests which listen on Tavrin Desktop's fixed port
# 127.0.0.1:36523 can run side by side without seeing each other.
set -e
if [ "$(id -u)" = 0 ]; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' run-in-netns "$@"
fi
# Without root a user namespace gives us the right to make the network namespace.
exec unshare --user --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' run-in-netns "$@"
