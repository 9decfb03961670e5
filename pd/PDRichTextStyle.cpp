// Styles of rich-text runs: attributes equal to the default style dropped,
// the CSS text of what remains, and the escapes that keep every value inside
// its CSS property and its XML attribute.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pd/PDCabColor.h"
#include "pd/PDColor.h"
#include "pd/PDRichText.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KECab.h"
#include "text/KEColorValue.h"
#include "text/KEText.h"

namespace {

// The accepted font-stretch keywords; StyleText writes a name only if it is found here.
const char* const kStretchNames[] = {"ultra-condensed", "extra-condensed", "condensed",
                                     "semi-condensed",  "semi-expanded",   "expanded",
                                     "extra-expanded",  "ultra-expanded",  "normal"};

bool Has(KECab cab, const char* key) { return KECabKnown(cab, key) != 0; }

// "%.1fpt" of a length. The buffer holds any double, however large.
std::string Points(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.1fpt", value);
    return text;
}

// Bytes from 0x80 up pass, so multi-byte UTF-8 characters stay whole. The parameter is unsigned
// because isalnum is undefined for negative values other than EOF.
bool IdentChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c >= 0x80; }

// A CSS keyword: characters that could end the value are escaped.
std::string CssIdent(const std::string& name) {
    std::string out;
    char escape[8];
    for (unsigned char c : name) {
        if (IdentChar(c)) {
            out += char(c);
        } else {
            // The space after the hex digits ends the CSS escape; without it a following digit or
            // letter A to F would be read as part of the code. "a;b" becomes "a\3B b".
            std::snprintf(escape, sizeof escape, "\\%X ", c);
            out += escape;
        }
    }
    return out;
}

// A font family name: bare when it is a plain identifier, else a CSS string
// in single quotes.
std::string FamilyName(const std::string& name) {
    // A leading digit or hyphen forces quotes even if the remaining characters are plain, and so
    // does an empty name. "Arial" stays bare, while "Times New Roman" is quoted for its spaces.
    bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) && name[0] != '-';
    for (unsigned char c : name) plain = plain && IdentChar(c);
    if (plain) return name;
    std::string out = "'";
    char escape[8];
    for (unsigned char c : name) {
        // Only bytes that could end or break the quoted string are escaped: "A'B" becomes 'A\27
        // B'.
        if (c == '\'' || c == '\\' || c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\%X ", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "'";
}

// The colour of a run as a packed value, when it names one.
bool RunColor(KECab cab, uint32_t* packed) {
    // The type is checked first, so an entry that is not a cabinet counts as no colour. On false,
    // packed holds nothing usable.
    return KECabGetType(cab, "textColor") == kKECabCab && pd_richtext::PackedColor(KECabGetCab(cab, "textColor"), packed);
}

// The decoration word of "underline": its name, or "underline" for true.
std::string Decoration(KECab cab) {
    if (KECabGetType(cab, "underline") == kKECabBool)
        return KECabGetBool(cab, "underline", 0) ? "underline" : "";
    return pd_richtext::AtomName(cab, "underline");
}

// A name read leniently: an atom, a text or a string; fallback otherwise.
std::string NameOr(KECab cab, const char* key, const char* fallback) {
    // Unlike AtomName, this tells a missing entry from an empty name: a missing one gives the
    // fallback, an empty text stays empty.
    const KECabValueType type = KECabGetType(cab, key);
    return type == kKECabAtom || type == kKECabText || type == kKECabString ? pd_richtext::AtomName(cab, key)
                                                                            : fallback;
}

}  // namespace

