// Reading words as names: two helpers over the lexer, and the reader of an
// inline image's parameters in a content stream.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cosfile/read/CosToken.h"
#include "files/KEIOStm.h"
#include "support/KEAtom.h"

struct _t_CosDoc;

// Reads the next token (the lexer's result is returned). For a word the
// atom of its text without one leading "/" when the atom table holds that
// text, else kKEAtomNone; kKEAtomNone for any other token. Words read from
// files add no atoms.
uint32_t CosReadTokenAtom(const KEIOStmPtr& stream, int32_t flags, CosToken* token, KEAtom* atom);
// The same, giving the key record of the word's text without one leading
// "/" (interned), or of "" for any other token.
uint32_t CosLexReadWordAtom(const KEIOStmPtr& stream, int32_t flags, CosToken* token,
                            NOV_NT_MT::CNOVStringAtom* key);

// Reads an inline image's parameters from a content stream up to and
// including the keyword "ID" and returns them as a direct dictionary of
// doc; the image data after "ID" is left in the stream. Keys and values
// are stored as written (abbreviations are not expanded). A token that is
// neither a key nor "ID", the end of the stream included, raises
// 0x20020023; errors of the values' syntax pass on.
CosObj CosParseInlineImage(_t_CosDoc* doc, const KEIOStmPtr& stream);
