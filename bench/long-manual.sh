# Sourced by the benchmarks that need a long text document: make_long_manual CORPUS OUT writes
# a 2,415-page manual made of the corpus manual gri.pdf (eight copies and its first 135 pages).
make_long_manual() {
  local manual=$1/debian/gri.pdf
  qpdf --empty --pages "$manual" "$manual" "$manual" "$manual" "$manual" "$manual" "$manual" \
    "$manual" "$manual" 1-135 -- "$2"
}
