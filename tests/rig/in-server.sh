#!/usr/bin/env bash
# Runs a test script on the server of the rig that ctest allocated to it: every argument
# @RIG@ becomes that server's folder, BASE/N (BASE/0 when ctest allocated none).
#   in-server.sh BASE COMMAND ARGS...
set -eu
base=$1
shift
# CTEST_RESOURCE_GROUP_0_PULSE (or _PIPEWIRE) = "id:N,slots:1"
kind=${CTEST_RESOURCE_GROUP_0:-}
allocation=
[ -z "$kind" ] || allocation=$(printenv "CTEST_RESOURCE_GROUP_0_${kind^^}" || true)
id=0
case "$allocation" in
id:*) id=${allocation#id:} id=${id%%,*} ;;
esac
args=()
for arg in "$@"; do
  [ "$arg" = @RIG@ ] && arg="$base/$id"
  args+=("$arg")
done
unset CTEST_RESOURCE_GROUP_COUNT CTEST_RESOURCE_GROUP_0
exec "${args[@]}"
