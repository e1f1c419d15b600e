#!/bin/sh
# How CTest runs a Windows program of the build: under Wine, quiet unless
# CORVANE_WINEDEBUG names Wine's debug channels (scripts/test-windows.sh runs
# the tests once more with "warn+heap", Wine's heap checking).
WINEDEBUG=${CORVANE_WINEDEBUG:--all} exec wine "$@"
