#!/usr/bin/env bash
# Writes the encoded test documents of this folder from UTF-8 sources, through iconv.
# Run from anywhere; the files are committed, so tests do not need this script.
set -euo pipefail
cd "$(dirname "$0")"

# One key text with Latin, Greek, CJK and a character beyond the BMP (U+1F600).
unicode_doc() {
    printf '%s<Strings>\n  <OPTIONS>\n    <FILE>Grüße, café — Ωμέγα 日本語 😀</FILE>\n  </OPTIONS>\n</Strings>\n' "$1"
}
# The same with characters that Windows-1252 and ISO-8859-1 hold.
latin_doc() {
    printf '%s<Strings>\n  <OPTIONS>\n    <FILE>Grüße, café%s</FILE>\n  </OPTIONS>\n</Strings>\n' "$1" "$2"
}
ascii_doc() {
    printf '%s<Strings>\n  <OPTIONS>\n    <FILE>Save as AVI</FILE>\n  </OPTIONS>\n</Strings>\n' "$1"
}

unicode_doc '<?xml version="1.0" encoding="UTF-8"?>\n' > utf8-declared.xml
{ printf '\xEF\xBB\xBF'; unicode_doc ''; } > utf8-bom.xml
unicode_doc '' > utf8-no-declaration.xml
unicode_doc $'\n' > utf8-detected.xml
{ printf '\xFF\xFE'; unicode_doc '<?xml version="1.0" encoding="UTF-16"?>\n' | iconv -f UTF-8 -t UTF-16LE; } > utf16le-bom.xml
{ printf '\xFE\xFF'; unicode_doc '<?xml version="1.0" encoding="UTF-16"?>\n' | iconv -f UTF-8 -t UTF-16BE; } > utf16be-bom.xml
ascii_doc '<?xml version="1.0" encoding="UTF-16"?>\n' | iconv -f UTF-8 -t UTF-16LE > utf16le-no-bom.xml
ascii_doc '<?xml version="1.0" encoding="UTF-16"?>\n' | iconv -f UTF-8 -t UTF-16BE > utf16be-no-bom.xml
latin_doc '<?xml version="1.0" encoding="windows-1252"?>\n' ' “€”' | iconv -f UTF-8 -t WINDOWS-1252 > windows-1252.xml
# An HTML root: its sections sit beside the head.
printf '<html><head><meta http-equiv="Content-Type" content="text/html; charset=ISO-8859-1"/></head>\n<OPTIONS><FILE>Grüße, café</FILE></OPTIONS></html>\n' |
    iconv -f UTF-8 -t ISO-8859-1 > html-meta-charset.xml
# ソ and 表 end in 0x5C, a backslash, in Shift_JIS: names and texts must step over it.
printf '<?xml version="1.0" encoding="shift_jis"?>\n<Strings>\n  <OPTIONS>\n    <FILE>ソフト表示</FILE>\n    <ソ>表</ソ>\n  </OPTIONS>\n</Strings>\n' |
    iconv -f UTF-8 -t SHIFT_JIS > shift_jis.xml
