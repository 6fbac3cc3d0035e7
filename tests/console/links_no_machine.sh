#!/bin/sh
# dolphin_run ($1) plays scripts with the script language's library alone: of the simulated
# console it holds the parser's symbols (sim::script) and the usage line's header, nothing else,
# and Unicorn is not among its libraries.
set -eu
program=$1
symbols=$(nm -C "$program")
# The parser's symbols are there: the symbols are read, so the check below can see the others.
if ! echo "$symbols" | grep -q 'sim::script::parse_script'; then
    echo "no sim::script::parse_script in $program: its symbols cannot be read" >&2
    exit 1
fi
# The names of sim's own functions, objects and classes (their type information and tables too),
# not of templates of the standard library's over a type of sim's, such as the Wii Remote's
# extension that a script names.
machine=$(echo "$symbols" | sed -E 's/^[0-9a-f ]+ [A-Za-z] //' |
    grep -E '^((typeinfo|typeinfo name|vtable|VTT|guard variable) for )?sim::' |
    grep -v -e 'sim::script::' -e '^sim::runtime::usage_message' || true)
if [ -n "$machine" ]; then
    echo "$program holds symbols of the simulated console:" >&2
    echo "$machine" | head -20 >&2
    exit 1
fi
if ldd "$program" | grep -i unicorn >&2; then
    echo "$program links Unicorn" >&2
    exit 1
fi
