# Sourced by the benchmarks that need a long text document: make_long_manual CORPUS OUT writes
# a 2,415-page manual made of the corpus manual gri.pdf (eight copies and its first 135 pages).
make_long_manual() {
  local manual=$1/debian/gri.pdf
  qpdf --empty --pages "$manual" "$manual" "$manual" "$manual" "$manual" "$manual" "$manual" \
    "$manual" "$manual" 1-135 -- "$2"
}

# make_separate_manual CORPUS OUT writes the same 2,415 pages from nine copies of gri.pdf under
# different names, so that nothing is shared between them: about six times the bytes.
make_separate_manual() {
  local work copies=()
  work=$(mktemp -d "${TMPDIR:-/tmp}/velloma-manual.XXXXXX")
  for i in 1 2 3 4 5 6 7 8 9; do
    cp "$1/debian/gri.pdf" "$work/gri-$i.pdf"
    copies+=("$work/gri-$i.pdf")
  done
  qpdf --empty --pages "${copies[@]}" 1-135 -- "$2"
  rm -rf "$work"
}
