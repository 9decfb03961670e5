// The rich-text writer: the body element and its fixed head, paragraphs,
// runs as spans and links, escaped text, and the output stream.
#include "pd/PDRichText.h"

#include <cstdio>
#include <cstring>

#include "files/KEStm.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "text/KECab.h"
#include "text/KEText.h"

namespace {

// The product named in the body's API version attribute.
constexpr const char kRichTextProduct[] = "Tamsorin";

// The body start tag up to its attributes: the same for every document.
const std::string& BodyHead() {
    // Built on the first call and shared afterwards. The version word is split into 16, 8 and 8
    // bits, so 0x00020103 reads "2.1.3". The text leaves the tag open and ends with a space, so
    // that attributes can follow directly.
    static const std::string head = [] {
        const uint32_t v = VornGetVersion();
        char version[64];
        std::snprintf(version, sizeof version, "%u.%u.%u", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
        return std::string("<?xml version=\"1.0\"?><body ") + "xmlns=\"http://www.w3.org/1999/xhtml\" " +
               "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" " + "xfa:APIVersion=\"" +
               kRichTextProduct + ":" + version + "\" " + "xfa:spec=\"2.0.2\" ";
    }();
    return head;
}

// The stream's write procedure; clientData is the writer's output string. An exception, such as
// running out of memory, is turned into a count of 0 so that it does not pass through the stream's
// code.
int32_t AppendOutput(const void* data, int32_t length, void* clientData) {
    try {
        static_cast<std::string*>(clientData)->append(static_cast<const char*>(data), size_t(length));
    } catch (...) {
        return 0;
    }
    return length;
}

// The direction a lenient atom entry names: "ltr", "rtl" or empty.
std::string Direction(KECab cab, const char* key) {
    const std::string name = pd_richtext::AtomName(cab, key);
    return name == "ltr" || name == "rtl" ? name : std::string();
}

}  // namespace

CRichTextOutput::CRichTextOutput(KECab defaultStyle, bool writeDefaultStyle) {
    // defaultStyle_ is always a cabinet, if an empty one, so the comparisons in WriteStyled need
    // no null test.
    defaultStyle_ = defaultStyle ? KECabDup(defaultStyle) : KECabNew();
    writeDefaultStyle_ = defaultStyle && writeDefaultStyle ? 1 : 0;
}

CRichTextOutput::~CRichTextOutput() {
    if (stream_) KEStmClose(stream_);
    // Destroying the cabinet may raise, and a raise must not leave a destructor.
    KECatchRaise([&] { KECabDestroy(defaultStyle_); });
}

void CRichTextOutput::OpenStream() { stream_ = KEStmNewProcWriter(AppendOutput, nullptr, &output_); }

void CRichTextOutput::Write(const char* text) {
    const int32_t length = int32_t(std::strlen(text));
    if (length && KEStmWrite(text, 1, length, stream_) != length) KERaise(kPDErrRichTextWrite, nullptr);
}

void CRichTextOutput::Write(const std::string& text) { Write(text.c_str()); }

// Completes the start tag that BodyHead left open. No paragraph is opened yet; it is only marked
// pending, so that the first run can give it its direction.
void CRichTextOutput::BeginBody() {
    Write(BodyHead());
    if (writeDefaultStyle_) {
        // The default style is compared with an empty one here; compared with itself, all its
        // attributes would be dropped.
        const KECabHolder empty(KECabNew());
        WriteStyled(defaultStyle_, empty.get(), true);
    }
    Write(">");
    paragraphPending_ = 1;
}

void CRichTextOutput::BeginParagraph(KEAtom paradir) {
    if (paragraphOpen_) Write("</p>");
    const char* name = paradir == kKEAtomNone ? nullptr : KEAtomGetString(paradir);
    if (name && (std::strcmp(name, "ltr") == 0 || std::strcmp(name, "rtl") == 0))
        Write(std::string("<p dir=\"") + name + "\">");
    else
        Write("<p>");
    paragraphOpen_ = 1;
}

void CRichTextOutput::WriteRuns(KECab runs) {
    runCount_ = KECabNumKeys(runs);
    KECabEnum(
        runs,
        [](KECab cab, const char* key, KECabValueType type, void* data) -> KEBool16 {
            auto* writer = static_cast<CRichTextOutput*>(data);
            // Entries of every type are counted, as runCount_ counts them too; counting only the
            // cabinets would keep the last entry from being recognised.
            writer->lastRun_ = ++writer->runCounter_ == int32_t(writer->runCount_) ? 1 : 0;
            if (type == kKECabCab) writer->WriteRun(KECabGetCab(cab, key), false);
            return 1;
        },
        this);
}

void CRichTextOutput::WriteRun(KECab run, bool asBodyStyle) {
    if (!run) return;
    // The stream and the body start tag are made on the first run; Finish does the same when no
    // run came.
    if (!stream_) {
        OpenStream();
        BeginBody();
    }
    WriteStyled(run, defaultStyle_, asBodyStyle);
}

void CRichTextOutput::WriteStyled(KECab run, KECab defaults, bool asBodyStyle) {
    // Dropping defaults removes keys and may replace the colour, so it works on a copy and leaves
    // the caller's run as it was.
    const KECabHolder copy(KECabDup(run));
    RichTextDropDefaultAttributes(this, copy.get(), defaults);
    const std::string style = pd_richtext::StyleText(copy.get());
    const std::string dir = Direction(copy.get(), "dir");
    // This comes after the drop, so a paradir equal to the default is already gone and the
    // paragraph gets a plain start tag.
    if (!asBodyStyle && paragraphPending_) {
        const std::string paradir = Direction(copy.get(), "paradir");
        BeginParagraph(paradir.empty() ? kKEAtomNone : KEAtomFromString(paradir.c_str()));
        paragraphPending_ = 0;
    }
    const bool span = !style.empty() || !dir.empty();
    if (span) {
        // In the body start tag the head already ends with a space.
        std::string tag = asBodyStyle ? "" : "<span ";
        if (!dir.empty()) tag += "dir=\"" + dir + "\" ";
        tag += "style=\"" + pd_richtext::AttributeEscape(style) + "\"";
        if (!asBodyStyle) tag += ">";
        Write(tag);
    }
    if (asBodyStyle) return;
    const char* href = KECabGetString(copy.get(), "href");
    if (href) Write("<a href=\"" + pd_richtext::AttributeEscape(href) + "\">");
    if (KEText text = KECabGetText(copy.get(), "text")) WriteEscapedText(text);
    if (href) Write("</a>");
    if (span) Write("</span>");
    // The end of a paragraph is only noted; the next run closes it and opens a new one. On the
    // last run it is ignored, which avoids an empty paragraph at the end.
    if (KECabGetBool(copy.get(), "endParagraph", 0) && !lastRun_) paragraphPending_ = 1;
}

// Turns UTF-16 units into pure ASCII: characters from 128 up become decimal references. The
// surrogate pair D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600, written as "&#128512;".
// Unpaired surrogates are dropped, since XML has no character for them.
void CRichTextOutput::WriteEscapedText(KEText text) {
    const uint16_t* units = KETextGetUnicode(text);
    std::string out;
    char reference[20];
    auto numeric = [&](uint32_t code) {
        std::snprintf(reference, sizeof reference, "&#%u;", code);
        out += reference;
    };
    for (size_t i = 0; units && units[i]; ++i) {
        const uint16_t u = units[i];
        // These three are the only control characters that XML 1.0 allows; the others below 32 are
        // left out.
        if (u == 9 || u == 10 || u == 13) numeric(u);
        else if (u < 32) continue;
        else if (u == '"') out += "&quot;";
        else if (u == '&') out += "&amp;";
        else if (u == '<') out += "&lt;";
        else if (u == '>') out += "&gt;";
        else if (u < 128) out += char(u);
        else if (u >= 0xD800 && u <= 0xDBFF) {
            const uint16_t next = units[i + 1];
            // A high surrogate at the end of the text has no partner; stopping here also keeps the
            // index from passing the terminator.
            if (next == 0) break;
            ++i;  // the following unit goes with the high surrogate either way
            if (next >= 0xDC00 && next <= 0xDFFF) numeric(((u - 0xD800u) << 10) + (next - 0xDC00u) + 0x10000u);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            continue;
        } else {
            numeric(u);
        }
    }
    Write(out);
}

// Without any run the result is still a complete body with one empty paragraph. The flush must
// come before output_ is read, because the stream may still hold bytes.
std::string CRichTextOutput::Finish() {
    if (!stream_) {
        OpenStream();
        BeginBody();
        BeginParagraph(kKEAtomNone);
    }
    if (paragraphOpen_) Write("</p>");
    Write("</body>");
    if (KEStmFlush(stream_) != 0) KERaise(kPDErrRichTextWrite, nullptr);
    return output_;
}

KEText RichTextToXHTML(KECab runs, KECab defaultStyle, bool writeDefaultStyle) {
    CRichTextOutput writer(defaultStyle, writeDefaultStyle);
    if (runs) writer.WriteRuns(runs);
    const std::string xhtml = writer.Finish();
    return KETextFromSizedUnicode(xhtml.data(), kKEUTF8, int32_t(xhtml.size()));
}
