/*
 * Turns lexer words into name lookups and reads the key and value pairs of an inline image. The
 * two token readers call CosLexReadToken, strip one slash through WordName and look the text up in
 * the atom table. The image reader shares one TokenQueue with CosParseDirectObject, so each value
 * is consumed before the next key is read.
 */
#include "cos/CosTokenHelpers.h"

#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParseErrors.h"
#include "cosfile/read/CosParser.h"
#include "support/KEExceptions.h"

namespace {

// The word's text without one leading "/".
const char* WordName(const CosToken& token) {
    // "/Width" gives "Width", "//A" gives "/A", and "/" alone gives an empty string.
    const char* text = token.text.c_str();
    return text[0] == '/' ? text + 1 : text;
}

}  // namespace

uint32_t CosReadTokenAtom(const KEIOStmPtr& stream, int32_t flags, CosToken* token, KEAtom* atom) {
    const uint32_t skipped = CosLexReadToken(stream, flags, token);
    KEAtom found = kKEAtomNone;
    // A failed lookup sets found back to kKEAtomNone, so the result does not depend on what the
    // lookup left there.
    if (token->kind == kCosTokenWord && !KEAtomExistsForString(WordName(*token), &found)) found = kKEAtomNone;
    if (atom) *atom = found;
    return skipped;
}

uint32_t CosLexReadWordAtom(const KEIOStmPtr& stream, int32_t flags, CosToken* token,
                            NOV_NT_MT::CNOVStringAtom* key) {
    const uint32_t skipped = CosLexReadToken(stream, flags, token);
    if (key) {
        if (token->kind == kCosTokenWord) {
            // The atom table's pair when it holds the text; else the token's
            // own text, valid while the token is not read into again.
            const char* name = WordName(*token);
            KEAtom found = kKEAtomNone;
            if (KEAtomExistsForString(name, &found)) {
                KEAtomGetStringAtom(key, found);
            } else {
                key->InitFromNameAndAtom(name, kKEAtomNone);
            }
        } else {
            key->InitFromNameAndAtom(KEAtomGetString(kKEAtomEmpty), kKEAtomEmpty);
        }
    }
    return skipped;
}

CosObj CosParseInlineImage(_t_CosDoc* doc, const KEIOStmPtr& stream) {
    _t_CosDoc* owner = CosDocRequire(doc);
    TokenQueue queue(stream);
    DictObject* params = new DictObject(0);
    Obj paramsObj(params);
    Token token;
    for (;;) {
        queue.NextToken(&token, 1);
        if (token.kind != kCosTokenWord) KERaiseFatal(kCosErrBadDictEntry);
        if (token.IsWord("ID")) return CosMaterialiseDirect(owner, paramsObj);
        if (!token.IsName()) KERaiseFatal(kCosErrBadDictEntry);
        // Skips the leading slash: "/W" passes "W" with length 1.
        CosParseName key(token.text.c_str() + 1, token.text.size() - 1);
        Obj value;
        CosParseDirectObject(&value, queue, 0);
        // An invalid value drops its key too, and the loop goes on to the next key.
        if (value.IsValid()) params->Put(std::move(key), value);
    }
}
