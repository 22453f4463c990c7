#!/usr/bin/env bash
# Source with RIG=DIR to talk to the test rig's sound server from a shell.
export PULSE_SERVER="unix:$RIG/native" HOME="$RIG/home" XDG_RUNTIME_DIR="$RIG/runtime"
