// Predefined atoms of the keys and values the document model reads. Keys
// without a predefined atom are looked up by their text.
#pragma once

#include "support/KEAtom.h"

// Gives keys and values a number known at compile time, so calls such as CosDictGet and
// CosDictKnown take the atom itself instead of text. The number is the whole identity of the name:
// a changed one would make lookups ask for a different key. The values ascend with gaps, so none
// can be derived from its neighbour.
constexpr KEAtom kPDAtomR = 6;
constexpr KEAtom kPDAtomD = 40;
constexpr KEAtom kPDAtomPages = 53;
// Used as a value, not a key: page insertion compares a page's type with it and raises
// PD_ERR_NO_PAGE on a mismatch.
constexpr KEAtom kPDAtomPage = 54;
constexpr KEAtom kPDAtomOutlines = 55;
constexpr KEAtom kPDAtomCount = 63;
constexpr KEAtom kPDAtomKids = 65;
constexpr KEAtom kPDAtomContents = 68;
constexpr KEAtom kPDAtomType = 69;
constexpr KEAtom kPDAtomParent = 70;
constexpr KEAtom kPDAtomPageMode = 75;
constexpr KEAtom kPDAtomUseOutlines = 76;
constexpr KEAtom kPDAtomUseThumbs = 77;
constexpr KEAtom kPDAtomUseAttachments = 78;
constexpr KEAtom kPDAtomUseNone = 80;
constexpr KEAtom kPDAtomFullScreen = 81;
constexpr KEAtom kPDAtomOpenAction = 82;
constexpr KEAtom kPDAtomRotate = 83;
constexpr KEAtom kPDAtomMediaBox = 86;
constexpr KEAtom kPDAtomCropBox = 87;
// Page loading reads this box, TrimBox and ArtBox from the page's own dictionary, whereas MediaBox
// and CropBox may be inherited.
constexpr KEAtom kPDAtomBleedBox = 88;
constexpr KEAtom kPDAtomTrimBox = 89;
constexpr KEAtom kPDAtomArtBox = 90;
constexpr KEAtom kPDAtomDests = 99;
constexpr KEAtom kPDAtomNames = 100;
constexpr KEAtom kPDAtomNums = 101;
constexpr KEAtom kPDAtomLimits = 102;
constexpr KEAtom kPDAtomModDate = 111;
constexpr KEAtom kPDAtomCreationDate = 112;
constexpr KEAtom kPDAtomResources = 201;
constexpr KEAtom kPDAtomEncrypt = 465;
constexpr KEAtom kPDAtomPerms = 468;
constexpr KEAtom kPDAtomA = 509;
constexpr KEAtom kPDAtomP = 521;
constexpr KEAtom kPDAtomS = 522;
constexpr KEAtom kPDAtomV = 525;
// PDF names are case-sensitive, so this needs an atom apart from kPDAtomR: 819 against 6.
constexpr KEAtom kPDAtomLowerR = 819;
constexpr KEAtom kPDAtomLowerA = 820;
constexpr KEAtom kPDAtomPageLabels = 821;
constexpr KEAtom kPDAtomPageLabel = 822;
constexpr KEAtom kPDAtomSt = 823;
constexpr KEAtom kPDAtomNone = 1607;
constexpr KEAtom kPDAtomViewerPreferences = 1679;
constexpr KEAtom kPDAtomNonFullScreenPageMode = 1694;
constexpr KEAtom kPDAtomStructTreeRoot = 1714;
constexpr KEAtom kPDAtomViewArea = 1886;
constexpr KEAtom kPDAtomViewClip = 1887;
constexpr KEAtom kPDAtomMetadata = 1952;
constexpr KEAtom kPDAtomUseOC = 1995;
constexpr KEAtom kPDAtomMarkInfo = 2024;
constexpr KEAtom kPDAtomMarked = 2025;
constexpr KEAtom kPDAtomUserUnit = 2126;
