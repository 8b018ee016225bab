#!/bin/sh
# Link launcher for the real-time check: the objects are compiled by the
# project's compiler; clang links them with RealtimeSanitizer's runtime.
# Called as: link-rtsan.sh CLANGXX ORIGINAL-LINKER ARGS...
clang="$1"
shift 2
exec "$clang" -fsanitize=realtime "$@"
