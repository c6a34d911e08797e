#!/bin/sh
# Recognises the text in an image with tesseract.
# Usage: sh linux_ocr.sh IMAGE
# Output: the recognised words as JSON blocks (text, confidence, x, y, width, height) with
# coordinates normalised to the image size and the origin at the bottom left, and the text line
# and paragraph each word belongs to (line, paragraph: numbered from 1 over the page): nothing
# when no word is found, one object for one word, else an array. Errors go to standard error,
# exit 1.
set -u

if [ $# -ne 1 ]; then
    echo "Usage: linux_ocr.sh IMAGE" >&2
    exit 1
fi
image=$1

if ! languages=$(LC_ALL=C tesseract --list-langs 2>&1); then
    printf '%s\n' "$languages" >&2
    exit 1
fi

has_pack() {
    printf '%s\n' "$languages" | sed 1d | grep -qx "$1"
}

# Tesseract's pack for a locale name such as de_DE.UTF-8.
pack_for() {
    case $1 in
        zh_TW* | zh_HK* | zh_MO*) echo chi_tra ;;
        zh*) echo chi_sim ;;
        en*) echo eng ;;
        es*) echo spa ;;
        fr*) echo fra ;;
        de*) echo deu ;;
        it*) echo ita ;;
        pt*) echo por ;;
        ja*) echo jpn ;;
        ru*) echo rus ;;
        uk*) echo ukr ;;
        nl*) echo nld ;;
        pl*) echo pol ;;
        cs*) echo ces ;;
        sv*) echo swe ;;
        da*) echo dan ;;
        nb* | no*) echo nor ;;
        fi*) echo fin ;;
        tr*) echo tur ;;
        ko*) echo kor ;;
        *) echo "" ;;
    esac
}

lang=
for wanted in $(printf '%s' "${LANGUAGE:-}" | tr ':' ' ') ${LANG:-}; do
    pack=$(pack_for "$wanted")
    if [ -n "$pack" ] && has_pack "$pack"; then
        lang=$pack
        break
    fi
done
if [ -z "$lang" ] && has_pack eng; then
    lang=eng
fi
if [ -z "$lang" ]; then
    echo "No OCR language available" >&2
    exit 1
fi

# The caller makes this script end when it ends; tesseract is made to end with the script.
ends_with_script=
if setpriv --pdeathsig KILL true > /dev/null 2>&1; then
    ends_with_script="setpriv --pdeathsig KILL --"
fi

# One thread per recogniser: the caller runs several pages at once.
tsv=$(OMP_THREAD_LIMIT=1 LC_ALL=C $ends_with_script tesseract "$image" stdout -l "$lang" tsv) || exit 1

# Level 1 holds the page size, level 5 the words in line and word order; a change of block,
# paragraph or line number starts a new line.
printf '%s\n' "$tsv" | LC_ALL=C awk -F '\t' '
BEGIN {
    for (i = 1; i < 32; i++) control[sprintf("%c", i)] = i
    words = 0
    lines = 0
    paragraphs = 0
}
function escaped(s,    out, i, c) {
    out = ""
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\") out = out "\\\\"
        else if (c == "\"") out = out "\\\""
        else if (c in control) out = out sprintf("\\u%04x", control[c])
        else out = out c
    }
    return out
}
$1 == "1" { W = $9 + 0; H = $10 + 0 }
$1 == "5" && $12 ~ /[^ ]/ && W > 0 && H > 0 {
    if ($3 SUBSEP $4 != paragraph_key) { paragraphs++; paragraph_key = $3 SUBSEP $4; line_key = "" }
    if ($5 != line_key) { lines++; line_key = $5 }
    block = sprintf("{\"text\":\"%s\",\"confidence\":1.0,\"x\":%.17g,\"y\":%.17g,\"width\":%.17g,\"height\":%.17g,\"line\":%d,\"paragraph\":%d}",
                    escaped($12), $7 / W, 1 - ($8 + $10) / H, $9 / W, $10 / H, lines, paragraphs)
    words++
    if (words == 1) first = block
    else {
        if (words == 2) printf "[%s", first
        printf ",%s", block
    }
}
END {
    if (words == 1) print first
    else if (words > 1) print "]"
}'