namespace pd_richtext {

std::string AtomName(KECab cab, const char* key) {
    switch (KECabGetType(cab, key)) {
        case kKECabAtom: {
            const char* name = KEAtomGetString(KECabGetAtom(cab, key, kKEAtomNone));
            return name ? name : "";
        }
        case kKECabText: {
            // The UTF-8 copy belongs to this function and is freed once the string has taken its
            // bytes.
            char* utf8 = static_cast<char*>(KETextGetUnicodeCopy(KECabGetText(cab, key), kKEUTF8));
            std::string name = utf8 ? utf8 : "";
            KEMemFree(utf8);
            return name;
        }
        case kKECabString: return KECabGetString(cab, key);
        default: return "";
    }
}

bool PackedColor(KECab color, uint32_t* packed) {
    if (!color) return false;
    int32_t value = 0;
    // A cabinet that holds no colour has no packed value (the run's colour
    // then counts as black).
    const KEErrorCode code = KECatchRaise([&] { value = KECabToPackedColor(color, kPDColorSpaceRGB, 0); });
    // Only this error means "no colour"; any other is raised again, so that a real failure is not
    // taken for black.
    if (code == KE_ERR_BAD_PARAMETER) return false;
    if (code) KERaiseFatal(code);
    *packed = uint32_t(value);
    return true;
}

// Tab, line feed and carriage return are written as references because an XML parser turns the
// bare characters into spaces inside an attribute value. Bytes from 0x80 up pass unchanged, which
// keeps UTF-8 intact.
std::string AttributeEscape(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                if (c >= 0x20) out += char(c);  // other control bytes cannot stand in XML
        }
    }
    return out;
}

// Properties are collected in a fixed order and joined at the end. A run with bold set and
// textSize 12 gives "font-size:12.0pt;font-weight:bold". The result is not yet escaped for XML;
// WriteStyled does that.
std::string StyleText(KECab run) {
    std::vector<std::string> properties;
    const std::string decoration = Decoration(run);
    const bool strike = KECabGetBool(run, "strikethrough", 0) != 0;
    if (!decoration.empty() || strike) {
        std::string value = CssIdent(decoration);
        // Both decorations share one CSS property, so they are joined by a space, as in "underline
        // line-through"; a second text-decoration would override the first.
        if (strike) value += (value.empty() ? "" : " ") + std::string("line-through");
        properties.push_back("text-decoration:" + value);
    }
    const double lineSpacing = KECabGetDouble(run, "linespacing", 0);
    if (lineSpacing != 0) properties.push_back("line-height:" + Points(lineSpacing));
    const double textSize = KECabGetDouble(run, "textSize", 0);
    if (textSize != 0) properties.push_back("font-size:" + Points(textSize));
    if (Has(run, "alignment")) properties.push_back("text-align:" + CssIdent(AtomName(run, "alignment")));
    const bool superscript = KECabGetBool(run, "superscript", 0) != 0;
    // Superscript wins when both flags are set. The shift is half the text size: with textSize 12
    // it is "+6.0pt" or "-6.0pt".
    if (superscript || KECabGetBool(run, "subscript", 0))
        properties.push_back(std::string("vertical-align:") + (superscript ? "+" : "-") + Points(textSize / 2));
    if (uint32_t packed; RunColor(run, &packed)) {
        char color[20];
        // Six digits with leading zeros are needed for a valid CSS colour: 0x00FF00 must read
        // "#00FF00".
        std::snprintf(color, sizeof color, "#%06X", packed);
        properties.push_back(std::string("color:") + color);
    }
    const bool bold = KECabGetBool(run, "bold", 0) != 0;
    if (Has(run, "fontWeight") || bold) {
        // An explicit fontWeight wins over bold, which only supplies the value when there is none.
        // 700 and 400 are written as words, others as numbers, such as "600".
        const int32_t weight = KECabGetIntLenient(run, "fontWeight", bold ? 700 : 400);
        char number[16];
        std::snprintf(number, sizeof number, "%d", weight);
        properties.push_back(std::string("font-weight:") + (weight == 700 ? "bold" : weight == 400 ? "normal" : number));
    }
    const bool italic = KECabGetBool(run, "italic", 0) != 0;
    // Here the flag wins: with italic set, the name in fontStyle is not read.
    if (Has(run, "fontStyle") || italic)
        properties.push_back("font-style:" + (italic ? std::string("italic") : CssIdent(AtomName(run, "fontStyle"))));
    if (KECab families = KECabGetCab(run, "fontFamily")) {
        std::string list;
        // CSS tries font families from left to right, so the position of each entry matters and
        // the keys are taken through OrderedKeys.
        for (uint32_t id : ke_cab::OrderedKeys(families))
            list += (list.empty() ? "" : ",") + FamilyName(AtomName(families, ke_cab::KeyName(id)));
        properties.push_back("font-family:" + list);
    }
    if (Has(run, "fontStretch")) {
        const std::string name = AtomName(run, "fontStretch");
        std::string value;
        for (const char* stretch : kStretchNames)
            if (name == stretch) value = stretch;
        properties.push_back("font-stretch:" + value);
    }
    std::string style;
    for (const std::string& property : properties) style += (style.empty() ? "" : ";") + property;
    return style;
}

}  // namespace pd_richtext

