/*
 * Keeps symbol bitmaps in index order while tracking which of them an array must free. The split
 * is a single position, firstOwned: borrowed entries lie before it and owned ones from it on, so
 * borrowed symbols have to be appended first. A list then strings several arrays together under
 * one running index.
 */
#include "jbig2/JBIG2SymbolArray.h"

#include "support/KEExceptions.h"

JBIG2SymbolArray::~JBIG2SymbolArray() {
    for (size_t i = firstOwned; i < symbols.size(); ++i) delete symbols[i];
}

JBIG2DecodeStatus JBIG2SymbolArray::AppendBorrowed(JBIG2Bitmap* symbol) {
    if (symbols.size() >= capacity) return 9;
    // A mismatch means an owned symbol is already present; a borrowed one after it would be
    // deleted by the destructor.
    if (firstOwned != symbols.size()) KERaiseFatal(kJBIG2Malformed);
    symbols.push_back(symbol);
    ++firstOwned;
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2SymbolArray::AppendOwned(JBIG2Bitmap* symbol) {
    if (symbols.size() >= capacity) {
        delete symbol;
        return 9;
    }
    try {
        symbols.push_back(symbol);
    } catch (...) {
        delete symbol;
        throw;
    }
    return kJBIG2Ok;
}

JBIG2Bitmap* JBIG2SymbolArray::Release(uint32_t i) {
    if (i < firstOwned || i >= symbols.size()) KERaiseFatal(kJBIG2Malformed);
    JBIG2Bitmap* symbol = symbols[i];
    // The slot stays as null, so later symbols keep their indexes and the destructor's delete does
    // nothing here.
    symbols[i] = nullptr;
    return symbol;
}

uint64_t JBIG2SymbolArrayList::Total() const {
    uint64_t total = 0;
    for (const JBIG2SymbolArray* a : arrays) total += a ? a->Count() : 0;
    return total;
}

JBIG2Bitmap* JBIG2SymbolArrayList::SymbolAt(uint64_t i) const {
    for (const JBIG2SymbolArray* a : arrays) {
        if (!a) continue;
        if (i < a->Count()) return a->symbols[size_t(i)];
        // With arrays of 3 and 5 symbols, index 4 becomes index 1 of the second array.
        i -= a->Count();
    }
    return nullptr;
}
