#!/usr/bin/env bash
# Fails on any warning from groff, mandoc or man, on a version that is not the
# project's, on a quoted message the program does not print, and on a line the
# program prints that the page or the README does not list. LINE_TABLE prints
# the program's table of lines, one a row as CLASS, a tab and the text.
# Usage: man_page_lint.sh PAGE VERSION LINE_TABLE README
set -uo pipefail
page=$1 version=$2 line_table=$3 readme=$4
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

for tool in groff mandoc man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (install groff-base, mandoc, man-db)"; exit 1; }
done

out=$(groff -man -ww -z "$page" 2>&1) || fail "groff exited with $?"
[ -z "$out" ] || fail "groff -man -ww -z reports:"$'\n'"$out"

out=$(mandoc -T lint "$page" 2>&1) || fail "mandoc exited with $?"
[ -z "$out" ] || fail "mandoc -T lint reports:"$'\n'"$out"

# man-db goes through its own preprocessors and pager setup, as a reader would.
err=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l exited with $?"
[ -z "$err" ] || fail "man --warnings -l reports:"$'\n'"$err"
rendered=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" 2>/dev/null)
[[ $rendered == *SYNOPSIS*"pondrel Source_File"* ]] || fail "man -l did not render the synopsis"

grep -q "^\.TH PONDREL 1 [0-9-]* \"pondrel $version\"" "$page" ||
  fail "the .TH line does not name pondrel $version"

table=$("$line_table") || fail "$line_table exited with $?"
[ -n "$table" ] || fail "the table of lines is empty"
table_text=$(cut -f2- <<<"$table")

# The page says its messages are printed letter for letter: every piece of a
# quoted message between the upper-case placeholders must be in the table.
quoted=$(grep -oE '^\.BR? "[^"]*"' "$page" | sed -E 's/^\.BR? "//; s/"$//; s/\\-/-/g; s/\\&//g; s/\\\(aq/'"'"'/g' |
  grep -E '^(Note|Warning|Error|Action|Usage|Creating|Extracting|CodePage)')
[ -n "$quoted" ] || fail "no quoted messages found"
count=0
while IFS= read -r message; do
  count=$((count + 1))
  while IFS= read -r piece; do
    piece=$(sed -E 's/^ +//; s/ +$//' <<<"$piece")
    [ -z "$piece" ] && continue
    grep -qF -- "$piece" <<<"$table_text" || fail "quoted text not printed by the program: \"$piece\" (in \"$message\")"
  done < <(sed -E 's/\b(NAME|EARLIER|NUMBER|SIZE|NAMESIZE|OFFSET|HEX|KIND|COUNT|REASON)\b/\n/g' <<<"$message")
done <<<"$quoted"
echo "checked $count quoted messages"

# And the other way round: every line of the table has its place in the page
# and in the README, but the --help text, which is the option table's, and
# the rows of a listing, which are the entries' and parts' own.
page_text=$(sed -E 's/\\-/-/g; s/\\&//g; s/\\\(dq/"/g; s/\\\(aq/'"'"'/g; s/\\e/\\/g' "$page")
readme_text=$(cat "$readme")
printed=$(grep -vE '^(help|listing)'$'\t' <<<"$table" | cut -f2-)
[ -n "$printed" ] || fail "no printed lines found in the table"
lines=0
while IFS= read -r line; do
  lines=$((lines + 1))
  while IFS= read -r piece; do
    piece=$(sed -E 's/^ +//; s/ +$//' <<<"$piece")
    [ -z "$piece" ] && continue
    grep -qF -- "$piece" <<<"$page_text" || fail "printed but not in the manual page: \"$piece\" (in \"$line\")"
    grep -qF -- "$piece" <<<"$readme_text" || fail "printed but not in README.md: \"$piece\" (in \"$line\")"
  done < <(sed -E 's/%l*[sdux]/\n/g' <<<"$line")
done <<<"$printed"
echo "found all $lines printed lines in the page and the README"

# The report names each line by its id: both must list every one.
ids=$("$line_table" --ids | cut -f1) || fail "$line_table --ids exited with $?"
count=0
while IFS= read -r id; do
  count=$((count + 1))
  grep -qE '^\.B '"$id"'$' "$page" || fail "a line id the manual page does not list: $id"
  grep -qF -- "| \`$id\` |" "$readme" || fail "a line id README.md does not list: $id"
done <<<"$ids"
echo "found all $count line ids in the page and the README"

exit $failed