// Edits style in place. Values the reader assumes anyway are dropped only when defaults has
// entries but not that key; against an empty defaults, as for the body element, an explicit
// "normal" or weight 400 is kept.
void RichTextDropDefaultAttributes(CRichTextOutput*, KECab style, KECab defaults) {
    const bool noDefaults = KECabNumKeys(defaults) == 0;
    auto drop = [&](const char* key, bool condition) {
        if (condition) KECabRemove(style, key);
    };
    // Present in both and equal, or the value the reader assumes anyway.
    auto dropName = [&](const char* key, const char* assumed) {
        const std::string value = NameOr(style, key, assumed);
        drop(key, (Has(style, key) && Has(defaults, key) && value == pd_richtext::AtomName(defaults, key)) ||
                      (!noDefaults && !Has(defaults, key) && value == assumed));
    };
    // The same rule in numbers: weight 400 stays against a default of 700 and goes when the
    // defaults name no weight.
    drop("fontWeight", (Has(style, "fontWeight") && Has(defaults, "fontWeight") &&
                        KECabGetIntLenient(style, "fontWeight", 0) == KECabGetIntLenient(defaults, "fontWeight", 0)) ||
                           (!noDefaults && !Has(defaults, "fontWeight") && KECabGetIntLenient(style, "fontWeight", 0) == 400));
    dropName("fontStyle", "normal");
    if (Has(style, "fontStretch")) dropName("fontStretch", "normal");
    if (Has(style, "textColor")) {
        uint32_t packed;
        if (!RunColor(style, &packed)) {
            // A colour that names none is black.
            KECab black = KECabNew();
            KECabPutAtom(black, nullptr, KEAtomFromString("RGB"));
            for (int i = 0; i < 3; ++i) KECabPutDouble(black, nullptr, 0.0);
            // Stored in the run so that StyleText, which leaves out a colour it cannot read,
            // writes "#000000" if the entry is kept.
            KECabPutCab(style, "textColor", black);
            packed = 0;
        }
        uint32_t defaultPacked;
        const bool defaultColor = RunColor(defaults, &defaultPacked);
        // A default textColor that names no colour meets neither condition, so the run keeps its
        // own.
        drop("textColor", (defaultColor && defaultPacked == packed) ||
                              (!noDefaults && !Has(defaults, "textColor") && packed == 0));
    }
    const std::string decoration = Decoration(style);
    // Comparing decoration words makes the boolean true equal to the name "underline".
    drop("underline", Has(style, "underline") && Has(defaults, "underline") && decoration == Decoration(defaults));
    for (const char* key : {"strikethrough", "superscript", "subscript"})
        drop(key, (KECabGetBool(style, key, 0) != 0) == (KECabGetBool(defaults, key, 0) != 0));
    for (const char* key : {"linespacing", "textSize"})
        drop(key, KECabGetDouble(style, key, 0) == KECabGetDouble(defaults, key, 0));
    {
        // A run without alignment counts as "left" here, the value assumed for text that names
        // none.
        const std::string value = NameOr(style, "alignment", "left");
        drop("alignment", (Has(defaults, "alignment") && value == pd_richtext::AtomName(defaults, "alignment")) ||
                              (!noDefaults && !Has(defaults, "alignment") && value == "left"));
    }
    // The family lists are compared as a whole: either the complete list goes or all of it stays,
    // since CSS does not merge lists.
    drop("fontFamily", KECabGetCab(style, "fontFamily") && KECabGetCab(defaults, "fontFamily") &&
                           KECabEqual(KECabGetCab(style, "fontFamily"), KECabGetCab(defaults, "fontFamily")));
    for (const char* key : {"dir", "paradir"})
        drop(key, Has(style, key) && pd_richtext::AtomName(style, key) == pd_richtext::AtomName(defaults, key));
}
