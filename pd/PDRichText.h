// Rich-text output: styled runs held in cabinets (a run is a cabinet of style
// attributes plus its text) written as an XHTML body whose paragraphs and
// spans carry CSS styles. Attributes equal to a default style are left out.
//
// Everything that comes from the runs is escaped for its place: text and
// attribute values for XML, font-family names and keyword values for CSS, so
// no value can leave its property or attribute.
#pragma once

#include <cstdint>
#include <string>

#include "include/KEExtraHFT.h"
#include "include/KEStm.h"
#include "support/KERefCounted.h"

// Raised when the output stream refuses bytes.
constexpr int32_t kPDErrRichTextWrite = 0x400A0008;

class CRichTextOutput : public TamsStdBase {
public:
    // Keeps a deep copy of defaultStyle; without one, an empty style and no
    // default style on the body element.
    CRichTextOutput(KECab defaultStyle, bool writeDefaultStyle);
    ~CRichTextOutput() override;
    CRichTextOutput(const CRichTextOutput&) = delete;
    CRichTextOutput& operator=(const CRichTextOutput&) = delete;

    // Writes every run of a runs cabinet (its sub-cabinets, in enumeration
    // order).
    void WriteRuns(KECab runs);
    void BeginBody();
    // Closes an open paragraph and opens one; paradir "ltr" or "rtl" gives it
    // a direction.
    void BeginParagraph(KEAtom paradir);
    // One run; asBodyStyle writes only the attributes of the body start tag.
    void WriteRun(KECab run, bool asBodyStyle);
    void WriteEscapedText(KEText text);
    void Write(const char* text);
    void Write(const std::string& text);
    // Completes the document and returns it (UTF-8).
    std::string Finish();

private:
    void OpenStream();
    // Writes run against defaults (the writer's default style, or an empty
    // one for the body element).
    void WriteStyled(KECab run, KECab defaults, bool asBodyStyle);

    uint16_t lastRun_ = 0;
    int32_t runCounter_ = 0;
    uint16_t paragraphOpen_ = 0;
    uint16_t paragraphPending_ = 0;
    int32_t writeDefaultStyle_ = 0;
    KEStm stream_ = nullptr;
    std::string output_;
    KECab defaultStyle_ = nullptr;
    uint32_t runCount_ = 0;  // entries of the runs cabinet being written
};

// The XHTML of a runs cabinet as a text.
KEText RichTextToXHTML(KECab runs, KECab defaultStyle, bool writeDefaultStyle);
// Removes from style the attributes that equal those of defaults.
void RichTextDropDefaultAttributes(CRichTextOutput* writer, KECab style, KECab defaults);

namespace pd_richtext {

// The style text of a run copy whose defaults were dropped (properties
// joined by ';').
std::string StyleText(KECab run);
// A run's colour as 0xRRGGBB; false when the colour cabinet names none.
bool PackedColor(KECab color, uint32_t* packed);
// Escapes for an XML attribute value in quotation marks.
std::string AttributeEscape(const std::string& value);
// The name of a lenient atom entry, or empty.
std::string AtomName(KECab cab, const char* key);

}  // namespace pd_richtext
