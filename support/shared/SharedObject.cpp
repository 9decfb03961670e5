// The shared object is the internal library linked whole; this unit only
// carries the identification string found in the binary.
__attribute__((used)) static const char kSorvikIdent[] = "libSorvik 11.0";
